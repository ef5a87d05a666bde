// The machine a window test runs on: Xvfb, a private session bus (or none), a temporary home and
// WebKitGTK's WebDriver, all on loopback; everything is ended and removed when the test exits.

import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { freePort } from "../ports.mjs";
import { WebDriverSession, waitFor } from "./webdriver.mjs";

export const SKIP = 77;

// The profile store of a user's settings file when it holds nothing of the user's own: the
// Global profile alone (a store without it is repaired at start, with a notice).
export const globalOnlyStore = {
  profiles: [{ id: "global", name: "Global", scope: { kind: "global" }, overrides: {}, basedOn: null, createdAtMs: 0, updatedAtMs: 0 }],
  pinnedProfileId: null,
  autoSelect: true,
};

export function argument(name, fallback) {
  const index = process.argv.indexOf(name);
  return index >= 0 && index + 1 < process.argv.length ? process.argv[index + 1] : fallback;
}

function which(program) {
  const found = spawnSync("sh", ["-c", `command -v ${program}`], { encoding: "utf8" });
  return found.status === 0 ? found.stdout.trim() : null;
}

async function firstLine(stream, what, timeoutMs = 60000) {
  let text = "";
  const timer = setTimeout(() => stream.destroy(new Error(`${what}: no answer in ${timeoutMs} ms`)), timeoutMs);
  for await (const chunk of stream) {
    text += chunk;
    const end = text.indexOf("\n");
    if (end >= 0) {
      clearTimeout(timer);
      return text.slice(0, end).trim();
    }
  }
  clearTimeout(timer);
  throw new Error(`${what} ended without an answer`);
}

/**
 * Starts the display, the bus and the driver for the program `app`; exits with SKIP where a tool
 * is missing. `logName` is the file in `out` that takes the children's output. `environment`
 * changes the children's environment (a variable set to undefined is removed). With
 * `windowManager` a window manager (openbox) runs on the display, as on a desktop. Without
 * `sessionBus` no session bus runs, and nothing could start one (the children's PATH holds no
 * dbus-launch unless the machine's does; the test then cannot tell and is skipped). With
 * `busOfItsOwn` the machine's `busOfItsOwn` is dbus-run-session, for a second launch that runs on
 * a session bus of its own (its `through`).
 */
