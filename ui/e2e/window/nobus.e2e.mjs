#!/usr/bin/env node
// The real Borvane window on a session without a D-Bus session bus (nothing there could start
// one) and so without a tray host either: Xvfb with a window manager (openbox) and a temporary
// home, driven through WebKitGTK's WebDriver and keys pressed through the X server
// (bv_x11_keys), with only loopback traffic. A second start says that Borvane is already running and
// ends without touching the settings, leaving the one runtime, whatever its runtime folder and
// when it has a session bus of its own (dbus-run-session); Ctrl+Q in the window quits and
// saves, and so does the Quit entry of the settings page; a copy that was killed leaves no lock
// behind that would keep the next start out.
//
//   node ui/e2e/window/nobus.e2e.mjs --app build/app/borvane --keys build/testkit/bv_x11_keys --out build/e2e
//
// Exit status 77 means the machine lacks Xvfb, WebKitWebDriver, openbox, wmctrl or
// dbus-run-session, or has dbus-launch (which would start a bus).

import { spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import path from "node:path";
import { pageText } from "../sources.mjs";
import { argument, checks, expect, globalOnlyStore, startMachine } from "./machine.mjs";
import { DEADLINE_MS, pageIn } from "./page.mjs";
import { waitFor } from "./webdriver.mjs";

const app = path.resolve(argument("--app", "build/app/borvane"));
const keysProgram = path.resolve(argument("--keys", path.join(path.dirname(app), "..", "testkit", "bv_x11_keys")));
const out = path.resolve(argument("--out", "build/e2e"));
if (!fs.existsSync(keysProgram)) {
  console.error(`no key presser at ${keysProgram}`);
  process.exit(1);
}
const machine = await startMachine({ app, out, logName: "window-nobus-e2e.log", tmpPrefix: "bv-window-nobus-e2e-",
                                     windowManager: true, sessionBus: false, busOfItsOwn: true });
const { env, start } = machine;
const { check, finish } = checks();

// Past the first-run wizard and the heartbeat's notice, with one value of the user's own.
const settingsFolder = path.join(env.XDG_CONFIG_HOME, "borvane");
const settingsFile = path.join(settingsFolder, "borvane.json");
fs.mkdirSync(settingsFolder, { recursive: true, mode: 0o700 });
const userSettings = JSON.stringify({ version: 1, app: { onboardingComplete: true, heartbeatNoticeSeen: true, uiRateHz: 20 },
                                      profiles: globalOnlyStore });
fs.writeFileSync(settingsFile, userSettings);

const logs = path.join(settingsFolder, "logs");
const logText = () => (fs.existsSync(logs) ? fs.readdirSync(logs).map((name) => fs.readFileSync(path.join(logs, name), "utf8")).join("\n") : "");
const readyCount = () => logText().split("Borvane is ready").length - 1;

// The settings file as the quit left it: rewritten whole from what the program held.
function expectSavedOver(sentinel) {
  const saved = fs.readFileSync(settingsFile, "utf8");
  expect(saved !== sentinel, "the settings file was not written on the way out");
  const state = JSON.parse(saved);
  expect(state.app.uiRateHz === 20 && state.app.minimiseToTray === true && state.app.onboardingComplete === true,
    `saved ${saved.slice(0, 300)}`);
}

let session = await machine.openSession();
let page = pageIn(session, out);

await check("the window starts without a session bus, with no tray host and the tray option on", async () => {
  await page.frameUp();
  expect((await page.invoke("tray_status")).hostPresent === false, "a tray host is seen");
  expect((await page.invoke("get_app_settings")).minimiseToTray === true, "\"Keep running in the tray\" is off");
  expect(machine.ownPids().length === 1, `copies running: ${machine.ownPids().length}`);
});

// What guards the settings folder is not the environment: a start with another runtime folder,
// with none, or on a session bus of its own finds the first copy all the same.
const otherRuntime = path.join(machine.root, "runtime-other");
fs.mkdirSync(otherRuntime, { mode: 0o700 });
const secondStarts = [
  ["the same environment", {}],
  ["another runtime folder", { environment: { XDG_RUNTIME_DIR: otherRuntime } }],
  ["no runtime folder", { environment: { XDG_RUNTIME_DIR: undefined } }],
  ["a session bus of its own", { through: machine.busOfItsOwn }],
];
// The settings file as a refused start must leave it.
const settingsState = () => ({ text: fs.readFileSync(settingsFile, "utf8"), modified: fs.statSync(settingsFile).mtimeMs });
for (const [started, how] of secondStarts) {
  await check(`a second start with ${started} says that Borvane is already running and ends, touching nothing`, async () => {
    const before = settingsState();
    const readyBefore = readyCount();
    const second = await machine.secondLaunch([], how);
    // Ended by itself: not stopped by the launch's deadline.
    expect(second.error === undefined, `the second copy did not end by itself: ${second.error?.message}`);
    expect(second.status === 0 && second.signal === null, `the second copy ended with ${second.status} ${second.signal}`);
    expect(second.stderr.includes("Borvane is already running."), `the second copy said ${JSON.stringify(second.stderr.slice(-400))}`);
    // One runtime: the second never got as far as its own, and the first still answers.
    expect(readyCount() === readyBefore, "the second copy started a runtime of its own");
    expect(machine.ownPids().length === 1, `copies running: ${machine.ownPids().length}`);
    expect((await page.invoke("get_app_settings")).uiRateHz === 20, "the first copy does not answer");
    const after = settingsState();
    expect(after.text === before.text && after.modified === before.modified, "the settings file was written");
    expect(fs.readdirSync(otherRuntime).length === 0, `left in the other runtime folder: ${fs.readdirSync(otherRuntime).join(" ")}`);
  });
}

// Keys as a keyboard sends them, to the window that has the focus.
function pressKeys(...keys) {
  const pressed = spawnSync(keysProgram, keys, { env, encoding: "utf8", timeout: 60000 });
  expect(pressed.status === 0, `bv_x11_keys ${keys.join(" ")}: ${pressed.status} ${pressed.stderr}`);
}

// The program's window, raised and focused by the window manager.
async function focusWindow() {
  const pid = machine.ownPids()[0];
  let id = null;
  await waitFor(async () => (id = machine.managedWindows().find(([, owner]) => owner === pid)?.[0] ?? null) !== null,
    DEADLINE_MS, "the window manager to keep the window");
  machine.raiseWindow(id);
  await waitFor(async () => (await session.execute(`return document.hasFocus();`)) === true, DEADLINE_MS, "the window to have the focus");
}

await check("Ctrl+Q in the window quits where no tray host is, and the settings are saved", async () => {
  // Written over what the program saved: only its quit can put its settings back.
  fs.writeFileSync(settingsFile, userSettings);
  await focusWindow();
  // In a field of the page too: the window takes the shortcut before the page sees the key.
  await session.execute(`const field = document.createElement("input"); field.id = "bv-e2e-field";
    document.querySelector("main").prepend(field); field.focus();`);
  pressKeys("Control_L", "q");
  await waitFor(async () => machine.ownPids().length === 0, DEADLINE_MS, "the program to end");
  expectSavedOver(userSettings);
});
await session.close();

await check("the Quit entry beside the tray option quits, and the settings are saved", async () => {
  session = await machine.openSession();
  page = pageIn(session, out);
  await page.frameUp();
  await page.clickNav(pageText("en", "nav.settings"));
  const quit = pageText("en", "settings.quit");
  await waitFor(async () => (await page.count(".settings__quit")) === 1, DEADLINE_MS, "the Quit entry");
  expect((await page.textOf(".settings__quit")) === quit, `the entry says ${await page.textOf(".settings__quit")}`);
  await session.execute(`document.querySelector(".settings__quit").scrollIntoView({ block: "center" });`);
  await page.shot("nobus-quit-entry");
  fs.writeFileSync(settingsFile, userSettings);
  // The window may be gone before the driver has answered the click: then the program's end
  // tells what the click did.
  const clicked = await session.click(await session.find(".settings__quit")).then(() => null, (error) => error);
  await waitFor(async () => machine.ownPids().length === 0, DEADLINE_MS,
    `the program to end${clicked ? ` (the click: ${clicked.message})` : ""}`);
  expectSavedOver(userSettings);
});
await session.close();

// The program's end, within the deadline: [status, signal].
function ending(program) {
  return Promise.race([once(program, "exit"), new Promise((_, reject) => setTimeout(() => reject(new Error(`no exit in ${DEADLINE_MS} ms`)), DEADLINE_MS))]);
}

await check("a copy that was killed leaves no lock behind: the next start runs", async () => {
  const startAndWait = async () => {
    const before = readyCount();
    const program = start(app, [], { env });
    await waitFor(async () => readyCount() > before, DEADLINE_MS, "the program to be ready");
    return program;
  };
  const killed = await startAndWait();
  const gone = ending(killed);
  killed.kill("SIGKILL");
  await gone;
  const next = await startAndWait();
  expect(machine.ownPids().length === 1, `copies running: ${machine.ownPids().length}`);
  const ended = ending(next);
  next.kill("SIGTERM");
  const [status, signal] = await ended;
  expect(status === 0 && signal === null, `ended with ${status} ${signal}`);
});

finish("window without a session bus e2e");
