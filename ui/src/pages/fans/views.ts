// The store's values the fan pages read: plain values or record views, so a tick redraws only
// the parts whose values moved.
import type { ControlMode } from "../../api/types";
import { recordView, type View } from "../../store";
import { fanOutputsOf } from "../../widgets/fanLayout";

/** The controller's channel count, 2 until it has announced one. */
export const capacityView: View<number> = (s) => {
  const n = s.snapshot?.device?.fanChannels;
  return typeof n === "number" && Number.isFinite(n) ? n : 2;
};

export const connectedView: View<boolean> = (s) => s.snapshot?.connection === "connected";

/** The name of the control mode alone ("telemetry", "manual", …), null without a snapshot. */
export const modeNameView: View<ControlMode["mode"] | null> = (s) => s.snapshot?.controlMode?.mode ?? null;

export interface ChannelReadings {
  /** Percent per channel offered by the engine. */
  outputs: number[];
  /** Permille per channel as the controller applied it; null without a status. */
  applied: number[] | null;
  rpmLeft: number | null;
  rpmRight: number | null;
  boosting: boolean[];
}

/** What the fan pages show of the fans' live state. */
export const readingsView: View<ChannelReadings> = recordView((s) => {
  const status = s.snapshot?.deviceStatus ?? null;
  const applied = status?.applied ?? null;
  const boosting = s.snapshot?.fanBoosting;
  return {
    outputs: fanOutputsOf(s.snapshot),
    applied: applied === null ? null : [applied.left, applied.right, ...(applied.extra ?? [0, 0, 0, 0])],
    rpmLeft: status?.rpmLeft ?? null,
    rpmRight: status?.rpmRight ?? null,
    boosting: Array.isArray(boosting) ? boosting.map((b) => b === true) : [],
  };
});

export interface FanPair {
  left: number;
  right: number;
}

/** The left and right levels in percent, 0 when absent. */
export const fanPairView: View<FanPair> = recordView((s) => ({
  left: s.snapshot?.fanLeftPercent ?? 0,
  right: s.snapshot?.fanRightPercent ?? 0,
}));
