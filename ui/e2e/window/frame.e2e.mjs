#!/usr/bin/env node
// The page's frame end to end in the real Borvane window, driven through WebKitGTK's WebDriver
// under Xvfb with a temporary home and the program's own Daemon: the frame mounts and ticks
// arrive, navigation reaches every page id, the language setting redraws the texts in German,
// the window's smallest size keeps the wide layout, the mute button sets the Daemon's control mode,
// the cockpit and the wind page draw the simulator's drive, the window itself (read back from the
// X server) shows the cockpit's last values after a drive, and a page that fails to draw is caught
// by the boundary while the frame keeps working. Screenshots are kept in the output folder.
//
//   node ui/e2e/window/frame.e2e.mjs --app build/app/borvane --out build/e2e
//
// Exit status 77 means the machine lacks Xvfb or WebKitWebDriver.

import path from "node:path";
import { pageIds, pageText } from "../sources.mjs";
import { captureScreen, differingPixels } from "./capture.mjs";
import { argument, checks, expect, startMachine } from "./machine.mjs";
import { DEADLINE_MS, pageIn } from "./page.mjs";
import { waitFor } from "./webdriver.mjs";

const app = path.resolve(argument("--app", "build/app/borvane"));
const out = path.resolve(argument("--out", "build/e2e"));
const machine = await startMachine({ app, out, logName: "window-frame-e2e.log", tmpPrefix: "bv-window-frame-e2e-" });
const { check, finish } = checks();

const session = await machine.openSession();
const { invoke, changeSettings, textOf, count, reload, clickNav, settled, shot } = pageIn(session, out);
const lastPage = () => session.execute(`return localStorage.getItem("borvane.lastPage");`);

// Script errors the page reports while the checks run; the boundary's own report is expected there.
async function pageProblems() {
  return session.execute(`return (window.__bvProblems ?? []).splice(0);`);
}
async function watchProblems() {
  await session.execute(`
    if (!window.__bvProblems) {
      window.__bvProblems = [];
      addEventListener("error", (e) => window.__bvProblems.push("page error: " + e.message));
      addEventListener("unhandledrejection", (e) => window.__bvProblems.push("unhandled: " + String(e.reason)));
      const realError = console.error.bind(console);
      console.error = (...args) => { window.__bvProblems.push("console error: " + args.map(String).join(" ")); realError(...args); };
    }`);
}

