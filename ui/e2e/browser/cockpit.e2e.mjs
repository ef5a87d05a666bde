#!/usr/bin/env node
// The cockpit and its telemetry details in Chromium, against the test host and a real headless
// Daemon fed by its built-in simulator: the header says no controller is connected, the channel
// levels and the turbines show the Daemon's outputs, the airflow history samples the enabled
// channels' mean, a scenario moves the levels, the details unfold with
// the simulator's speed, gear and RPM, and a hidden page takes no tick until it is seen again. Screenshots of the cockpit in English and German are kept
// in the output folder.
//
//   node ui/e2e/browser/cockpit.e2e.mjs --host build/app/bv_ui_testhost --out build/e2e/browser
//
// Exit status 77 means the machine has no Chromium.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { changeSettings, DEADLINE_MS, invoke, pageText, waitFor } from "./harness.mjs";
import { driveSimulator, goTo, noProblems, openFrame, prepare, roundedOutputs, shooter, snapshot, startSession } from "./pages.mjs";

const { program, out } = prepare();
const shot = shooter(out);
const TEST_TIMEOUT = DEADLINE_MS * 5;
let session;

before(async () => {
  session = await startSession(program, out, "cockpit");
});
after(async () => {
  await session?.end();
});

/** The percent figures of the rig panel's channel rows. */
function shownLevels(page) {
  return page.locator(".cockpit-channel__level").evaluateAll((cells) => cells.map((c) => Number.parseInt(c.textContent, 10)));
}

/** The page's levels once they equal the Daemon's outputs (the same tick on both sides). */
async function levelsMatchingDaemon(page, what, accept = () => true) {
  return waitFor(async () => {
    const shown = await shownLevels(page);
    const daemon = await roundedOutputs(page, shown.length);
    return shown.length > 0 && shown.every((v, i) => v === daemon[i]) && accept(shown) ? shown : null;
  }, what);
}

/**
 * The airflow history as its canvas shows it: for each sample's column, from the newest (x = 595)
 * back to the first column without the line, the line's centre in the drawing's units (600 × 90),
 * oldest first; and one pixel of the canvas in those units, the precision of what is drawn.
 */
async function historyPoints(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector("canvas.airflow-history__chart");
    if (canvas === null || canvas.width === 0 || canvas.height === 0) return { points: [], pixel: 1 };
    const { width, height } = canvas;
    const pixels = canvas.getContext("2d").getImageData(0, 0, width, height).data;
    // The aqua line, not the dark grid lines nor the faint glow around the line.
    const isLine = (x, y) => {
      const i = (y * width + x) * 4;
      return pixels[i + 3] > 160 && pixels[i + 1] > 160;
    };
    const points = [];
    for (let k = 0; k < 120; k += 1) {
      const x = 595 - 5 * k;
      const column = Math.min(width - 1, Math.floor((x * width) / 600));
      const rows = [];
      for (let y = 0; y < height; y += 1) if (isLine(column, y)) rows.push(y);
      if (rows.length === 0) break;
      points.unshift([x, (((rows[0] + rows.at(-1) + 1) / 2) * 90) / height]);
    }
    return { points, pixel: 90 / height };
  });
}

/** The newest point of the history sits at the mean output `mean`, to a pixel and a half. */
function newestAt({ points, pixel }, mean) {
  const newest = points.at(-1);
  return newest !== undefined && newest[0] === 595 && Math.abs(newest[1] - (80 - mean * 0.7)) <= 1.5 * pixel;
}