export async function startMachine({ app, out, logName, tmpPrefix, environment = {}, windowManager = false, sessionBus = true,
                                     busOfItsOwn = false }) {
  const tools = { xvfb: which("Xvfb"), driver: which("WebKitWebDriver"), ...(sessionBus ? { dbus: which("dbus-daemon") } : {}),
                  ...(windowManager ? { openbox: which("openbox"), wmctrl: which("wmctrl"), xprop: which("xprop") } : {}),
                  ...(busOfItsOwn ? { dbusRunSession: which("dbus-run-session") } : {}) };
  for (const [name, found] of Object.entries(tools)) {
    if (!found) {
      console.log(`SKIP: ${name} is not installed`);
      process.exit(SKIP);
    }
  }
  // GLib starts a bus through dbus-launch where none is set.
  if (!sessionBus && which("dbus-launch")) {
    console.log("SKIP: dbus-launch is installed, so a session without a bus cannot be made");
    process.exit(SKIP);
  }
  if (!fs.existsSync(app)) {
    console.error(`no program at ${app}`);
    process.exit(1);
  }
  fs.mkdirSync(out, { recursive: true });

  const children = [];
  const root = fs.mkdtempSync(path.join(os.tmpdir(), tmpPrefix));
  const logFile = fs.openSync(path.join(out, logName), "w");
  process.on("exit", () => {
    for (const child of children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    }
    fs.rmSync(root, { recursive: true, force: true });
  });
  for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(1));
  const start = (program, args, options = {}) => {
    const child = spawn(program, args, { stdio: ["ignore", logFile, logFile], ...options });
    children.push(child);
    return child;
  };

  // Xvfb allocates a window-sized image for each frame a program presents. With glibc's adaptive
  // threshold it took that memory from the kernel afresh, page by page, on some runs and not on
  // others, and the frames of every program on the display cost several times as much then: a
  // fixed threshold above the screen's size keeps each run in the one mode.
  const xvfb = start(tools.xvfb, ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", logFile, logFile, "pipe"],
    env: { ...process.env, MALLOC_MMAP_THRESHOLD_: String(64 << 20), MALLOC_TRIM_THRESHOLD_: String(256 << 20) },
  });
  const display = `:${await firstLine(xvfb.stdio[3], "Xvfb")}`;

  const home = path.join(root, "home");
  const env = withChanges({
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local", "share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_RUNTIME_DIR: path.join(root, "runtime"),
    XDG_DATA_DIRS: process.env.XDG_DATA_DIRS ?? "/usr/local/share:/usr/share",
    DISPLAY: display,
    GDK_BACKEND: "x11",
    NO_AT_BRIDGE: "1",
    GTK_A11Y: "none",
    LANG: "C.UTF-8",
    BORVANE_LOG: "debug",
    BORVANE_DISABLE_BLE: "1",
    // Nothing the application runs may leave the machine: the HTTPS client reaches loopback only,
    // and the update feed and the heartbeat are off.
    BORVANE_LOOPBACK_ONLY: "1",
    BORVANE_UPDATE_URL: "",
    BORVANE_HEARTBEAT_URL: "",
    // The sanitizer build's leak report covers GTK's own caches at exit; the unit tests check ours.
    ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ""}:detect_leaks=0`,
    UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? "",
  }, environment);
  for (const folder of [env.XDG_CONFIG_HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME]) fs.mkdirSync(folder, { recursive: true });
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });

  if (windowManager) {
    start(tools.openbox, ["--sm-disable"], { env });
    // It has taken the display once it names itself on the root window.
    await waitFor(async () => spawnSync(tools.wmctrl, ["-m"], { env, encoding: "utf8" }).stdout.includes("Openbox"), 60000,
      "the window manager to start");
  }

  if (sessionBus) {
    const bus = start(tools.dbus, ["--session", "--nofork", "--print-address=1", `--address=unix:dir=${root}`], {
      env,
      stdio: ["ignore", "pipe", logFile],
    });
    env.DBUS_SESSION_BUS_ADDRESS = await firstLine(bus.stdout, "dbus-daemon");
  }

  const driverPort = await freePort();
  const driverProcess = start(tools.driver, [`--port=${driverPort}`], { env });
  const driver = `http://127.0.0.1:${driverPort}`;
  await waitFor(async () => {
    try {
      return (await fetch(`${driver}/status`)).ok;
    } catch {
      return false;
    }
  }, 60000, "WebKitWebDriver to listen");

  return {
    env,
    home,
    root,
    logFile,
    start,
    display,
    xvfbPid: xvfb.pid,
    // The driver starts the program as its child.
    driverPid: driverProcess.pid,
    /**
     * The testkit's StatusNotifier watcher with a panel's host on the test's bus (a desktop that
     * shows tray icons), once it has said so; killing the child takes the host away again.
     */
    async startTrayWatcher(program) {
      const watcher = start(program, [], { env, stdio: ["pipe", "pipe", logFile] });
      const line = await new Promise((resolve, reject) => {
        readline.createInterface({ input: watcher.stdout }).once("line", resolve);
        watcher.once("exit", (status) => reject(new Error(`the fake tray watcher ended with ${status}`)));
      });
      if (line !== `{"watcher": true}`) throw new Error(`the fake tray watcher said ${line}`);
      return watcher;
    },
    /** The windows the window manager keeps (a taskbar lists these), as [id, pid, title]; with `windowManager` only. */
    managedWindows() {
      return spawnSync(tools.wmctrl, ["-l", "-p"], { env, encoding: "utf8", timeout: 60000 }).stdout.split("\n")
        .filter((line) => line !== "").map((line) => line.split(/\s+/))
        .map(([id, , pid, , ...title]) => [Number(id), Number(pid), title.join(" ")]);
    },
    /** Asks the window manager to raise and focus the window `id`, as a taskbar's click does. */
    raiseWindow(id) {
      return spawnSync(tools.wmctrl, ["-i", "-a", `0x${id.toString(16)}`], { env, encoding: "utf8", timeout: 60000 });
    },
    /** The ids of the copies of the program this test started that still run (read from /proc; nothing is signalled). */
    ownPids() {
      const real = fs.realpathSync(app);
      const pids = [];
      for (const entry of fs.readdirSync("/proc")) {
        if (!/^\d+$/.test(entry)) continue;
        try {
          if (fs.readlinkSync(`/proc/${entry}/exe`) !== real) continue;
          if (fs.readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) pids.push(Number(entry));
        } catch {
          // not ours to read, or gone
        }
      }
      return pids;
    },
    busOfItsOwn: busOfItsOwn ? [tools.dbusRunSession, "--"] : null,
    /**
     * The program started again with `args` beside the running one and run to its end: its
     * { status, signal, stderr }, and `error` when it had not ended by itself within 90 s (it is
     * then killed, with whatever it runs under). `environment` changes its environment as
     * startMachine's does; `through` is the program with arguments that it runs under (the
     * machine's `busOfItsOwn`, say). Its output goes to the log.
     */
    async secondLaunch(args = [], { environment = {}, through = [] } = {}) {
      const command = [...through, app, ...args];
      // A group of its own, so that the deadline ends the program and what it runs under together.
      const run = spawn(command[0], command.slice(1), { env: withChanges(env, environment), detached: true,
                                                        stdio: ["ignore", "pipe", "pipe"] });
      children.push(run);
      let output = "";
      let stderr = "";
      run.stdout.on("data", (chunk) => { output += chunk; });
      run.stderr.on("data", (chunk) => { stderr += chunk; output += chunk; });
      let error;
      const deadline = setTimeout(() => {
        error = new Error("no end within 90000 ms");
        try {
          process.kill(-run.pid, "SIGKILL");
        } catch {
          // the group ended meanwhile
        }
      }, 90000);
      const [status, signal] = await once(run, "close");
      clearTimeout(deadline);
      fs.writeSync(logFile, `second launch ${command.join(" ")}: status ${status} ${signal ?? ""}\n${output}\n`);
      return { status, signal, stderr, error };
    },
    /** A session with the program started by the driver, with `args` after "--automation". */
    openSession(args = []) {
      return WebDriverSession.create(driver, {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation", ...args] } } },
      });
    },
  };
}

/** `base` with `changes` made to it: a variable set to undefined is removed. */
function withChanges(base, changes) {
  const env = { ...base };
  for (const [name, value] of Object.entries(changes)) {
    if (value === undefined) delete env[name];
    else env[name] = value;
  }
  return env;
}

/** Counts named checks, printing each as it ends; `finish` exits with the overall status. */
export function checks() {
  let passed = 0;
  let failed = 0;
  return {
    async check(name, body) {
      try {
        await body();
        passed += 1;
        console.log(`ok - ${name}`);
      } catch (error) {
        failed += 1;
        console.log(`not ok - ${name}: ${error.message}`);
      }
    },
    finish(what) {
      console.log(`${what}: ${passed} passed, ${failed} failed`);
      process.exit(failed === 0 ? 0 : 1);
    },
  };
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}
