// Store views of the cockpit. Each one reduces the state to what one part of the page draws, so
// that a tick which changes nothing that part shows leaves it alone.
import type { FanLayout, TransportKind } from "../../api/types";
import { recordView, type StoreState, type View } from "../../store";
import { defaultFanLayout, fanOutputsOf } from "../../widgets/fanLayout";
import { formatMs, MISSING } from "../../widgets/format";

export interface ManualLevels {
  /** Whole percent; both 0 outside manual control. */
  left: number;
  right: number;
}

/** The levels the fans hold under manual control (linked: the right one is the left one). */
export const manualLevelsView: View<ManualLevels> = recordView((s) => {
  const mode = s.snapshot?.controlMode;
  if (mode?.mode !== "manual") return { left: 0, right: 0 };
  const left = wholeOrNull(mode.detail.left) ?? 0;
  return { left, right: mode.detail.linked ? left : wholeOrNull(mode.detail.right) ?? 0 };
});

/** A game (or the simulator) is sending telemetry. */
export const liveView: View<boolean> = (s) => s.snapshot?.detection?.state === "connected";

export interface ControllerCardInfo {
  connected: boolean;
  transport: TransportKind | null;
  deviceId: string | null;
  firmwareVersion: string | null;
}

export const controllerCardView: View<ControllerCardInfo> = recordView((s) => {
  const snapshot = s.snapshot;
  return {
    connected: snapshot?.connection === "connected",
    transport: snapshot?.transport ?? null,
    deviceId: snapshot?.device?.deviceId ?? null,
    firmwareVersion: snapshot?.device?.firmwareVersion ?? null,
  };
});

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

export interface SessionIdentityInfo {
  /** Identifiers as the game sends them, or null without a frame or a value. */
  carModel: string | null;
  track: string | null;
}

// Views run on every tick; making the names readable waits for a redraw.
export const sessionIdentityView: View<SessionIdentityInfo> = recordView((s) => {
  const identity = s.snapshot?.telemetry?.identity;
  return { carModel: identity?.carModel || null, track: identity?.track || null };
});

export interface SessionNumbers {
  /** Whole km/h; null without a frame. */
  speed: number | null;
  gear: number | null;
  /** Whole revolutions per minute. */
  rpm: number | null;
}

export const sessionNumbersView: View<SessionNumbers> = recordView((s) => {
  const frame = s.snapshot?.telemetry ?? null;
  if (frame === null) return { speed: null, gear: null, rpm: null };
  return { speed: wholeOrNull(frame.speedKmh), gear: finiteOrNull(frame.gear), rpm: wholeOrNull(frame.rpm) };
});

export function finiteOrNull(x: unknown): number | null {
  return typeof x === "number" && Number.isFinite(x) ? x : null;
}

function wholeSecondsOrNull(ms: unknown): number | null {
  const n = finiteOrNull(ms);
  return n === null ? null : Math.floor(n / 1000);
}

export function wholeOrNull(x: unknown): number | null {
  const n = finiteOrNull(x);
  return n === null ? null : Math.round(n) || 0;
}

export interface HealthInfo {
  connected: boolean;
  /** As shown, so that a change below the shown precision draws nothing new. */
  latency: string;
  /** Whole seconds, or null without a device status. */
  uptimeS: number | null;
  /** Null while not connected. */
  failsafeActive: boolean | null;
}

export const healthView: View<HealthInfo> = recordView((s) => {
  const snapshot = s.snapshot;
  if (snapshot?.connection !== "connected") {
    return { connected: false, latency: MISSING, uptimeS: null, failsafeActive: null };
  }
  const status = snapshot.deviceStatus ?? null;
  return {
    connected: true,
    latency: formatMs(snapshot.link?.latencyMs),
    uptimeS: status === null ? null : wholeSecondsOrNull(status.uptimeMs),
    failsafeActive: status?.failsafeActive === true,
  };
});
