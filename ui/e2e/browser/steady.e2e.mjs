#!/usr/bin/env node
// Controls that stay where the mouse aims, measured as a person sees them (each element's box in
// the viewport) in Chromium against the test host: a notice raised over the Diagnostics page, the
// Effects page's preview while its caption changes with the corners, and a press on a number
// box's unit. At 1280 × 840 and 700 × 840; screenshots go to the output folder's "steady" folder.
//
//   node ui/e2e/browser/steady.e2e.mjs --host build/app/bv_ui_testhost --out build/e2e/browser
//
// Exit status 77 means the machine has no Chromium.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { answerDialog, DEADLINE_MS, invoke, pageText, waitFor } from "./harness.mjs";
import {
  box, boxes, driveSimulator, exactly, goTo, noProblems, openFrame, prepare, seenAt, shooter, startSession, textOf,
} from "./pages.mjs";

const { program, out } = prepare();
const shot = shooter(path.join(out, "steady"));
const sizes = [[1280, 840], [700, 840]];
const TEST_TIMEOUT = DEADLINE_MS * 4;
let session;

before(async () => {
  session = await startSession(program, out, "steady");
});

after(async () => {
  await session?.end();
});

// Where the controls are, to a tenth of a pixel: what is compared before and after a change.
const places = (page, selector) => boxes(page, selector, { tenths: true });

describe("controls that stay put", { concurrency: false, timeout: TEST_TIMEOUT * 8 }, () => {
  it("shows a notice over the page, moving none of its controls", { timeout: TEST_TIMEOUT * 2 }, async () => {
    for (const [width, height] of sizes) {
      const opened = await openFrame(session, { viewport: { width, height } });
      const { page } = opened;
      await goTo(page, "diagnostics");
      // The report comes after the title; its panels (the history's button among them) are measured too.
      await page.locator("main .page button", { hasText: exactly(pageText("en", "diag.clear")) }).waitFor({ state: "visible" });
      const controls = "main .page button";
      const before = await places(page, controls);
      assert.ok(before.length >= 3, `the page's buttons at ${width} px`);

      // A save into a folder that is not there: the page's own error notice, which stays until dismissed.
      await answerDialog(session.host, path.join(session.host.home, "no-such-folder", "diagnostics.txt"));
      await page.locator("main .page__head button", { hasText: pageText("en", "diag.export") }).click();
      const notice = page.locator(".notice--error");
      await notice.waitFor({ state: "visible" });

      assert.deepEqual(await places(page, controls), before, `the page's buttons where they were at ${width} px`);
      const [shown, area] = [await box(page, ".notice--error"), await box(page, "main")];
      assert.ok(await seenAt(page, shown, ".notice--error"), `the notice over the page at ${width} px`);
      assert.ok(shown.top >= area.top && shown.bottom <= height,
        `the notice in the main area's view at ${width} px: ${JSON.stringify({ shown, area })}`);
      assert.ok(shown.left >= area.left && shown.right <= area.right, `the notice as wide as the main area at most at ${width} px`);
      await shot(page, `notice-${width}`);

      // Scrolled down, the notice stays in view over the page.
      await page.locator("main").evaluate((main) => main.scrollTo(0, main.scrollHeight));
      const scrolled = await notice.evaluate((e) => e.getBoundingClientRect().top);
      assert.ok(scrolled >= area.top - 0.5 && scrolled < height / 2, `the notice at the top while scrolled at ${width} px`);
      await page.locator("main").evaluate((main) => main.scrollTo(0, 0));

      // Gone again, it leaves the page as it was.
      await notice.locator(".notice__dismiss").click();
      await notice.waitFor({ state: "detached" });
      assert.deepEqual(await places(page, controls), before, `the page's buttons unmoved after the notice at ${width} px`);
      noProblems(opened);
      await opened.context.close();
    }
  });

  it("keeps the effects page's columns in place while the preview's caption changes", { timeout: TEST_TIMEOUT * 2 }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    const wind = await invoke(page, "get_wind_settings");
    const on = structuredClone(wind);
    on.directional.enabled = true;
    on.directional.source = "lateralG";
    on.directional.strength = 48;
    try {
      await invoke(page, "set_wind_settings", { settings: on });
      for (const [width, height] of sizes) {
        await page.setViewportSize({ width, height });
        await page.reload({ waitUntil: "domcontentloaded" });
        await goTo(page, "effects");
        const caption = page.locator(".dirpreview__caption");
        await caption.scrollIntoViewIfNeeded();
        const measured = [];
        for (const [latG, text] of [[2.5, pageText("en", "fx.rightHander")], [0, "Straight ahead · strength 48%"], [-2.5, pageText("en", "fx.leftHander")]]) {
          await driveSimulator(page, { speedKmh: 150, steering: 0, latG, longG: 0, throttle: 0.6 });
          await waitFor(async () => (await textOf(caption)) === text, `the caption ${JSON.stringify(text)} at ${width} px`);
          const [fields, preview] = await Promise.all([
            places(page, ".fx-directional > :first-child"), places(page, ".fx-directional > .dirpreview"),
          ]);
          measured.push({ fields: fields.map(({ text: _, ...b }) => b), preview: preview.map(({ text: _, ...b }) => b) });
          await shot(page, `effects-preview-${width}-${latG}`);
        }
        assert.deepEqual(measured[1], measured[0], `straight ahead as in a right-hander at ${width} px`);
        assert.deepEqual(measured[2], measured[0], `a left-hander as a right-hander at ${width} px`);
      }
    } finally {
      await invoke(page, "set_wind_settings", { settings: wind });
      await invoke(page, "stop_scenario");
    }
    noProblems(opened);
    await opened.context.close();
  });

  it("puts the cursor into a number box pressed anywhere in it", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    for (const [width, height] of sizes) {
      await page.setViewportSize({ width, height });
      await page.reload({ waitUntil: "domcontentloaded" });
      await goTo(page, "wind");
      const numberBox = page.locator(".numinput", { has: page.locator(".numinput__unit") }).first();
      await numberBox.scrollIntoViewIfNeeded();
      const field = await box(page, ".numinput:has(.numinput__unit)");
      const unit = await box(page, ".numinput:has(.numinput__unit) .numinput__unit");
      const points = {
        "the unit": [unit.left + unit.width / 2, unit.top + unit.height / 2],
        "the padding at the right": [field.left + field.width - 3, field.top + field.height / 2],
        "the padding at the left": [field.left + 3, field.top + field.height / 2],
      };
      for (const [what, [x, y]] of Object.entries(points)) {
        await page.mouse.click(x, y);
        const focused = await numberBox.evaluate((b) => document.activeElement === b.querySelector("input"));
        assert.ok(focused, `a press on ${what} at ${width} px puts the cursor into the field`);
        await page.keyboard.press("Escape");
        assert.ok(!(await numberBox.evaluate((b) => b.contains(document.activeElement))), `the field left with Escape at ${width} px`);
      }
      await numberBox.locator("input").focus();
      await shot(page, `numinput-${width}`);
    }
    noProblems(opened);
    await opened.context.close();
  });
});
