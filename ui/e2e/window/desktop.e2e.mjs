#!/usr/bin/env node
// The real Borvane window on a desktop: Xvfb with a window manager (openbox), a private session
// bus and a temporary home, driven through WebKitGTK's WebDriver and the window manager's own
// requests (wmctrl), with only loopback traffic. Without a tray host on the bus the settings page
// says so, in English and German, and closing the window leaves it minimised in the window
// manager's list, from where it is raised again; once the testkit's StatusNotifier watcher with a
// host is on the bus, closing hides the window as before, and when that host leaves the hidden
// window goes to the taskbar, as it does when started with "--minimised" where no host is there.
// The keyboard alone reaches the curve's points and the fan rig's channels: Tab to a point, the
// arrows move it and the saved curve follows. Screenshots are kept in the output folder.
//
//   node ui/e2e/window/desktop.e2e.mjs --app build/app/borvane --watcher build/testkit/bv_fake_tray_watcher \
//     --out build/e2e
//
// Exit status 77 means the machine lacks Xvfb, WebKitWebDriver, openbox or wmctrl.

import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { pageText } from "../sources.mjs";
import { argument, checks, expect, globalOnlyStore, startMachine } from "./machine.mjs";
import { DEADLINE_MS, pageIn } from "./page.mjs";
import { KEY, waitFor } from "./webdriver.mjs";

const app = path.resolve(argument("--app", "build/app/borvane"));
const watcherProgram = path.resolve(argument("--watcher", path.join(path.dirname(app), "..", "testkit", "bv_fake_tray_watcher")));
const out = path.resolve(argument("--out", "build/e2e"));
if (!fs.existsSync(watcherProgram)) {
  console.error(`no fake tray watcher at ${watcherProgram}`);
  process.exit(1);
}
const machine = await startMachine({ app, out, logName: "window-desktop-e2e.log", tmpPrefix: "bv-window-desktop-e2e-",
                                     windowManager: true });
const { env } = machine;
const { check, finish } = checks();

// Past the first-run wizard and the heartbeat's notice: these checks are the frame's.
const settingsFolder = path.join(env.XDG_CONFIG_HOME, "borvane");
fs.mkdirSync(settingsFolder, { recursive: true, mode: 0o700 });
fs.writeFileSync(path.join(settingsFolder, "borvane.json"),
  JSON.stringify({ version: 1, app: { onboardingComplete: true, heartbeatNoticeSeen: true }, profiles: globalOnlyStore }));

const session = await machine.openSession();
const { invoke, changeSettings, textOf, count, frameUp, reload, clickNav, shot } = pageIn(session, out);

const run = (program, args) => spawnSync(program, args, { env, encoding: "utf8", timeout: 60000 });

// The program this test started (the driver's child), found by its home.
const programPid = () => machine.ownPids()[0] ?? null;

const managedWindows = () => machine.managedWindows();
const managed = (id) => managedWindows().some(([shown]) => shown === id);

// The window's state as the window manager set it: "Normal", "Iconic" or "Withdrawn".
function windowState(id) {
  const shown = run("xprop", ["-id", String(id), "WM_STATE"]).stdout;
  return /window state: (\w+)/.exec(shown)?.[1] ?? "Withdrawn";
}

const visibility = () => session.execute(`return document.visibilityState;`);
// Asked of the window manager, as its close button and a taskbar's click do.
const closeWindow = (id) => run("wmctrl", ["-i", "-c", `0x${id.toString(16)}`]);
const raiseWindow = (id) => machine.raiseWindow(id);

let windowId = null;
await check("the window is up on the desktop, kept by the window manager", async () => {
  await frameUp();
  const pid = programPid();
  expect(pid !== null, "the program is not running");
  await waitFor(async () => (windowId = managedWindows().find(([, owner]) => owner === pid)?.[0] ?? null) !== null,
    DEADLINE_MS, "the window manager to keep the window");
  expect(windowState(windowId) === "Normal", `window state ${windowState(windowId)}`);
});

async function trayNote() {
  return session.execute(`const row = document.querySelector('[role="switch"][aria-label=${JSON.stringify(pageText("en", "settings.tray"))}],` +
    ` [role="switch"][aria-label=${JSON.stringify(pageText("de", "settings.tray"))}]')?.closest(".field");
    return row ? row.querySelector('[role="note"]')?.textContent ?? "" : null;`);
}

