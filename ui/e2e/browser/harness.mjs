// Shared parts of the page's browser tests and benchmark: the test host with a real headless
// Daemon (build/app/bv_ui_testhost), Debian's Chromium through playwright-core, the page opened
// with the host's bridge injected as an init script, and waiting with deadlines instead of pauses.
// Only loopback traffic: every request the browser makes outside the host's origin is refused.
// A case that fails leaves a screenshot of every page it had open, and their notices in its report.

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach } from "node:test";
import { chromium } from "playwright-core";

export { pageIds, pageText, uiFolder, windowConfig } from "../sources.mjs";
export const SKIP = 77;

// Generous: CI machines are small and busy.
export const DEADLINE_MS = Number(process.env.BV_E2E_DEADLINE_MS ?? 60000);

export function argument(name, fallback) {
  const index = process.argv.indexOf(name);
  return index >= 0 && index + 1 < process.argv.length ? process.argv[index + 1] : fallback;
}

export const chromiumPath = process.env.BV_CHROMIUM ?? "/usr/bin/chromium";

/**
 * Polls `probe` until it returns a truthy value (returned) or the deadline passes (thrown); a
 * probe that never answers ends at the deadline too.
 */
export async function waitFor(probe, what, deadlineMs = DEADLINE_MS) {
  const end = Date.now() + deadlineMs;
  const timedOut = (last) => new Error(`timed out after ${deadlineMs} ms waiting for ${what} (last: ${String(last?.message ?? JSON.stringify(last))})`);
  let last;
  for (let delay = 20; ; delay = Math.min(delay * 2, 250)) {
    let timer;
    const hung = new Promise((_, reject) => {
      timer = setTimeout(() => reject(timedOut("a probe that did not answer")), Math.max(0, end - Date.now()));
    });
    try {
      const value = await Promise.race([probe(), hung]);
      if (value) return value;
      last = value;
    } catch (error) {
      if (Date.now() > end) throw error instanceof Error && error.message.startsWith("timed out") ? error : timedOut(error);
      last = error;
    } finally {
      clearTimeout(timer);
    }
    if (Date.now() > end) throw timedOut(last);
    await new Promise((resolve) => setTimeout(resolve, delay));
  }
}

/**
 * Queues the answer of the next file dialog the page opens: an absolute path to choose, or null
 * for a cancel. Without a queued answer the host cancels every dialog.
 */
export async function answerDialog(host, chosen) {
  const response = await fetch(new URL("/__testhost/dialogs", host.url), { method: "POST", body: chosen ?? "" });
  if (response.status !== 204) throw new Error(`the test host refused the dialog answer: ${response.status} ${await response.text()}`);
}

/** The dialogs the page asked for so far ({kind, title, filters, defaultPath}) and the answers still queued. */
export async function askedDialogs(host) {
  const response = await fetch(new URL("/__testhost/dialogs", host.url));
  if (!response.ok) throw new Error(`the test host lists no dialogs: ${response.status}`);
  return response.json();
}

/**
 * Ends a child program through the end of its standard input (`exited` resolves with its exit),
 * killing it if it has not gone within the deadline.
 */
