// The page in a window a test drives: its commands through the page's own bridge, its texts and
// elements, its navigation and its loading again. Every wait has a deadline, none is a measure
// of speed.

import fs from "node:fs";
import path from "node:path";
import { expect } from "./machine.mjs";
import { waitFor } from "./webdriver.mjs";

// Generous: a busy two-core machine draws slowly.
export const DEADLINE_MS = 90000;

/** The helpers for the page in `session`; screenshots go to `out` as window-NAME.png. */
export function pageIn(session, out) {
  // Runs a command through the page's own bridge; a rejection is thrown with its text.
  async function invoke(command, args = {}) {
    const reply = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__BORVANE__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
        .then((ok) => done({ ok: ok === undefined ? null : ok }), (err) => done({ err: String(err) }));`);
    if ("err" in reply) throw new Error(`${command} failed: ${reply.err}`);
    return reply.ok;
  }

  async function changeSettings(changes) {
    const settings = await invoke("get_app_settings");
    await invoke("set_app_settings", { settings: { ...settings, ...changes } });
  }

  const textOf = (selector) =>
    session.execute(`const node = document.querySelector(${JSON.stringify(selector)});
                     return node === null ? null : node.textContent.trim();`);
  const count = (selector) => session.execute(`return document.querySelectorAll(${JSON.stringify(selector)}).length;`);

  // The frame is up once the top bar's mute button is drawn in a document loaded after the reload asked.
  async function frameUp() {
    await waitFor(async () => (await session.execute(`return document.readyState === "complete" && window.__bvOld !== true &&
        document.querySelector(".shell .topbar__mute") !== null;`)), DEADLINE_MS, "the frame to be drawn");
  }

  // Loads the page again (it reads the app settings when it loads) and waits for the new frame.
  async function reload() {
    await session.execute(`window.__bvOld = true; setTimeout(() => location.reload(), 0);`);
    await frameUp();
  }

  async function clickNav(label) {
    const items = await session.findAll("nav.nav button.nav__item");
    const labels = await session.execute(`return [...document.querySelectorAll("nav.nav button.nav__item")].map((b) => b.textContent.trim());`);
    const index = labels.findIndex((text) => text.includes(label));
    expect(index >= 0, `no navigation entry ${label} in ${JSON.stringify(labels)}`);
    await session.click(items[index]);
  }

  // Waits until no animation with an end still runs (a page fades in when it opens; the fans spin on).
  async function settled(what) {
    await waitFor(async () => (await session.execute(`return document.getAnimations()
        .filter((a) => a.playState === "running" && a.effect?.getComputedTiming().iterations !== Infinity).length;`)) === 0,
      DEADLINE_MS, what);
  }

  // Once what the page drew last is on the screen.
  async function shot(name) {
    await settled(`the page drawn for ${name}`);
    await session.executeAsync(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
    fs.writeFileSync(path.join(out, `window-${name}.png`), Buffer.from(await session.screenshot(), "base64"));
  }

  return { invoke, changeSettings, textOf, count, frameUp, reload, clickNav, settled, shot };
}
