import type {
  ConnectionState,
  DetectionState,
  DeviceIdentity,
  DeviceStatus,
  DeviceWifiState,
  EngineModeDto,
  LinkStats,
  TransportKind,
  WifiNetwork,
} from "../api/types";
import { translateBackendMessage, translateOr } from "../texts";
import type { StoreState } from "./appStore";

/** A read of the store state; pages are redrawn only when its value changes by identity. */
export type View<T> = (state: StoreState) => T;

// Defaults used while there is no snapshot, or it lacks a field: one shared value each, so that
// a missing field never counts as a change.
const noNetworks: readonly WifiNetwork[] = Object.freeze([]);
const waitingForSimulator: DetectionState = Object.freeze({ state: "waitingForSimulator" });

/**
 * A view that builds a record and keeps returning the previous one while every field is equal.
 * Fields are compared as JSON values, because every tick brings freshly parsed objects (the
 * device identity, the link statistics, the detection state) that are usually unchanged.
 */
export function recordView<T extends object>(build: View<T>): View<T> {
  let previous: T | undefined;
  return (state) => {
    const next = build(state);
    if (previous !== undefined && sameFields(previous, next)) return previous;
    previous = next;
    return next;
  };
}

function sameFields(a: object, b: object): boolean {
  const aKeys = Object.keys(a);
  if (aKeys.length !== Object.keys(b).length) return false;
  return aKeys.every((key) =>
    sameValue((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]),
  );
}

/** Whether two JSON values are equal, member order aside. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bArray = b as unknown[];
    return a.length === bArray.length && a.every((item, i) => sameValue(item, bArray[i]));
  }
  return sameFields(a, b);
}

export const snapshotView: View<StoreState["snapshot"]> = (s) => s.snapshot;
export const windSettingsView: View<StoreState["settings"]> = (s) => s.settings;
export const appSettingsView: View<StoreState["app"]> = (s) => s.app;
export const profilesView: View<StoreState["profiles"]> = (s) => s.profiles;
export const noticesView: View<StoreState["notices"]> = (s) => s.notices;
export const readyView: View<boolean> = (s) => s.ready;

export interface FanLevels {
  left: number;
  right: number;
  mode: EngineModeDto;
  /** The control mode is "disabled". */
  muted: boolean;
}

export const fanLevelsView: View<FanLevels> = recordView((s) => ({
  left: s.snapshot?.fanLeftPercent ?? 0,
  right: s.snapshot?.fanRightPercent ?? 0,
  mode: s.snapshot?.engineMode ?? "idle",
  muted: s.snapshot?.controlMode?.mode === "disabled",
}));

export interface ConnectionInfo {
  state: ConnectionState;
  transport: TransportKind | null;
  device: DeviceIdentity | null;
  link: LinkStats | null;
  status: DeviceStatus | null;
  /** The controller failure in the interface language, or null. */
  error: string | null;
  errorRemedy: string | null;
}

/**
 * Null without a text; otherwise the current language's text for `key` when it has one, else the
 * back end's own text translated.
 */
function keyedText(text: string | null | undefined, key: string | null | undefined): string | null {
  if (typeof text !== "string" || text === "") return null;
  return translateOr(key ?? "", translateBackendMessage(text));
}

/**
 * The connection state alone. `connectionView` changes with the link statistics and the device
 * status on nearly every tick; parts that only show the state read this one.
 */
export const connectionStateView: View<ConnectionState> = (s) => s.snapshot?.connection ?? "disconnected";

export const connectionView: View<ConnectionInfo> = recordView((s) => ({
  state: s.snapshot?.connection ?? "disconnected",
  transport: s.snapshot?.transport ?? null,
  device: s.snapshot?.device ?? null,
  link: s.snapshot?.link ?? null,
  status: s.snapshot?.deviceStatus ?? null,
  error: keyedText(s.snapshot?.deviceError, s.snapshot?.deviceErrorKey),
  errorRemedy: keyedText(s.snapshot?.deviceErrorRemedy, s.snapshot?.deviceErrorRemedyKey),
}));

export interface WifiInfo {
  wifi: DeviceWifiState | null;
  networks: readonly WifiNetwork[];
  transport: TransportKind | null;
}

export const wifiView: View<WifiInfo> = recordView((s) => ({
  wifi: s.snapshot?.deviceWifi ?? null,
  networks: s.snapshot?.wifiNetworks ?? noNetworks,
  transport: s.snapshot?.transport ?? null,
}));

export interface DetectionInfo {
  detection: DetectionState;
  gameId: string | null;
}

export const detectionView: View<DetectionInfo> = recordView((s) => ({
  detection: s.snapshot?.detection ?? waitingForSimulator,
  gameId: s.snapshot?.activeGameId ?? null,
}));
