#!/usr/bin/env node
// The wind, speed-curve and effects pages in Chromium, against the test host and a real headless
// Daemon: dragging a curve point sends every step as one command and leaves the Daemon and its
// settings file with the page's last value; the keyboard moves, adds and removes points; an
// edited curve survives a look at Steps and another page, and its notice undoes a switch; a
// preset applied from the wind page becomes the Daemon's settings; an effect switched on starts
// contributing in the Daemon's snapshot while a scenario plays. Screenshots of the three pages
// are kept in the output folder.
//
//   node ui/e2e/browser/wind.e2e.mjs --host build/app/bv_ui_testhost --out build/e2e/browser
//
// Exit status 77 means the machine has no Chromium.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { DEADLINE_MS, invoke, pageText, waitFor } from "./harness.mjs";
import {
  box, countSent, driveSimulator, exactly, goTo, noProblems, openFrame, prepare, seenAt, sentCount, shooter, snapshot,
  startSession,
} from "./pages.mjs";

const { program, out } = prepare();
const shot = shooter(out);
const TEST_TIMEOUT = DEADLINE_MS * 5;
let session;

before(async () => {
  session = await startSession(program, out, "wind");
});
after(async () => {
  await session?.end();
});

const windSettings = (page) => invoke(page, "get_wind_settings");

/** Every speed map in the Daemon's settings file, wherever the file keeps them. */
function speedMapsInFile() {
  const file = path.join(session.host.home, ".config", "borvane", "borvane.json");
  const found = [];
  const visit = (value) => {
    if (value === null || typeof value !== "object") return;
    if (value.speedMap && typeof value.speedMap === "object") found.push(value.speedMap);
    for (const child of Object.values(value)) visit(child);
  };
  visit(JSON.parse(fs.readFileSync(file, "utf8")));
  return found;
}

/** The points of the editor's handles as the page draws them ("120 km/h, 45 percent"). */
function handlePoints(page) {
  return page.locator(".curve__handle").evaluateAll((handles) =>
    handles.map((h) => {
      const [, speed, output] = /^(\d+) km\/h, (\d+) percent$/.exec(h.getAttribute("aria-valuetext"));
      return { speedKmh: Number(speed), output: Number(output) };
    }));
}

const rounded = (points) => points.map((p) => ({ speedKmh: Math.round(p.speedKmh), output: Math.round(p.output) }));

async function curveMode(page) {
  await goTo(page, "curve");
  if ((await windSettings(page)).speedMap.mode !== "curve") {
    await page.locator(".page__head .segmented button", { hasText: pageText("en", "curve.custom") }).click();
    await waitFor(async () => (await windSettings(page)).speedMap.mode === "curve", "the Daemon's speed map to be a curve");
  }
  await page.locator(".curve__handle").first().waitFor({ state: "visible" });
}

