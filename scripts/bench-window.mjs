#!/usr/bin/env node
// The window's cost beside its floor. The real application (a returning user's home, loopback
// only, under Xvfb, driven through WebKitGTK's WebDriver) and a minimal GTK 3 + WebKitGTK window
// (bv_window_floor) run one after the other in the same run, interleaved round by round, so that
// the machine's load at the time weighs on both alike. Measured per case: the CPU of the program's
// whole process tree (the program, WebKit's web and network processes) and of Xvfb apart, in % of
// one core, and the tree's proportional memory (PSS).
//
//   node scripts/bench-window.mjs build/app/borvane [seconds per case, default 20] [rounds, default 3]
//
// BENCH_WINDOW_CASES (case names, comma-separated: floorAnimation, cockpitDriving, floorText,
// aboutDriving, floorEmpty, cockpitIdle, headless, hiddenDriving, floorHidden) measures only those.
//
// Cases, each against its floor:
//   shown, simulator driving, cockpit    against the floor page with one 25 fps CSS animation
//   shown, simulator driving, About page against the floor page with 25 text updates a second
//   shown, nothing driving, cockpit      against the empty floor page (memory too), measured once
//                                        the 30 s airflow history has filled
//   hidden, simulator driving            against the headless runtime (bv_command_host driving
//                                        the simulator at the same rates); the hidden floor beside
// "Driving" is the simulator's looping lap; "nothing driving" waits for a game.
// A benchmark, not a test: it fails only when it cannot measure; the table says which target is met.

import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import path from "node:path";
import { startMachine } from "../ui/e2e/window/machine.mjs";
import { waitFor } from "../ui/e2e/window/webdriver.mjs";

const program = path.resolve(process.argv[2] ?? "build/app/borvane");
const seconds = Number(process.argv[3] ?? process.env.BENCH_WINDOW_SECONDS ?? 20);
const rounds = Number(process.argv[4] ?? process.env.BENCH_WINDOW_ROUNDS ?? 3);
const build = path.dirname(path.dirname(program));
const floorProgram = path.join(build, "bench", "window_floor", "bv_window_floor");
const commandHost = path.join(path.dirname(program), "bv_command_host");
// As the kernel names the process: the first 15 bytes.
const programName = path.basename(program).slice(0, 15);
const settleMs = 5000;
const DEADLINE_MS = 120000;
const ticksPerSecond = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim() || 100);

for (const needed of [floorProgram, commandHost]) {
  if (!fs.existsSync(needed)) {
    console.error(`bench-window: no ${needed} (make build)`);
    process.exit(1);
  }
}

const out = path.join(build, "bench-window");
const machine = await startMachine({
  app: program,
  out,
  logName: "bench-window.log",
  tmpPrefix: "bv-bench-window-",
  // The application's own log level; WebKit's and JavaScriptCore's switches pass through, to
  // compare their cost.
  environment: {
    BORVANE_LOG: undefined,
    ...Object.fromEntries(Object.entries(process.env).filter(([key]) => /^(WEBKIT_|JSC_|LIBGL_|GALLIUM_)/.test(key))),
  },
});
const { env } = machine;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// --- the process tree ---------------------------------------------------------------------------

