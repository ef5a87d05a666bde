#!/usr/bin/env node
// The page's cost of the live tick in Chromium: the test host's real Daemon runs the built-in
// simulator's looping lap with the interface rate at 60 Hz, and the cockpit receives bv://tick for
// a fixed time while Chromium records a performance trace. Reported: ticks delivered, main-thread
// script time per tick (median, 95th percentile, max — all script run from one tick's arrival to
// the next), the browser's style, layout and paint time per tick, frames and dropped frames, and
// the page bundle's compressed size.
//
//   node ui/e2e/browser/tick.bench.mjs --host build/app/bv_ui_testhost --out build/e2e/bench \
//        --dist build/app/page/dist [--seconds 10]
//
// Exit status 77 means the machine has no Chromium. A benchmark, not a test: it fails only when
// it cannot measure.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { argument, chromiumPath, DEADLINE_MS, invoke, changeSettings, launchBrowser, openPage, SKIP, startHost, waitFor } from "./harness.mjs";

const program = path.resolve(argument("--host", "build/app/bv_ui_testhost"));
const out = path.resolve(argument("--out", "build/e2e/bench"));
const dist = path.resolve(argument("--dist", "build/app/page/dist"));
const seconds = Number(argument("--seconds", "10"));
if (!fs.existsSync(chromiumPath)) {
  console.log(`SKIP: no Chromium at ${chromiumPath}`);
  process.exit(SKIP);
}
fs.mkdirSync(out, { recursive: true });
const log = fs.openSync(path.join(out, "testhost.log"), "w");

const JS_EVENTS = new Set(["FunctionCall", "EventDispatch", "TimerFire", "RunMicrotasks", "FireAnimationFrame",
  "EvaluateScript", "v8.callFunction", "v8.run", "V8.Execute"]);

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  const rank = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[rank];
}

// Union of intervals [start, end) in microseconds, within [from, to).
function coveredTime(intervals, from, to) {
  let total = 0;
  let reach = from;
  for (const [start, end] of intervals) {
    if (end <= reach) continue;
    if (start >= to) break;
    const a = Math.max(start, reach);
    const b = Math.min(end, to);
    if (b > a) total += b - a;
    reach = Math.max(reach, end);
  }
  return total;
}

// Ticks arrive in the init script's event-stream listener; the bench's own counters are named
// "__bench…" and their time is taken out.
// The browser's own work on the main thread that a change of the page costs.
const RENDER_EVENTS = {
  style: new Set(["UpdateLayoutTree", "RecalculateStyles"]),
  layout: new Set(["Layout"]),
  paint: new Set(["Paint", "PrePaint", "Layerize", "UpdateLayer", "CompositeLayers", "PaintImage"]),
};

