// What the browser tests of the pages share: one test host and one Chromium per test file, the
// frame opened past the first-run wizard and the heartbeat's notice, navigation by the side bar, the Daemon's snapshot and
// the simulator driven through the page's own bridge, screenshots in the output folder.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  argument, changeSettings, chromiumPath, invoke, launchBrowser, openPage, pageText, SKIP, startHost, waitFor,
} from "./harness.mjs";

/** The test host and output folder from the command line; exits 77 without a Chromium. */
export function prepare() {
  const program = path.resolve(argument("--host", "build/app/bv_ui_testhost"));
  const out = path.resolve(argument("--out", "build/e2e/browser"));
  if (!fs.existsSync(chromiumPath)) {
    console.log(`SKIP: no Chromium at ${chromiumPath}`);
    process.exit(SKIP);
  }
  if (!fs.existsSync(program)) {
    console.error(`no test host at ${program}`);
    process.exit(1);
  }
  fs.mkdirSync(out, { recursive: true });
  return { program, out };
}

/** Starts the host (its log in `<out>/<name>-testhost.log`) and the browser. */
export async function startSession(program, out, name) {
  const log = fs.openSync(path.join(out, `${name}-testhost.log`), "w");
  const host = await startHost(program, { log });
  const browser = await launchBrowser();
  return {
    host,
    browser,
    async end() {
      await browser?.close();
      const ended = await host?.stop();
      fs.closeSync(log);
      assert.deepEqual(ended, { code: 0, signal: null }, "the test host ends cleanly");
    },
  };
}

/** A page with the frame drawn, the first-run wizard finished in the Daemon's settings. */
export async function openApp(session, options) {
  const opened = await openPage(session.browser, session.host, options);
  await opened.page.goto(session.host.url, { waitUntil: "domcontentloaded" });
  const settings = await invoke(opened.page, "get_app_settings");
  // The heartbeat's notice, once seen, no longer covers the top of every screenshot.
  if (!settings.onboardingComplete || !settings.heartbeatNoticeSeen) {
    await changeSettings(opened.page, { onboardingComplete: true, heartbeatNoticeSeen: true });
    await opened.page.reload({ waitUntil: "domcontentloaded" });
  }
  await opened.page.locator(".shell .topbar__mute").waitFor({ state: "visible" });
  return opened;
}

const navLabels = {
  dashboard: "nav.cockpit", wind: "nav.wind", curve: "nav.curve", effects: "nav.effects", profiles: "nav.profiles",
  games: "nav.games", simulator: "nav.telemetry",
};

/** Opens a page through the side navigation and waits until the frame took it. */
export async function goTo(page, id, language = "en") {
  const item = page.locator("nav.nav button.nav__item").filter({ hasText: exactly(pageText(language, navLabels[id])) });
  await item.first().click();
  await waitFor(async () => (await page.evaluate(() => localStorage.getItem("borvane.lastPage"))) === id, `the ${id} page`);
  await page.locator("main .page__title").first().waitFor({ state: "visible" });
}

/** A pattern for an element's whole text, spaces around it aside. */
export function exactly(text) {
  return new RegExp(`^\\s*${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\s*$`);
}

export function noProblems({ problems, outside }) {
  assert.deepEqual(problems, [], "no script errors on the page");
  assert.deepEqual(outside, [], "no request outside the host's origin");
}

export async function shot(page, out, name) {
  await page.screenshot({ path: path.join(out, `${name}.png`), fullPage: true });
}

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

/**
 * Waits until the Daemon's outputs stop moving (two snapshots a tick apart agree) and returns them
 * rounded; a fixed input settles through the smoothing within a few seconds.
 */
export async function settledOutputs(page, n, what) {
  let before = null;
  return waitFor(async () => {
    const now = await roundedOutputs(page, n);
    const same = before !== null && now.every((v, i) => v === before[i]);
    before = now;
    return same ? now : null;
  }, what ?? "the fan outputs to settle");
}
