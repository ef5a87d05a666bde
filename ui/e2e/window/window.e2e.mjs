#!/usr/bin/env node
// End-to-end test of the real Borvane window: the program runs under Xvfb with a temporary home,
// driven through WebKitGTK's WebDriver (WebKitWebDriver), with only loopback traffic.
//
//   node ui/e2e/window/window.e2e.mjs --app build/app/borvane --watcher build/testkit/bv_fake_tray_watcher \
//     --out build/e2e
//
// It checks that the page mounts, a command round-trips through the real bridge, the bridge
// refuses what it must, an inline script is blocked by the policy while inline styles apply, no
// frame loads a document and a frame of the page's origin finds no way to the shell, a
// navigation away from the page is refused, a link for a new window goes to the user's browser
// (a stand-in that records its argument), web storage survives a restart, "--minimised" starts
// hidden and a second launch brings the first window forward (one on a session bus of its own
// says that Borvane is already running and ends, one with other settings on the same bus says
// where the running copy's settings are), the log file starts with its start
// record, a damaged settings file is told as a notice and a stop request ends the program with
// the settings saved. The window's screenshot is kept in the output folder. Exit status 77 means
// the machine lacks Xvfb, WebKitWebDriver, dbus-daemon or dbus-run-session.

import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { argument, checks, expect, globalOnlyStore, startMachine } from "./machine.mjs";
import { waitFor } from "./webdriver.mjs";

const app = path.resolve(argument("--app", "build/app/borvane"));
const out = path.resolve(argument("--out", "build/e2e"));
const watcherProgram = path.resolve(argument("--watcher", path.join(path.dirname(app), "..", "testkit", "bv_fake_tray_watcher")));
const machine = await startMachine({ app, out, logName: "window-e2e.log", tmpPrefix: "bv-window-e2e-", busOfItsOwn: true });
const { env, root, start } = machine;
const { check, finish } = checks();

// The user's "browser": a stand-in that records the address it is given.
const opened = path.join(root, "opened.txt");
const browser = path.join(root, "browser.sh");
fs.writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
const applications = path.join(env.XDG_DATA_HOME, "applications");
fs.mkdirSync(applications, { recursive: true });
fs.writeFileSync(
  path.join(applications, "bv-test-browser.desktop"),
  `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\n`,
);
fs.writeFileSync(
  path.join(env.XDG_CONFIG_HOME, "mimeapps.list"),
  "[Default Applications]\nx-scheme-handler/https=bv-test-browser.desktop\n" +
    "x-scheme-handler/http=bv-test-browser.desktop\nx-scheme-handler/mailto=bv-test-browser.desktop\n",
);

// Launch at login is on in these settings: the program writes its autostart entry.
const settingsFolder = path.join(env.XDG_CONFIG_HOME, "borvane");
fs.mkdirSync(settingsFolder, { recursive: true, mode: 0o700 });
fs.writeFileSync(path.join(settingsFolder, "borvane.json"), JSON.stringify({ version: 1, app: { startWithOs: true }, profiles: globalOnlyStore }));

// A server outside the page's origin, on loopback: nothing may ever reach it from the window.
let outsideRequests = 0;
const outside = http.createServer((request, response) => {
  outsideRequests += 1;
  response.end("outside");
});
outside.listen(0, "127.0.0.1");
await once(outside, "listening");
const outsidePort = outside.address().port;
const outsideUrl = `http://127.0.0.1:${outsidePort}/outside`;

// --- the checks ---------------------------------------------------------------------------------
const openSession = (args) => machine.openSession(args);

async function pageState(session) {
  return session.execute(`
    const root = document.getElementById("root") ?? document.getElementById("app");
    return { href: location.href, ready: document.readyState, visibility: document.visibilityState,
             mounted: root !== null && root.childElementCount > 0, bridge: typeof window.__BORVANE__ };`);
}

async function waitForPage(session) {
  let state = null;
  await waitFor(async () => {
    state = await pageState(session);
    return state.ready === "complete" && state.mounted;
  }, 120000, "the page to mount");
  return state;
}

