#!/usr/bin/env node
// The settings page's application update end to end in Chromium, against the test host (a real
// headless Daemon whose updater checks releases against the test's own key and runs from an
// installed layout laid out in its home) and a local signed feed over HTTPS on 127.0.0.1: the
// check on showing and the notice after a check by the user when nothing is newer, a release's
// notes shown as plain text, the download's bar from the progress events, the installation
// switching the layout and asking for the restart, and a release whose signature names another
// version refused with the installed version left as it was.
//
//   node ui/e2e/browser/update.e2e.mjs --host build/app/bv_ui_testhost --out build/e2e/browser
//
// Exit status 77 means the machine has no Chromium.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { changeSettings, DEADLINE_MS, pageText, waitFor } from "./harness.mjs";
import { goTo, noProblems, openFrame, prepare, shooter, startSession, textOf } from "./pages.mjs";
import { startUpdateFeed } from "./update-feed.mjs";

const { program, out } = prepare();
const shot = shooter(out);
const en = (key) => pageText("en", key);

const TEST_TIMEOUT = DEADLINE_MS * 5;
const RUNNING = "0.6.0";
let feed;
let session;
let home;
let layout;

// The per-user layout the application updates itself in, running `RUNNING`.
function layOut(root) {
  const version = path.join(root, "versions", RUNNING);
  fs.mkdirSync(version, { recursive: true });
  fs.writeFileSync(path.join(version, "borvane"), `#!/bin/sh\necho borvane ${RUNNING}\n`, { mode: 0o755 });
  fs.symlinkSync(path.join("versions", RUNNING), path.join(root, "current"));
}

const currentVersion = () => path.basename(fs.readlinkSync(path.join(layout, "current")));

function logText() {
  const logs = path.join(home, ".config", "borvane", "logs");
  return fs.existsSync(logs) ? fs.readdirSync(logs).map((name) => fs.readFileSync(path.join(logs, name), "utf8")).join("\n") : "";
}

before(async () => {
  feed = await startUpdateFeed();
  home = fs.mkdtempSync(path.join(os.tmpdir(), "bv-e2e-update-home-"));
  layout = path.join(home, ".local", "share", "borvane");
  layOut(layout);
  session = await startSession(program, out, "update", {
    home,
    args: ["--update-key", feed.publicKey],
    env: { BORVANE_UPDATE_URL: feed.endpoint, CURL_CA_BUNDLE: feed.authority },
  });
  // The automatic pass (its first after 45 s) would install what the tests offer before they look.
  const opened = await openFrame(session);
  await changeSettings(opened.page, { autoUpdate: false });
  await opened.context.close();
});

after(async () => {
  await session?.end();
  await feed?.stop();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

// The settings page's update panel, opened afresh (it checks when it is shown).
async function updatePanel() {
  const opened = await openFrame(session);
  await goTo(opened.page, "settings");
  const panel = opened.page.locator(".panel", { has: opened.page.locator(".panel__title", { hasText: en("update.title") }) });
  await panel.scrollIntoViewIfNeeded();
  return { opened, panel };
}

describe("the application update", { concurrency: false, timeout: TEST_TIMEOUT * 4 }, () => {
  it("checks when shown and tells the user that nothing is newer", { timeout: TEST_TIMEOUT }, async () => {
    feed.offer(null);
    const asked = feed.requests.length;
    const { opened, panel } = await updatePanel();
    const { page } = opened;
    await panel.locator(".update-status", { hasText: en("update.upToDate") }).waitFor();
    assert.match(await textOf(panel.locator(".update-status")), new RegExp(`\\(${RUNNING.replace(/\./g, "\\.")}\\)`));
    assert.ok(feed.requests.slice(asked).some((url) => url.startsWith("/updates/linux/")), JSON.stringify(feed.requests));
    // Shown without a notice; a check by the user says it in one.
    assert.equal(await page.getByText(en("update.upToDateNotice")).count(), 0);
    const checks = feed.requests.length;
    await panel.locator("button", { hasText: en("common.checkNow") }).click();
    await page.getByText(en("update.upToDateNotice")).first().waitFor();
    assert.equal(feed.requests.length, checks + 1, "one more request to the feed");
    noProblems(opened);
    await opened.context.close();
  });

  it("offers a signed release with its notes as text, shows the download and installs it", { timeout: TEST_TIMEOUT * 2 }, async () => {
    const notes = "<b>Quieter</b> fans at idle & a <script>steadier</script> link.";
    feed.offer(feed.release("1.2.0"), notes);
    const { opened, panel } = await updatePanel();
    const { page } = opened;
    await panel.locator(".versionjump__to", { hasText: "1.2.0" }).waitFor();
    assert.equal(await textOf(panel.locator(".versionjump__from")), RUNNING);
    assert.equal(await textOf(panel.locator(".update-date")), "2026-12-01");
    // The notes are text: no element of theirs reaches the page.
    assert.equal(await panel.locator(".releasenotes").textContent(), notes);
    assert.equal(await panel.locator(".releasenotes *").count(), 0);
    await shot(page, "update-available");

    const hold = feed.holdDownload();
    await panel.locator(".update-install button").click();
    await waitFor(() => hold.reached(), "the download halfway");
    // Half of the archive arrived: the bar and its read-out follow the progress events.
    const bar = panel.locator(".bar__fill");
    await waitFor(async () => {
      const share = Number(/scaleX\(([\d.]+)\)/.exec((await bar.getAttribute("style")) ?? "")?.[1]);
      return share > 0.3 && share < 0.7;
    }, "the download's bar halfway");
    assert.match(await textOf(panel.locator(".bar__readout")), / of /);
    // The bar slides; the screenshot waits until it is drawn halfway.
    await waitFor(async () => {
      const [fill, track] = await Promise.all([bar.boundingBox(), panel.locator(".bar__track").boundingBox()]);
      return fill !== null && track !== null && Math.abs(fill.width / track.width - 0.5) < 0.05;
    }, "the bar drawn halfway");
    await shot(page, "update-downloading");
    hold.go();

    await page.getByText(en("update.installed")).first().waitFor({ timeout: DEADLINE_MS * 2 });
    assert.equal(currentVersion(), "1.2.0");
    assert.equal(fs.readFileSync(path.join(layout, "versions", "1.2.0", "borvane"), "utf8"), "#!/bin/sh\necho borvane 1.2.0\n");
    assert.ok(fs.existsSync(path.join(layout, "versions", RUNNING, "borvane")), "the earlier version is kept");
    await waitFor(() => logText().includes("the test host does not restart"), "the restart asked for");
    assert.ok(logText().includes(path.join(layout, "current", "borvane")), "the restart starts the program through `current`");
    noProblems(opened);
    await opened.context.close();
  });

  it("refuses a release whose signature names another version and keeps the installed one", { timeout: TEST_TIMEOUT }, async () => {
    const before = currentVersion();
    // A genuine archive of 1.2.0 offered again as 1.3.0.
    feed.offer({ ...feed.release("1.2.0"), version: "1.3.0" }, "Replayed.");
    const { opened, panel } = await updatePanel();
    const { page } = opened;
    await panel.locator(".versionjump__to", { hasText: "1.3.0" }).waitFor();
    await panel.locator(".update-install button").click();
    await page.getByText("The update could not be installed.").first().waitFor({ timeout: DEADLINE_MS * 2 });
    await panel.locator(".update-install button").waitFor();
    assert.equal(currentVersion(), before);
    assert.ok(!fs.existsSync(path.join(layout, "versions", "1.3.0")), "nothing of the refused release is left");
    await shot(page, "update-refused");
    noProblems(opened);
    await opened.context.close();
  });
});
