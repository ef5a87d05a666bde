// What the effects page reads of each tick, one narrow view per readout, so that a tick redraws
// only the numbers that moved.
import { recordView, type StoreState, type View } from "../../store";

function finiteOrZero(x: unknown): number {
  return typeof x === "number" && Number.isFinite(x) ? x : 0;
}

export const accelerationContributionView: View<number> = (s) => finiteOrZero(s.snapshot?.effectAcceleration);
export const brakingContributionView: View<number> = (s) => finiteOrZero(s.snapshot?.effectBraking);
export const gearShiftContributionView: View<number> = (s) => finiteOrZero(s.snapshot?.effectGearShift);
export const drsContributionView: View<number> = (s) => finiteOrZero(s.snapshot?.effectDrs);

/** A telemetry frame is there, but the game says nothing about DRS for this car. */
export const drsUnreportedView: View<boolean> = (s: StoreState) => {
  const frame = s.snapshot?.telemetry;
  return frame !== null && frame !== undefined && (frame.drsActive === null || frame.drsActive === undefined);
};

export interface DirectionalLive {
  /** The bias leans far enough to one side to show the fans as they run. */
  live: boolean;
  /** −1 to 1, positive in a right-hander; 0 while not live. */
  bias: number;
  /** The fans' levels in percent; 0 while not live, when the preview shows the strength instead. */
  left: number;
  right: number;
}

const atRest: DirectionalLive = Object.freeze({ live: false, bias: 0, left: 0, right: 0 });

/** Bias beyond this counts as cornering. */
export const LIVE_BIAS = 0.02;

export const directionalLiveView: View<DirectionalLive> = recordView((s) => {
  const bias = finiteOrZero(s.snapshot?.directionalBias);
  if (!(Math.abs(bias) > LIVE_BIAS)) return atRest;
  return {
    live: true,
    bias,
    left: finiteOrZero(s.snapshot?.fanLeftPercent),
    right: finiteOrZero(s.snapshot?.fanRightPercent),
  };
});