// Calls the bridge in the page; settles with {ok: value} or {err: rejection}.
function callBridge(session, expression) {
  return session.executeAsync(`
    const done = arguments[arguments.length - 1];
    Promise.resolve().then(() => ${expression}).then((ok) => done({ ok: ok === undefined ? null : ok }),
                                                     (err) => done({ err }));`);
}

const first = await openSession([]);
await check("the page mounts from the application's own origin", async () => {
  const state = await waitForPage(first);
  expect(state.href.startsWith("borvane://localhost/"), `page at ${state.href}`);
  expect(state.bridge === "object", `bridge is ${state.bridge}`);
  expect(state.visibility === "visible", `visibility ${state.visibility}`);
});

await check("the window opens at 1280 x 840, dark, and stops shrinking at 1040 x 700", async () => {
  const size = await first.execute(`return { width: innerWidth, height: innerHeight,
    dark: matchMedia("(prefers-color-scheme: dark)").matches };`);
  expect(size.width === 1280 && size.height === 840, `inner size ${size.width} x ${size.height}`);
  expect(size.dark, "the page does not see a dark preference");
  // Growing works, so the window does follow the requests below.
  await first.setWindowRect({ width: 1400, height: 900 });
  await waitFor(async () => (await first.execute(`return innerWidth;`)) === 1400, 30000, "the window to grow");
  await first.setWindowRect({ width: 800, height: 600 });
  await waitFor(async () => (await first.execute(`return innerWidth;`)) !== 1400, 30000, "the window to shrink");
  const shrunk = await first.execute(`return { width: innerWidth, height: innerHeight };`);
  expect(shrunk.width >= 1040 && shrunk.height >= 700, `shrunk to ${shrunk.width} x ${shrunk.height}`);
  await first.setWindowRect({ width: 1280, height: 840 });
});

await check("a command round-trips through the bridge", async () => {
  const reply = await callBridge(first, `window.__BORVANE__.invoke("get_app_settings", {})`);
  expect(reply.ok && reply.ok.uiRateHz === 25 && reply.ok.startWithOs === true, JSON.stringify(reply));
  const language = await callBridge(first, `window.__BORVANE__.invoke("set_ui_language", { language: "de" })`);
  expect("ok" in language && language.ok === null, JSON.stringify(language));
});

await check("the update feed and the heartbeat are off in the test's environment", async () => {
  const heartbeat = await callBridge(first, `window.__BORVANE__.invoke("heartbeat_status", {})`);
  expect(heartbeat.ok && heartbeat.ok.endpoint === null && heartbeat.ok.delivery === "localOnly", JSON.stringify(heartbeat));
  const update = await callBridge(first, `window.__BORVANE__.invoke("check_app_update", {})`);
  expect(update.err && update.err.message === "Update checking is not set up in this build." &&
         update.err.detail === "no update endpoint is set", JSON.stringify(update));
});

await check("the bridge refuses with plain texts what it does not offer", async () => {
  const unknown = await callBridge(first, `window.__BORVANE__.invoke("no_such_command", {})`);
  expect(typeof unknown.err === "string", JSON.stringify(unknown));
  const plugin = await callBridge(first, `window.__BORVANE__.invoke("plugin:window|set_size", {})`);
  expect(typeof plugin.err === "string" && plugin.err.includes("not available"), JSON.stringify(plugin));
  const file = await callBridge(first, `window.__BORVANE__.readTextFile("/etc/hostname")`);
  expect(typeof file.err === "string" && file.err.includes("file dialog"), JSON.stringify(file));
  const badEvent = await callBridge(first, `window.__BORVANE__.listen("bv://other", () => {})`);
  expect(typeof badEvent.err === "string", JSON.stringify(badEvent));
  const listen = await callBridge(first, `window.__BORVANE__.listen("bv://tick", () => {})`);
  expect(Number.isInteger(listen.ok) && listen.ok > 0, JSON.stringify(listen));
  const unlisten = await callBridge(first, `window.__BORVANE__.unlisten("bv://tick", ${listen.ok})`);
  expect("ok" in unlisten, JSON.stringify(unlisten));
  const frozen = await first.execute(`
    try { window.__BORVANE__ = null; } catch (e) {}
    try { window.__BORVANE__.invoke = null; } catch (e) {}
    return typeof window.__BORVANE__.invoke;`);
  expect(frozen === "function", `bridge replaced: ${frozen}`);
});