await check("without a tray host the settings page says beside the option what closing does, in English and German", async () => {
  const status = await invoke("tray_status");
  expect(status.hostPresent === false, `tray status ${JSON.stringify(status)}`);
  await clickNav(pageText("en", "nav.settings"));
  await waitFor(async () => (await trayNote()) === pageText("en", "settings.trayNoHost"), DEADLINE_MS, "the note in English");
  await session.execute(`document.querySelector('[role="note"]').scrollIntoView({ block: "center" });`);
  await shot("no-tray-host");
  try {
    await changeSettings({ language: "de" });
    await reload();
    await waitFor(async () => (await trayNote()) === pageText("de", "settings.trayNoHost"), DEADLINE_MS, "the note in German");
    await session.execute(`document.querySelector('[role="note"]').scrollIntoView({ block: "center" });`);
    await shot("no-tray-host-german");
  } finally {
    await changeSettings({ language: "en" });
  }
  await reload();
});

await check("without a tray host closing the window minimises it, and it is raised again", async () => {
  expect((await invoke("get_app_settings")).minimiseToTray === true, "\"Keep running in the tray\" is off");
  closeWindow(windowId);
  await waitFor(async () => windowState(windowId) === "Iconic", DEADLINE_MS, "the window to be minimised")
    .catch((error) => { throw new Error(`${error.message}: state ${windowState(windowId)}, kept ${managed(windowId)}`); });
  expect(managed(windowId), "the window manager no longer keeps the window");
  await waitFor(async () => (await visibility()) === "hidden", DEADLINE_MS, "the page to be hidden");
  raiseWindow(windowId);
  await waitFor(async () => windowState(windowId) === "Normal" && (await visibility()) === "visible", DEADLINE_MS,
    "the window to be raised");
  // Seen again, the snapshots flow again.
  const tick = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__BORVANE__.listen("bv://tick", (e) => done({ connection: e.payload.connection }))
      .catch((err) => done({ err: String(err) }));`);
  expect(tick.connection === "disconnected", JSON.stringify(tick));
  await shot("raised");
});

// The testkit's watcher with a panel's host, on the test's bus: a desktop that shows tray icons.
const watcher = await machine.startTrayWatcher(watcherProgram);

await check("once a tray host is there, the note goes and closing the window hides it as before", async () => {
  await waitFor(async () => (await invoke("tray_status")).hostPresent === true, DEADLINE_MS, "the window to see the tray host");
  await clickNav(pageText("en", "nav.cockpit"));
  await clickNav(pageText("en", "nav.settings"));
  await waitFor(async () => (await trayNote()) === "", DEADLINE_MS, "the settings page without the note");
  closeWindow(windowId);
  await waitFor(async () => !managed(windowId) && (await visibility()) === "hidden", DEADLINE_MS, "the window to be hidden");
  expect(windowState(windowId) === "Withdrawn", `window state ${windowState(windowId)}`);
  // A second launch brings it back, as the tray's open item does.
  const second = await machine.secondLaunch();
  expect(second.status === 0, `the second copy ended with ${second.status}`);
  await waitFor(async () => managed(windowId) && (await visibility()) === "visible", DEADLINE_MS, "the window to show again");
});

await check("a window hidden in the tray goes to the taskbar when the tray host leaves", async () => {
  closeWindow(windowId);
  await waitFor(async () => !managed(windowId) && (await visibility()) === "hidden", DEADLINE_MS, "the window to be hidden");
  watcher.kill("SIGTERM");
  await waitFor(async () => managed(windowId) && windowState(windowId) === "Iconic", DEADLINE_MS,
    "the window to wait in the taskbar")
    .catch((error) => { throw new Error(`${error.message}: state ${windowState(windowId)}, kept ${managed(windowId)}`); });
  expect((await invoke("tray_status")).hostPresent === false, "a tray host is still seen");
  raiseWindow(windowId);
  await waitFor(async () => windowState(windowId) === "Normal" && (await visibility()) === "visible", DEADLINE_MS,
    "the window to be raised");
});

// Tabs from the page's title until `selector` holds the focus; the number of Tabs it took.
async function tabTo(selector, what) {
  await session.click(await session.find("main .page__title"));
  for (let tabs = 1; tabs <= 120; tabs += 1) {
    await session.pressKeys([KEY.Tab]);
    if (await session.execute(`return document.activeElement?.matches(${JSON.stringify(selector)}) === true;`)) return tabs;
  }
  throw new Error(`Tab never reached ${what}`);
}

await check("the keyboard alone reaches a curve point, and the arrows move it in the saved curve", async () => {
  const points = [{ speedKmh: 0, output: 0 }, { speedKmh: 80, output: 30 }, { speedKmh: 160, output: 60 }, { speedKmh: 250, output: 100 }];
  const wind = await invoke("get_wind_settings");
  await invoke("set_wind_settings", { settings: { ...wind, speedMap: { mode: "curve", config: { points, interpolation: "linear" } } },
                                      profileId: null });
  await reload();
  await clickNav(pageText("en", "nav.curve"));
  await waitFor(async () => (await count(".curve__handle")) === points.length, DEADLINE_MS, "the curve's points");
  await tabTo(".curve__handle", "a curve point");
  const index = Number(await session.execute(`return document.activeElement.getAttribute("data-index");`));
  // One key at a time, each saved before the next: the page sends the whole curve for every key.
  let expected = points[index];
  for (const [key, step] of [[KEY.ArrowUp, { output: 1 }], [KEY.ArrowRight, { speedKmh: 1 }], [KEY.ArrowDown, { output: -1 }]]) {
    await session.pressKeys([key]);
    expected = { speedKmh: expected.speedKmh + (step.speedKmh ?? 0), output: expected.output + (step.output ?? 0) };
    await waitFor(async () => {
      const saved = (await invoke("get_wind_settings")).speedMap;
      return saved.mode === "curve" && JSON.stringify(saved.config.points[index]) === JSON.stringify(expected);
    }, DEADLINE_MS, `point ${index} to be saved at ${JSON.stringify(expected)}`)
      .catch(async (error) => {
        throw new Error(`${error.message}: saved ${JSON.stringify((await invoke("get_wind_settings")).speedMap)}`);
      });
  }
  await waitFor(async () => (await textOf(".curve__handle-label")) === `${expected.speedKmh} · ${expected.output}%`, DEADLINE_MS,
    "the point's label to show where it is");
  await shot("curve-keys");
});

await check("the keyboard alone reaches a fan of the rig and chooses it", async () => {
  await clickNav(pageText("en", "nav.fans"));
  await waitFor(async () => (await count(".fan-rig__channel[role=button]")) > 1, DEADLINE_MS, "the fan rig's channels");
  await tabTo('.fan-rig__channel[role=button][aria-pressed="false"]', "a fan of the rig that is not chosen");
  const chosen = await session.execute(`return document.activeElement.getAttribute("aria-label");`);
  await session.pressKeys([" "]);
  await waitFor(async () => (await session.execute(`return document.activeElement?.getAttribute("aria-pressed");`)) === "true",
    DEADLINE_MS, `${chosen} to be chosen`);
  await shot("fan-rig-keys");
});

await session.close();
await waitFor(async () => programPid() === null, DEADLINE_MS, "the program to end");

// No tray host on the bus (the watcher is gone): a start with "--minimised" would leave a hidden
// window with no icon to bring it back; it waits in the taskbar instead.
const minimised = await machine.openSession(["--minimised"]);
await check("started with --minimised where no tray host is there, the window waits in the taskbar", async () => {
  let pid = null;
  await waitFor(async () => (pid = programPid()) !== null, DEADLINE_MS, "the program to start");
  let id = null;
  await waitFor(async () => (id = managedWindows().find(([, owner]) => owner === pid)?.[0] ?? null) !== null,
    DEADLINE_MS, "the window manager to keep the window")
    .catch((error) => { throw new Error(`${error.message}: windows ${JSON.stringify(managedWindows())}`); });
  await waitFor(async () => windowState(id) === "Iconic", DEADLINE_MS, "the window to be minimised")
    .catch((error) => { throw new Error(`${error.message}: state ${windowState(id)}`); });
  expect((await minimised.execute(`return document.visibilityState;`)) === "hidden", "the page is seen");
  raiseWindow(id);
  await waitFor(async () => windowState(id) === "Normal" && (await minimised.execute(`return document.visibilityState;`)) === "visible",
    DEADLINE_MS, "the window to be raised");
});
await minimised.close();
finish("window desktop e2e");
