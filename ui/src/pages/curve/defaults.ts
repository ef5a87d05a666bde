import type { CurveInterpolation, CurvePoint, SpeedMap, SpeedStep } from "../../api/types";

export type SpeedMapMode = SpeedMap["mode"];

/** The seven points of a new curve, the same as the default wind settings. */
export function defaultCurvePoints(): CurvePoint[] {
  return [
    { speedKmh: 0, output: 0 },
    { speedKmh: 30, output: 8 },
    { speedKmh: 60, output: 20 },
    { speedKmh: 100, output: 40 },
    { speedKmh: 150, output: 60 },
    { speedKmh: 200, output: 80 },
    { speedKmh: 250, output: 100 },
  ];
}

export function defaultSteps(): SpeedStep[] {
  return [
    { fromSpeedKmh: 20, output: 15 },
    { fromSpeedKmh: 50, output: 30 },
    { fromSpeedKmh: 100, output: 50 },
    { fromSpeedKmh: 150, output: 70 },
    { fromSpeedKmh: 200, output: 85 },
    { fromSpeedKmh: 250, output: 100 },
  ];
}

/** A fresh map of a mode, with that mode's starting configuration. */
export function defaultSpeedMap(mode: SpeedMapMode, interpolation: CurveInterpolation = "linear"): SpeedMap {
  switch (mode) {
    case "linear":
      return { mode, config: { maxSpeedKmh: 250 } };
    case "curve":
      return { mode, config: { points: defaultCurvePoints(), interpolation } };
    case "step":
      return { mode, config: { steps: defaultSteps(), hysteresisKmh: 2 } };
  }
}
