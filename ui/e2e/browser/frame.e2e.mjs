#!/usr/bin/env node
// The page's frame end to end in Chromium, against the test host and a real headless Daemon:
// the frame mounts and ticks arrive, navigation reaches every page id, the language setting
// redraws the texts in German, the narrow layout below 720 px, the mute button sets the
// Daemon's control mode, and a page that fails to draw is caught by the boundary while the frame
// keeps working. Screenshots are kept in the output folder.
//
//   node ui/e2e/browser/frame.e2e.mjs --host build/app/bv_ui_testhost --out build/e2e/browser
//
// Exit status 77 means the machine has no Chromium.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { changeSettings, DEADLINE_MS, invoke, pageIds, pageText, waitFor } from "./harness.mjs";
import { noProblems, openFrame, prepare, shooter, startSession } from "./pages.mjs";

const { program, out } = prepare();
const shot = shooter(out);

const TEST_TIMEOUT = DEADLINE_MS * 5;
let session;

before(async () => {
  session = await startSession(program, out, "frame");
});

after(async () => {
  await session?.end();
});

describe("the page's frame in Chromium", { concurrency: false, timeout: TEST_TIMEOUT * 8 }, () => {
  it("mounts with the bridge, the policy and the Daemon's ticks", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
    assert.equal(await page.evaluate(() => Object.isFrozen(window.__BORVANE__)), true);
    assert.equal(await page.locator(".shell").count(), 1);
    assert.equal(await page.locator("nav.nav").count(), 1, "the wide layout's side navigation");
    assert.equal(await page.locator(".tabs").count(), 0);

    // A tick of the Daemon's snapshot through the event stream.
    const tick = await page.evaluate(
      () =>
        new Promise((resolve) => {
          window.__BORVANE__.listen("bv://tick", (event) => resolve(event.payload));
        }),
    );
    assert.equal(typeof tick, "object");
    assert.ok("settingsRevision" in tick, JSON.stringify(tick).slice(0, 200));

    // The policy: an inline script the page did not bring is blocked. An inserted script runs
    // at once or never; the violation's event and console report follow it.
    const blocked = await page.evaluate(() => {
      const violation = new Promise((resolve) => {
        document.addEventListener("securitypolicyviolation", (event) => resolve(event.violatedDirective), { once: true });
      });
      const script = document.createElement("script");
      script.textContent = "window.__inline = true";
      document.head.append(script);
      return window.__inline === true ? "ran" : violation;
    });
    assert.match(blocked, /^script-src/);
    const policyReport = (text) => text.startsWith("console error: ") && text.includes("Content Security Policy");
    await waitFor(() => opened.problems.some(policyReport), "the blocked script's console report");
    opened.problems.splice(0, opened.problems.length, ...opened.problems.filter((text) => !policyReport(text)));

    // A refused call comes back as the bridge's plain text.
    const refused = await page.evaluate(() => window.__BORVANE__.invoke("no_such_command", {}).catch((e) => e));
    assert.equal(typeof refused, "string");

    await shot(page, "frame");
    noProblems(opened);
    await opened.context.close();
  });

  it("navigates through every page id and remembers the last one", { timeout: TEST_TIMEOUT * 2 }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    // The developer page shows in advanced mode only; the page reads the setting when it loads.
    await changeSettings(page, { advancedMode: true });
    await page.reload({ waitUntil: "domcontentloaded" });
    await page.locator(".shell .topbar__mute").waitFor({ state: "visible" });
    const items = page.locator("nav.nav button.nav__item");
    const expected = pageIds();
    await waitFor(async () => (await items.count()) === expected.length, `${expected.length} navigation entries`);

    const crashed = pageText("en", "boundary.title");
    const visited = [];
    for (let i = 0; i < expected.length; i += 1) {
      const item = items.nth(i);
      await item.click();
      await waitFor(async () => (await item.getAttribute("aria-current")) === "page", `entry ${i} to be current`);
      const id = await waitFor(async () => {
        const stored = await page.evaluate(() => localStorage.getItem("borvane.lastPage"));
        return stored !== null && !visited.includes(stored) ? stored : null;
      }, `page ${i} to be remembered`);
      visited.push(id);
      const title = page.locator("main .page__title, main h1").first();
      await title.waitFor({ state: "visible" });
      assert.notEqual(await title.textContent(), crashed, `page ${id} draws`);
      if (id === "dashboard" || id === "wind" || id === "controller") await shot(page, `page-${id}`);
    }
    assert.deepEqual([...visited].sort(), [...expected].sort(), "every page id, each once");

    await page.reload({ waitUntil: "domcontentloaded" });
    await page.locator(".shell .topbar__mute").waitFor({ state: "visible" });
    assert.equal(await items.nth(expected.length - 1).getAttribute("aria-current"), "page", "the last page again after a reload");
    await changeSettings(page, { advancedMode: false });
    noProblems(opened);
    await opened.context.close();
  });

  it("draws the frame and its pages in German from the language setting", { timeout: TEST_TIMEOUT * 2 }, async () => {
    const english = await openFrame(session);
    assert.equal(await english.page.locator("nav.nav").getAttribute("aria-label"), pageText("en", "nav.sections"));
    const frameTexts = async (page, language) => {
      await waitFor(async () => (await page.evaluate(() => document.documentElement.lang)) === language, `the document in ${language}`);
      await waitFor(async () => (await page.locator("nav.nav").getAttribute("aria-label")) === pageText(language, "nav.sections"),
        `the navigation in ${language}`);
      await waitFor(async () => (await page.locator(".topbar__mute").textContent()).trim() === pageText(language, "topbar.muteFans"),
        `the top bar in ${language}`);
      assert.equal((await page.locator("nav.nav .nav__group-title").first().textContent()).trim(), pageText(language, "nav.group.wind"));
    };

    try {
      // The setting changed in the Daemon; the page takes it when it loads the app settings.
      await changeSettings(english.page, { language: "de" });
      const german = await openFrame(session);
      await frameTexts(german.page, "de");
      // Every page draws in German; the diagnostics page shows its own title.
      await german.page.locator("nav.nav button.nav__item", { hasText: pageText("de", "nav.diagnostics") }).click();
      await waitFor(async () => (await german.page.locator("main .page__title").first().textContent()) === pageText("de", "diag.title"),
        "the diagnostics page in German");
      await shot(german.page, "german");
      noProblems(german);
      await german.context.close();

      // "system" follows the browser's language.
      await changeSettings(english.page, { language: "system" });
      const system = await openFrame(session, { locale: "de-DE" });
      await frameTexts(system.page, "de");
      await system.context.close();
    } finally {
      await changeSettings(english.page, { language: "en" });
    }
    const again = await openFrame(session);
    await frameTexts(again.page, "en");
    await again.context.close();
    noProblems(english);
    await english.context.close();
  });

  it("switches to the narrow layout below 720 px and back", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session, { viewport: { width: 719, height: 900 } });
    const { page } = opened;
    await page.locator(".shell.shell--mobile").waitFor();
    assert.equal(await page.locator("nav.tabs").count(), 1, "the bottom tab bar");
    assert.equal(await page.locator("nav.nav").count(), 0, "no side navigation");
    const tabs = page.locator("nav.tabs button");
    assert.ok((await tabs.count()) >= 4);
    await tabs.nth(1).click();
    await waitFor(async () => (await page.evaluate(() => localStorage.getItem("borvane.lastPage"))) === "wind", "a tab to open its group");
    await shot(page, "narrow");

    await page.setViewportSize({ width: 720, height: 900 });
    await waitFor(async () => (await page.locator(".shell.shell--mobile").count()) === 0, "the wide layout at 720 px");
    assert.equal(await page.locator("nav.nav").count(), 1);
    await page.setViewportSize({ width: 600, height: 900 });
    await page.locator("nav.tabs").waitFor();
    noProblems(opened);
    await opened.context.close();
  });

  it("mutes the fans through the Daemon's control mode and gives them back", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    const mute = page.locator(".topbar__mute");
    const mode = () => invoke(page, "get_control_mode");
    assert.deepEqual(await mode(), { mode: "telemetry" });
    assert.equal((await mute.textContent()).trim(), pageText("en", "topbar.muteFans"));

    await mute.click();
    await waitFor(async () => (await mode()).mode === "disabled", "the Daemon's control mode to be disabled");
    await waitFor(async () => (await mute.textContent()).trim() === pageText("en", "topbar.enableWind"), "the button to offer the wind back");
    await shot(page, "muted");

    await mute.click();
    await waitFor(async () => (await mode()).mode === "telemetry", "the Daemon's control mode back to telemetry");
    await waitFor(async () => (await mute.textContent()).trim() === pageText("en", "topbar.muteFans"), "the button to offer muting again");
    noProblems(opened);
    await opened.context.close();
  });

  it("catches a page that fails to draw in the boundary while the frame keeps working", { timeout: TEST_TIMEOUT }, async () => {
    // Before the host's channel: the diagnostics report comes back in a shape the page cannot
    // draw while the fault is armed.
    const fault = `(() => {
      const realFetch = window.fetch.bind(window);
      window.__armFault = true;
      window.fetch = (input, init) => {
        if (window.__armFault && String(input).endsWith("/__bridge") && init && typeof init.body === "string" &&
            init.body.includes('"command":"get_diagnostics"')) {
          return Promise.resolve(new Response('o{"events":[null],"warnings":7}', { status: 200 }));
        }
        return realFetch(input, init);
      };
    })();`;
    const opened = await openFrame(session, { before: [fault] });
    const { page } = opened;
    const title = page.locator("main .page__title").first();
    const crashed = pageText("en", "boundary.title");

    await page.locator("nav.nav button.nav__item", { hasText: pageText("en", "nav.diagnostics") }).click();
    await waitFor(async () => (await title.textContent()) === crashed, "the boundary's panel");
    await shot(page, "boundary");
    assert.equal(await page.locator(".shell .topbar__mute").count(), 1, "the frame stays");

    // Retry draws the page again once the answers are sound.
    await page.evaluate(() => {
      window.__armFault = false;
    });
    await page.locator("main button", { hasText: pageText("en", "common.retry") }).click();
    await waitFor(async () => (await title.textContent()) === pageText("en", "diag.title"), "the diagnostics page drawn again");

    // Another page clears a caught error as well.
    await page.evaluate(() => {
      window.__armFault = true;
    });
    await page.locator("nav.nav button.nav__item", { hasText: pageText("en", "nav.about") }).click();
    await waitFor(async () => (await title.textContent()) !== crashed && (await title.isVisible()), "the about page");
    // The console's report reaches the test on its own way, not before the page's text.
    const crashReport = (text) => text.includes("page crashed");
    await waitFor(() => opened.problems.some(crashReport), "the boundary's report of what it caught");
    opened.problems.splice(0, opened.problems.length, ...opened.problems.filter((text) => !crashReport(text)));
    noProblems(opened);
    await opened.context.close();
  });
});