describe("the cockpit in Chromium", { concurrency: false, timeout: TEST_TIMEOUT * 6 }, () => {
  it("shows the Daemon's live wind in the rig panel and its history", { timeout: TEST_TIMEOUT * 2 }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await goTo(page, "dashboard");

    // No controller in the test host: the header asks for one, the chip is not lit.
    assert.notEqual((await snapshot(page)).connection, "connected");
    assert.equal(await page.locator(".cockpit__head .page__title").textContent(), pageText("en", "cockpit.connectTitle"));
    assert.equal(await page.locator(".cockpit__head .page__sub").textContent(), pageText("en", "cockpit.connectHint"));
    const chip = page.locator(".cockpit__head .status-chip");
    assert.equal((await chip.textContent()).trim(), pageText("en", "cockpit.offline"));
    assert.equal(await chip.evaluate((el) => el.classList.contains("status-chip--live")), false);

    // One row per channel of the Daemon's fan layout.
    const app = await invoke(page, "get_app_settings");
    const channels = app.fanLayout.channels;
    assert.equal(await page.locator(".cockpit-channel").count(), channels.length);
    assert.deepEqual(await page.locator(".cockpit-channel__name").allTextContents(), channels.map((c) => c.name));

    // A steady drive: the levels settle where the Daemon's outputs are, above zero.
    await driveSimulator(page, { speedKmh: 160, throttle: 0.8, brake: 0, steering: 0, latG: 0, longG: 0, gear: 5, rpm: 9000 });
    const steady = await levelsMatchingDaemon(page, "the levels to show the Daemon's outputs at 160 km/h", (l) => l.some((v) => v > 0));

    // The history samples the mean of the enabled channels: its newest point sits at that mean.
    const enabled = channels.map((c, i) => (c.enabled ? i : -1)).filter((i) => i >= 0);
    await waitFor(async () => {
      const outputs = (await snapshot(page)).fanOutputs;
      const mean = enabled.reduce((sum, i) => sum + outputs[i], 0) / enabled.length;
      const history = await historyPoints(page);
      return history.points.length >= 2 && newestAt(history, mean);
    }, "the history's newest point to sit at the enabled channels' mean output");
    const filled = await waitFor(async () => {
      const { points } = await historyPoints(page);
      return points.length >= 12 ? points.length : null;
    }, "the history to fill");
    assert.ok(filled <= 120, "at most 120 samples");

    // A scenario moves the levels away from the steady drive while it plays.
    const scenarios = await invoke(page, "list_scenarios");
    assert.ok(scenarios.length > 0, "the simulator offers scenarios");
    await invoke(page, "play_scenario", { scenarioId: scenarios[0].id });
    await waitFor(async () => typeof (await snapshot(page)).scenarioProgress === "number", "the scenario to play");
    await levelsMatchingDaemon(page, "the levels to follow the scenario", (l) => l.some((v, i) => v !== steady[i]));
    await shot(page, "cockpit-en", true);

    // With a channel switched off in the Daemon's layout, its row is dimmed and the history
    // averages only the channels still enabled.
    const layout = structuredClone(app.fanLayout);
    const off = enabled.at(-1);
    layout.channels[off].enabled = false;
    await changeSettings(page, { fanLayout: layout });
    await page.reload({ waitUntil: "domcontentloaded" });
    await goTo(page, "dashboard");
    await waitFor(async () => page.locator(".cockpit-channel").nth(off).evaluate((el) => el.classList.contains("cockpit-channel--off")),
      "the channel drawn as switched off");
    await invoke(page, "stop_scenario");
    const still = enabled.filter((i) => i !== off);
    await waitFor(async () => {
      const outputs = (await snapshot(page)).fanOutputs;
      const mean = still.length === 0 ? 0 : still.reduce((sum, i) => sum + outputs[i], 0) / still.length;
      return newestAt(await historyPoints(page), mean);
    }, "the history to average the enabled channels only");
    await changeSettings(page, { fanLayout: app.fanLayout });

    noProblems(opened);
    await opened.context.close();
  });

  it("unfolds the telemetry details with the simulator's values and the turbines", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await goTo(page, "dashboard");
    await driveSimulator(page, { speedKmh: 123, gear: 4, rpm: 7400, throttle: 0.6, brake: 0, steering: 0.25 });

    const toggle = page.locator(".cockpit-footer button");
    assert.equal((await toggle.textContent()).trim(), pageText("en", "cockpit.showDetails"));
    assert.equal(await page.locator("#telemetry-details").count(), 0);
    await toggle.click();
    await page.locator("#telemetry-details").waitFor({ state: "visible" });
    assert.equal(await toggle.getAttribute("aria-expanded"), "true");
    assert.equal((await toggle.textContent()).trim(), pageText("en", "cockpit.hideDetails"));

    // The hero shows the frame the Daemon got from the simulator.
    await waitFor(async () => (await page.locator(".hero__speed-value").textContent()) === "123", "the hero's speed");
    const frame = (await snapshot(page)).telemetry;
    assert.equal(Math.round(frame.speedKmh), 123);
    assert.equal(frame.gear, 4);
    assert.equal((await page.locator(".hero__gear").textContent()).trim(), "4");
    assert.equal(await page.locator(".rpmstrip__seg").count(), 24);
    assert.equal((await page.locator(".rpmstrip__value").textContent()).replace(/\D/g, ""), "7400");

    // One turbine per channel of the layout, each at its channel's output.
    const layout = (await invoke(page, "get_app_settings")).fanLayout;
    assert.equal(await page.locator(".dash__fans .turbine").count(), layout.channels.length);
    await waitFor(async () => {
      const shown = await page.locator(".dash__fans .turbine__value-text").evaluateAll((cells) => cells.map((c) => Number(c.textContent)));
      const daemon = await roundedOutputs(page, shown.length);
      return shown.some((v) => v > 0) && shown.every((v, i) => v === daemon[i]);
    }, "the turbines to show the Daemon's outputs");
    await shot(page, "cockpit-details-en", true);

    await toggle.click();
    await waitFor(async () => (await page.locator("#telemetry-details").count()) === 0, "the details folded away");
    assert.equal(await toggle.getAttribute("aria-expanded"), "false");
    noProblems(opened);
    await opened.context.close();
  });

  it("handles no tick while the page is hidden and shows the newest values at once when it is seen", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await goTo(page, "dashboard");
    await driveSimulator(page);
    await invoke(page, "play_scenario", { scenarioId: "fast_lap" });
    await waitFor(async () => (await page.locator(".session-speed__value").textContent()) !== "0", "the lap's speed shown");

    // Hidden as a minimised window hides it: the document's state and its event.
    await page.evaluate(() => {
      window.__hidden = { ticks: [], changes: 0 };
      window.__BORVANE__.listen("bv://tick", (event) => window.__hidden.ticks.push(event.payload.telemetry?.speedKmh ?? null));
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
      const observer = new MutationObserver((records) => (window.__hidden.changes += records.length));
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      window.__hidden.observer = observer;
    });
    // The lap goes on meanwhile: ticks keep coming with new speeds.
    await waitFor(async () => page.evaluate(() => new Set(window.__hidden.ticks.map((v) => Math.round(v))).size >= 5),
      "ticks with five different speeds while hidden");
    const whileHidden = await page.evaluate(() => window.__hidden.changes);
    assert.equal(whileHidden, 0, "no node changed while hidden");

    // Seen again: the newest tick is on screen at once, before another one can arrive (page
    // events come in tasks of their own; the page redraws within the same task's microtasks).
    // The bridge hands each listener a tick in a timer of its own, the store's first: after the
    // timers already queued, the store and this test have seen the same newest tick.
    const shown = await page.evaluate(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
      window.__hidden.observer.disconnect();
      Reflect.deleteProperty(document, "visibilityState");
      const newest = window.__hidden.ticks.at(-1);
      const ticksBefore = window.__hidden.ticks.length;
      document.dispatchEvent(new Event("visibilitychange"));
      for (let i = 0; i < 5; i += 1) await Promise.resolve();
      return {
        speed: document.querySelector(".session-speed__value")?.textContent,
        newest: String(Math.round(newest)),
        ticksBetween: window.__hidden.ticks.length - ticksBefore,
      };
    });
    assert.equal(shown.ticksBetween, 0);
    assert.equal(shown.speed, shown.newest);
    await invoke(page, "stop_scenario");
    noProblems(opened);
    await opened.context.close();
  });

  it("draws the cockpit in German", { timeout: TEST_TIMEOUT }, async () => {
    const english = await openFrame(session);
    try {
      await changeSettings(english.page, { language: "de" });
      const german = await openFrame(session);
      const { page } = german;
      await goTo(page, "dashboard", { language: "de" });
      await driveSimulator(page, { speedKmh: 140 });
      await waitFor(async () => (await page.locator(".cockpit__head .page__title").textContent()) === pageText("de", "cockpit.connectTitle"),
        "the header in German");
      assert.equal((await page.locator(".cockpit__head .status-chip").textContent()).trim(), pageText("de", "cockpit.offline"));
      assert.equal((await page.locator(".cockpit-footer button").textContent()).trim(), pageText("de", "cockpit.showDetails"));
      await levelsMatchingDaemon(page, "the levels in the German cockpit", (l) => l.some((v) => v > 0));
      await shot(page, "cockpit-de", true);
      noProblems(german);
      await german.context.close();
    } finally {
      await changeSettings(english.page, { language: "en" });
    }
    await invoke(english.page, "use_auto_detection");
    noProblems(english);
    await english.context.close();
  });
});