await check("events reach the page's listeners as values, in order, ticks coalesced", async () => {
  const tricky = { level: "warning", message: "quote \" backslash \\ </script> ${x} \u2028 ü 🌀", remedy: null };
  const result = await first.executeAsync(`
    const done = arguments[arguments.length - 1];
    const bridge = window.__BORVANE__;
    const got = { a: [], b: [], progress: [], ticks: [], snapshots: [], stale: [] };
    (async () => {
      const a = await bridge.listen("bv://notice", (e) => got.a.push(e));
      const b = await bridge.listen("bv://notice", (e) => got.b.push(e));
      const stale = await bridge.listen("bv://progress", (e) => got.stale.push(e));
      await bridge.unlisten("bv://progress", stale);
      await bridge.listen("bv://progress", (e) => got.progress.push(e.payload.n));
      // The program's own ticks (snapshots) mix with the test's numbered ones.
      await bridge.listen("bv://tick", (e) => {
        if (typeof e.payload.n === "number") got.ticks.push(e.payload.n);
        else got.snapshots.push({ at: got.ticks.length, keys: Object.keys(e.payload), fans: e.payload.fanOutputs });
      });
      const emit = (event, payloads) => bridge.invoke("automation_emit", { event, payloads });
      await emit("bv://notice", [${JSON.stringify(tricky)}]);
      await emit("bv://progress", Array.from({ length: 20 }, (_, n) => ({ n })));
      await emit("bv://tick", Array.from({ length: 200 }, (_, n) => ({ n })));
      got.emitted = got.snapshots.length;
      // The newest tick wins: the test's last one, or one of the program's after it.
      const newest = () => got.ticks.includes(199) || got.snapshots.slice(got.emitted).some((s) => s.at === got.ticks.length);
      // Everything arrives, however slow the machine, then the events sent meanwhile. The
      // program's own snapshot too: while nothing changes it is sent about once a second.
      const deadline = Date.now() + 60000;
      const settled = () => got.a.length > 0 && got.b.length > 0 && got.progress.length >= 20 && newest() &&
        got.snapshots.length > 0;
      while (!settled() && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
      await bridge.invoke("automation_emit", { event: "bv://progress", payloads: [{ n: "last" }] });
      const last = Date.now() + 60000;
      while (!got.progress.includes("last") && Date.now() < last) await new Promise((resolve) => setTimeout(resolve, 50));
      done({ ...got, ids: [a, b], newest: newest() });
    })().catch((err) => done({ err: String(err) }));`);
  expect(!result.err, JSON.stringify(result));
  expect(result.a.length === 1 && result.b.length === 1, `notices ${JSON.stringify(result)}`);
  const [noticeA, noticeB] = [result.a[0], result.b[0]];
  expect(noticeA.event === "bv://notice" && noticeA.id === result.ids[0] && noticeB.id === result.ids[1],
         `event fields ${JSON.stringify(noticeA)}`);
  const sorted = (value) => JSON.stringify(value, Object.keys(value).sort());
  expect(sorted(noticeA.payload) === sorted(tricky), `payload ${JSON.stringify(noticeA.payload)}`);
  expect(result.stale.length === 0, "an unlistened handler was called");
  expect(JSON.stringify(result.progress) === JSON.stringify([...Array.from({ length: 20 }, (_, n) => n), "last"]),
         `progress ${JSON.stringify(result.progress)}`);
  const ticks = result.ticks;
  expect(result.newest, `the newest tick was lost: last ${ticks[ticks.length - 1]}`);
  expect(ticks.every((n, i) => i === 0 || n > ticks[i - 1]), "ticks out of order");
  // The program's own: the engine's snapshot, all of its keys.
  expect(result.snapshots.length > 0, "no snapshot tick from the program");
  const snapshot = result.snapshots[0];
  expect(snapshot.keys.length === 36 && snapshot.keys.includes("connection") && snapshot.keys.includes("scenarioId") && snapshot.fans.length === 6,
         `snapshot ${JSON.stringify(snapshot)}`);
  console.log(`  (${ticks.length} of 200 test ticks delivered, the rest coalesced; ${result.snapshots.length} snapshots)`);
});

