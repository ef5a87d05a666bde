import {
  findBridge,
  requireBridge,
  type BridgeEvent,
  type OpenDialogOptions,
  type SaveDialogOptions,
} from "./bridge";
import { IpcError } from "./ipcError";
import type { NoticePayload, ProgressPayload, UiSnapshot } from "./types";

/** The back end's events by role; no other place spells these names. */
export const backendEvents = {
  tick: "bv://tick",
  notice: "bv://notice",
  progress: "bv://progress",
} as const;

export type BackendEventName = (typeof backendEvents)[keyof typeof backendEvents];

export interface BackendEventPayloads {
  "bv://tick": UiSnapshot;
  "bv://notice": NoticePayload;
  "bv://progress": ProgressPayload;
}

/** True when the page runs inside the shell. Asked anew on every call. */
export function isInsideShell(): boolean {
  return findBridge() !== null;
}

/**
 * Sends one command and settles with its result unchanged. Every rejection, including a missing
 * bridge, becomes an `IpcError`.
 */
export async function sendCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  try {
    return (await requireBridge().invoke(name, args)) as T;
  } catch (rejection) {
    throw IpcError.from(rejection);
  }
}

export type StopSubscription = () => Promise<void>;

/**
 * Subscribes `handler` to a back-end event. Settles with the stop operation once the shell has
 * registered the listener. After the stop begins no further event reaches the handler, and the
 * shell is asked to unlisten exactly once however often it is called. The shell's rejections pass
 * through unchanged.
 */
export async function subscribeEvent<E extends BackendEventName>(
  name: E,
  handler: (event: BridgeEvent<BackendEventPayloads[E]>) => void,
): Promise<StopSubscription> {
  const bridge = requireBridge();
  let active = true;
  const listenerId = await bridge.listen(name, (event) => {
    if (active) handler(event as BridgeEvent<BackendEventPayloads[E]>);
  });
  let stopping: Promise<void> | null = null;
  return () => {
    if (stopping === null) {
      active = false;
      stopping = bridge.unlisten(name, listenerId);
    }
    return stopping;
  };
}

/**
 * Whether the desktop shows the tray icon, as the window knows it: false when it knows of no tray
 * host, null when it cannot tell (outside the real window, or before its tray is set up).
 */
export async function trayHostPresent(): Promise<boolean | null> {
  try {
    const status = (await requireBridge().invoke("tray_status", {})) as { hostPresent?: unknown } | null;
    return typeof status?.hostPresent === "boolean" ? status.hostPresent : null;
  } catch {
    return null;
  }
}

/**
 * Asks the window to end Borvane, as the tray's Quit and Ctrl+Q in the window do: the runtime is
 * shut down and the settings saved on the way out. Settles once the window has taken the request;
 * a rejection (outside the real window) is an `IpcError`.
 */
export function quitApplication(): Promise<void> {
  return sendCommand<void>("quit_app");
}

/** The chosen path, or null when the dialog was cancelled. */
export async function openFileDialog(options: OpenDialogOptions): Promise<string | null> {
  const path = await requireBridge().dialogOpen(options);
  return typeof path === "string" ? path : null;
}

/** The chosen path, or null when the dialog was cancelled. */
export async function saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
  const path = await requireBridge().dialogSave(options);
  return typeof path === "string" ? path : null;
}

/** The whole file as text. Only paths returned by a dialog in this run are readable. */
export async function readTextFile(path: string): Promise<string> {
  const text: unknown = await requireBridge().readTextFile(path);
  if (typeof text !== "string") throw new Error("the shell returned no text for the file");
  return text;
}

/** Replaces the whole file. Only paths returned by a dialog in this run are writable. */
export async function writeTextFile(path: string, text: string): Promise<void> {
  await requireBridge().writeTextFile(path, text);
}
