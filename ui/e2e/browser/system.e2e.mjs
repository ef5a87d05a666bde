#!/usr/bin/env node
// The about, developer, diagnostics and firmware pages end to end in Chromium, against the test
// host (a real headless Daemon) and the testkit's fakes: the about page's build and credits, the
// developer page's raw frame, tables and device status from the simulator and the fake
// controller, the diagnostics report polled and exported to the file chosen in the save dialog,
// a firmware file flashed from the page through the fake ROM bootloader and a failed flash
// unfolding the recovery list. Screenshots are kept in the output folder.
//
//   node ui/e2e/browser/system.e2e.mjs --host build/app/bv_ui_testhost --out build/e2e/browser
//     [--fakes build/testkit/bv_fake_devices]
//
// Exit status 77 means the machine has no Chromium.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  answerDialog, askedDialogs, changeSettings, DEADLINE_MS, invoke, pageText, startHost, uiFolder, waitFor,
} from "./harness.mjs";
import { fakesProgram, startFakes } from "./fakes.mjs";
import { connectFakeController, goTo, noProblems, openFrame, prepare, shooter, startSession, textOf } from "./pages.mjs";

const { program, out } = prepare({ fakes: true });
const shot = shooter(out);
const en = (key) => pageText("en", key);

const TEST_TIMEOUT = DEADLINE_MS * 5;
let session;
let host;
let fakes;
// Where the save dialogs are answered.
const saveFolder = fs.mkdtempSync(path.join(os.tmpdir(), "bv-e2e-saved-"));

before(async () => {
  session = await startSession(program, out, "system");
  host = session.host;
  fakes = await startFakes(fakesProgram(program), { rom: true, log: session.log });
});

after(async () => {
  const fakesEnded = await fakes?.stop();
  await session?.end();
  fs.rmSync(saveFolder, { recursive: true, force: true });
  assert.deepEqual(fakesEnded, { code: 0, signal: null }, "the fake devices end cleanly");
});

// The lines of a diagnostics report that move between two reports, by section and label, with
// the shape of their value.
const count = /^\d+$/;
const movingLines = {
  "Borvane Diagnostics": { Generated: /^\d+ \(unix ms\)$/ },
  Controller: {
    Uptime: /^\d+ ms$/, "Applied output": /^L \d+\.\d%  R \d+\.\d%$/,
    "Fan RPM": /^L (\d+|not measured)  R (\d+|not measured)$/, "Free heap": /^\d+ bytes$/,
  },
  Link: {
    "Sent / received": /^\d+ \/ \d+$/, Dropped: count, "CRC errors": count, "Framing errors": count,
    Latency: /^(\d+\.\d ms|—)$/, Rate: /^tx \d+\.\d Hz  rx \d+\.\d Hz$/, Signal: /^(-?\d+ dBm|—)$/,
  },
  Telemetry: { "Torn reads": count, "Connect failures": count },
  Engine: { Rate: /^\d+\.\d Hz$/, Overruns: count, Reconnects: count },
};

/**
 * A report's lines up to its events (they may move on too), each moving line as its label and
 * shape once its value is checked against that shape, every other line as it is.
 */
function reportShape(text) {
  const lines = text.split("\n");
  const events = lines.indexOf("Recent events");
  assert.ok(events > 0, text);
  let section = null;
  return lines.slice(0, events).map((line, i) => {
    if (/^[=-]+$/.test(lines[i + 1] ?? "")) section = line;
    const shapes = movingLines[section] ?? {};
    const label = Object.keys(shapes).find((name) => line.startsWith(`${name} `));
    if (label === undefined) return line;
    const value = line.slice(label.length).trim();
    assert.match(value, shapes[label], `${section}: ${label}`);
    return `${label} <${shapes[label].source}>`;
  });
}

