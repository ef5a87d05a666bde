// Shared parts of the page's browser tests and benchmark: the test host with a real headless
// Daemon (build/app/bv_ui_testhost), Debian's Chromium through playwright-core, the page opened
// with the host's bridge injected as an init script, and waiting with deadlines instead of pauses.
// Only loopback traffic: every request the browser makes outside the host's origin is refused.

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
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
  for (const script of before) await context.addInitScript({ content: script });
  await context.addInitScript({ content: host.initScript });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console error: ${message.text()}`);
  });
  return { context, page, problems, outside };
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