await check("an inline script is blocked by the policy while inline styles apply", async () => {
  const result = await first.executeAsync(`
    const done = arguments[arguments.length - 1];
    let violation = null;
    document.addEventListener("securitypolicyviolation", (e) => { violation = e.violatedDirective; });
    const script = document.createElement("script");
    script.textContent = "window.__inlineRan = true;";
    document.head.appendChild(script);
    const box = document.createElement("div");
    box.setAttribute("style", "width: 123px; height: 7px");
    document.body.appendChild(box);
    const deadline = Date.now() + 60000;
    const finish = () => {
      if (violation === null && Date.now() < deadline) return setTimeout(finish, 50);
      done({ ran: window.__inlineRan === true, violation, width: getComputedStyle(box).width });
    };
    finish();`);
  expect(result.ran === false, "the inline script ran");
  expect(result.violation !== null && result.violation.startsWith("script-src"), `violation ${result.violation}`);
  expect(result.width === "123px", `inline style width ${result.width}`);
});

await check("a frame that would load a document, the page's own among them, is refused by the policy", async () => {
  const result = await first.executeAsync(`
    const done = arguments[arguments.length - 1];
    let violation = null;
    document.addEventListener("securitypolicyviolation", (e) => {
      if (e.violatedDirective.startsWith("frame-src")) violation = e.violatedDirective;
    });
    const frame = document.createElement("iframe");
    frame.id = "bv-e2e-page-frame";
    frame.src = "/index.html";
    document.body.appendChild(frame);
    const pageInFrame = () => {
      try {
        return frame.contentDocument !== null && frame.contentDocument.getElementById("root") !== null;
      } catch {
        return false;
      }
    };
    const deadline = Date.now() + 60000;
    const finish = () => {
      if (violation === null && !pageInFrame() && Date.now() < deadline) return setTimeout(finish, 50);
      done({ violation, page: pageInFrame() });
    };
    finish();`);
  await first.execute(`document.getElementById("bv-e2e-page-frame").remove();`);
  expect(result.violation === "frame-src" && !result.page, JSON.stringify(result));
});

await check("a frame of the page's own origin finds no way to the shell, while the page's bridge works", async () => {
  // A frame without an address holds an empty document of the page's origin: the policy cannot
  // refuse it, so the shell's channel itself must not be there.
  await first.execute(`
    const frame = document.createElement("iframe");
    frame.id = "bv-e2e-empty-frame";
    document.body.appendChild(frame);`);
  await first.switchToFrame(await first.find("#bv-e2e-empty-frame"));
  let inFrame;
  try {
    inFrame = await first.executeAsync(`
      const done = arguments[arguments.length - 1];
      const channel = window.webkit?.messageHandlers?.borvane;
      const sameOrigin = (() => {
        try {
          return parent.document.body !== null;
        } catch {
          return false;
        }
      })();
      const found = { sameOrigin, bridge: typeof window.__BORVANE__, channel: typeof channel };
      if (channel === undefined) return done(found);
      const request = JSON.stringify({ op: "invoke", command: "get_app_settings", args: "{}" });
      Promise.resolve().then(() => channel.postMessage(request))
        .then((reply) => done({ ...found, reply: String(reply).slice(0, 80) }), (err) => done({ ...found, refused: String(err) }));`);
  } finally {
    await first.switchToFrame(null);
    await first.execute(`document.getElementById("bv-e2e-empty-frame").remove();`);
  }
  expect(inFrame.sameOrigin && inFrame.bridge === "undefined" && inFrame.channel === "undefined" &&
         !("reply" in inFrame), `in the frame: ${JSON.stringify(inFrame)}`);
  // The page's own script world does not hold the channel either: only the bridge reaches it.
  const top = await first.execute(`return typeof window.webkit?.messageHandlers?.borvane;`);
  expect(top === "undefined", `the page's world holds the channel: ${top}`);
  const reply = await callBridge(first, `window.__BORVANE__.invoke("get_app_settings", {})`);
  expect(reply.ok && reply.ok.uiRateHz === 25, JSON.stringify(reply));
});

