// Store views of the cockpit. Each one reduces the state to what one part of the page draws, so
// that a tick which changes nothing that part shows leaves it alone.
import type { FanLayout } from "../../api/types";
import { recordView, type StoreState, type View } from "../../store";
import { defaultFanLayout, fanOutputsOf } from "../../widgets/fanLayout";

// One shared value, so that "no settings yet" never reads as a change of layout.
const fallbackLayout: FanLayout = defaultFanLayout();

/** The fan layout of the application settings, or the default two fans while there is none. */
export const fanLayoutView: View<FanLayout> = (s) => {
  const layout = s.app?.fanLayout;
  return layout && Array.isArray(layout.channels) && layout.channels.length > 0 ? layout : fallbackLayout;
};

/** The six per-channel outputs in percent; the same array while the values stay equal. */
export const fanOutputsView: View<number[]> = recordView((s) => fanOutputsOf(s.snapshot));

/**
 * The positions of the enabled channels joined by commas ("0,1"): the airflow history starts again
 * whenever it changes.
 */
export const enabledChannelsKeyView: View<string> = (s) => enabledPositions(fanLayoutView(s)).join(",");

export function enabledPositions(layout: FanLayout): number[] {
  const positions: number[] = [];
  layout.channels.forEach((channel, i) => {
    if (channel.enabled) positions.push(i);
  });
  return positions;
}

/**
 * The name of the active profile: the last id of the snapshot's chain, shown as that profile's
 * name when the store knows it, else as the id. Null for an empty or missing chain (the default).
 */
export function activeProfileName(state: StoreState): string | null {
  const chain = state.snapshot?.profileChain;
  if (!Array.isArray(chain) || chain.length === 0) return null;
  const id = chain[chain.length - 1];
  if (typeof id !== "string") return null;
  const profile = state.profiles?.profiles.find((p) => p.id === id);
  return profile ? profile.name : id;
}

export const activeProfileNameView: View<string | null> = activeProfileName;

/** The wind's overall strength in whole percent; 100 while no wind settings are loaded. */
export const strengthView: View<number> = (s) => {
  const scale = s.settings?.masterScale;
  return typeof scale === "number" && Number.isFinite(scale) ? Math.round(scale) : 100;
};

export interface SessionInfo {
  hasFrame: boolean;
  carModel: string | null;
  track: string | null;
  /** Whole km/h. */
  speed: number | null;
  gear: number | null;
  /** Whole revolutions per minute. */
  rpm: number | null;
}

export const sessionView: View<SessionInfo> = recordView((s) => {
  const frame = s.snapshot?.telemetry ?? null;
  if (frame === null) {
    return { hasFrame: false, carModel: null, track: null, speed: null, gear: null, rpm: null };
  }
  return {
    hasFrame: true,
    carModel: frame.identity?.carModel ?? null,
    track: frame.identity?.track ?? null,
    speed: wholeOrNull(frame.speedKmh),
    gear: finiteOrNull(frame.gear),
    rpm: wholeOrNull(frame.rpm),
  };
});

export function finiteOrNull(x: unknown): number | null {
  return typeof x === "number" && Number.isFinite(x) ? x : null;
}

export function wholeOrNull(x: unknown): number | null {
  const n = finiteOrNull(x);
  return n === null ? null : Math.round(n) || 0;
}

export interface HealthInfo {
  connected: boolean;
  latencyMs: number | null;
  /** Present only while connected with a device status. */
  uptimeMs: number | null;
  /** Null while not connected. */
  failsafeActive: boolean | null;
}

export const healthView: View<HealthInfo> = recordView((s) => {
  const snapshot = s.snapshot;
  if (snapshot?.connection !== "connected") {
    return { connected: false, latencyMs: null, uptimeMs: null, failsafeActive: null };
  }
  const status = snapshot.deviceStatus ?? null;
  return {
    connected: true,
    latencyMs: finiteOrNull(snapshot.link?.latencyMs),
    uptimeMs: status === null ? null : finiteOrNull(status.uptimeMs),
    failsafeActive: status?.failsafeActive === true,
  };
});
