#!/usr/bin/env node
// The controller, fans and calibration pages end to end in Chromium, against the test host (a
// real headless Daemon) and the testkit's fake controller on a loopback address: the network
// search finds the fake and the page connects from the list; the connected grid shows what the
// fake says about itself; the Wi-Fi form is not offered over the network; a device setting typed
// key by key reaches the controller once, when the field is left; a channel test drives
// exactly one channel with raw output at the fake and gives the mode back; a calibration of two
// channels sends its outputs in order and saves the measured limits. Screenshots are kept.
//
//   node ui/e2e/browser/controller.e2e.mjs --host build/app/bv_ui_testhost --out build/e2e/browser
//     [--fakes build/testkit/bv_fake_devices]
//
// Exit status 77 means the machine has no Chromium.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { changeSettings, DEADLINE_MS, invoke, pageText, waitFor } from "./harness.mjs";
import { fakesProgram, startFakes } from "./fakes.mjs";
import { goTo, noProblems, openFrame, prepare, shooter, startSession, textOf } from "./pages.mjs";

const { program, out } = prepare({ fakes: true });
const shot = shooter(out);
const en = (key) => pageText("en", key);

const TEST_TIMEOUT = DEADLINE_MS * 5;
let session;
let host;
let fakes;
let opened;

before(async () => {
  session = await startSession(program, out, "controller");
  host = session.host;
  fakes = await startFakes(fakesProgram(program), { log: session.log });
  // The channel test's 3 s run on the page's own clock, which the test holds still.
  opened = await openFrame(session, { fakeClock: true });
});

after(async () => {
  await opened?.context.close();
  const fakesEnded = await fakes?.stop();
  await session?.end();
  assert.deepEqual(fakesEnded, { code: 0, signal: null }, "the fake devices end cleanly");
});

const mode = () => invoke(opened.page, "get_control_mode");
const sameOutputs = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

/** The distinct fan outputs the fake received since the last clear, repeats folded. */
async function distinctOutputs() {
  const frames = await fakes.fanFrames();
  const seen = [];
  for (const { outputs } of frames) {
    if (seen.length === 0 || !sameOutputs(seen[seen.length - 1], outputs)) seen.push(outputs);
  }
  return seen;
}

async function lastOutputs() {
  const frames = await fakes.fanFrames();
  return frames.length > 0 ? frames[frames.length - 1].outputs : null;
}

