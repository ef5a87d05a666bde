// Helpers the page tests share on top of harness.mjs: the frame opened past the first-run
// wizard, a page opened from the navigation, screenshots and the closing checks.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { changeSettings, invoke, openPage, pageText, waitFor } from "./harness.mjs";

/** The browser tests' command line: the test host, the output folder and `--with` switches. */
export function switches() {
  const on = new Set();
  for (let i = 0; i < process.argv.length; i += 1) {
    if (process.argv[i] === "--with" && i + 1 < process.argv.length) {
      for (const name of process.argv[i + 1].split(",")) on.add(name.trim());
    }
  }
  return on;
}

/**
 * The frame, with the first-run wizard marked done when the home is fresh. `fakeClock`: the
 * page's timers run on Playwright's clock (flowing until a test pauses it).
 */
export async function openFrame(browser, host, { fakeClock = false, ...options } = {}) {
  const opened = await openPage(browser, host, options);
  if (fakeClock) await opened.page.clock.install();
  await opened.page.goto(host.url, { waitUntil: "domcontentloaded" });
  const settings = await invoke(opened.page, "get_app_settings");
  if (!settings.onboardingComplete) {
    await changeSettings(opened.page, { onboardingComplete: true });
    await opened.page.reload({ waitUntil: "domcontentloaded" });
  }
  await opened.page.locator(".shell .topbar__mute").waitFor({ state: "visible" });
  return opened;
}

// The navigation entries whose label is not "nav.<id>".
const navLabels = { dashboard: "nav.cockpit", simulator: "nav.telemetry" };

/** The title text key of each page (the cockpit's title follows its state). */
export const pageTitles = {
  dashboard: null, wind: "wind.title", fans: "fans.title", curve: "curve.title", effects: "fx.title",
  profiles: "profiles.title", controller: "controller.title", calibration: "calib.title", firmware: "firmware.title",
  games: "games.title", simulator: "sim.title", remote: "remote.connectTo", diagnostics: "diag.title",
  settings: "settings.title", developer: "devpage.title", about: "about.title",
};

/**
 * Opens a page: from the side navigation in the wide layout, as the remembered page after a
 * reload in the narrow one; then waits for the title `titleKey` when given.
 */
export async function goTo(page, id, titleKey, language = "en") {
  const wide = (await page.locator("nav.nav").count()) > 0;
  if (wide) {
    const label = pageText(language, navLabels[id] ?? `nav.${id}`).replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    const entry = page.locator(".nav__label", { hasText: new RegExp(`^\\s*${label}\\s*$`) });
    await page.locator("nav.nav button.nav__item", { has: entry }).first().click();
  } else {
    await page.evaluate((pageId) => localStorage.setItem("borvane.lastPage", pageId), id);
    await page.reload({ waitUntil: "domcontentloaded" });
    await page.locator(".shell .topbar__mute").waitFor({ state: "visible" });
  }
  if (titleKey !== undefined) {
    const want = pageText(language, titleKey);
    await waitFor(async () => (await page.locator("main .page__title").first().textContent())?.trim() === want,
      `the ${id} page titled ${JSON.stringify(want)}`);
  }
}

export function shooter(out) {
  fs.mkdirSync(out, { recursive: true });
  return (page, name, fullPage = false) => page.screenshot({ path: path.join(out, `${name}.png`), fullPage });
}

export function noProblems({ problems, outside }) {
  assert.deepEqual(problems, [], "no script errors on the page");
  assert.deepEqual(outside, [], "no request outside the host's origin");
}

/** The trimmed text of a locator. */
export async function textOf(locator) {
  return ((await locator.textContent()) ?? "").trim();
}
