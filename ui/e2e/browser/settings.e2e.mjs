#!/usr/bin/env node
// The settings page, the first-run wizard, the phone remote and the look of every page, end to
// end in Chromium against the test host (a real headless Daemon): the wizard on a fresh
// configuration to its end with `onboardingComplete` saved (its games shown as the games page
// shows them), the language chosen on the settings page redrawing every page in German, the
// phone remote started from the settings page and a second test host's page paired with it over
// loopback using the shown code, a screenshot of every page at the window's size, its smallest
// size and 700 px wide, in English and German (kept in the output folder's "pages" folder), and
// a settings file with one value that cannot be read: the profiles and the other settings kept,
// the notice naming the value.
//
//   node ui/e2e/browser/settings.e2e.mjs --host build/app/bv_ui_testhost --out build/e2e/browser
//
// Exit status 77 means the machine has no Chromium.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { changeSettings, DEADLINE_MS, invoke, openPage, pageIds, pageText, startHost, waitFor, windowConfig } from "./harness.mjs";
import { freePort } from "../ports.mjs";
import { exactly, goTo, noProblems, openFrame, pageTitles, prepare, shooter, startSession, textOf } from "./pages.mjs";

const { program, out } = prepare();
const shot = shooter(path.join(out, "pages"));
const en = (key) => pageText("en", key);
const de = (key) => pageText("de", key);

const TEST_TIMEOUT = DEADLINE_MS * 5;
let session;
let host;
let browser;

before(async () => {
  session = await startSession(program, out, "settings");
  ({ host, browser } = session);
});

after(async () => {
  await session?.end();
});

function settingsFile(home) {
  return JSON.parse(fs.readFileSync(path.join(home, ".config", "borvane", "borvane.json"), "utf8"));
}

