// What the browser tests of the pages share on top of harness.mjs: the command line (the test
// host, the output folder), one test host and one Chromium per test file,
// the frame opened past the first-run wizard and the heartbeat's notice, navigation, the pages'
// titles, what a person sees of an element (its box in the viewport), screenshots, the closing
// checks, the commands the page sends counted, and the Daemon's snapshot and simulator driven
// through the page's own bridge.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fakesProgram } from "./fakes.mjs";
import {
  argument, changeSettings, chromiumPath, invoke, keepFailureViews, launchBrowser, openPage, pageText, SKIP, startHost,
  waitFor,
} from "./harness.mjs";

/**
 * The test host and output folder from the command line; exits 77 without a Chromium, 1 when the
 * test host (or with `fakes`, the fake devices program beside it) is missing. Every failed case of
 * the calling test file keeps what its pages showed (keepFailureViews).
 */
export function prepare({ fakes = false } = {}) {
  const program = path.resolve(argument("--host", "build/app/bv_ui_testhost"));
  const out = path.resolve(argument("--out", "build/e2e/browser"));
  if (!fs.existsSync(chromiumPath)) {
    console.log(`SKIP: no Chromium at ${chromiumPath}`);
    process.exit(SKIP);
  }
  for (const needed of fakes ? [program, fakesProgram(program)] : [program]) {
    if (!fs.existsSync(needed)) {
      console.error(`missing ${needed}`);
      process.exit(1);
    }
  }
  fs.mkdirSync(out, { recursive: true });
  keepFailureViews(out, path.basename(process.argv[1] ?? "browser").replace(/(\.e2e)?\.mjs$/, ""));
  return { program, out };
}

/**
 * Starts the host (its log, open as `log` for other programs of the test, in
 * `<out>/<name>-testhost.log`; `home`, `args` and `env` as startHost takes them) and the browser.
 * `end()` closes both and checks that the host ended cleanly.
 */
export async function startSession(program, out, name, { home, args = [], env = {} } = {}) {
  const log = fs.openSync(path.join(out, `${name}-testhost.log`), "w");
  let host;
  let browser;
  try {
    host = await startHost(program, { home, log, args, env });
    browser = await launchBrowser();
  } catch (error) {
    await host?.stop();
    throw error;
  }
  return {
    host,
    browser,
    log,
    async end() {
      await browser?.close();
      const ended = await host?.stop();
      fs.closeSync(log);
      assert.deepEqual(ended, { code: 0, signal: null }, "the test host ends cleanly");
    },
  };
}

/**
 * A page of `host` in `browser` with the frame drawn, the first-run wizard finished and the
 * heartbeat's notice seen in the Daemon's settings (it would cover the top of every screenshot).
 * `fakeClock`: the page's timers run on Playwright's clock (flowing until a test pauses it); the
 * other options are openPage's.
 */
export async function openFrame({ browser, host }, { fakeClock = false, ...options } = {}) {
  const opened = await openPage(browser, host, options);
  if (fakeClock) await opened.page.clock.install();
  await opened.page.goto(host.url, { waitUntil: "domcontentloaded" });
  const settings = await invoke(opened.page, "get_app_settings");
  if (!settings.onboardingComplete || !settings.heartbeatNoticeSeen) {
    await changeSettings(opened.page, { onboardingComplete: true, heartbeatNoticeSeen: true });
    await opened.page.reload({ waitUntil: "domcontentloaded" });
  }
  await opened.page.locator(".shell .topbar__mute").waitFor({ state: "visible" });
  return opened;
}

/** The title text key of each page (null: the cockpit, whose title follows its state). */
export const pageTitles = {
  dashboard: null, wind: "wind.title", fans: "fans.title", curve: "curve.title", effects: "fx.title",
  profiles: "profiles.title", controller: "controller.title", calibration: "calib.title", firmware: "firmware.title",
  games: "games.title", simulator: "sim.title", remote: "remote.connectTo", diagnostics: "diag.title",
  settings: "settings.title", developer: "devpage.title", about: "about.title",
};

// The navigation entries whose label is not "nav.<id>".
const navLabels = { dashboard: "nav.cockpit", simulator: "nav.telemetry" };

/**
 * Opens a page: from the side navigation in the wide layout, as the remembered page after a
 * reload in the narrow one; then waits until the frame took it and shows the page's title (in
 * `language`).
 */
export async function goTo(page, id, { language = "en" } = {}) {
  const wide = (await page.locator("nav.nav").count()) > 0;
  if (wide) {
    const entry = page.locator(".nav__label", { hasText: exactly(pageText(language, navLabels[id] ?? `nav.${id}`)) });
    await page.locator("nav.nav button.nav__item", { has: entry }).first().click();
  } else {
    await page.evaluate((pageId) => localStorage.setItem("borvane.lastPage", pageId), id);
    await page.reload({ waitUntil: "domcontentloaded" });
    await page.locator(".shell .topbar__mute").waitFor({ state: "visible" });
  }
  await waitFor(async () => (await page.evaluate(() => localStorage.getItem("borvane.lastPage"))) === id, `the ${id} page`);
  const titleKey = pageTitles[id];
  if (titleKey) {
    const want = pageText(language, titleKey);
    await waitFor(async () => (await textOf(page.locator("main .page__title").first())) === want,
      `the ${id} page titled ${JSON.stringify(want)}`);
  } else {
    await page.locator("main .page__title").first().waitFor({ state: "visible" });
  }
}