// Decisions on navigations are made one after the other, and the program logs each link it hands
// to the user's browser as it decides: once a later link for a new window is in the log, every
// earlier one was decided. The launches themselves run side by side, so the browser stand-in may
// record them in another order. No fixed pauses.
let sentinels = 0;
function browserLines() {
  return fs.existsSync(opened) ? fs.readFileSync(opened, "utf8").split("\n").filter((line) => line !== "") : [];
}
// The links the program handed on, in the order it decided, from its log files.
function handedOn() {
  const logs = path.join(settingsFolder, "logs");
  if (!fs.existsSync(logs)) return [];
  const text = fs.readdirSync(logs).sort().map((name) => fs.readFileSync(path.join(logs, name), "utf8")).join("\n");
  return [...text.matchAll(/opening a link in the default application uri="?([^"\s]+)"?/g)].map((m) => m[1]);
}
async function afterEarlierDecisions(session) {
  sentinels += 1;
  const url = `https://127.0.0.1:${outsidePort}/sentinel-${sentinels}`;
  await addLink(session, "bv-e2e-sentinel", url, { blank: true, top: 160 });
  await session.click(await session.find("#bv-e2e-sentinel"));
  await waitFor(async () => handedOn().includes(url), 60000, `the program to hand ${url} on`);
  await waitFor(async () => browserLines().includes(url), 60000, "the browser stand-in to be started");
  await session.execute(`document.getElementById("bv-e2e-sentinel").remove();`);
}
const notSentinel = (line) => !line.includes("/sentinel-");
async function addLink(session, id, href, { blank = false, top = 10 } = {}) {
  await session.execute(`
    const link = document.createElement("a");
    link.id = ${JSON.stringify(id)}; link.href = ${JSON.stringify(href)}; link.textContent = ${JSON.stringify(id)};
    if (${blank}) { link.target = "_blank"; link.rel = "noreferrer"; }
    link.style = "position: fixed; left: 10px; z-index: 99999; font-size: 20px; background: #fff; top: ${top}px";
    document.body.appendChild(link);`);
}

await check("a navigation to an outside address is refused", async () => {
  await first.execute(`location.href = ${JSON.stringify(outsideUrl)};`);
  await addLink(first, "bv-e2e-plain-link", outsideUrl + "?link");
  await first.click(await first.find("#bv-e2e-plain-link"));
  await afterEarlierDecisions(first);
  const state = await pageState(first);
  expect(state.href.startsWith("borvane://localhost/"), `page went to ${state.href}`);
  expect(outsideRequests === 0, `${outsideRequests} request(s) reached the outside server`);
});

await check("a link for a new window opens https in the user's browser, and nothing else", async () => {
  const httpsUrl = `https://127.0.0.1:${outsidePort}/in-browser`;
  const before = browserLines().length;
  const handedBefore = handedOn().length;
  await addLink(first, "bv-e2e-http", outsideUrl + "?blank", { blank: true, top: 60 });
  await addLink(first, "bv-e2e-https", httpsUrl, { blank: true, top: 110 });
  await first.execute(`window.open(${JSON.stringify(httpsUrl + "?script")});`);
  await first.click(await first.find("#bv-e2e-http"));
  await first.click(await first.find("#bv-e2e-https"));
  await afterEarlierDecisions(first);
  const handed = handedOn().slice(handedBefore).filter(notSentinel);
  expect(handed.length === 1 && handed[0] === httpsUrl, `handed on ${JSON.stringify(handed)}`);
  await waitFor(async () => browserLines().slice(before).includes(httpsUrl), 60000, "the browser stand-in to get the https link");
  const lines = browserLines().slice(before).filter(notSentinel);
  expect(lines.length === 1 && lines[0] === httpsUrl, `browser got ${JSON.stringify(lines)}`);
  const handles = await first.windowHandles();
  expect(handles.length === 1, `${handles.length} windows`);
  expect(outsideRequests === 0, `${outsideRequests} request(s) reached the outside server`);
});