describe("the system pages", { concurrency: false, timeout: TEST_TIMEOUT * 8 }, () => {
  it("shows the build and credits every component the project uses", { timeout: TEST_TIMEOUT }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await goTo(page, "about");
    const stat = (key) => textOf(page.locator(".about .stat", { hasText: en(key) }).locator(".stat__value").first());
    assert.equal(await stat("about.application"), "0.6.0");
    assert.equal(await stat("controller.field.protocol"), "1");
    assert.equal(await stat("about.platform"), await page.evaluate(() => navigator.platform));
    assert.match(await stat("about.platform"), /Linux/);

    // The table lists exactly the components of the credits list, with their licences.
    const source = fs.readFileSync(path.join(uiFolder, "src", "pages", "about", "credits.ts"), "utf8");
    const listed = [...source.matchAll(/component: "([^"]+)"/g)].map((m) => m[1]);
    assert.ok(listed.includes("Preact") && listed.includes("GTK 3"), "the credits source was read");
    const rows = await page.locator(".about__credits tbody tr").evaluateAll((trs) =>
      trs.map((tr) => ({ component: tr.querySelector(".about__component")?.textContent, licence: tr.querySelector(".about__licence")?.textContent })));
    assert.deepEqual(rows.map((r) => r.component), listed);
    assert.ok(rows.every((r) => /^[A-Za-z0-9.+-]+( (AND|OR) [A-Za-z0-9.+-]+)*$/.test(r.licence ?? "")), JSON.stringify(rows));
    await shot(page, "about", true);
    noProblems(opened);
    await opened.context.close();
  });

  it("shows the raw frame, the working values and the device status on the developer page", { timeout: TEST_TIMEOUT * 2 }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await changeSettings(page, { advancedMode: true });
    await page.reload({ waitUntil: "domcontentloaded" });
    await page.locator(".shell .topbar__mute").waitFor({ state: "visible" });
    await goTo(page, "developer");
    const row = (key) => textOf(page.locator(".devtable tr", { has: page.locator("th", { hasText: en(key) }) }).locator("td"));
    const devicePanel = page.locator(".panel", { hasText: en("devpage.deviceStatus") });

    // No controller: its status is the empty state; a missing working value is a dash with its unit.
    await devicePanel.locator(".empty__body", { hasText: en("devpage.noController") }).waitFor();
    assert.equal(await page.locator(".devtable").count(), 2);
    assert.equal(await page.locator(".devtable").nth(0).locator("tr").count(), 12);
    assert.equal(await page.locator(".devtable").nth(1).locator("tr").count(), 10);

    // The simulator's frame, as the Daemon has it, and its speed in the table.
    await invoke(page, "use_simulator");
    const inputs = await invoke(page, "get_simulator_inputs");
    await invoke(page, "set_simulator_inputs", { inputs: { ...inputs, speedKmh: 123.5 } });
    const raw = page.locator(".panel", { hasText: en("devpage.rawFrame") }).locator("pre.rawjson");
    const frame = await waitFor(async () => {
      if ((await raw.count()) === 0) return null;
      const shown = JSON.parse(await raw.textContent());
      return shown.speedKmh === 123.5 ? shown : null;
    }, "the simulator's frame at 123.5 km/h");
    assert.equal(typeof frame.rpm, "number");
    await waitFor(async () => (await row("devpage.speedIn")) === "123.50 km/h", "the speed in the fan calculation");
    assert.match(await row("devpage.engineLoop"), /^\d+(\.\d)? Hz$/);

    // The fake controller's status as JSON, the same as the snapshot's.
    await connectFakeController(page, fakes);
    const status = await waitFor(async () => {
      const pre = devicePanel.locator("pre.rawjson");
      return (await pre.count()) > 0 ? JSON.parse(await pre.textContent()) : null;
    }, "the device status");
    const snapshot = await invoke(page, "get_snapshot");
    assert.deepEqual(Object.keys(status).sort(), Object.keys(snapshot.deviceStatus).sort());
    await shot(page, "developer", true);

    await invoke(page, "disconnect_device");
    await invoke(page, "use_auto_detection");
    await changeSettings(page, { advancedMode: false });
    noProblems(opened);
    await opened.context.close();
  });

  it("polls the diagnostics report and exports exactly its text", { timeout: TEST_TIMEOUT * 2 }, async () => {
    const opened = await openFrame(session);
    const { page } = opened;
    await connectFakeController(page, fakes);
    await goTo(page, "diagnostics");
    // The device panel with what the fake said about itself.
    await page.locator("main", { hasText: "1.4.2" }).waitFor();
    await page.locator("main", { hasText: "BV-FAKE-0001" }).waitFor();
    await shot(page, "diagnostics", true);
    // The report holds the controller's status once its first one arrived.
    await waitFor(async () => (await invoke(page, "get_snapshot")).deviceStatus !== null, "the fake's first status");

    // The save dialog suggests the day in UTC as the name; the test program chooses the file.
    const today = new Date().toISOString().slice(0, 10);
    const target = path.join(saveFolder, `borvane-diagnostics-${today}.txt`);
    const asked = (await askedDialogs(host)).asked.length;
    await answerDialog(host, target);
    await page.locator("main button", { hasText: en("diag.export") }).click();
    await waitFor(() => fs.existsSync(target), `the exported file ${target}`);
    const dialog = (await askedDialogs(host)).asked[asked];
    assert.equal(dialog.kind, "save");
    assert.equal(dialog.defaultPath, `borvane-diagnostics-${today}.txt`);
    assert.deepEqual(dialog.filters, [{ name: "Text", extensions: ["txt"] }]);
    const written = fs.readFileSync(target, "utf8");
    // A report made once the controller's uptime has moved on: its clock, counters, rates and
    // readings differ from the exported one; every other line is the same text, in the same place.
    const uptime = (text) => /^Uptime +(\d+) ms$/m.exec(text)?.[1];
    assert.ok(uptime(written) !== undefined, written);
    const later = await waitFor(async () => {
      const exported = await invoke(page, "export_diagnostics");
      return uptime(exported) !== uptime(written) ? exported : null;
    }, "a report with the controller's uptime moved on");
    assert.deepEqual(reportShape(later), reportShape(written));
    assert.match(written, /^Generated +\d+ \(unix ms\)$/m);
    assert.match(written, /^Firmware +1\.4\.2$/m);
    assert.match(written, /^Device ID +BV-FAKE-0001$/m);
    await invoke(page, "disconnect_device");
    noProblems(opened);
    await opened.context.close();
  });

  // Flashes `image` from the manual install panel of a host that lists `fakeRom`'s port; returns
  // the page, still open. The host, its page and the file go after the case `t` (keepFailureViews).
  async function flashFromPage(t, fakeRom, image) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "bv-e2e-fw-"));
    const file = path.join(folder, "borvane-firmware.bin");
    fs.writeFileSync(file, image);
    let other = null;
    let opened = null;
    t.after(async () => {
      await opened?.context.close();
      await other?.stop();
      fs.rmSync(folder, { recursive: true, force: true });
    });
    // This host lists the fake ROM's pseudo-terminal as a USB port.
    other = await startHost(program, { log: session.log, args: ["--serial-port", fakeRom.rom] });
    opened = await openFrame({ browser: session.browser, host: other });
    const { page } = opened;
    await goTo(page, "firmware");
    // The file first: its details and the port row follow its inspection.
    const asked = (await askedDialogs(other)).asked.length;
    await answerDialog(other, file);
    await page.locator("main button", { hasText: en("firmware.chooseFile") }).click();
    await page.locator(".firmware__filename", { hasText: path.basename(file) }).waitFor();
    const dialog = (await askedDialogs(other)).asked[asked];
    assert.equal(dialog.kind, "open");
    assert.equal((await askedDialogs(other)).queued, 0, "the answer was taken");
    const ports = page.locator(`select[aria-label="${en("firmware.serialPort")}"]`);
    await ports.locator(`option[value="${fakeRom.rom}"]`).waitFor({ state: "attached" });
    await ports.selectOption(fakeRom.rom);
    const install = page.locator(".firmware__install button");
    await waitFor(async () => await install.isEnabled(), "the install button");
    await install.click();
    return opened;
  }

  // An application image built for the ESP32-S3 that the fake devices are: the image header
  // (magic, one segment, the chip id 9 at offset 12), the application descriptor, then filler.
  function applicationImage() {
    const image = Buffer.alloc(64 * 1024, 0x3c);
    image[0] = 0xe9;
    image[1] = 1;
    image.writeUInt16LE(9, 12);
    image.writeUInt32LE(0xabcd5432, 32);
    image.fill(0, 48, 112);
    image.write("1.5.0", 48, "latin1");
    image.write("borvane-controller", 80, "latin1");
    return image;
  }

  it("flashes a firmware file through the fake ROM bootloader to the end", { timeout: TEST_TIMEOUT * 3 }, async (t) => {
    const image = applicationImage();
    const opened = await flashFromPage(t, fakes, image);
    const { page } = opened;
    await page.locator(".flashsteps").waitFor({ state: "visible" });
    assert.equal(await page.locator(".flashsteps .flashstep").count(), 5);
    await waitFor(async () => (await page.locator(".flashsteps .flashstep--lit").count()) === 5, "all five steps lit",
      DEADLINE_MS * 2);
    await waitFor(async () => (await page.locator(".flashprogress .bar__fill").getAttribute("style"))?.includes("scaleX(1)"),
      "the bar at its end");
    // The bar slides to its end; the screenshot waits for it to get there.
    await waitFor(async () => {
      const [fill, track] = await Promise.all([".bar__fill", ".bar__track"].map((c) => page.locator(`.flashprogress ${c}`).boundingBox()));
      return fill !== null && track !== null && track.width - fill.width < 1;
    }, "the bar drawn to its end");
    // The pseudo-terminal has no control lines: the ROM is asked to run the new firmware, and
    // the page asks for a reset by hand, as nothing can be sure the board restarted.
    await page.locator(".flashprogress .notice--warn", { hasText: en("firmware.resetByHandTitle") }).waitFor();
    const rom = await fakes.request("rom");
    assert.deepEqual(rom.errors, []);
    assert.equal(rom.leftLoader, true);
    assert.equal(rom.flashDataBlocks, image.length / 1024);
    assert.equal(rom.flash, image.subarray(0, 64).toString("hex"), "the image in flash at 0x20000");
    await page.locator(".flashsteps").scrollIntoViewIfNeeded();
    await shot(page, "firmware-flashed", true);
    noProblems(opened);
  });

  it("unfolds the recovery list when a flash fails", { timeout: TEST_TIMEOUT * 3 }, async (t) => {
    // A ROM that gets one block garbled every time: it is refused after every retry.
    const broken = await startFakes(fakesProgram(program), { controller: false, rom: true, romCorruptBlock: 1, log: session.log });
    t.after(() => broken.stop());
    const opened = await flashFromPage(t, broken, applicationImage());
    const { page } = opened;
    // A failed write, which asks for the recovery steps: in the progress panel, from the flash's
    // last report, and in the notice of the failed command, which sends the user to them.
    const failed = "The firmware could not be installed.";
    await page.locator('main [role="status"] .notice--error', { hasText: failed }).waitFor();
    await page.locator(".notices .notice--error", { hasText: failed })
      .filter({ hasText: "Open the recovery steps below." }).waitFor();
    await page.locator("ol.recovery#recovery-steps").waitFor({ state: "visible" });
    assert.ok((await page.locator("ol.recovery .recovery__step").count()) > 0);
    assert.equal(await page.locator('button[aria-controls="recovery-steps"]').getAttribute("aria-expanded"), "true");
    await shot(page, "firmware-failed", true);
    opened.problems.splice(0);
  });
});