/** A pattern for an element's whole text, spaces around it aside. */
export function exactly(text) {
  return new RegExp(`^\\s*${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\s*$`);
}

/** The trimmed text of a locator. */
export async function textOf(locator) {
  return ((await locator.textContent()) ?? "").trim();
}

/** Waits until the page's running entrance animations have ended (a looping one never does and is left). */
function settled(page) {
  return page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity))
    .map((a) => a.finished.catch(() => {}))));
}

/**
 * The viewport boxes and trimmed texts of every element matching `selector`, measured where they
 * come to rest (see settled); with `tenths`, rounded to a tenth of a pixel for comparing places.
 */
export async function boxes(page, selector, { tenths = false } = {}) {
  await settled(page);
  return page.locator(selector).evaluateAll((all, round) => all.map((e) => {
    const r = e.getBoundingClientRect();
    const at = (x) => (round ? Math.round(x * 10) / 10 : x);
    return {
      text: e.textContent.trim(),
      left: at(r.left), top: at(r.top), right: at(r.right), bottom: at(r.bottom), width: at(r.width), height: at(r.height),
    };
  }), tenths);
}

/** The box of the first element matching `selector` (as boxes measures it, without its text), or null. */
export async function box(page, selector) {
  const [first] = await boxes(page, selector);
  if (first === undefined) return null;
  const { text: _, ...edges } = first;
  return edges;
}

/** Whether what a person sees at the middle of box `b` is (inside) an element matching `selector`. */
export function seenAt(page, b, selector) {
  return page.evaluate(([x, y, s]) => document.elementFromPoint(x, y)?.closest(s) !== null, [
    (b.left + b.right) / 2, (b.top + b.bottom) / 2, selector,
  ]);
}

/** Whether boxes `a` and `b` share more than half a pixel each way. */
export const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

/** Screenshots into `out`: `shot(page, name, fullPage)` writes `<out>/<name>.png`. */
export function shooter(out) {
  fs.mkdirSync(out, { recursive: true });
  return (page, name, fullPage = false) => page.screenshot({ path: path.join(out, `${name}.png`), fullPage });
}

export function noProblems({ problems, outside }) {
  assert.deepEqual(problems, [], "no script errors on the page");
  assert.deepEqual(outside, [], "no request outside the host's origin");
}

/**
 * An init script (openFrame's `before`) that counts each `command` the page sends through its
 * channel to the host; `sentCount` reads the count.
 */
export function countSent(command) {
  return `(() => {
  const realFetch = window.fetch.bind(window);
  const marker = ${JSON.stringify(`"command":${JSON.stringify(command)}`)};
  window.__sent = window.__sent ?? {};
  window.__sent[${JSON.stringify(command)}] = 0;
  window.fetch = (input, init) => {
    if (String(input).endsWith("/__bridge") && init && typeof init.body === "string" && init.body.includes(marker)) {
      window.__sent[${JSON.stringify(command)}] += 1;
    }
    return realFetch(input, init);
  };
})();`;
}

/** How many `command`s the page sent since it loaded, as counted by countSent's script. */
export const sentCount = (page, command) => page.evaluate((name) => window.__sent[name], command);

export const snapshot = (page) => invoke(page, "get_snapshot");

/** The first `n` channel outputs of the Daemon's snapshot, rounded as the page shows them. */
export async function roundedOutputs(page, n) {
  const { fanOutputs } = await snapshot(page);
  return fanOutputs.slice(0, n).map((v) => Math.round(v));
}

/**
 * The simulator as the telemetry source, fed fixed inputs (merged into the Daemon's current
 * ones), and waits until the snapshot says it is the active game.
 */
export async function driveSimulator(page, changes = {}) {
  await invoke(page, "stop_scenario");
  await invoke(page, "use_simulator");
  const inputs = await invoke(page, "get_simulator_inputs");
  await invoke(page, "set_simulator_inputs", { inputs: { ...inputs, ...changes } });
  await waitFor(async () => (await snapshot(page)).activeGameId === "simulator", "the simulator to be the active game");
}

/** Connects the Daemon to `fakes`' controller as the network search finds it. */
export async function connectFakeController(page, fakes) {
  const device = await waitFor(async () => {
    const found = await invoke(page, "discover_devices", { durationMs: 2500, includeRadios: true });
    return found.find((d) => d.transport === "tcp" && d.address === fakes.controller);
  }, "the fake in the network search");
  await invoke(page, "connect_device", { device });
  await waitFor(async () => (await snapshot(page)).connection === "connected", "the fake connected");
}