function processes() {
  const found = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      found.set(Number(entry), {
        name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")),
        parent: Number(fields[1]),
        ticks: Number(fields[11]) + Number(fields[12]),  // utime, stime
      });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

function tree(pid) {
  const all = processes();
  const ids = [pid];
  for (let i = 0; i < ids.length; i += 1) {
    for (const [child, { parent }] of all) if (parent === ids[i]) ids.push(child);
  }
  return ids.filter((id) => all.has(id)).map((id) => ({ id, ...all.get(id) }));
}

function pss(id) {
  try {
    const rollup = fs.readFileSync(`/proc/${id}/smaps_rollup`, "utf8");
    const kb = /^Pss:\s+(\d+) kB/m.exec(rollup);
    return kb ? Number(kb[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

const ticksOf = (members) => new Map(members.map(({ id, ticks }) => [id, ticks]));

// CPU of the tree below `pid` (processes that start meanwhile count from 0) and of Xvfb over
// `seconds`, then the tree's PSS.
async function measureTree(pid) {
  const before = ticksOf(tree(pid));
  const xvfbBefore = processes().get(machine.xvfbPid)?.ticks ?? 0;
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const members = tree(pid);
  const xvfbAfter = processes().get(machine.xvfbPid)?.ticks ?? 0;
  const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
  const share = (ticks) => (100 * ticks) / ticksPerSecond / elapsed;
  const used = members.reduce((sum, { id, ticks }) => sum + ticks - (before.get(id) ?? 0), 0);
  const each = members.map(({ id, name, ticks }) => ({ name, cpu: share(ticks - (before.get(id) ?? 0)), pssMb: pss(id) / 1e6 }));
  return {
    cpu: share(used),
    xvfb: share(xvfbAfter - xvfbBefore),
    pssMb: each.reduce((sum, { pssMb }) => sum + pssMb, 0),
    each,
  };
}

async function waitForWebProcess(pid, what) {
  await waitFor(async () => tree(pid).some(({ name }) => name.startsWith("WebKitWebProces")), DEADLINE_MS, `${what}: its web process`);
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 30000);
  await once(child, "exit");
  clearTimeout(timer);
}

// --- the subjects -------------------------------------------------------------------------------

async function floor(page, hidden = false) {
  const child = spawn(floorProgram, hidden ? [page, "--hidden"] : [page], { env, stdio: ["ignore", machine.logFile, machine.logFile] });
  try {
    await waitForWebProcess(child.pid, `the ${page} floor`);
    await sleep(settleMs);
    return await measureTree(child.pid);
  } finally {
    await stopChild(child);
  }
}

async function headlessRuntime() {
  const child = spawn(commandHost, [], { env, stdio: ["pipe", "pipe", machine.logFile] });
  child.stdout.resume();  // the ticks are read and dropped, as a reader of the host would
  try {
    driving.forEach(([cmd, args], i) => child.stdin.write(`${JSON.stringify({ id: i + 1, cmd, args })}\n`));
    await sleep(settleMs);
    return await measureTree(child.pid);
  } finally {
    child.stdin.end();
    await stopChild(child);
  }
}

// The simulator plays its looping lap: speed, rpm, gear and every fan's output keep moving.
const driving = [["use_simulator", {}], ["play_scenario", { scenarioId: "fast_lap" }]];

const invokeScript = `
  const [command, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  window.__BORVANE__.invoke(command, args).then(() => done("ok"), (e) => done("failed: " + JSON.stringify(e)));`;

// The page is chosen each time (the window opens on the page it showed last), through the side
// navigation of the shown window.
async function application({ hidden = false, simulator = false, page = "Cockpit", settle = settleMs }) {
  const known = new Set([...processes()].filter(([, { parent }]) => parent === machine.driverPid).map(([id]) => id));
  const session = await machine.openSession(hidden ? ["--minimised"] : []);
  try {
    let pid;
    await waitFor(async () => {
      pid = [...processes()].find(([id, { parent, name }]) => parent === machine.driverPid && !known.has(id) && name === programName)?.[0];
      return pid !== undefined;
    }, DEADLINE_MS, "the program's process");
    await waitFor(async () => {
      const state = await session.execute(
        `const root = document.getElementById("root");
         return document.readyState === "complete" && root !== null && root.childElementCount > 0;`);
      return state === true;
    }, DEADLINE_MS, "the page to mount");
    for (const [command, args] of simulator ? driving : []) {
      const answer = await session.executeAsync(invokeScript, [command, args]);
      if (answer !== "ok") throw new Error(`${command}: ${answer}`);
    }
    const found = page === null || await session.execute(
      `const item = [...document.querySelectorAll(".nav .nav__item")]
         .find((button) => button.querySelector(".nav__label")?.textContent === arguments[0]);
       if (item === undefined) return false;
       item.click();
       return true;`, [page]);
    if (!found) throw new Error(`no navigation item for the ${page} page`);
    await waitForWebProcess(pid, "the application");
    await sleep(settle);
    return await measureTree(pid);
  } finally {
    await session.close();
  }
}

// A returning user's state: onboarding finished (the first-run wizard searches for controllers
// every few seconds), the heartbeat notice seen. Set through the command host on the same home.
function finishOnboarding() {
  const ask = (id, cmd, args) => `${JSON.stringify({ id, cmd, args })}\n`;
  const first = spawnSync(commandHost, [], { env, input: ask(1, "get_app_settings", null), encoding: "utf8", timeout: 60000 });
  const reply = first.stdout.split("\n").map((line) => { try { return JSON.parse(line); } catch { return null; } })
    .find((line) => line && line.id === 1);
  if (!reply || reply.ok === undefined) throw new Error(`get_app_settings: ${first.stdout} ${first.stderr}`);
  const settings = { ...reply.ok, onboardingComplete: true, heartbeatNoticeSeen: true };
  const second = spawnSync(commandHost, [], { env, input: ask(2, "set_app_settings", { settings }), encoding: "utf8", timeout: 60000 });
  if (!second.stdout.includes('"id":2,"ok"')) throw new Error(`set_app_settings: ${second.stdout} ${second.stderr}`);
}

// --- the run ------------------------------------------------------------------------------------

const subjects = {
  floorEmpty: () => floor("empty"),
  floorAnimation: () => floor("animation"),
  floorText: () => floor("text"),
  floorHidden: () => floor("empty", true),
  headless: () => headlessRuntime(),
  // Once the cockpit's 30 s history has filled: its steady state.
  cockpitIdle: () => application({ settle: 35000 }),
  cockpitDriving: () => application({ simulator: true }),
  aboutDriving: () => application({ simulator: true, page: "About" }),
  // The cockpit, as the case before left it.
  hiddenDriving: () => application({ hidden: true, simulator: true, page: null }),
};
const results = Object.fromEntries(Object.keys(subjects).map((name) => [name, []]));
// Each case right after its floor; with BENCH_WINDOW_CASES the table shows the rows it has.
const allCases = ["floorAnimation", "cockpitDriving", "floorText", "aboutDriving", "floorEmpty", "cockpitIdle",
  "headless", "hiddenDriving", "floorHidden"];
const chosen = (process.env.BENCH_WINDOW_CASES ?? "").split(",").map((name) => name.trim()).filter(Boolean);
for (const name of chosen) {
  if (!allCases.includes(name)) {
    console.error(`bench-window: no case ${name} (cases: ${allCases.join(", ")})`);
    process.exit(2);
  }
}
const order = chosen.length > 0 ? allCases.filter((name) => chosen.includes(name)) : allCases;

finishOnboarding();
const started = Date.now();
for (let round = 1; round <= rounds; round += 1) {
  for (const name of order) {
    const result = await subjects[name]();
    results[name].push(result);
    console.log(`bench-window: round ${round} ${name}: CPU ${result.cpu.toFixed(2)} %, Xvfb ${result.xvfb.toFixed(2)} %, ` +
      `PSS ${result.pssMb.toFixed(1)} MB (${result.each.map((p) => `${p.name} ${p.cpu.toFixed(1)} % ${p.pssMb.toFixed(1)} MB`).join(", ")})`);
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const spread = (values, digits) => {
  const fixed = (v) => v.toFixed(digits);
  return `${fixed(median(values))} (${fixed(Math.min(...values))}–${fixed(Math.max(...values))})`;
};
const of = (name, key) => results[name].map((r) => r[key]);
const signed = (value, digits) => `${value < 0 ? "−" : "+"}${Math.abs(value).toFixed(digits)}`;

const rows = [
  { label: "shown, simulator driving, cockpit", subject: "cockpitDriving", floor: "floorAnimation", floorLabel: "one 25 fps animation",
    verdict: (a, f) => ({ text: `${(a / f).toFixed(2)}×`, met: a / f <= 1.5, target: "≤ 1.5×" }) },
  { label: "shown, simulator driving, About page", subject: "aboutDriving", floor: "floorText", floorLabel: "25 text updates a second",
    verdict: (a, f) => ({ text: `${(a / f).toFixed(2)}×`, met: a / f <= 1.0, target: "≤ 1.0×" }) },
  { label: "shown, nothing driving, cockpit", subject: "cockpitIdle", floor: "floorEmpty", floorLabel: "empty page",
    verdict: (a, f) => ({ text: `${signed(a - f, 2)} %`, met: a - f <= 2, target: "≤ +2 % of a core" }) },
  { label: "hidden, simulator driving", subject: "hiddenDriving", floor: "headless", floorLabel: "headless runtime",
    verdict: (a, f) => ({ text: `${signed(a - f, 2)} %`, met: a - f <= 0.5, target: "≤ +0.5 % of a core" }) },
];

console.log(`\nbench-window: ${rounds} rounds, ${seconds} s per case, ${((Date.now() - started) / 60000).toFixed(1)} min; ` +
  "CPU in % of one core, median (range); load average now " + fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" "));
console.log("| case | Borvane | Xvfb | floor | floor | Xvfb | against the floor | target | met |");
console.log("|---|---|---|---|---|---|---|---|---|");
const measured = (name) => results[name].length > 0;
for (const row of rows.filter(({ subject, floor }) => measured(subject) && measured(floor))) {
  const verdict = row.verdict(median(of(row.subject, "cpu")), median(of(row.floor, "cpu")));
  console.log(`| ${row.label} | ${spread(of(row.subject, "cpu"), 2)} | ${spread(of(row.subject, "xvfb"), 2)} | ` +
    `${row.floorLabel} | ${spread(of(row.floor, "cpu"), 2)} | ${spread(of(row.floor, "xvfb"), 2)} | ${verdict.text} | ${verdict.target} | ${verdict.met ? "yes" : "no"} |`);
}
if (measured("cockpitIdle") && measured("floorEmpty")) {
  const memory = median(of("cockpitIdle", "pssMb")) - median(of("floorEmpty", "pssMb"));
  console.log(`| memory shown (PSS of the tree, cockpit) | ${spread(of("cockpitIdle", "pssMb"), 1)} MB | | empty page | ` +
    `${spread(of("floorEmpty", "pssMb"), 1)} MB | | ${signed(memory, 1)} MB | ≤ +80 MB | ${memory <= 80 ? "yes" : "no"} |`);
}
if (measured("floorHidden")) {
  console.log(`| (hidden floor: empty page, window never shown) | | | | ${spread(of("floorHidden", "cpu"), 2)} | | | | |`);
}
// The display, the bus and the driver would keep node waiting.
process.exit(0);
