/*
 * The bridge between the page and the desktop shell.
 *
 * The shell (GTK + WebKitGTK) and the browser test host each inject exactly one object,
 * `window.__BORVANE__`, before any script of the page runs (a user script at document start, in
 * the top frame only). It should be frozen and non-writable, so that nothing on the page can
 * replace it. Its presence is the only sign that the page runs inside the shell; without it the
 * page shows no data and sends nothing.
 *
 * Every value that crosses the bridge is JSON. Results, rejections and event payloads are handed
 * to the page as values (function arguments), never spliced into script text.
 *
 *   interface BorvaneBridge {
 *     invoke(command: string, args: object): Promise<unknown>;
 *     listen(event: string, handler: (event: BridgeEvent) => void): Promise<number>;
 *     unlisten(event: string, listenerId: number): Promise<void>;
 *     dialogOpen(options: OpenDialogOptions): Promise<string | null>;
 *     dialogSave(options: SaveDialogOptions): Promise<string | null>;
 *     readTextFile(path: string): Promise<string>;
 *     writeTextFile(path: string, text: string): Promise<void>;
 *   }
 *
 * invoke(command, args)
 *   Runs one of the application's 64 commands (snake_case name, exact and case-sensitive) with
 *   one JSON object of camelCase arguments; the page always sends every argument key, an omitted
 *   optional one as null, and {} for a command without arguments. Resolves with the command's
 *   JSON result (null for a command that returns nothing). Rejects with the command's error
 *   object {"message": text, "remedy": text or null, "detail": text or null} when the command
 *   fails in its own code, and with a plain text for anything that stops it before it runs (an
 *   unknown command name, a missing or malformed argument). Nothing else is ever a rejection
 *   value. The bridge adds no time-out: a USB flash may stay pending for minutes.
 *
 * listen(event, handler) / unlisten(event, listenerId)
 *   Subscribe to one of the back end's events ("bv://tick", "bv://notice", "bv://progress").
 *   `listen` resolves with a listener id (a positive integer, unique for the life of the page);
 *   from then on every emission of that event calls `handler` with
 *   {"event": the name, "id": the listener id, "payload": the JSON value emitted}, each call in a
 *   turn of its own. `unlisten` stops the calls for that id; an id that is not (or no longer)
 *   listening resolves without error. Both reject with a plain text on failure.
 *
 * dialogOpen(options) / dialogSave(options)
 *   Show the system's open or save dialog (GtkFileChooserNative) for one file. Resolve with the
 *   chosen absolute path, or null when the user cancels. Options:
 *     open: {"title"?: text, "multiple"?: false, "filters"?: [{"name": text, "extensions": [text]}],
 *            "defaultPath"?: text}
 *     save: {"title"?: text, "defaultPath"?: text (a suggested file name or path),
 *            "filters"?: [{"name": text, "extensions": [text]}]}
 *   Extensions are written without the leading dot ("json", "bin", "dll"). Every path a dialog
 *   returns is added to the page's file scope for the rest of this run (never stored).
 *
 * readTextFile(path) / writeTextFile(path, text)
 *   Read a whole file as UTF-8 text, or replace a whole file by the UTF-8 bytes of `text`
 *   (written to a sibling and renamed over the old file). Only paths in the file scope above are
 *   allowed; any other path is refused and nothing is read or written. Both reject with a plain
 *   text on failure (refused path, missing file, a file that is not UTF-8, an I/O error).
 *
 * Links to web pages do not pass through the bridge: they are ordinary anchors with
 * target="_blank" and rel="noreferrer", which the shell opens in the default browser (http:,
 * https:, mailto: and tel: only).
 */

/** The property of `window` under which the shell places the bridge. */
export const bridgeProperty = "__BORVANE__";

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface DialogFilter {
  name: string;
  /** Without the leading dot, e.g. "json". */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: false;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface BorvaneBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<number>;
  unlisten(event: string, listenerId: number): Promise<void>;
  dialogOpen(options: OpenDialogOptions): Promise<string | null>;
  dialogSave(options: SaveDialogOptions): Promise<string | null>;
  readTextFile(path: string): Promise<string>;
  writeTextFile(path: string, text: string): Promise<void>;
}

declare global {
  interface Window {
    __BORVANE__?: BorvaneBridge;
  }
}

/** The bridge, or null when there is no window or no shell. */
export function findBridge(): BorvaneBridge | null {
  if (typeof window === "undefined") return null;
  const bridge = window.__BORVANE__;
  return typeof bridge === "object" && bridge !== null ? bridge : null;
}

/** The bridge; throws an Error with a message when the page runs outside the shell. */
export function requireBridge(): BorvaneBridge {
  const bridge = findBridge();
  if (bridge === null) throw new Error("the Borvane shell bridge is not available");
  return bridge;
}
