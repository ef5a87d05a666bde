// The interface's defaults for the fan layout and the reading of per-channel outputs.
import { clamp } from "./format";

export interface ChannelLimits {
  minOutput: number;
  maxOutput: number;
}

export interface FanChannel {
  name: string;
  enabled: boolean;
  angleDeg: number;
  gain: number;
  limits: ChannelLimits | null;
}

export interface FanLayout {
  channels: FanChannel[];
}

/** The least of a snapshot that the fan read-outs need. */
export interface FanLevelsSource {
  fanOutputs?: number[] | null;
  fanLeftPercent?: number | null;
  fanRightPercent?: number | null;
}

/** The least of a control mode that the resume rule needs. */
export interface ModeTag {
  mode: string;
}

export const MAX_FAN_CHANNELS = 6;

/** The controller pin printed for channels 1 to 6. */
export const fanGpioPins: readonly number[] = [25, 26, 27, 14, 32, 33];

// Left, right, rear left, rear right, front, rear.
const DEFAULT_ANGLES: readonly number[] = [-90, 90, -135, 135, 0, 180];

export function defaultFanAngle(index: number): number {
  return DEFAULT_ANGLES[index] ?? 0;
}

export function defaultFanChannel(index: number, angle?: number): FanChannel {
  return {
    name: `Fan ${index + 1}`,
    enabled: true,
    angleDeg: angle ?? defaultFanAngle(index),
    gain: 100,
    limits: null,
  };
}

export function defaultFanLayout(): FanLayout {
  return { channels: [defaultFanChannel(0), defaultFanChannel(1)] };
}

/** The layout with `count` channels (1 to 6), keeping the existing ones and adding defaults. */
export function resizeFanLayout(layout: FanLayout | null | undefined, count: number): FanLayout {
  const n = Number.isFinite(count) ? clamp(Math.round(count), 1, MAX_FAN_CHANNELS) : 2;
  const existing = layout?.channels ?? [];
  const channels: FanChannel[] = [];
  for (let i = 0; i < n; i++) {
    // A rig of a single fan has it in front of the driver.
    channels.push(existing[i] ?? defaultFanChannel(i, n === 1 ? 0 : undefined));
  }
  return { channels };
}

function percentOrZero(x: unknown): number {
  return typeof x === "number" && Number.isFinite(x) ? x : 0;
}

/** Six per-channel outputs in percent from a snapshot; older snapshots only carry left and right. */
export function fanOutputsOf(snapshot: FanLevelsSource | null | undefined): number[] {
  if (!snapshot) return [0, 0, 0, 0, 0, 0];
  const outputs = snapshot.fanOutputs;
  if (Array.isArray(outputs)) {
    const six: number[] = [];
    for (let i = 0; i < MAX_FAN_CHANNELS; i++) six.push(percentOrZero(outputs[i]));
    return six;
  }
  return [percentOrZero(snapshot.fanLeftPercent), percentOrZero(snapshot.fanRightPercent), 0, 0, 0, 0];
}

/** A channel's point in the 360 × 330 rig drawing: 0° at the top (front), 90° at the right. */
export function fanPosition(angleDeg: number): { x: number; y: number } {
  const rad = (angleDeg * Math.PI) / 180;
  return { x: 180 + 122 * Math.sin(rad), y: 165 - 110 * Math.cos(rad) };
}

/** The mode to give back after a page drove the fans itself: muted stays muted, all else follows telemetry. */
export function resumeModeFor(controlMode: ModeTag | null | undefined): { mode: "disabled" } | { mode: "telemetry" } {
  return controlMode?.mode === "disabled" ? { mode: "disabled" } : { mode: "telemetry" };
}