describe("the wind pages in Chromium", { concurrency: false, timeout: TEST_TIMEOUT * 6 }, () => {
  it("drags a curve point into the Daemon and its settings file, one command per step", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session, { before: [countSent("set_wind_settings")] });
    const { page } = opened;
    await curveMode(page);
    const start = (await windSettings(page)).speedMap.config.points;
    assert.ok(start.length >= 3, "the default curve has inner points");
    assert.deepEqual(await handlePoints(page), rounded(start), "the handles show the Daemon's points");

    // Up and a little to the right, in many small steps, as a hand would.
    const handle = page.locator(".curve__handle").nth(1);
    const grip = await handle.boundingBox();
    const x = grip.x + grip.width / 2;
    const y = grip.y + grip.height / 2;
    const sentBefore = await sentCount(page, "set_wind_settings");
    const steps = 90;
    await page.mouse.move(x, y);
    await page.mouse.down();
    const began = Date.now();
    // Each step waits for a frame of the page, so that no two steps reach it coalesced into one
    // move however fast or slow the machine runs.
    for (let i = 1; i <= steps; i += 1) {
      await page.mouse.move(x + i * 0.4, y - i * 2);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    }
    await page.mouse.up();
    const seconds = (Date.now() - began) / 1000;

    const sent = (await sentCount(page, "set_wind_settings")) - sentBefore;
    console.log(`# the drag sent ${sent} wind commands in ${seconds.toFixed(2)} s`);
    assert.ok(sent >= steps / 4, `each step of the drag is its own command (${sent} sent for ${steps} moves)`);
    // The page keeps its ticks through the burst.
    const tick = (await snapshot(page)).tick;
    await waitFor(async () => page.evaluate((after) => new Promise((resolve) => {
      window.__BORVANE__.listen("bv://tick", (event) => resolve(event.payload.tick > after));
    }), tick), "a tick after the burst");
    const shown = await handlePoints(page);
    assert.ok(shown[1].output > Math.round(start[1].output), `the point rose (${JSON.stringify(shown[1])})`);
    assert.equal(shown.length, start.length);
    // The page's last value is the Daemon's and, once saved, the file's.
    const final = await waitFor(async () => {
      const points = (await windSettings(page)).speedMap.config.points;
      return JSON.stringify(rounded(points)) === JSON.stringify(shown) ? points : null;
    }, "the Daemon to hold the dragged curve");
    const speeds = final.map((p) => p.speedKmh);
    assert.deepEqual(speeds, [...speeds].sort((a, b) => a - b), "stored sorted by speed");
    await waitFor(() => speedMapsInFile().some((m) => m.mode === "curve" && JSON.stringify(m.config.points) === JSON.stringify(final)),
      "the settings file to hold the dragged curve");

    // A burst far above 60 steps a second (one script turn): the Daemon and the file still end
    // on the page's last value.
    const again = await handle.boundingBox();
    const hx = again.x + again.width / 2;
    const hy = again.y + again.height / 2;
    await page.mouse.move(hx, hy);
    await page.mouse.down();
    const burst = await page.evaluate(([x0, y0]) => {
      const drawing = document.querySelector("svg.curve");
      const began = performance.now();
      for (let i = 1; i <= 120; i += 1) {
        drawing.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, pointerId: 1, clientX: x0 - i * 0.2, clientY: y0 + i }));
      }
      return { ms: performance.now() - began, commands: window.__sent.set_wind_settings };
    }, [hx, hy]);
    await page.mouse.up();
    console.log(`# a burst of 120 drag steps took ${burst.ms.toFixed(0)} ms in the page`);
    const burstShown = await handlePoints(page);
    assert.ok(burstShown[1].output < shown[1].output, "the burst moved the point down");
    const burstFinal = await waitFor(async () => {
      const points = (await windSettings(page)).speedMap.config.points;
      return JSON.stringify(rounded(points)) === JSON.stringify(burstShown) ? points : null;
    }, "the Daemon to hold the burst's last value");
    await waitFor(() => speedMapsInFile().some((m) => m.mode === "curve" && JSON.stringify(m.config.points) === JSON.stringify(burstFinal)),
      "the settings file to hold the burst's last value");
    await shot(page, "curve", true);
    noProblems(opened);
    await opened.context.close();
  });

  it("moves, adds and removes curve points from the keyboard and the mouse", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await curveMode(page);
    const start = (await windSettings(page)).speedMap.config.points;
    const handle = page.locator(".curve__handle").nth(1);
    await handle.focus();

    await page.keyboard.press("Shift+ArrowUp");
    const up = Math.min(100, start[1].output + 5);
    await waitFor(async () => (await windSettings(page)).speedMap.config.points[1].output === up, "Shift+Up to raise the point by 5");

    // Enter adds the midpoint towards the next point.
    await page.keyboard.press("Enter");
    const added = await waitFor(async () => {
      const points = (await windSettings(page)).speedMap.config.points;
      return points.length === start.length + 1 ? points : null;
    }, "Enter to add a point");
    assert.equal(added[2].speedKmh, Math.round((start[1].speedKmh + start[2].speedKmh) / 2));
    await waitFor(async () => (await page.locator(".curve__handle").count()) === start.length + 1, "a handle for the new point");

    // A right-click removes a point again.
    await page.locator(".curve__handle").nth(2).click({ button: "right" });
    await waitFor(async () => (await windSettings(page)).speedMap.config.points.length === start.length, "a right-click to remove it");
    noProblems(opened);
    await opened.context.close();
  });

  it("brings an edited curve back after Steps, another page and back, and undoes a switch from its notice", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await curveMode(page);
    const mode = (key) => page.locator(".page__head .segmented button", { hasText: exactly(pageText("en", key)) });
    const start = (await windSettings(page)).speedMap.config.points;
    await page.locator(".curve__handle").nth(1).focus();
    await page.keyboard.press("Shift+ArrowUp");
    const edited = await waitFor(async () => {
      const map = (await windSettings(page)).speedMap;
      return map.mode === "curve" && map.config.points[1].output !== start[1].output ? map : null;
    }, "the edited curve in the Daemon");
    const isEdited = async () => JSON.stringify((await windSettings(page)).speedMap) === JSON.stringify(edited);

    await mode("curve.steps").click();
    await waitFor(async () => (await windSettings(page)).speedMap.mode === "step", "the Daemon's map in steps");
    // The switch says what it replaced; nothing covers the choice of mode meanwhile.
    const notice = page.locator(".curve-page .notice", { hasText: pageText("en", "curve.replaced") });
    await notice.waitFor({ state: "visible" });
    const choice = await box(page, ".page__head .segmented");
    assert.ok(await seenAt(page, choice, ".page__head .segmented"), "the choice of mode in view beside the notice");
    await goTo(page, "effects");
    await goTo(page, "curve");
    await mode("curve.custom").click();
    await waitFor(isEdited, "the edited curve back in the Daemon");
    assert.deepEqual(await handlePoints(page), rounded(edited.config.points), "the handles show the edited curve");

    // The switch's notice offers the way back at once.
    await mode("curve.linear").click();
    await waitFor(async () => (await windSettings(page)).speedMap.mode === "linear", "the Daemon's map linear");
    await notice.getByRole("button", { name: pageText("en", "common.undo"), exact: true }).click();
    await waitFor(isEdited, "the edited curve back by the undo");
    await waitFor(async () => (await notice.count()) === 0, "the notice gone");
    noProblems(opened);
    await opened.context.close();
  });

  it("applies a preset from the wind page", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await goTo(page, "wind");
    const presets = await invoke(page, "list_presets");
    assert.ok(presets.length >= 2, "built-in presets");
    await page.locator(".presets .preset").first().waitFor({ state: "visible" });
    assert.equal(await page.locator(".presets .preset").count(), presets.length);

    const now = await windSettings(page);
    const differs = (p) => p.settings.masterScale !== now.masterScale || p.settings.smoothing.preset !== now.smoothing.preset ||
      JSON.stringify(p.settings.speedMap) !== JSON.stringify(now.speedMap);
    const chosen = presets.find(differs);
    assert.ok(chosen, "a preset that changes the settings");
    await page.locator(".presets .preset").nth(presets.indexOf(chosen)).click();
    const applied = await waitFor(async () => {
      const settings = await windSettings(page);
      return settings.masterScale === chosen.settings.masterScale && settings.smoothing.preset === chosen.settings.smoothing.preset &&
        JSON.stringify(settings.speedMap) === JSON.stringify(chosen.settings.speedMap) ? settings : null;
    }, `the Daemon to take the preset ${chosen.id}`);
    assert.deepEqual(applied.limits, chosen.settings.limits);
    // The page shows what the Daemon made of it: the smoothing preset chosen.
    const smoothing = pageText("en", `wind.smooth.${applied.smoothing.preset}`);
    await waitFor(async () => (await page.locator(".segmented button[aria-pressed=true]").allTextContents()).some((t) => t.trim() === smoothing),
      "the smoothing preset shown");
    await shot(page, "wind", true);
    noProblems(opened);
    await opened.context.close();
  });

  it("switches an effect on and sees it contribute in the snapshot while a scenario plays", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await goTo(page, "effects");
    await driveSimulator(page);
    const toggle = page.getByRole("switch", { name: pageText("en", "fx.brakingEffect"), exact: true });
    const panel = page.locator(".panel.effect").filter({ has: toggle });
    if ((await toggle.getAttribute("aria-checked")) === "true") {
      await toggle.click();
      await waitFor(async () => (await windSettings(page)).effects.braking.enabled === false, "braking switched off");
    }

    const scenarios = await invoke(page, "list_scenarios");
    const braking = scenarios.find((s) => s.id === "braking") ?? scenarios.find((s) => s.keyframes.some((k) => k.brake > 0.5));
    assert.ok(braking, "a scenario that brakes hard");
    await invoke(page, "play_scenario", { scenarioId: braking.id });
    await waitFor(async () => typeof (await snapshot(page)).scenarioProgress === "number", "the scenario to play");
    // Switched off, the effect adds nothing however hard the scenario brakes: every snapshot read
    // until three showed hard braking.
    let hardBraking = 0;
    await waitFor(async () => {
      const s = await snapshot(page);
      assert.equal(s.effectBraking, 0, `the braking effect while switched off (brake ${s.telemetry?.brake})`);
      if ((s.telemetry?.brake ?? 0) > 0.5) hardBraking += 1;
      else if (s.scenarioProgress === null) await invoke(page, "play_scenario", { scenarioId: braking.id });
      return hardBraking >= 3;
    }, "three snapshots of the scenario braking hard");

    await toggle.click();
    await waitFor(async () => (await windSettings(page)).effects.braking.enabled === true, "braking switched on in the Daemon");
    // "Natural" adds nothing of its own: the dip lowers the wind with the deceleration.
    await panel.locator(".segmented button", { hasText: exactly(pageText("en", "fx.dip")) }).click();
    await waitFor(async () => (await windSettings(page)).effects.braking.behaviour === "dip", "the dip chosen in the Daemon");
    await waitFor(async () => {
      const s = await snapshot(page);
      if (s.scenarioProgress === null) await invoke(page, "play_scenario", { scenarioId: braking.id });
      return Math.abs(s.effectBraking) > 0.05;
    }, "the braking effect to contribute");
    await waitFor(async () => (await panel.locator(".contribution__value--on").count()) === 1, "the readout lit");
    await shot(page, "effects", true);
    await invoke(page, "stop_scenario");
    await invoke(page, "use_auto_detection");
    noProblems(opened);
    await opened.context.close();
  });
});
