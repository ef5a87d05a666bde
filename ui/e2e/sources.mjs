// What the end-to-end tests read from the page's source so they follow it: its texts and page ids.

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const uiFolder = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

/** One text of the page's tables ("en" or "de"), read from the source so tests follow them. */
export function pageText(language, key) {
  const file = path.join(uiFolder, "src", "texts", `${language}.ts`);
  const source = fs.readFileSync(file, "utf8");
  const escaped = key.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const match = new RegExp(`^\\s*"${escaped}":\\s*("(?:[^"\\\\]|\\\\.)*")`, "m").exec(source);
  if (!match) throw new Error(`no text ${key} in ${file}`);
  return JSON.parse(match[1]);
}

/** The page ids of the navigation, in order, read from the source. */
export function pageIds() {
  const source = fs.readFileSync(path.join(uiFolder, "src", "frame", "navigation.ts"), "utf8");
  const list = /export const pageIds = \[([^\]]*)\] as const/.exec(source);
  if (!list) throw new Error("no page id list in navigation.ts");
  return [...list[1].matchAll(/"([a-z]+)"/g)].map((m) => m[1]);
}

/** The main window's size and smallest size, read from the application configuration. */
export function windowConfig() {
  const file = path.join(uiFolder, "..", "app", "shell", "include", "bv", "app", "shell", "app_config.hpp");
  const source = fs.readFileSync(file, "utf8");
  const block = /struct WindowConfig \{([^}]*)\}/.exec(source);
  if (!block) throw new Error(`no WindowConfig in ${file}`);
  const value = (name) => {
    const match = new RegExp(`\\bint ${name} = (\\d+);`).exec(block[1]);
    if (!match) throw new Error(`no ${name} in the WindowConfig of ${file}`);
    return Number(match[1]);
  };
  return { width: value("width"), height: value("height"), minWidth: value("min_width"), minHeight: value("min_height") };
}