await check("launch at login is written with the program's path and --minimised", async () => {
  const entry = fs.readFileSync(path.join(env.XDG_CONFIG_HOME, "autostart", "borvane.desktop"), "utf8");
  const exec = entry.split("\n").find((line) => line.startsWith("Exec="));
  expect(exec === `Exec=${fs.realpathSync(app)} --minimised`, `entry has ${exec}`);
});

await check("the day's log file starts with the start record and the version", async () => {
  const logs = path.join(settingsFolder, "logs");
  const day = new Date().toISOString().slice(0, 10);
  // Either side of midnight UTC: the file of the day the program started.
  const files = fs.readdirSync(logs).filter((name) => /^borvane\.log\.\d{4}-\d{2}-\d{2}$/.test(name));
  expect(files.length === 1 && files[0] <= `borvane.log.${day}`, `log files ${JSON.stringify(files)}`);
  const first = fs.readFileSync(path.join(logs, files[0]), "utf8").split("\n")[0];
  expect(/ info .*Borvane starting version=0\.6\.0$/.test(first), `first line ${first}`);
});

await check("a second launch ends at once and leaves the first running", async () => {
  const second = await machine.secondLaunch();
  expect(second.status === 0, `second copy ended with ${second.status}`);
  const state = await pageState(first);
  expect(state.visibility === "visible" && state.href.startsWith("borvane://localhost/"), JSON.stringify(state));
});

await check("a second launch on a session bus of its own says that Borvane is already running and ends", async () => {
  // That bus has no first copy to show: the lock on the settings folder keeps the one copy.
  const second = await machine.secondLaunch([], { through: machine.busOfItsOwn });
  expect(second.error === undefined, `the second copy did not end by itself: ${second.error?.message}`);
  expect(second.status === 0 && second.signal === null, `the second copy ended with ${second.status} ${second.signal}`);
  expect(second.stderr.includes("Borvane is already running."), `the second copy said ${JSON.stringify(second.stderr.slice(-400))}`);
  expect(machine.ownPids().length === 1, `copies running: ${machine.ownPids().length}`);
  const state = await pageState(first);
  expect(state.visibility === "visible", JSON.stringify(state));
});

await check("a second launch with other settings on the same bus says where the running copy's settings are and ends", async () => {
  // Its own settings folder, so its own lock: the bus alone finds the first copy, which shows its window.
  const otherSettings = path.join(root, "other-config");
  const second = await machine.secondLaunch([], { environment: { XDG_CONFIG_HOME: otherSettings } });
  expect(second.error === undefined, `the second copy did not end by itself: ${second.error?.message}`);
  expect(second.status === 0 && second.signal === null, `the second copy ended with ${second.status} ${second.signal}`);
  const said = `Borvane is already running with the settings in ${settingsFolder}.`;
  expect(second.stderr.includes(said), `the second copy said ${JSON.stringify(second.stderr.slice(-400))}`);
  expect(machine.ownPids().length === 1, `copies running: ${machine.ownPids().length}`);
  expect(!fs.existsSync(path.join(otherSettings, "borvane", "borvane.json")), "the second copy wrote settings of its own");
  const state = await pageState(first);
  expect(state.visibility === "visible", JSON.stringify(state));
});

await check("web storage is written", async () => {
  await first.execute(`localStorage.setItem("borvane.e2e", "kept across runs");`);
});