function analyse(events, listenerLine) {
  const mains = new Set(
    events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`),
  );
  const complete = events.filter((e) => mains.has(`${e.pid}:${e.tid}`) && e.ph === "X" && typeof e.dur === "number");
  const span = (e) => [e.ts, e.ts + e.dur];
  const byStart = (a, b) => a[0] - b[0];
  const script = complete.filter((e) => JS_EVENTS.has(e.name)).map(span).sort(byStart);
  const own = complete.filter((e) => e.name === "FunctionCall" && String(e.args?.data?.functionName ?? "").startsWith("__bench"))
    .map(span).sort(byStart);
  // The browser wraps init scripts in a few lines of its own: the listener is the busiest
  // function of the init script just below its own line.
  const lines = new Map();
  for (const e of complete) {
    const line = e.args?.data?.lineNumber;
    if (e.name !== "FunctionCall" || e.args?.data?.url !== "" || !(line >= listenerLine && line <= listenerLine + 10)) continue;
    lines.set(line, (lines.get(line) ?? 0) + 1);
  }
  const line = [...lines.entries()].sort((a, b) => b[1] - a[1])[0]?.[0];
  const arrivals = complete
    .filter((e) => e.name === "FunctionCall" && e.args?.data?.url === "" && e.args?.data?.lineNumber === line)
    .map((e) => e.ts)
    .sort((a, b) => a - b);
  const render = Object.fromEntries(Object.entries(RENDER_EVENTS).map(([kind, names]) =>
    [kind, complete.filter((e) => names.has(e.name)).map(span).sort(byStart)]));
  const perTick = [];
  const renderPerTick = Object.fromEntries(Object.keys(RENDER_EVENTS).map((kind) => [kind, []]));
  for (let i = 0; i + 1 < arrivals.length; i += 1) {
    const [from, to] = [arrivals[i], arrivals[i + 1]];
    perTick.push((coveredTime(script, from, to) - coveredTime(own, from, to)) / 1000);
    for (const [kind, spans] of Object.entries(render)) renderPerTick[kind].push(coveredTime(spans, from, to) / 1000);
  }
  perTick.sort((a, b) => a - b);
  for (const values of Object.values(renderPerTick)) values.sort((a, b) => a - b);
  return { arrivals: arrivals.length, perTick, renderPerTick };
}

function bundleSizes() {
  const files = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else files.push(full);
    }
  };
  walk(dist);
  return files.map((file) => {
    const bytes = fs.readFileSync(file);
    return {
      file: path.relative(dist, file),
      raw: bytes.length,
      gzip: zlib.gzipSync(bytes, { level: 9 }).length,
      brotli: zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
    };
  });
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), "bv-ui-bench-home-"));
const browser = await launchBrowser();
let host;
try {
  // The interface rate is read when the application starts: set it, then start again.
  host = await startHost(program, { home, log });
  {
    const { page, context } = await openPage(browser, host);
    await page.goto(host.url, { waitUntil: "domcontentloaded" });
    await page.locator(".topbar__mute").waitFor();
    await changeSettings(page, { uiRateHz: 60, heartbeatNoticeSeen: true, onboardingComplete: true });
    await context.close();
  }
  await host.stop();
  host = await startHost(program, { home, log });

  const { page, context } = await openPage(browser, host);
  await page.goto(host.url, { waitUntil: "domcontentloaded" });
  await page.locator(".shell .topbar__mute").waitFor();
  await invoke(page, "use_simulator");
  // The simulator alone sends a car at rest: its looping lap moves every value the cockpit shows.
  await invoke(page, "play_scenario", { scenarioId: "fast_lap" });
  // The cockpit is the first page; let it settle on live data first.
  await page.evaluate(() => {
    window.__bench = { ticks: 0, frames: [] };
    window.__BORVANE__.listen("bv://tick", function __benchTick() {
      window.__bench.ticks += 1;
    });
    const __benchFrame = (t) => {
      window.__bench.frames.push(t);
      requestAnimationFrame(__benchFrame);
    };
    requestAnimationFrame(__benchFrame);
  });
  await waitFor(() => page.evaluate(() => window.__bench.ticks > 30), "live ticks");

  const cdp = await context.newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const finished = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.start", {
    transferMode: "ReportEvents",
    traceConfig: { includedCategories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "toplevel", "v8.execute", "__metadata"] },
  });
  const before = await page.evaluate(() => ({ ticks: window.__bench.ticks, frames: window.__bench.frames.length }));
  await page.waitForTimeout(seconds * 1000);
  const afterwards = await page.evaluate((skip) => ({ ticks: window.__bench.ticks, frames: window.__bench.frames.slice(skip) }), before.frames);
  await cdp.send("Tracing.end");
  await Promise.race([finished, new Promise((_, reject) => setTimeout(() => reject(new Error("no trace")), DEADLINE_MS))]);
  await page.screenshot({ path: path.join(out, "cockpit.png") });
  await context.close();

  fs.writeFileSync(path.join(out, "trace.json"), JSON.stringify({ traceEvents: events }));
  // The trace counts lines from 0.
  const listenerLine = host.initScript.split("\n").findIndex((line) => line.includes("deliver(name, message.data)"));
  const { arrivals, perTick, renderPerTick } = analyse(events, listenerLine);
  const frames = afterwards.frames;
  const deltas = frames.slice(1).map((t, i) => t - frames[i]);
  const nominal = 1000 / 60;
  const dropped = deltas.reduce((sum, d) => sum + Math.max(0, Math.round(d / nominal) - 1), 0);
  const sizes = bundleSizes();
  const total = sizes.reduce((t, s) => ({ raw: t.raw + s.raw, gzip: t.gzip + s.gzip, brotli: t.brotli + s.brotli }), { raw: 0, gzip: 0, brotli: 0 });
  const result = {
    seconds,
    ticksDelivered: afterwards.ticks - before.ticks,
    ticksInTrace: arrivals,
    scriptMsPerTick: { median: percentile(perTick, 50), p95: percentile(perTick, 95), max: perTick.at(-1) ?? NaN },
    renderMsPerTick: Object.fromEntries(Object.entries(renderPerTick).map(([kind, values]) =>
      [kind, { median: percentile(values, 50), p95: percentile(values, 95) }])),
    frames: frames.length,
    droppedFrames: dropped,
    bundle: { files: sizes, total },
  };
  fs.writeFileSync(path.join(out, "tick-bench.json"), `${JSON.stringify(result, null, 2)}\n`);
  const ms = (v) => `${v.toFixed(3)} ms`;
  console.log(`page tick benchmark (${seconds} s on the cockpit, interface rate 60 Hz, simulator)`);
  console.log(`  ticks delivered          ${result.ticksDelivered} (${(result.ticksDelivered / seconds).toFixed(1)} per s), ${arrivals} in the trace`);
  console.log(`  script time per tick     median ${ms(result.scriptMsPerTick.median)}, p95 ${ms(result.scriptMsPerTick.p95)}, max ${ms(result.scriptMsPerTick.max)} (target p95 < 2 ms)`);
  for (const [kind, { median, p95 }] of Object.entries(result.renderMsPerTick)) {
    console.log(`  ${`${kind} time per tick`.padEnd(24)} median ${ms(median)}, p95 ${ms(p95)}`);
  }
  console.log(`  frames                   ${frames.length}, dropped ${dropped}`);
  for (const s of sizes) console.log(`  ${s.file.padEnd(28)} ${s.raw} B, gzip ${s.gzip} B, brotli ${s.brotli} B`);
  console.log(`  bundle total             ${total.raw} B, gzip ${total.gzip} B, brotli ${total.brotli} B`);
  if (perTick.length === 0) throw new Error("the trace holds no tick");
} finally {
  await browser?.close();
  await host?.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
