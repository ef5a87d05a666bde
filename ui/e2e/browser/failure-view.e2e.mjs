#!/usr/bin/env node
// What the harness keeps of a failed case: fixtures/failing-case.mjs, a test file whose one case
// fails on purpose while its page shows a notice, is run as a program of its own; it must fail,
// leave a screenshot of the page named after the file and the case in its output folder, and
// name the page's notice in its report.
//
//   node ui/e2e/browser/failure-view.e2e.mjs --host build/app/bv_ui_testhost --out build/e2e/browser
//
// Exit status 77 means the machine has no Chromium.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { it } from "node:test";
import { DEADLINE_MS } from "./harness.mjs";
import { prepare } from "./pages.mjs";

const { program, out } = prepare();
const fixture = path.join(path.dirname(fileURLToPath(import.meta.url)), "fixtures", "failing-case.mjs");
// The notice the fixture's page shows, as the back end words it.
const notice = "Your settings could not be read and have been reset.";

/** Runs `script` with the test host and output folder; resolves with its exit and what it printed. */
function run(script, folder) {
  const child = spawn(process.execPath, [script, "--host", program, "--out", folder], { stdio: ["ignore", "pipe", "pipe"] });
  let printed = "";
  child.stdout.on("data", (chunk) => { printed += chunk; });
  child.stderr.on("data", (chunk) => { printed += chunk; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), DEADLINE_MS * 3);
    child.once("error", reject);
    child.once("close", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, printed });
    });
  });
}

it("keeps a screenshot and the notices of a failed case", { timeout: DEADLINE_MS * 4 }, async () => {
  const folder = path.join(out, "failure-view");
  fs.rmSync(folder, { recursive: true, force: true });
  const { code, signal, printed } = await run(fixture, folder);
  assert.deepEqual({ code, signal }, { code: 1, signal: null }, printed);
  assert.match(printed, /^not ok 1 - fails on purpose with a notice on its page$/m, printed);

  const screenshot = path.join(folder, "failed-failing-case--fails-on-purpose-with-a-notice-on-its-page.png");
  assert.ok(fs.existsSync(screenshot), `no ${screenshot} in ${fs.readdirSync(folder).join(", ")}`);
  const png = fs.readFileSync(screenshot);
  assert.equal(png.subarray(1, 4).toString("latin1"), "PNG", "the screenshot is a PNG");
  assert.ok(png.length > 1000, `a screenshot of ${png.length} bytes`);

  // The report of the failed case names the page, the screenshot and the notice with its level.
  assert.match(printed, /^# page 1 of 1 at http:\/\/127\.0\.0\.1:\d+\/$/m, printed);
  assert.ok(printed.includes(`# screenshot: ${screenshot}`), printed);
  assert.match(printed, /^# notices on the page \(1\):$/m, printed);
  assert.ok(printed.split("\n").some((line) => line.startsWith(`#   warn: ${notice} `)), printed);
});