describe("settings, the wizard and every page", { concurrency: false, timeout: TEST_TIMEOUT * 12 }, () => {
  // First: the host's home is fresh, so the page opens with the wizard.
  it("runs the first-run wizard on a fresh configuration to its end", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openPage(browser, host);
    const { page } = opened;
    await page.goto(host.url, { waitUntil: "domcontentloaded" });
    const wizard = page.locator(".onboarding");
    await wizard.waitFor({ state: "visible" });
    assert.equal(await page.locator(".shell").count(), 0, "the wizard in place of the frame");
    assert.equal(await textOf(page.locator(".onboarding__title")), en("onboard.welcome"));
    const windBefore = await invoke(page, "get_wind_settings");
    await shot(page, "wizard-welcome");

    const stepIs = (n) => waitFor(async () => (await wizard.getAttribute("data-step")) === String(n), `wizard step ${n}`);
    await page.locator("button", { hasText: en("onboard.setUpController") }).click();
    await stepIs(1);
    // Nothing is connected: the controller step can be skipped.
    await page.locator(".onboarding button", { hasText: new RegExp(`^${en("common.skip")}$`) }).click();
    await stepIs(2);

    // Games, as the games page shows them: none of the three runs on this platform, so each
    // says so and its switch is off and locked, while the stored list stays as it was.
    for (const name of ["Assetto Corsa Competizione", "Le Mans Ultimate", "iRacing"]) {
      const field = page.locator(".onboarding .field", { has: page.locator(".field__label", { hasText: exactly(name) }) });
      await field.locator(".availability__unsupported", { hasText: en("games.notOnThisComputer") }).waitFor({ state: "visible" });
      const watch = field.getByRole("switch", { name, exact: true });
      assert.equal(await watch.getAttribute("aria-checked"), "false", `${name} shown off`);
      assert.equal(await watch.isDisabled(), true, `${name} locked`);
    }
    assert.deepEqual((await invoke(page, "get_app_settings")).enabledGames, ["acc", "lmu", "iracing"]);
    await shot(page, "wizard-games");
    await page.locator(".onboarding button", { hasText: en("calib.continue") }).click();
    await stepIs(3);

    // A starting feel applies its preset to the wind settings.
    await page.locator('.preset[data-preset="strong"]').click();
    await stepIs(4);
    await waitFor(async () => JSON.stringify(await invoke(page, "get_wind_settings")) !== JSON.stringify(windBefore),
      "the strong preset applied");
    await shot(page, "wizard-done");

    await page.locator(".onboarding button", { hasText: en("onboard.toDashboard") }).click();
    await page.locator(".shell .topbar__mute").waitFor({ state: "visible" });
    assert.equal((await invoke(page, "get_app_settings")).onboardingComplete, true);
    await waitFor(() => settingsFile(host.home).app.onboardingComplete === true, "onboardingComplete in the settings file");
    const stored = settingsFile(host.home).app;
    assert.deepEqual(stored.enabledGames, ["acc", "lmu", "iracing"]);

    // Once done, the frame opens directly.
    await page.reload({ waitUntil: "domcontentloaded" });
    await page.locator(".shell .topbar__mute").waitFor({ state: "visible" });
    assert.equal(await page.locator(".onboarding").count(), 0);
    noProblems(opened);
    await opened.context.close();
  });

  it("takes screenshots of every page at the window's size, its smallest and 700 px wide, in English and German",
    { timeout: TEST_TIMEOUT * 6 },
    async () => {
      const { width, height, minWidth, minHeight } = windowConfig();
      const opened = await openFrame(session);
      const { page } = opened;
      try {
        for (const language of ["en", "de"]) {
          for (const [w, h] of [[width, height], [minWidth, minHeight], [700, 840]]) {
            await changeSettings(page, { advancedMode: true, language });
            await page.setViewportSize({ width: w, height: h });
            await page.reload({ waitUntil: "domcontentloaded" });
            await page.locator(".shell .topbar__mute").waitFor({ state: "visible" });
            assert.equal(await page.locator(".shell.shell--mobile").count(), w < 720 ? 1 : 0);
            for (const id of pageIds()) {
              await goTo(page, id, { language });
              assert.notEqual(await textOf(page.locator("main .page__title").first()), pageText(language, "boundary.title"), `${id} draws`);
              await shot(page, `${id}-${language}-${w}x${h}`);
            }
          }
        }
      } finally {
        await changeSettings(page, { language: "en", advancedMode: false });
      }
      noProblems(opened);
      await opened.context.close();
    });

  it("draws every page in German once the language is chosen on the settings page", { timeout: TEST_TIMEOUT * 3 }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    try {
      await changeSettings(page, { advancedMode: true, language: "en" });
      await page.reload({ waitUntil: "domcontentloaded" });
      await page.locator(".shell .topbar__mute").waitFor({ state: "visible" });
      await goTo(page, "settings");
      await page.locator("select.settings__language").selectOption("de");
      await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === "de", "the document in German");
      await waitFor(async () => (await invoke(page, "get_app_settings")).language === "de", "the language saved");
      await waitFor(async () => (await textOf(page.locator("main .page__title").first())) === de("settings.title"),
        "the settings page redrawn in German");

      // Every page, reached from the German navigation, with its German title and subtitle.
      for (const id of pageIds()) {
        await goTo(page, id, { language: "de" });
        const titleKey = pageTitles[id];
        if (titleKey !== null) {
          const subKey = { calibration: "calib.multiIntro", about: "about.tagline" }[id] ?? `${titleKey.split(".")[0]}.subtitle`;
          assert.equal(await textOf(page.locator("main .page__sub").first()), de(subKey), `${id}'s subtitle in German`);
          assert.notEqual(de(subKey), en(subKey));
        }
        assert.equal(await textOf(page.locator("nav.nav .nav__item[aria-current='page'] .nav__label")),
          de({ dashboard: "nav.cockpit", simulator: "nav.telemetry" }[id] ?? `nav.${id}`), `${id}'s entry current`);
      }
    } finally {
      await changeSettings(page, { language: "en", advancedMode: false });
    }
    noProblems(opened);
    await opened.context.close();
  });

  it("starts the phone remote from the settings page and pairs a loopback client with the shown code",
    { timeout: TEST_TIMEOUT * 2 },
    async () => {
      const opened = await openFrame(session);
      const { page } = opened;
      await goTo(page, "settings");
      // Not the default port, given as a user gives it: another run on this machine may be
      // listening there.
      const free = await freePort();
      await page.locator(`input[aria-label="${en("settings.remotePort")}"]`).fill(String(free));
      await page.keyboard.press("Tab");
      await waitFor(async () => (await invoke(page, "get_app_settings")).remotePort === free, "the port saved");
      const toggle = page.locator(`[role="switch"][aria-label="${en("settings.phoneRemote")}"]`);
      if ((await toggle.getAttribute("aria-checked")) !== "true") await toggle.click();
      const code = page.locator(".pairing__code");
      const shown = await waitFor(async () => {
        const text = await textOf(code);
        return /^\d{6}$/.test(text) ? text : null;
      }, "a six-digit pairing code");
      await waitFor(async () => (await invoke(page, "get_app_settings")).remoteEnabled === true, "remoteEnabled saved");
      const status = await invoke(page, "remote_status");
      assert.equal(status.enabled, true);
      assert.equal(status.pairingCode, shown);
      const port = (await invoke(page, "get_app_settings")).remotePort;
      assert.equal(status.port, port);
      assert.equal(await page.locator(`input[aria-label="${en("settings.remotePort")}"]`).isDisabled(), true,
        "the port is fixed while the server runs");

      // A second test host's page connects to this one over loopback.
      const other = await startHost(program, { log: session.log });
      try {
        const client = await openFrame({ browser, host: other });
        await goTo(client.page, "remote");
        await client.page.locator(".remote__host").fill("  127.0.0.1  ");
        await client.page.locator(`input[aria-label="${en("remote.port")}"]`).fill(String(port));
        await client.page.locator(".pairing__input").fill(`${shown.slice(0, 3)}-${shown.slice(3)}x`);
        assert.equal(await client.page.locator(".pairing__input").inputValue(), shown, "the code box keeps six digits");
        await client.page.locator(".remote__form button[type=submit]").click();
        await client.page.locator(".remote-stats").waitFor({ state: "visible" });
        assert.equal(await client.page.locator(".remote-stats .remote-stat").count(), 4);
        const tile = (key) => textOf(client.page.locator(".remote-stat", { hasText: en(key) }).locator(".stat__value"));
        assert.match(await tile("remote.address"), new RegExp(`^127\\.0\\.0\\.1(:${port})?$`));
        assert.equal(await tile("remote.hostVersion"), "0.6.0", "the values of the paired Daemon");
        await shot(client.page, "remote-connected");

        // The server lists the client, and its page shows it.
        await waitFor(async () => (await invoke(page, "remote_status")).connectedClients.length === 1, "one connected client");
        await page.locator(".pairing__clients li").first().waitFor({ state: "visible" });
        noProblems(client);
        await client.context.close();
      } finally {
        await other.stop();
        await toggle.click();
        await waitFor(async () => (await invoke(page, "get_app_settings")).remoteEnabled === false, "the remote stopped");
      }
      noProblems(opened);
      await opened.context.close();
    });

  it("keeps the profiles and the other settings when one value of the file cannot be read, and names it in the notice",
    { timeout: TEST_TIMEOUT }, async () => {
      const home = fs.mkdtempSync(path.join(os.tmpdir(), "bv-e2e-settings-home-"));
      const folder = path.join(home, ".config", "borvane");
      fs.mkdirSync(folder, { recursive: true });
      const rain = { id: "rain", name: "Regen", scope: { kind: "game", value: { gameId: "acc" } }, overrides: { masterScale: 80 },
                     basedOn: null, createdAtMs: 1, updatedAtMs: 2 };
      const text = JSON.stringify({
        version: 1,
        app: { onboardingComplete: true, heartbeatNoticeSeen: true, language: "de", remotePort: 4100, uiRateHz: "fast" },
        profiles: { profiles: [rain], pinnedProfileId: null, autoSelect: true },
      });
      fs.writeFileSync(path.join(folder, "borvane.json"), text);
      const other = await startHost(program, { home, log: session.log });
      try {
        const opened = await openPage(browser, other);
        const { page } = opened;
        await page.goto(other.url, { waitUntil: "domcontentloaded" });
        // The frame, not the first-run wizard: the file's other settings were kept.
        await page.locator(".onboarding, .shell .topbar__mute").first().waitFor({ state: "visible" });
        assert.equal(await page.locator(".onboarding").count(), 0, "the wizard is back");
        const kept = path.join(folder, "borvane.json.unreadable");
        // In the page's language, naming the value that was reset and the Global profile the file
        // lacked, which is put back.
        const notice = page.locator(".notice", { hasText: "Einige deiner Einstellungen konnten nicht gelesen werden: Bildrate der Oberfläche (zurückgesetzt); Das Profil „Global“ (wiederhergestellt)." });
        await notice.waitFor({ state: "visible" });
        assert.ok((await textOf(notice)).includes(kept), `the notice names the kept file: ${await textOf(notice)}`);
        assert.equal(fs.readFileSync(kept, "utf8"), text, "the file as it was is kept aside");
        // The repaired settings were written before the notice showed.
        const repaired = JSON.parse(fs.readFileSync(path.join(folder, "borvane.json"), "utf8"));
        assert.deepEqual([repaired.app.language, repaired.app.uiRateHz, repaired.profiles.profiles.map((p) => p.name)],
          ["de", 25, ["Global", "Regen"]]);
        const app = await invoke(page, "get_app_settings");
        assert.deepEqual([app.language, app.remotePort, app.uiRateHz], ["de", 4100, 25]);
        await goTo(page, "profiles", { language: "de" });
        const profile = page.locator(".profile .profile__name", { hasText: "Regen" });
        await profile.waitFor({ state: "visible" });
        await profile.scrollIntoViewIfNeeded();
        await shot(page, "settings-read-in-part-de");
        noProblems(opened);
        await opened.context.close();
      } finally {
        await other.stop();
        fs.rmSync(home, { recursive: true, force: true });
      }
    });
});