await check("the frame mounts with the bridge and the Daemon's ticks, past the first-run wizard", async () => {
  await waitFor(async () => (await session.execute(`return document.readyState === "complete" &&
      typeof window.__BORVANE__ === "object" && document.getElementById("root")?.childElementCount > 0;`)),
    DEADLINE_MS, "the page to mount");
  // A fresh home starts with the first-run wizard in place of the frame; these checks are the frame's.
  const settings = await invoke("get_app_settings");
  expect(settings.onboardingComplete === false, "a fresh home has finished the wizard");
  await changeSettings({ onboardingComplete: true });
  await reload();
  await watchProblems();
  const state = await session.execute(`return { lang: document.documentElement.lang, frozen: Object.isFrozen(window.__BORVANE__),
      href: location.href };`);
  expect(state.lang === "en" && state.frozen && state.href.startsWith("borvane://localhost/"), JSON.stringify(state));
  expect((await count(".shell")) === 1 && (await count("nav.nav")) === 1 && (await count(".tabs")) === 0,
    "the wide layout with the side navigation");
  const tick = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__BORVANE__.listen("bv://tick", (e) => done(e.payload)).catch((err) => done({ err: String(err) }));`);
  expect(typeof tick === "object" && "settingsRevision" in tick, JSON.stringify(tick).slice(0, 200));
  await shot("frame");
  const problems = await pageProblems();
  expect(problems.length === 0, JSON.stringify(problems));
});

await check("navigation reaches every page id and the last one is remembered", async () => {
  // The developer page shows in advanced mode only; the page reads the setting when it loads.
  await changeSettings({ advancedMode: true });
  await reload();
  await watchProblems();
  const expected = pageIds();
  await waitFor(async () => (await count("nav.nav button.nav__item")) === expected.length, DEADLINE_MS,
    `${expected.length} navigation entries`);
  const items = await session.findAll("nav.nav button.nav__item");
  const crashed = pageText("en", "boundary.title");
  const visited = [];
  for (let i = 0; i < items.length; i += 1) {
    await session.click(items[i]);
    const id = await waitForValue(async () => {
      const current = await session.execute(`return document.querySelectorAll("nav.nav button.nav__item")[${i}]
        .getAttribute("aria-current");`);
      const stored = await lastPage();
      return current === "page" && stored !== null && !visited.includes(stored) ? stored : null;
    }, `entry ${i} to be current and remembered`);
    visited.push(id);
    const title = await waitForValue(() => textOf("main .page__title, main h1"), `page ${id} to show its title`);
    expect(title !== crashed, `page ${id} failed to draw`);
  }
  expect(JSON.stringify([...visited].sort()) === JSON.stringify([...expected].sort()), `visited ${JSON.stringify(visited)}`);
  await reload();
  // The developer entry shows once the page has read the settings.
  await waitFor(async () => (await session.execute(`const items = document.querySelectorAll("nav.nav button.nav__item");
      return items.length === ${expected.length} && items[${expected.length - 1}].getAttribute("aria-current") === "page";`)),
    DEADLINE_MS, "the last page again after a reload");
  await changeSettings({ advancedMode: false });
  const problems = await pageProblems();
  expect(problems.length === 0, JSON.stringify(problems));
});

async function waitForValue(probe, what) {
  let value = null;
  await waitFor(async () => {
    value = await probe();
    return value !== null && value !== undefined && value !== "";
  }, DEADLINE_MS, what);
  return value;
}

async function frameIn(language) {
  await waitFor(async () => (await session.execute(`return document.documentElement.lang;`)) === language, DEADLINE_MS,
    `the document in ${language}`);
  await waitFor(async () => (await session.execute(`return document.querySelector("nav.nav")?.getAttribute("aria-label");`)) ===
    pageText(language, "nav.sections"), DEADLINE_MS, `the navigation in ${language}`);
  await waitFor(async () => (await textOf(".topbar__mute")) === pageText(language, "topbar.muteFans"), DEADLINE_MS,
    `the top bar in ${language}`);
  const group = await textOf("nav.nav .nav__group-title");
  expect(group === pageText(language, "nav.group.wind"), `group title ${group}`);
}

await check("the frame and its pages draw in German from the language setting", async () => {
  try {
    await changeSettings({ language: "de" });
    await reload();
    await watchProblems();
    await frameIn("de");
    await clickNav(pageText("de", "nav.diagnostics"));
    await waitFor(async () => (await textOf("main .page__title")) === pageText("de", "diag.title"), DEADLINE_MS,
      "the diagnostics page in German");
    await shot("german");
    const problems = await pageProblems();
    expect(problems.length === 0, JSON.stringify(problems));
  } finally {
    await changeSettings({ language: "en" });
  }
  await reload();
  await watchProblems();
  await frameIn("en");
});

await check("the window's smallest size keeps the wide layout", async () => {
  // The window does not shrink below 1040 px, so the tab bar below 720 px never shows in it.
  await session.setWindowRect({ width: 800, height: 600 });
  await waitFor(async () => (await session.execute(`return innerWidth;`)) < 1280, DEADLINE_MS, "the window to shrink");
  const width = await session.execute(`return innerWidth;`);
  expect(width >= 1040, `shrunk to ${width}`);
  expect((await count("nav.nav")) === 1 && (await count("nav.tabs")) === 0 && (await count(".shell--mobile")) === 0,
    "the side navigation at the smallest size");
  await session.setWindowRect({ width: 1280, height: 840 });
  await waitFor(async () => (await session.execute(`return innerWidth;`)) === 1280, DEADLINE_MS, "the window to grow back");
});

await check("the mute button sets the Daemon's control mode and gives the wind back", async () => {
  expect((await invoke("get_control_mode")).mode === "telemetry", "the control mode at start");
  expect((await textOf(".topbar__mute")) === pageText("en", "topbar.muteFans"), "the mute button's text");
  await session.click(await session.find(".topbar__mute"));
  await waitFor(async () => (await invoke("get_control_mode")).mode === "disabled", DEADLINE_MS, "the control mode to be disabled");
  await waitFor(async () => (await textOf(".topbar__mute")) === pageText("en", "topbar.enableWind"), DEADLINE_MS,
    "the button to offer the wind back");
  await shot("muted");
  await session.click(await session.find(".topbar__mute"));
  await waitFor(async () => (await invoke("get_control_mode")).mode === "telemetry", DEADLINE_MS, "the control mode back to telemetry");
  await waitFor(async () => (await textOf(".topbar__mute")) === pageText("en", "topbar.muteFans"), DEADLINE_MS,
    "the button to offer muting again");
  const problems = await pageProblems();
  expect(problems.length === 0, JSON.stringify(problems));
});

await check("the cockpit and the wind page draw the simulator's drive in the window", async () => {
  // The heartbeat's first notice would cover the top of the screenshots.
  await changeSettings({ heartbeatNoticeSeen: true });
  await reload();
  await watchProblems();
  await invoke("stop_scenario");
  await invoke("use_simulator");
  const inputs = await invoke("get_simulator_inputs");
  await invoke("set_simulator_inputs", { inputs: { ...inputs, speedKmh: 160, throttle: 0.8, brake: 0, steering: 0.2, gear: 5, rpm: 9000 } });
  try {
    await clickNav(pageText("en", "nav.cockpit"));
    // The telemetry details hold the hero's speed.
    await waitFor(async () => (await count(".cockpit-footer button")) === 1, DEADLINE_MS, "the cockpit");
    await session.click(await session.find(".cockpit-footer button"));
    let seen = null;
    await waitFor(async () => (seen = await textOf(".hero__speed-value")) === "160", DEADLINE_MS, "the cockpit's speed")
      .catch(async (error) => {
        const { activeGameId, telemetry } = await invoke("get_snapshot");
        throw new Error(`${error.message}: shown ${JSON.stringify(seen)}, game ${activeGameId}, speed ${telemetry?.speedKmh}`);
      });
    await session.execute(`document.querySelector("main")?.firstElementChild?.scrollIntoView({ block: "start" });`);
    await settled("the cockpit drawn");
    await shot("cockpit");
    await clickNav(pageText("en", "nav.wind"));
    await waitFor(async () => (await textOf("main .page__title")) === pageText("en", "wind.title"), DEADLINE_MS, "the wind page");
    await waitFor(async () => (await count("main .panel")) > 0, DEADLINE_MS, "the wind page's panels");
    await settled("the wind page drawn");
    await shot("wind");
  } finally {
    await invoke("use_auto_detection");
  }
  const problems = await pageProblems();
  expect(problems.length === 0, JSON.stringify(problems));
});

// The window draws again only what the page repainted, and the page repaints only what a tick
// changed: after a drive the read-outs must show in the window what a redraw of everything shows.
await check("the window shows the read-outs' last values after a drive, as a redraw of everything does", async () => {
  await watchProblems();
  await clickNav(pageText("en", "nav.cockpit"));
  await waitFor(async () => (await count(".cockpit-rig .fan-rig")) === 1, DEADLINE_MS, "the cockpit");
  const readouts = `[...document.querySelectorAll(".topbar__output, .session-card, .cockpit-channels, .fan-rig")]`;
  const readoutText = () => session.execute(`return ${readouts}.map((node) => node.textContent).join("|");`);
  await invoke("use_simulator");
  await invoke("play_scenario", { scenarioId: "fast_lap" });
  try {
    // Many ticks, each repainting a few read-outs.
    const seen = new Set();
    await waitFor(async () => seen.add(await readoutText()).size >= 12, DEADLINE_MS, "the read-outs to move with the drive");
  } finally {
    await invoke("stop_scenario");
  }
  // The car stands, the fans have wound down and the history's line no longer matters.
  await session.execute(`document.querySelector(".airflow-history__chart").style.visibility = "hidden";`);
  let last = null;
  let unchanged = 0;
  await waitFor(async () => {
    const text = await readoutText();
    unchanged = text === last ? unchanged + 1 : 0;
    last = text;
    return unchanged >= 10;
  }, DEADLINE_MS, "the read-outs to stand still");
  const twoFrames = `const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`;
  await session.executeAsync(twoFrames);
  const shown = captureScreen(machine.display);
  // A change of the body's background repaints everything; so does its return.
  await session.execute(`document.body.style.backgroundColor = "rgb(120, 0, 0)";`);
  await session.executeAsync(twoFrames);
  await session.execute(`document.body.style.backgroundColor = "";`);
  await session.executeAsync(twoFrames);
  const redrawn = captureScreen(machine.display);
  // The page's pixels from the window's place on the screen; there is no window manager to
  // decorate it.
  const rects = await session.execute(`
    if (outerWidth !== innerWidth || outerHeight !== innerHeight) return "a decorated window";
    return ${readouts}.map((node) => {
      const { x, y, width, height } = node.getBoundingClientRect();
      return { name: node.className.baseVal ?? node.className, x: screenX + x, y: screenY + y, width, height };
    });`);
  expect(Array.isArray(rects) && rects.length === 4, `read-outs ${JSON.stringify(rects)}`);
  expect(await readoutText() === last, "the read-outs moved while the window was read");
  // Anti-aliasing may differ by a few levels where a glyph met a repaint's edge; a read-out left
  // from an older frame differs by its glyphs' full contrast.
  for (const rect of rects) {
    const { count: stale, first } = differingPixels(shown, redrawn, rect, 48);
    expect(stale === 0, `${rect.name}: ${stale} pixels differ from the redrawn window, first ${JSON.stringify(first)}`);
  }
  const problems = await pageProblems();
  expect(problems.length === 0, JSON.stringify(problems));
});

await check("a page that fails to draw is caught by the boundary while the frame keeps working", async () => {
  const crashed = pageText("en", "boundary.title");
  const title = () => textOf("main .page__title");
  const broken = { events: [null], warnings: 7 };
  // The program's automation-only answer: the diagnostics report in a shape the page cannot draw.
  const answer = (result) => invoke("automation_answer", { command: "get_diagnostics", result });
  const open = async (id, label) => {
    await clickNav(label);
    await waitFor(async () => (await lastPage()) === id, DEADLINE_MS, `the ${id} page to open`);
  };
  try {
    // Away from the diagnostics page first (an earlier check may have left it open).
    await open("about", pageText("en", "nav.about"));
    await answer(broken);
    await open("diagnostics", pageText("en", "nav.diagnostics"));
    await waitFor(async () => (await title()) === crashed, DEADLINE_MS, "the boundary's panel");
    await shot("boundary");
    expect((await count(".shell .topbar__mute")) === 1 && (await count("nav.nav")) === 1, "the frame stays");
    const reported = (await pageProblems()).filter((text) => text.includes("page crashed"));
    expect(reported.length >= 1, "the boundary reports what it caught");

    // Retry draws the page again once the answers are sound.
    await answer(null);
    const buttons = await session.findAll("main button");
    const labels = await session.execute(`return [...document.querySelectorAll("main button")].map((b) => b.textContent.trim());`);
    const retry = labels.indexOf(pageText("en", "common.retry"));
    expect(retry >= 0 && buttons.length === labels.length, `no retry button in ${JSON.stringify(labels)}`);
    await session.click(buttons[retry]);
    await waitFor(async () => (await title()) === pageText("en", "diag.title"), DEADLINE_MS, "the diagnostics page drawn again");

    // The page's own polling meets the broken answer again; another page clears the caught error.
    await answer(broken);
    await waitFor(async () => (await title()) === crashed, DEADLINE_MS, "the boundary's panel after the next poll");
    await open("about", pageText("en", "nav.about"));
    await waitFor(async () => (await title()) === pageText("en", "about.title"), DEADLINE_MS, "the about page drawn");
  } finally {
    await answer(null);
  }
  const problems = (await pageProblems()).filter((text) => !text.includes("page crashed"));
  expect(problems.length === 0, JSON.stringify(problems));
});

await session.close();
finish("window frame e2e");
