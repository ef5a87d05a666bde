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
