#!/usr/bin/env node
// Manual control as the cockpit and the top bar tell it, in Chromium against the test host (a real
// headless Daemon) with the testkit's fake controller connected: levels set by hand, as the tray's
// or a phone's manual mode sets them, while the simulator drives at 151 km/h. Both offer the way
// back to automatic, and the cockpit's button gives the wind back to telemetry. A look at the
// controller page leaves such levels standing, and ends only the manual mode that page switched
// on. Screenshots at 1280 × 840 and 700 × 840, in English and German, go to the output folder's
// "manual" folder.
//
//   node ui/e2e/browser/manual.e2e.mjs --host build/app/bv_ui_testhost --out build/e2e/browser
//     [--fakes build/testkit/bv_fake_devices]
//
// Exit status 77 means the machine has no Chromium.

import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fakesProgram, startFakes } from "./fakes.mjs";
import { changeSettings, DEADLINE_MS, invoke, pageText, waitFor } from "./harness.mjs";
import {
  connectFakeController, countSent, driveSimulator, goTo, noProblems, openFrame, prepare, sentCount, shooter, snapshot,
  startSession, textOf,
} from "./pages.mjs";

const { program, out } = prepare({ fakes: true });
const shot = shooter(path.join(out, "manual"));
const TEST_TIMEOUT = DEADLINE_MS * 5;
let session;
let fakes;

before(async () => {
  session = await startSession(program, out, "manual");
  fakes = await startFakes(fakesProgram(program), { log: session.log });
});

after(async () => {
  const fakesEnded = await fakes?.stop();
  await session?.end();
  assert.deepEqual(fakesEnded, { code: 0, signal: null }, "the fake devices end cleanly");
});

describe("manual control in the window", { concurrency: false, timeout: TEST_TIMEOUT * 3 }, () => {
  it("keeps manual mode set elsewhere through a look at the controller page, and ends the page's own", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session, { before: [countSent("set_control_mode")] });
    const { page } = opened;
    const mode = async () => (await invoke(page, "get_control_mode")).mode;
    // First in the file: the controller page shows its manual and fan test panels only while
    // the Daemon knows no controller (or one of two channels), not the fake's six.
    try {
      // Set as the tray or a phone sets it, then the controller page looked at and left.
      await invoke(page, "set_manual_output", { left: 35, right: 35, linked: true });
      await waitFor(async () => (await snapshot(page)).controlMode.mode === "manual", "the snapshot in manual mode");
      await goTo(page, "controller");
      await page.locator(".manual-panel").waitFor({ state: "attached" });
      // The page sends what it sends on leaving before the next page is drawn.
      await goTo(page, "dashboard");
      assert.equal(await sentCount(page, "set_control_mode"), 0, "leaving the controller page sent no control mode");
      assert.equal(await mode(), "manual");

      // Switched on from the page's own manual panel, manual mode ends as the page is left.
      await invoke(page, "set_control_mode", { mode: { mode: "telemetry" } });
      await waitFor(async () => (await snapshot(page)).controlMode.mode === "telemetry", "the snapshot back to telemetry");
      await goTo(page, "controller");
      await page.locator(".controller__legacy summary").click();
      await page.getByRole("switch", { name: pageText("en", "manual.title"), exact: true }).click();
      await waitFor(async () => (await snapshot(page)).controlMode.mode === "manual", "the page's manual mode in the snapshot");
      await waitFor(async () => (await page.getByRole("switch", { name: pageText("en", "manual.title"), exact: true })
        .getAttribute("aria-checked")) === "true", "the panel's switch on");
      await goTo(page, "dashboard");
      await waitFor(async () => (await mode()) === "telemetry", "the page's manual mode ended on leaving");
    } finally {
      await invoke(page, "set_control_mode", { mode: { mode: "telemetry" } });
    }
    noProblems(opened);
    await opened.context.close();
  });

  it("tells manual control in the cockpit and the top bar, and gives the wind back to telemetry", { timeout: TEST_TIMEOUT * 2 }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await connectFakeController(page, fakes);
    await driveSimulator(page, { speedKmh: 151, throttle: 0.7, steering: 0, latG: 0, longG: 0, gear: 4, rpm: 7000 });
    await invoke(page, "set_manual_output", { left: 35, right: 35, linked: true });
    await waitFor(async () => (await snapshot(page)).controlMode.mode === "manual", "the Daemon in manual mode");
    const title = page.locator("main .page__title").first();
    const mute = page.locator(".topbar__mute");
    try {
      for (const language of ["en", "de"]) {
        await changeSettings(page, { language });
        for (const [width, height] of [[1280, 840], [700, 840]]) {
          await page.setViewportSize({ width, height });
          await page.reload({ waitUntil: "domcontentloaded" });
          await goTo(page, "dashboard", { language });
          await waitFor(async () => (await textOf(title)) === pageText(language, "cockpit.manualTitle"), `the manual title in ${language}`);
          const level = pageText(language, "cockpit.manualLevel").replace("{level}", "35");
          assert.equal(await textOf(page.locator("main .page__sub").first()), pageText(language, "cockpit.manualHint").replace("{level}", level));
          assert.equal(await textOf(page.locator(".cockpit__head .status-chip")), pageText(language, "cockpit.manualShort"));
          assert.equal(await textOf(mute), pageText(language, "topbar.automatic"));
          const back = page.locator(".cockpit__automatic");
          assert.equal(await textOf(back), pageText(language, "topbar.automatic"));
          assert.ok(await back.isVisible(), `the way back in view at ${width} px`);
          await shot(page, `cockpit-manual-${language}-${width}`);
        }
      }
      await changeSettings(page, { language: "en" });
      await page.reload({ waitUntil: "domcontentloaded" });
      await goTo(page, "dashboard");
      await page.locator(".cockpit__automatic").click();
      await waitFor(async () => (await invoke(page, "get_control_mode")).mode === "telemetry", "the Daemon back to telemetry");
      await waitFor(async () => (await textOf(title)) === pageText("en", "cockpit.liveTitle"), "the cockpit live again");
      await waitFor(async () => (await textOf(mute)) === pageText("en", "topbar.muteFans"), "the top bar offering to mute again");
      assert.equal(await page.locator(".cockpit__automatic").count(), 0);
      await waitFor(async () => (await snapshot(page)).fanOutputs[0] > 35, "the fans following the speed again");
      await shot(page, "cockpit-automatic-again");
    } finally {
      await changeSettings(page, { language: "en" });
      await invoke(page, "set_control_mode", { mode: { mode: "telemetry" } });
    }
    noProblems(opened);
    await opened.context.close();
  });

});