describe("the controller pages against the fake controller", { concurrency: false, timeout: TEST_TIMEOUT * 6 }, () => {
  it("finds the fake over the network and connects from the list", { timeout: TEST_TIMEOUT }, async () => {
    const { page } = opened;
    await goTo(page, "controller");
    // Nothing connected yet: the search panel with its empty state or its list.
    await page.locator(".devices, .devices__empty").first().waitFor();

    await page.locator("button", { hasText: en("controller.searchRadios") }).click();
    const entry = page.locator(`button.device[data-transport="tcp"][data-address="${fakes.controller}"]`);
    await entry.waitFor({ state: "visible" });
    assert.match(await textOf(entry.locator(".device__label")), new RegExp(fakes.controller.replace(/\./g, "\\.")));
    assert.equal(await entry.evaluate((e) => e.classList.contains("device--likely")), true, "a likely controller");
    await shot(page, "controller-search");

    await entry.click();
    const grid = page.locator(".controller__grid");
    await grid.waitFor({ state: "visible" });
    await waitFor(async () => (await fakes.request("connection")).connected, "the fake to hold the host's connection");

    // The nine cells with what the fake said in its greeting.
    const cells = grid.locator(".stat");
    assert.equal(await cells.count(), 9);
    const cell = async (key) => textOf(grid.locator(".stat", { hasText: en(key) }).locator(".stat__value"));
    assert.equal(await cell("controller.field.connection"), en("transport.tcp"));
    assert.equal(await cell("controller.field.firmware"), "1.4.2");
    assert.equal(await cell("controller.field.hardware"), "rev-c");
    assert.equal(await cell("controller.field.chip"), "ESP32-S3");
    assert.equal(await cell("controller.field.protocol"), "1");
    assert.equal(await textOf(page.locator(".panel", { has: grid }).locator(".panel__title").first()), "BV-FAKE-0001");
    // The status the fake sends every 500 ms fills the uptime.
    await waitFor(async () => (await cell("controller.field.uptime")) !== "—", "the uptime from the fake's status");

    // The Daemon remembered the controller.
    const settings = await invoke(page, "get_app_settings");
    assert.equal(settings.lastDeviceAddress, fakes.controller);
    assert.equal(settings.lastDeviceTransport, "tcp");
    await shot(page, "controller-connected", true);
  });

  it("offers no Wi-Fi form over the network", { timeout: TEST_TIMEOUT }, async () => {
    const { page } = opened;
    const wifi = page.locator(".panel.wifi");
    await wifi.waitFor({ state: "visible" });
    await wifi.locator(".notice", { hasText: en("wifi.alreadyWireless") }).waitFor();
    assert.equal(await page.locator("form.wifi__form").count(), 0, "no credentials form");
    assert.equal(await page.locator('input[type="password"]').count(), 0, "no password box anywhere");
    const { messages } = await fakes.request("received");
    assert.equal(messages.filter((m) => m.type === "SetWifi").length, 0, "no credentials reached the fake");
  });

  it("sends a typed device setting once, when the field is left", { timeout: TEST_TIMEOUT }, async () => {
    const { page } = opened;
    // The controller's own settings show in advanced mode; the page reads it when it loads.
    await changeSettings(page, { advancedMode: true });
    await page.reload({ waitUntil: "domcontentloaded" });
    await page.locator(".shell .topbar__mute").waitFor({ state: "visible" });
    await goTo(page, "controller");
    const field = page.locator(`.devsettings input[aria-label="${en("dev.pwmFrequency")}"]`);
    await field.waitFor({ state: "visible" });
    assert.equal(await field.inputValue(), "25000", "the fake's frequency");
    await fakes.request("clear");

    // Typed key by key: 1, 18, 180, 1800 on the way must never reach the controller's flash.
    await field.fill("");
    await field.pressSequentially("18000");
    await field.press("Tab");
    await waitFor(async () => (await invoke(page, "get_app_settings")).deviceConfig.pwmFrequencyHz === 18000, "the setting stored");
    // The Daemon stores the setting as it queues it for the link: the frame reaches the fake after.
    const sent = await waitFor(async () => {
      const configs = (await fakes.request("received")).messages.filter((m) => m.type === "SetConfig");
      return configs.some((m) => m.pwmFrequencyHz === 18000) ? configs : null;
    }, "the SetConfig at the fake");
    assert.deepEqual(sent.map((m) => m.pwmFrequencyHz), [18000], "one SetConfig, with the whole number");
    assert.equal(sent[0].failsafeTimeoutMs, 1000, "the other fields as they were");
    await changeSettings(page, { advancedMode: false });
  });

  it("tests one channel with raw output and gives the muted mode back", { timeout: TEST_TIMEOUT }, async () => {
    const { page } = opened;
    // Muted first: the test must give back "disabled", not turn the wind on.
    await page.locator(".topbar__mute").click();
    await waitFor(async () => (await mode()).mode === "disabled", "the wind muted");
    await goTo(page, "fans");
    await page.locator(".fans-layout button", { hasText: "2 · Fan 2" }).click();
    await page.locator(".fans-channel .panel__title", { hasText: "Fan 2" }).waitFor();

    const panel = page.locator(".fans-test");
    await panel.locator(`input[type="range"][aria-label="${en("fans.testOutput")}"]`).fill("40");
    await panel.locator(`[role="switch"][aria-label="${en("fans.raw")}"]`).click();
    await waitFor(async () => (await panel.locator(`[role="switch"][aria-label="${en("fans.raw")}"]`).getAttribute("aria-checked")) === "true",
      "the raw switch on");
    await fakes.request("clear");

    const start = panel.locator("button", { hasText: en("fans.startTest") });
    const stop = panel.locator("button", { hasText: en("fans.stop") });
    // The page's time stands still while the running test is looked at, however slow the machine.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await start.click();
    // Only channel 2, at exactly 40 % in permille: nothing of the wind settings applied.
    await waitFor(async () => (await distinctOutputs()).some((o) => sameOutputs(o, [0, 400, 0, 0, 0, 0])),
      "the fake to receive channel 2 alone at 400");
    const during = await mode();
    assert.equal(during.mode, "fans");
    assert.equal(during.detail.raw, true);
    assert.deepEqual(during.detail.outputs, [0, 40, 0, 0, 0, 0]);
    assert.equal(await stop.isEnabled(), true, "Stop while the test runs");
    assert.equal(await page.locator('.fans-layout input[aria-label="' + en("fans.count") + '"]').isDisabled(), true,
      "the layout is locked while testing");
    await shot(page, "fans-test-running");

    // After its 3 s the test ends by itself and gives back the mode it found.
    assert.equal((await mode()).mode, "fans", "still running while the page's time stands still");
    await page.clock.runFor(3100);
    await page.clock.resume();
    await waitFor(async () => (await mode()).mode === "disabled", "the muted mode given back", DEADLINE_MS);
    await waitFor(async () => await stop.isDisabled(), "the test over on the page");
    await waitFor(async () => sameOutputs((await lastOutputs()) ?? [], [0, 0, 0, 0, 0, 0]), "the fans stopped at the fake");
    // After the test the engine fades the channel out; nothing else ran, nothing went higher.
    const seen = await distinctOutputs();
    assert.ok(seen.every((o) => o.every((v, i) => (i === 1 ? v <= 400 : v === 0))),
      `nothing but channel 2, at most 400, was driven: ${JSON.stringify(seen)}`);

    // Un-mute for what follows.
    await page.locator(".topbar__mute").click();
    await waitFor(async () => (await mode()).mode === "telemetry", "the wind back on");
  });

  it("calibrates two channels in order and saves their limits", { timeout: TEST_TIMEOUT * 2 }, async () => {
    const { page } = opened;
    await goTo(page, "calibration");
    await fakes.request("clear");
    await page.locator("button", { hasText: en("calib.begin") }).click();
    const slider = page.locator('.calib input[type="range"]');
    const stepLabel = page.locator(".calib__step");

    const steps = [
      { label: "1 / 4", value: 15, button: "calib.recordNext", outputs: [150, 0, 0, 0, 0, 0] },
      { label: "2 / 4", value: 80, button: "calib.recordNext", outputs: [800, 0, 0, 0, 0, 0] },
      { label: "3 / 4", value: 20, button: "calib.recordNext", outputs: [0, 200, 0, 0, 0, 0] },
      { label: "4 / 4", value: 90, button: "calib.saveFinish", outputs: [0, 900, 0, 0, 0, 0] },
    ];
    for (const step of steps) {
      await waitFor(async () => (await textOf(stepLabel)) === step.label, `calibration step ${step.label}`);
      await waitFor(async () => await slider.isEnabled(), "the output slider");
      await slider.fill(String(step.value));
      await waitFor(async () => sameOutputs((await lastOutputs()) ?? [], step.outputs),
        `the fake to run ${JSON.stringify(step.outputs)}`);
      const mode = (await invoke(page, "get_control_mode"));
      assert.equal(mode.mode, "fans");
      assert.equal(mode.detail.raw, true, "calibration measures raw output");
      if (step.label === "2 / 4") await shot(page, "calibration-step");
      const record = page.locator(".calib button", { hasText: en(step.button) });
      await waitFor(async () => await record.isEnabled(), `${step.button} enabled`);
      await record.click();
    }

    await page.locator(".calib .panel__title", { hasText: en("calib.saved") }).waitFor();
    await shot(page, "calibration-saved");

    // What the fake ran, in order, read once the fans are silent and the mode is given back:
    // each step's raw output once (the engine fades out in between), one channel at a time,
    // nothing above what was asked and nothing revived after the save.
    await waitFor(async () => sameOutputs((await lastOutputs()) ?? [], [0, 0, 0, 0, 0, 0]), "the fans silent at the fake");
    await waitFor(async () => (await invoke(page, "get_control_mode")).mode === "telemetry", "the mode given back");
    const seen = await distinctOutputs();
    const targets = seen.filter((o) => steps.some((s) => sameOutputs(s.outputs, o)));
    assert.deepEqual(targets, steps.map((s) => s.outputs), "every step's output once, in order");
    assert.ok(seen.every((o) => o.filter((v) => v !== 0).length <= 1 && o[0] <= 800 && o[1] <= 900 && o.slice(2).every((v) => v === 0)),
      `one channel at a time, within the asked outputs: ${JSON.stringify(seen)}`);

    // Saved in the Daemon and in the settings file.
    const expected = [{ minOutput: 15, maxOutput: 80 }, { minOutput: 20, maxOutput: 90 }];
    const settings = await invoke(page, "get_app_settings");
    assert.deepEqual(settings.fanLayout.channels.map((c) => c.limits), expected);
    const file = path.join(host.home, ".config", "borvane", "borvane.json");
    await waitFor(() => {
      const stored = JSON.parse(fs.readFileSync(file, "utf8"));
      const limits = stored.app.fanLayout.channels.map((c) => c.limits);
      return limits.length === 2 && limits.every((l, i) => l !== null && l.minOutput === expected[i].minOutput && l.maxOutput === expected[i].maxOutput);
    }, "the limits in the settings file");
  });

  it("disconnects and searches again", { timeout: TEST_TIMEOUT }, async () => {
    const { page } = opened;
    await goTo(page, "controller");
    await page.locator(".controller__actions button", { hasText: en("common.disconnect") }).click();
    await waitFor(async () => !(await fakes.request("connection")).connected, "the fake to see the host go");
    await page.locator(".devices, .devices__empty").first().waitFor();
    assert.equal(await page.locator(".controller__grid").count(), 0);
    noProblems(opened);
  });
});