export async function endThroughInput(child, exited) {
  if (child.exitCode !== null || child.signalCode !== null) return exited;
  child.stdin.end();
  const timer = setTimeout(() => child.kill("SIGKILL"), DEADLINE_MS);
  try {
    return await exited;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Starts the test host on a home folder of its own (made here and removed at stop unless
 * `home` is given), with `args` added to its command line and `env` to its environment. Resolves
 * once it printed its URL.
 */
export async function startHost(program, { home, log, args = [], env: extraEnv = {} } = {}) {
  const ownHome = home === undefined;
  const folder = home ?? fs.mkdtempSync(path.join(os.tmpdir(), "bv-ui-e2e-home-"));
  // The updater stays off (an empty endpoint) unless a test points it at a loopback feed.
  const env = {
    ...process.env, BORVANE_LOG: process.env.BORVANE_LOG ?? "debug", BORVANE_DISABLE_BLE: "1",
    BORVANE_UPDATE_URL: process.env.BORVANE_UPDATE_URL ?? "", ...extraEnv,
  };
  const child = spawn(program, ["--home", folder, ...args], { stdio: ["pipe", "pipe", log ?? "inherit"], env });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const url = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`the test host printed no URL in ${DEADLINE_MS} ms`)), DEADLINE_MS);
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end).trim());
      }
    });
    child.once("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`the test host ended before serving (${code ?? signal})`));
    });
  });
  if (!/^http:\/\/127\.0\.0\.1:\d+\/$/.test(url)) throw new Error(`the test host printed ${JSON.stringify(url)}`);
  const initScript = await (await fetch(new URL("/__testhost/init.js", url))).text();

  return {
    url,
    home: folder,
    initScript,
    /** Ends the host through the end of its input; it shuts the Daemon down and exits 0. */
    async stop() {
      const result = await endThroughInput(child, exited);
      if (ownHome) fs.rmSync(folder, { recursive: true, force: true });
      return result;
    },
  };
}

export async function launchBrowser() {
  if (!fs.existsSync(chromiumPath)) return null;
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    timeout: DEADLINE_MS,
    // No contact with anything but the host: no component updates, sync, metrics or DNS prefetch.
    args: ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run",
      "--disable-features=Translate,OptimizationHints,MediaRouter", "--disable-gpu"],
  });
}

/**
 * A page of a fresh context with the bridge injected; `before` are init scripts that run before
 * the host's (fault injection). Requests outside the host's origin are aborted and counted.
 */
export async function openPage(browser, host, { viewport = { width: 1280, height: 840 }, before = [], locale = "en-US" } = {}) {
  const context = await browser.newContext({ viewport, locale, serviceWorkers: "block" });
  context.setDefaultTimeout(DEADLINE_MS);
  const origin = new URL(host.url).origin;
  const outside = [];
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(`${origin}/`) || url === origin) return route.continue();
    outside.push(url);
    return route.abort();
  });
  if (recordingNotices) await context.addInitScript({ content: noticeRecorder });
  for (const script of before) await context.addInitScript({ content: script });
  await context.addInitScript({ content: host.initScript });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  // The page's requests that got no answer, with the time (UTC): a console error does not say which.
  const failedRequests = [];
  page.on("requestfailed", (request) => {
    const time = new Date().toISOString().slice(11, 23);
    failedRequests.push(`${time} ${request.method()} ${request.url()}: ${request.failure()?.errorText ?? "failed"}`);
  });
  const opened = { context, page, problems, outside, failedRequests };
  openPages.add(opened);
  context.once("close", () => openPages.delete(opened));
  return opened;
}

// The pages open now, oldest first, each until its context closes.
const openPages = new Set();
// Whether pages record the notices they show (keepFailureViews turns it on for test files).
let recordingNotices = false;

/**
 * Runs in the page: one notice (the store's, a page's own in place, the heartbeat's) as its level
 * and its title, body and technical detail, whitespace folded.
 */
function describeNotice(notice) {
  const level = [...notice.classList].find((c) => c.startsWith("notice--"))?.slice("notice--".length) ?? "plain";
  const fold = (text) => (text ?? "").replace(/\s+/g, " ").trim();
  const parts = [".notice__title", ".notice__body", "pre"]
    .map((selector) => fold(notice.querySelector(selector)?.textContent))
    .filter((text) => text !== "");
  const text = parts.length > 0 ? parts.join(" | ") : fold(notice.textContent);
  return text === "" ? "" : `${level}: ${text}`;
}

/**
 * Runs in the page from its start: every notice it shows, once, with the time it appeared, so
 * that one gone again by the time a case fails (an info notice goes after a few seconds) is told
 * too; `window.__e2eNotices` holds them and the describing function.
 */
