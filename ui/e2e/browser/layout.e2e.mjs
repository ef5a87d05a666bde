#!/usr/bin/env node
// What the page shows inside the window, measured as a person sees it (each element's box in the
// viewport), in Chromium against the test host (a real headless Daemon) and the testkit's fake
// controller: a notice raised while the first-run wizard shows (a settings file that could not be
// read), the top bar's mute button and the pills' names with six fans at full output, the
// cockpit's set-up cards and the side navigation's last line, a long profile name on the German
// session card, long profile names in the profiles list, the response curve's axis labels,
// the update panel of a build without an updater, all six digits of a pairing code, the effects
// page's choices and the telemetry details in German. At the window's default size, its smallest
// and 700 px wide, in English and German; screenshots are kept in the output folder's "layout"
// folder.
//
//   node ui/e2e/browser/layout.e2e.mjs --host build/app/bv_ui_testhost --out build/e2e/browser
//     [--fakes build/testkit/bv_fake_devices]
//
// Exit status 77 means the machine has no Chromium.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { changeSettings, DEADLINE_MS, invoke, openPage, pageText, startHost, waitFor, windowConfig } from "./harness.mjs";
import { fakesProgram, startFakes } from "./fakes.mjs";
import {
  box, boxes, connectFakeController, driveSimulator, exactly, goTo, noProblems, openFrame, overlap, prepare, seenAt, shooter, snapshot,
  startSession,
} from "./pages.mjs";

const { program, out } = prepare({ fakes: true });
const shot = shooter(path.join(out, "layout"));

const { width, height, minWidth, minHeight } = windowConfig();
const sizes = [[width, height], [minWidth, minHeight], [700, 840]];
const languages = ["en", "de"];

const TEST_TIMEOUT = DEADLINE_MS * 5;
let session;
let fakes;

before(async () => {
  session = await startSession(program, out, "layout");
  fakes = await startFakes(fakesProgram(program), { log: session.log });
});

after(async () => {
  const fakesEnded = await fakes?.stop();
  await session?.end();
  assert.deepEqual(fakesEnded, { code: 0, signal: null }, "the fake devices end cleanly");
});

/** Asserts that `b` lies wholly inside the viewport. */
async function assertInViewport(page, b, what) {
  assert.ok(b !== null, `${what} is drawn`);
  const viewport = page.viewportSize();
  assert.ok(b.width > 0 && b.height > 0, `${what} has a size: ${JSON.stringify(b)}`);
  assert.ok(b.left >= -0.5 && b.top >= -0.5 && b.right <= viewport.width + 0.5 && b.bottom <= viewport.height + 0.5,
    `${what} ${JSON.stringify(b)} inside the ${viewport.width} × ${viewport.height} viewport`);
}

/**
 * How the profile's name `name` shows in `shown`, the element that holds it: `whole` when its text
 * is the whole name, nothing scrolls or is cut by an ellipsis, and the drawn text lies inside the element,
 * its row or chain item and its panel; `clearOfActions` when the row's actions (shown on hover or
 * focus) leave it uncovered.
 */
async function measureName(shown, name) {
  await shown.waitFor();
  return shown.evaluate((element, wanted) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    const drawn = range.getBoundingClientRect();
    const inside = (e) => {
      const b = e.getBoundingClientRect();
      return drawn.left >= b.left - 0.5 && drawn.right <= b.right + 0.5 && drawn.top >= b.top - 0.5 && drawn.bottom <= b.bottom + 0.5;
    };
    const style = getComputedStyle(element);
    const measured = {
      text: element.textContent, wide: element.scrollWidth, room: element.clientWidth, high: element.scrollHeight, height: element.clientHeight,
      // An ellipsis cuts a line kept whole that is wider than its box.
      ellipsis: style.textOverflow === "ellipsis" && style.whiteSpace === "nowrap" && drawn.width > element.getBoundingClientRect().width + 0.5,
      inside: [element, element.closest("li.profile, .chain__item"), element.closest(".panel")].every(inside),
    };
    measured.whole = measured.text === wanted && measured.wide <= measured.room && measured.high <= measured.height &&
      !measured.ellipsis && measured.inside;
    const actions = element.closest("li.profile")?.querySelector(".profile__actions")?.getBoundingClientRect();
    measured.clearOfActions = actions === undefined || drawn.right <= actions.left + 0.5 || drawn.bottom <= actions.top + 0.5 ||
      drawn.top >= actions.bottom - 0.5;
    return measured;
  }, name);
}