await check("a screenshot of the window is kept", async () => {
  await first.execute(`for (const id of ["bv-e2e-plain-link", "bv-e2e-http", "bv-e2e-https"]) document.getElementById(id)?.remove();`);
  const png = Buffer.from(await first.screenshot(), "base64");
  expect(png.subarray(1, 4).toString() === "PNG" && png.length > 1000, `screenshot of ${png.length} bytes`);
  fs.writeFileSync(path.join(out, "window.png"), png);
});
// The driver ends the program; the next session starts once it is gone.
await first.close();
await waitFor(async () => machine.ownPids().length === 0, 60000, "the first copy to end");

// A damaged settings file: set aside at start, and the user is told once the page is up.
fs.writeFileSync(path.join(settingsFolder, "borvane.json"), "{ not json");
// A desktop with a tray: "--minimised" starts hidden (where no tray host is there it would wait in
// the taskbar instead, which the desktop test checks).
await machine.startTrayWatcher(watcherProgram);
const hidden = await openSession(["--minimised"]);
await check("--minimised starts with the window hidden, the page loaded", async () => {
  const state = await waitForPage(hidden);
  expect(state.visibility === "hidden", `visibility ${state.visibility}`);
});

await check("a settings file that had to be set aside is told to the page as a notice", async () => {
  const notice = "Your settings could not be read and have been reset.";
  await waitFor(async () => (await hidden.execute(`return document.body.textContent;`)).includes(notice), 60000,
                "the start-up notice to show");
  const setAside = fs.readdirSync(settingsFolder).filter((name) => name.startsWith("borvane.json.unreadable"));
  expect(setAside.length === 1, `set aside: ${JSON.stringify(setAside)}`);
});

await check("web storage survives a restart", async () => {
  const kept = await hidden.execute(`return localStorage.getItem("borvane.e2e");`);
  expect(kept === "kept across runs", `stored value ${kept}`);
});

await check("a second launch with --minimised brings the hidden window forward", async () => {
  const second = await machine.secondLaunch(["--minimised"]);
  expect(second.status === 0, `second copy ended with ${second.status}`);
  await waitFor(async () => (await pageState(hidden)).visibility === "visible", 60000, "the window to show");
  // Held back while hidden, the snapshots flow again.
  const tick = await hidden.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__BORVANE__.listen("bv://tick", (e) => done({ connection: e.payload.connection }))
      .catch((err) => done({ err: String(err) }));`);
  expect(tick.connection === "disconnected", JSON.stringify(tick));
});
await hidden.close();
await waitFor(async () => machine.ownPids().length === 0, 60000, "the hidden copy to end");

// Without the driver (which kills the program): asked to stop as a desktop's log-out does.
await check("a stop request ends the program with status 0 and the settings saved", async () => {
  const settingsFile = path.join(settingsFolder, "borvane.json");
  const written = JSON.stringify({ version: 1, app: { startWithOs: true, uiRateHz: 10 }, profiles: globalOnlyStore });
  fs.writeFileSync(settingsFile, written);
  const logs = path.join(settingsFolder, "logs");
  const readyLines = () =>
    fs.readdirSync(logs).reduce((count, name) => count + fs.readFileSync(path.join(logs, name), "utf8").split("Borvane is ready").length - 1, 0);
  const before = readyLines();
  const program = start(app, [], { env });
  const ended = once(program, "exit");
  await waitFor(async () => readyLines() > before, 120000, "the program to be ready");
  program.kill("SIGTERM");
  const [status, signal] = await Promise.race([ended, new Promise((_, reject) => setTimeout(() => reject(new Error("no exit in 60 s")), 60000))]);
  expect(status === 0 && signal === null, `ended with ${status} ${signal}`);
  const saved = fs.readFileSync(settingsFile, "utf8");
  expect(saved !== written, "the settings file was not written");
  const state = JSON.parse(saved);
  expect(state.app.startWithOs === true && state.app.uiRateHz === 10 && "minimiseToTray" in state.app, `saved ${saved.slice(0, 200)}`);
  expect((fs.statSync(settingsFile).mode & 0o777) === 0o600, "the settings file is readable by others");
});

finish("window e2e");