function recordNotices(describe) {
  if (window !== window.top) return;
  const seen = [];
  const recorded = new WeakSet();
  const look = () => {
    for (const notice of document.querySelectorAll(".notice")) {
      if (recorded.has(notice)) continue;
      const text = describe(notice);
      if (text === "") continue;
      recorded.add(notice);
      seen.push(`${new Date().toISOString().slice(11, 23)} ${text}`);
    }
  };
  Object.defineProperty(window, "__e2eNotices", { value: Object.freeze({ seen, describe }) });
  new MutationObserver(look).observe(document, { childList: true, subtree: true });
}

const noticeRecorder = `(${recordNotices})(${describeNotice});`;

/**
 * The notices `page` shows now and those it showed since it loaded (with their times, UTC), as
 * recordNotices keeps them.
 */
export function noticeTexts(page) {
  return page.evaluate(() => {
    const record = window.__e2eNotices;
    if (record === undefined) return { now: [], seen: [], recorded: false };
    return { now: [...document.querySelectorAll(".notice")].map(record.describe).filter((t) => t !== ""), seen: [...record.seen], recorded: true };
  });
}

/** A case's name as part of a file name. */
function fileNamePart(text) {
  return text.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "").slice(0, 80);
}

/**
 * After each case of this test file that failed: a full-page screenshot of every page still open
 * (`<out>/failed-<file>--<case>[-<n>].png`) and the page's address, notices, script errors and
 * failed requests in the case's report, so that a failure on a busy machine says what the page
 * showed. A case therefore undoes what changes its page (a language, a stopped host, a closed
 * page) in `t.after`, which runs after this, rather than in a `finally`.
 */
export function keepFailureViews(out, file) {
  recordingNotices = true;
  afterEach(async (t) => {
    if (t.passed) return;
    const pages = [...openPages];
    if (pages.length === 0) t.diagnostic("no page was open when the case failed");
    for (const [i, { page, problems, failedRequests }] of pages.entries()) {
      const name = `failed-${fileNamePart(file)}--${fileNamePart(t.name)}${pages.length > 1 ? `-${i + 1}` : ""}.png`;
      const lines = [`page ${i + 1} of ${pages.length} at ${page.url()}`];
      try {
        await page.screenshot({ path: path.join(out, name), fullPage: true, timeout: DEADLINE_MS });
        lines.push(`screenshot: ${path.join(out, name)}`);
      } catch (error) {
        lines.push(`no screenshot: ${error.message}`);
      }
      try {
        const { now, seen, recorded } = await noticeTexts(page);
        lines.push(now.length === 0 ? "no notice on the page" : `notices on the page (${now.length}):`);
        lines.push(...now.map((text) => `  ${text}`));
        if (recorded) {
          lines.push(`notices shown since the page loaded, at UTC (${seen.length}):`);
          lines.push(...seen.map((text) => `  ${text}`));
        }
      } catch (error) {
        lines.push(`the notices could not be read: ${error.message}`);
      }
      if (problems.length > 0) lines.push("script errors:", ...problems.map((problem) => `  ${problem}`));
      if (failedRequests.length > 0) lines.push("requests that failed, at UTC:", ...failedRequests.map((request) => `  ${request}`));
      for (const line of lines) t.diagnostic(line);
    }
  });
}

/** Runs a command through the page's own bridge object (and so through the host to the Daemon). */
export function invoke(page, command, args = {}) {
  return page.evaluate(
    ([name, values]) =>
      window.__BORVANE__.invoke(name, values).then(
        (value) => ({ ok: value }),
        (error) => ({ error }),
      ),
    [command, args],
  ).then((result) => {
    if ("error" in result) throw new Error(`${command} failed: ${JSON.stringify(result.error)}`);
    return result.ok;
  });
}

/** Changes application settings in the Daemon from the page's bridge. */
export async function changeSettings(page, changes) {
  const settings = await invoke(page, "get_app_settings");
  await invoke(page, "set_app_settings", { settings: { ...settings, ...changes } });
}