describe("what the page keeps in view", { concurrency: false, timeout: TEST_TIMEOUT * 12 }, () => {
  it("shows a notice raised during the first-run wizard above it, inside the window at every size", { timeout: TEST_TIMEOUT }, async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), "bv-e2e-layout-home-"));
    const folder = path.join(home, ".config", "borvane");
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, "borvane.json"), "{ broken");
    const host = await startHost(program, { home, log: session.log });
    try {
      const opened = await openPage(session.browser, host, { viewport: { width, height } });
      const { page } = opened;
      await page.goto(host.url, { waitUntil: "domcontentloaded" });
      await page.locator(".onboarding").waitFor({ state: "visible" });
      const notice = page.locator(".notice", { hasText: "Your settings could not be read and have been reset." });
      await notice.waitFor({ state: "attached" });
      assert.equal(fs.readdirSync(folder).filter((name) => name.startsWith("borvane.json.unreadable")).length, 1);

      for (const [w, h] of [...sizes, [minWidth, 480], [400, 560]]) {
        await page.setViewportSize({ width: w, height: h });
        await waitFor(async () => (await page.evaluate(() => window.innerWidth)) === w, `the viewport ${w} wide`);
        const shown = await box(page, ".notice");
        await assertInViewport(page, shown, `the notice at ${w} × ${h}`);
        assert.ok(await seenAt(page, shown, ".notice"), `nothing covers the notice at ${w} × ${h}`);
        // Its text, the kept file's long path included, stays inside its box.
        const title = await box(page, ".notice__title");
        assert.ok(title.right <= shown.right && title.bottom <= shown.bottom, `the notice's text inside it at ${w} × ${h}`);
        assert.equal(await page.locator(".notice__title").evaluate((e) => e.scrollWidth <= e.clientWidth), true);
        // Above the wizard, not over it: the wizard starts below the notices.
        const wizard = await box(page, ".onboarding");
        assert.ok(wizard.top >= shown.bottom - 0.5, `the wizard ${JSON.stringify(wizard)} below the notice ${JSON.stringify(shown)}`);
        await assertInViewport(page, await box(page, ".onboarding .btn--primary"), `the wizard's first button at ${w} × ${h}`);
        await shot(page, `wizard-notice-${w}x${h}`);
      }
      noProblems(opened);
      await opened.context.close();
    } finally {
      await host.stop();
      fs.rmSync(home, { recursive: true, force: true });
    }
  });

  it("keeps the mute button whole at every size, the output read-out giving way first", { timeout: TEST_TIMEOUT * 4 }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await connectFakeController(page, fakes);
    const app = await invoke(page, "get_app_settings");
    const channel = app.fanLayout.channels[0];
    const layout = (n) => ({ channels: Array.from({ length: n }, (_, i) => ({ ...channel, name: `Fan ${i + 1}`, enabled: true })) });
    // Flat out: every channel at 100 %, the widest read-out.
    await driveSimulator(page, { speedKmh: 330, throttle: 1, brake: 0, steering: 0, latG: 0, longG: 0, gear: 6, rpm: 9000 });
    try {
      for (const language of languages) {
        for (const fans of [2, 4, 6]) {
          await changeSettings(page, { language, fanLayout: layout(fans) });
          await waitFor(async () => (await snapshot(page)).fanOutputs.slice(0, fans).every((v) => Math.round(v) === 100),
            `${fans} channels at 100 %`);
          for (const [w, h] of sizes) {
            const at = `${language}, ${fans} fans, ${w} × ${h}`;
            await page.setViewportSize({ width: w, height: h });
            await page.reload({ waitUntil: "domcontentloaded" });
            const mute = page.locator(".topbar__mute");
            await waitFor(async () => ((await mute.textContent()) ?? "").trim() === pageText(language, "topbar.muteFans"), `the top bar in ${language}`);
            await waitFor(async () => ((await page.locator(".topbar__nums").first().textContent()) ?? "").startsWith("100"), `the read-out at ${at}`);
            // The pills name the fake controller and the simulator in the page's language.
            await page.locator(".topbar .pill", { hasText: pageText(language, "sim.title") }).waitFor();
            await page.locator(".topbar .pill", { hasText: "BV-FAKE-0001" }).waitFor();
            if (w >= minWidth) {
              // In the window's frame the names stay whole; the pills' values give way first.
              const cut = await page.locator(".topbar .pill__text").evaluateAll((names) =>
                names.filter((e) => e.scrollWidth > e.clientWidth + 0.5).map((e) => e.textContent));
              assert.deepEqual(cut, [], `the pills' names whole (${at})`);
            }

            const button = await box(page, ".topbar__mute");
            await assertInViewport(page, button, `the mute button (${at})`);
            const bar = await box(page, ".topbar");
            assert.ok(button.right <= bar.right + 0.5, `the mute button inside the top bar (${at})`);
            assert.ok(await seenAt(page, button, ".topbar__mute"), `nothing covers the mute button (${at})`);
            // The read-out shows as much as fits, never over the button; the window does not
            // scroll sideways.
            const readouts = await page.locator(".topbar__nums").evaluateAll((all) =>
              all.filter((e) => e.checkVisibility({ visibilityProperty: true })).map((e) => {
                const { left, top, right, bottom, width: wide, height: high } = e.getBoundingClientRect();
                return { text: e.textContent, left, top, right, bottom, width: wide, height: high };
              }));
            for (const shown of readouts) {
              await assertInViewport(page, shown, `the read-out ${shown.text} (${at})`);
              assert.ok(!overlap(shown, button), `the read-out ${shown.text} clear of the mute button (${at})`);
            }
            assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
            if (w === width && fans === 2) {
              assert.deepEqual(readouts.map((r) => r.text), ["100 / 100%"], `every channel shown where there is room (${at})`);
            }
            await shot(page, `topbar-${language}-${fans}-${w}`);
          }
        }
      }
    } finally {
      await changeSettings(page, { language: "en", fanLayout: app.fanLayout });
    }
    noProblems(opened);
    await opened.context.close();
  });

  it("keeps the cockpit's card texts whole and the side navigation's last line in the window", { timeout: TEST_TIMEOUT * 2 }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await connectFakeController(page, fakes);
    await driveSimulator(page, { speedKmh: 120 });
    try {
      for (const language of languages) {
        await changeSettings(page, { language });
        // Also a little narrower than the window's size, still in four columns: Chromium draws
        // text a little narrower than the window's WebKit, which cut German "Positionen und
        // Grenzen" at 1280 px.
        for (const [w, h] of [...sizes, [1200, 840]]) {
          const at = `${language}, ${w} × ${h}`;
          await page.setViewportSize({ width: w, height: h });
          await page.reload({ waitUntil: "domcontentloaded" });
          await goTo(page, "dashboard", { language });
          // The cards show the connected controller and the simulator's name in the page's language.
          await page.locator(".setup-card__strong", { hasText: pageText(language, "sim.title") }).waitFor();
          await page.locator(".setup-card__strong", { hasText: "BV-FAKE-0001" }).waitFor();
          await box(page, ".setup-cards");
          const texts = await page.locator(".setup-card__small, .setup-card__strong, .setup-card__emphasis").evaluateAll((all) =>
            all.map((e) => ({ text: e.textContent, wide: e.scrollWidth, room: e.clientWidth, high: e.scrollHeight, height: e.clientHeight })));
          assert.equal(texts.length, 12, `three lines on each of four cards (${at})`);
          for (const t of texts) {
            assert.ok(t.wide <= t.room && t.high <= t.height, `${JSON.stringify(t.text)} whole on its card (${at}): ${JSON.stringify(t)}`);
          }
          const nav = await page.evaluate(() => {
            const element = document.querySelector("nav.nav");
            if (element === null) return null;
            return { scroll: element.scrollHeight, client: element.clientHeight, last: element.lastElementChild?.getBoundingClientRect().bottom };
          });
          if (w === width && h === height) {
            assert.ok(nav !== null, `the side navigation at ${at}`);
            assert.ok(nav.scroll <= nav.client && nav.last <= h, `the side navigation's last line in the window (${at}): ${JSON.stringify(nav)}`);
          }
          await shot(page, `cockpit-cards-${language}-${w}x${h}`);
        }
      }
    } finally {
      await changeSettings(page, { language: "en" });
    }
    noProblems(opened);
    await opened.context.close();
  });

  it("shows a long profile name whole on the German session card", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    const name = "Simulator-Abend";
    // The simulator's own profile: the active one while the simulator drives.
    const profile = await invoke(page, "create_profile", { name, scope: { kind: "game", value: { gameId: "simulator" } }, basedOnPreset: null });
    try {
      await changeSettings(page, { language: "de" });
      await driveSimulator(page, { speedKmh: 120 });
      // At the window's size, and a little narrower: Chromium draws text a little narrower than
      // the window's WebKit.
      for (const [w, h] of [[width, height], [1200, 840]]) {
        const at = `${w} × ${h}`;
        await page.setViewportSize({ width: w, height: h });
        await page.reload({ waitUntil: "domcontentloaded" });
        await goTo(page, "dashboard", { language: "de" });
        const shown = page.locator(".session-card .session-metrics__value", { hasText: name });
        await shown.waitFor();
        const measured = await shown.evaluate((value) => {
          const text = value.firstElementChild ?? value;
          const range = document.createRange();
          range.selectNodeContents(text);
          const drawn = range.getBoundingClientRect();
          // Where the value and the card end, the text would be cut.
          const inside = (b) => drawn.left >= b.left - 0.5 && drawn.right <= b.right + 0.5 && drawn.bottom <= b.bottom + 0.5;
          return {
            text: value.textContent, wide: value.scrollWidth, room: value.clientWidth, high: value.scrollHeight, height: value.clientHeight,
            inside: inside(value.getBoundingClientRect()) && inside(value.closest(".session-card").getBoundingClientRect()),
          };
        });
        await shot(page, `session-card-de-${w}x${h}`);
        assert.equal(measured.text, name, `the profile's name on the card (${at})`);
        assert.ok(measured.wide <= measured.room && measured.high <= measured.height && measured.inside,
          `the profile's name whole on the session card (${at}): ${JSON.stringify(measured)}`);
      }
    } finally {
      await changeSettings(page, { language: "en" });
      await invoke(page, "delete_profile", { profileId: profile.id });
    }
    noProblems(opened);
    await opened.context.close();
  });

  it("shows long profile names whole in the profiles list, pinned and not, in both languages", { timeout: TEST_TIMEOUT * 4 }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    // One word with nowhere to break, one with a hyphen and spaces, one of English words; the
    // deeper a profile's scope, the further its row is indented.
    const game = { gameId: "simulator" };
    const car = { ...game, carId: "e2e_gt3_evo" };
    const wanted = [
      ["Simulatorabendrunde", { kind: "track", value: { ...car, trackId: "e2e_nordschleife" } }],
      ["Simulator-Abendrunde mit Freunden", { kind: "car", value: car }],
      ["Simulator evening with the whole league", { kind: "game", value: game }],
    ];
    const made = [];
    try {
      for (const [name, scope] of wanted) made.push(await invoke(page, "create_profile", { name, scope, basedOnPreset: null }));
      for (const language of languages) {
        await changeSettings(page, { language });
        for (const pinned of [null, ...made]) {
          await invoke(page, "pin_profile", { profileId: pinned?.id ?? null });
          for (const [w, h] of [[width, height], [1200, 840], [minWidth, minHeight]]) {
            const at = `${language}, ${pinned === null ? "none" : JSON.stringify(pinned.name)} pinned, ${w} × ${h}`;
            await page.setViewportSize({ width: w, height: h });
            await page.reload({ waitUntil: "domcontentloaded" });
            await goTo(page, "profiles", { language });
            await page.locator("li.profile .profile__name", { hasText: exactly(made[0].name) }).scrollIntoViewIfNeeded();
            await shot(page, `profiles-${language}-${pinned === null ? "unpinned" : `pinned-${made.indexOf(pinned) + 1}`}-${w}x${h}`);
            for (const { name } of made) {
              const measured = await measureName(page.locator("li.profile .profile__name", { hasText: exactly(name) }), name);
              assert.ok(measured.whole, `${JSON.stringify(name)} whole in its row (${at}): ${JSON.stringify(measured)}`);
              assert.ok(measured.clearOfActions, `${JSON.stringify(name)} clear of the row's actions (${at}): ${JSON.stringify(measured)}`);
            }
            if (pinned !== null) {
              // The pinned profile ends the chain in force above the list.
              const measured = await measureName(page.locator(".chain__name--last", { hasText: exactly(pinned.name) }), pinned.name);
              assert.ok(measured.whole, `${JSON.stringify(pinned.name)} whole in the chain (${at}): ${JSON.stringify(measured)}`);
            }
          }
        }
      }
    } finally {
      await invoke(page, "pin_profile", { profileId: null });
      await changeSettings(page, { language: "en" });
      for (const profile of made) await invoke(page, "delete_profile", { profileId: profile.id });
    }
    noProblems(opened);
    await opened.context.close();
  });

  it("keeps the response curve's axis labels apart at every size", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    for (const [w, h] of sizes) {
      await page.setViewportSize({ width: w, height: h });
      await page.reload({ waitUntil: "domcontentloaded" });
      await goTo(page, "curve");
      await page.locator(".curve__tick").first().waitFor();
      const labels = await boxes(page, ".curve__tick");
      assert.ok(labels.some((l) => l.text === "%"), `the output axis names its unit (${w} × ${h})`);
      for (const [i, a] of labels.entries()) {
        for (const b of labels.slice(i + 1)) {
          assert.ok(!overlap(a, b), `${JSON.stringify(a.text)} clear of ${JSON.stringify(b.text)} (${w} × ${h}): ${JSON.stringify([a, b])}`);
        }
      }
      await shot(page, `curve-axis-${w}x${h}`);
    }
    noProblems(opened);
    await opened.context.close();
  });

  it("shows a build without an updater as unavailable, with the check off and no notice", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    for (const visit of [1, 2]) {
      await goTo(page, "settings");
      const panel = page.locator(".panel", { has: page.locator(".panel__title", { hasText: pageText("en", "update.title") }) });
      await panel.locator(".notice", { hasText: pageText("en", "update.unavailable") }).waitFor();
      await panel.getByText("Update checking is not set up in this build.").waitFor();
      const unavailable = panel.locator(".notice");
      await unavailable.scrollIntoViewIfNeeded();
      const [shown, button] = await Promise.all([unavailable, panel.locator(".panel__actions button")].map((l) =>
        l.evaluate((e) => {
          const { left, top, right, bottom, width: wide, height: high } = e.getBoundingClientRect();
          return { left, top, right, bottom, width: wide, height: high };
        })));
      await assertInViewport(page, shown, "the panel's unavailable notice");
      await assertInViewport(page, button, "the panel's check button");
      assert.equal(await panel.locator(".panel__actions button").isDisabled(), true, "no check to start");
      assert.equal(await panel.getByText(pageText("en", "common.checking")).count(), 0, "not checking for good");
      assert.equal(await page.locator(".notices .notice").count(), 0, `no error notice on visit ${visit}`);
      await shot(page, `update-unavailable-${visit}`);
      await goTo(page, "about");
    }
    noProblems(opened);
    await opened.context.close();
  });

  it("shows all six digits of a pairing code whole in the code box", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    try {
      for (const language of languages) {
        await changeSettings(page, { language });
        for (const [w, h] of sizes) {
          await page.setViewportSize({ width: w, height: h });
          await page.reload({ waitUntil: "domcontentloaded" });
          await goTo(page, "remote", { language });
          const code = page.locator(".pairing__input");
          await code.fill("888888");
          await code.evaluate((input) => input.setSelectionRange(6, 6));
          assert.equal(await code.inputValue(), "888888");
          await code.scrollIntoViewIfNeeded();
          await assertInViewport(page, await box(page, ".pairing__input"), `the code box (${language}, ${w})`);
          // The text fits the box's content: nothing scrolled away, nothing cut.
          const fits = await code.evaluate((input) => ({ scroll: input.scrollWidth, client: input.clientWidth, left: input.scrollLeft }));
          assert.ok(fits.scroll <= fits.client && fits.left === 0, `six digits in the box (${language}, ${w}): ${JSON.stringify(fits)}`);
          await code.screenshot({ path: path.join(out, "layout", `pairing-code-${language}-${w}.png`) });
        }
      }
    } finally {
      await changeSettings(page, { language: "en" });
    }
    noProblems(opened);
    await opened.context.close();
  });

  it("gives the effects page's labels and choices their room in German", { timeout: TEST_TIMEOUT * 2 }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    const wind = await invoke(page, "get_wind_settings");
    const on = structuredClone(wind);
    on.directional.enabled = true;
    on.directional.source = "blended";
    on.effects.braking.enabled = true;
    on.effects.braking.behaviour = "dip";
    try {
      await invoke(page, "set_wind_settings", { settings: on });
      await changeSettings(page, { language: "de" });
      for (const w of [minWidth, 1100, 1150, width, 700]) {
        await page.setViewportSize({ width: w, height: 840 });
        await page.reload({ waitUntil: "domcontentloaded" });
        await goTo(page, "effects", { language: "de" });
        for (const key of ["fx.drivenBy", "fx.behaviour"]) {
          const field = page.locator(".field", { has: page.locator(".field__label", { hasText: pageText("de", key) }) });
          await field.scrollIntoViewIfNeeded();
          const geometry = await field.evaluate((f) => {
            const rect = (e) => {
              const r = e.getBoundingClientRect();
              return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
            };
            const label = f.querySelector(".field__label");
            return {
              field: rect(f),
              text: rect(f.querySelector(".field__text")),
              label: rect(label),
              labelLine: Number.parseFloat(getComputedStyle(label).lineHeight),
              control: rect(f.querySelector(".field__control")),
              choices: [...f.querySelectorAll(".segmented__item")].map(rect),
            };
          });
          const at = `${pageText("de", key)} at ${w} px`;
          assert.ok(!overlap(geometry.text, geometry.control), `${at}: the text clear of the choice`);
          assert.ok(geometry.label.height < geometry.labelLine * 1.5, `${at}: the label on one line (${geometry.label.height} px)`);
          assert.ok(geometry.text.width >= Math.min(200, geometry.field.width), `${at}: the description ${geometry.text.width} px wide`);
          const tops = new Set(geometry.choices.map((c) => Math.round(c.top)));
          assert.equal(tops.size, 1, `${at}: the choices in one row`);
          for (const choice of geometry.choices) {
            assert.ok(choice.left >= geometry.field.left - 0.5 && choice.right <= geometry.field.right + 0.5, `${at}: a choice inside the row`);
          }
        }
        await page.locator(".field", { has: page.locator(".field__label", { hasText: pageText("de", "fx.drivenBy") }) }).scrollIntoViewIfNeeded();
        await shot(page, `effects-de-${w}`);
      }
    } finally {
      await invoke(page, "set_wind_settings", { settings: wind });
      await changeSettings(page, { language: "en" });
    }
    noProblems(opened);
    await opened.context.close();
  });

  it("keeps the telemetry details' German captions and values whole at 700 px", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session, { viewport: { width: 700, height: 840 } });
    const { page } = opened;
    try {
      await changeSettings(page, { language: "de" });
      await driveSimulator(page, { speedKmh: 120, throttle: 0.5, drsActive: false, session: "race", location: "offTrack" });
      await page.reload({ waitUntil: "domcontentloaded" });
      await goTo(page, "dashboard", { language: "de" });
      await page.locator("button", { hasText: pageText("de", "cockpit.showDetails") }).click();
      const grids = page.locator(".linkgrid");
      await waitFor(async () => (await grids.count()) === 2, "the link and conditions tiles");
      await page.locator(".linkgrid .stat__value", { hasText: pageText("de", "location.offTrack") }).waitFor();
      for (let i = 0; i < 2; i += 1) {
        const grid = grids.nth(i);
        await grid.scrollIntoViewIfNeeded();
        const tiles = await grid.evaluate((g) =>
          [...g.querySelectorAll(".stat")].map((tile) => {
            const label = tile.querySelector(".label");
            const value = tile.querySelector(".stat__value, .unavailable");
            // Each word of the caption on one line: a word broken across lines has two boxes.
            const broken = [];
            const text = label.firstChild;
            for (const match of text.textContent.matchAll(/\S+/g)) {
              const range = document.createRange();
              range.setStart(text, match.index);
              range.setEnd(text, match.index + match[0].length);
              if (range.getClientRects().length > 1) broken.push(match[0]);
            }
            const r = tile.getBoundingClientRect();
            return {
              caption: label.textContent,
              value: value.textContent,
              broken,
              cut: value.scrollWidth > value.clientWidth,
              left: r.left,
              right: r.right,
            };
          }),
        );
        for (const tile of tiles) {
          assert.deepEqual(tile.broken, [], `the caption ${tile.caption} unbroken`);
          assert.equal(tile.cut, false, `the value ${tile.value} of ${tile.caption} whole`);
          assert.ok(tile.left >= 0 && tile.right <= 700, `the tile ${tile.caption} inside the window`);
        }
        await grid.screenshot({ path: path.join(out, "layout", `details-de-700-${i}.png`) });
      }
      assert.ok(await page.locator(".linkgrid .label", { hasText: pageText("de", "dashboard.updateRate") }).count() === 1);
    } finally {
      await changeSettings(page, { language: "en" });
    }
    noProblems(opened);
    await opened.context.close();
  });
});
