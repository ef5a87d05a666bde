#!/usr/bin/env node
// Measures the window's idle cost: the resident memory of the whole process tree (the program and
// the web and network processes WebKit starts) and its CPU share, after the page has loaded and
// the window has been left alone — once shown, once hidden ("--minimised"). Runs under its own
// Xvfb with a private session bus and a temporary home.
//
//   node scripts/bench-window.mjs build/app/borvane [idle seconds, default 60]
//
// Targets: under 150 MB resident for the tree; under 2 % of one core while hidden.

import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const program = path.resolve(process.argv[2] ?? "build/app/borvane");
const idleSeconds = Number(process.argv[3] ?? process.env.BENCH_WINDOW_SECONDS ?? 60);
const settleSeconds = 5;
const ticksPerSecond = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim() || 100);
const pageSize = Number(spawnSync("getconf", ["PAGESIZE"], { encoding: "utf8" }).stdout.trim() || 4096);

const which = (name) => spawnSync("sh", ["-c", `command -v ${name}`]).status === 0;
for (const tool of ["Xvfb", "dbus-daemon"]) {
  if (!which(tool)) {
    console.log(`bench-window: skipped, ${tool} is not installed`);
    process.exit(0);
  }
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), "bv-bench-window-"));
const children = [];
process.on("exit", () => {
  for (const child of children.reverse()) if (child.exitCode === null) child.kill("SIGKILL");
  fs.rmSync(root, { recursive: true, force: true });
});

async function firstLine(stream) {
  let text = "";
  for await (const chunk of stream) {
    text += chunk;
    if (text.includes("\n")) return text.split("\n")[0].trim();
  }
  throw new Error("no answer");
}

const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
  stdio: ["ignore", "ignore", "ignore", "pipe"],
});
children.push(xvfb);
const display = `:${await firstLine(xvfb.stdio[3])}`;
const home = path.join(root, "home");
fs.mkdirSync(home);
const env = {
  PATH: process.env.PATH,
  HOME: home,
  DISPLAY: display,
  GDK_BACKEND: "x11",
  NO_AT_BRIDGE: "1",
  GTK_A11Y: "none",
  LANG: "C.UTF-8",
  BORVANE_DISABLE_BLE: "1",
  XDG_RUNTIME_DIR: path.join(root, "runtime"),
  // WebKit's and JavaScriptCore's own switches pass through, to compare their cost.
  ...Object.fromEntries(Object.entries(process.env).filter(([key]) => /^(WEBKIT_|JSC_|LIBGL_|GALLIUM_)/.test(key))),
};
fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1", `--address=unix:dir=${root}`], {
  env,
  stdio: ["ignore", "pipe", "ignore"],
});
children.push(bus);
env.DBUS_SESSION_BUS_ADDRESS = await firstLine(bus.stdout);

const mb = (bytes) => (bytes / 1e6).toFixed(1);

// Every process below `pid`, with its own.
function tree(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parents.set(Number(entry), Number(fields[1]));
    } catch {
      // gone meanwhile
    }
  }
  const found = [pid];
  for (let i = 0; i < found.length; i += 1) {
    for (const [child, parent] of parents) if (parent === found[i]) found.push(child);
  }
  return found;
}

function sample(pid) {
  let cpuTicks = 0;
  let rssBytes = 0;
  let pssBytes = 0;
  const names = [];
  const each = [];
  for (const id of tree(pid)) {
    try {
      const stat = fs.readFileSync(`/proc/${id}/stat`, "utf8");
      names.push(stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")));
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      cpuTicks += Number(fields[11]) + Number(fields[12]);  // utime, stime
      rssBytes += Number(fields[21]) * pageSize;
      const rollup = fs.readFileSync(`/proc/${id}/smaps_rollup`, "utf8");
      const pss = /^Pss:\s+(\d+) kB/m.exec(rollup);
      if (pss) pssBytes += Number(pss[1]) * 1024;
      each.push({
        name: names[names.length - 1],
        id,
        ticks: Number(fields[11]) + Number(fields[12]),
        text: `${mb(Number(fields[21]) * pageSize)}/${pss ? mb(Number(pss[1]) * 1024) : "?"}`,
      });
    } catch {
      // gone meanwhile
    }
  }
  return { cpuTicks, rssBytes, pssBytes, names, each };
}


async function measure(label, args) {
  const app = spawn(program, args, { env, stdio: ["ignore", "ignore", "ignore"] });
  children.push(app);
  const started = Date.now();
  while (!sample(app.pid).names.some((name) => name.startsWith("WebKitWebProces"))) {
    if (Date.now() - started > 120000) throw new Error(`${label}: no web process after 120 s`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  await new Promise((resolve) => setTimeout(resolve, settleSeconds * 1000));
  const before = sample(app.pid);
  const t0 = process.hrtime.bigint();
  await new Promise((resolve) => setTimeout(resolve, idleSeconds * 1000));
  const after = sample(app.pid);
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const share = (ticks) => ((100 * ticks) / ticksPerSecond / seconds).toFixed(2);
  const cpu = Number(share(after.cpuTicks - before.cpuTicks));
  const each = after.each.map(({ name, id, ticks, text }) => {
    const earlier = before.each.find((entry) => entry.id === id);
    return `${name} ${text} MB ${share(ticks - (earlier ? earlier.ticks : 0))} %`;
  });
  app.kill("SIGTERM");
  await once(app, "exit");
  console.log(
    `bench-window: ${label}: ${after.names.length} processes (${[...new Set(after.names)].join(", ")}), ` +
      `resident ${mb(after.rssBytes)} MB (proportional ${mb(after.pssBytes)} MB), ` +
      `CPU ${cpu.toFixed(2)} % of one core over ${seconds.toFixed(0)} s idle; ` +
      `each resident/proportional and CPU: ${each.join(", ")}`,
  );
}

// A returning user's idle state: onboarding finished (the first-run wizard searches for controllers
// every few seconds), the heartbeat notice seen. Set through the command host on the same home.
function finishOnboarding() {
  const host = path.join(path.dirname(program), "bv_command_host");
  const ask = (id, cmd, args) => JSON.stringify({ id, cmd, args }) + "\n";
  const first = spawnSync(host, [], { env, input: ask(1, "get_app_settings", null), encoding: "utf8", timeout: 60000 });
  const reply = first.stdout.split("\n").map((line) => { try { return JSON.parse(line); } catch { return null; } })
    .find((line) => line && line.id === 1);
  if (!reply || reply.ok === undefined) throw new Error(`get_app_settings: ${first.stdout} ${first.stderr}`);
  const settings = { ...reply.ok, onboardingComplete: true, heartbeatNoticeSeen: true };
  const second = spawnSync(host, [], { env, input: ask(2, "set_app_settings", { settings }), encoding: "utf8", timeout: 60000 });
  if (!second.stdout.includes('"id":2,"ok"')) throw new Error(`set_app_settings: ${second.stdout} ${second.stderr}`);
}

finishOnboarding();
await measure("window shown", []);
await measure("window hidden", ["--minimised"]);
// The display and the bus would keep node waiting.
process.exit(0);
