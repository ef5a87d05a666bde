import { describe, expect, it } from "vitest";
import type { CurvePoint, SpeedMap } from "../../api/types";
import {
  axisMapping, axisMaxSpeed, curvePath, insidePlot, interpolateCurve, pointAt, sortPoints, sortedIndexOf,
  speedGridStep, speedTicks,
} from "./curveMath";
import { defaultCurvePoints } from "./defaults";

const pts = (...pairs: [number, number][]): CurvePoint[] => pairs.map(([speedKmh, output]) => ({ speedKmh, output }));

/** The path's points back in speed and output. */
function pathPoints(path: string, maxSpeed: number): [number, number][] {
  return path.split(" L").map((part) => {
    const [x, y] = part.replace("M", "").split(" ").map(Number) as [number, number];
    return [Math.round(((x - 44) / 580) * maxSpeed * 100) / 100, Math.round(((270 - y) / 2.54) * 100) / 100];
  });
}

describe("interpolateCurve", () => {
  it("gives 14 at 45 km/h on the default straight curve", () => {
    expect(interpolateCurve(defaultCurvePoints(), "linear", 45)).toBeCloseTo(14, 10);
  });

  it("stays between the two neighbours on the default smooth curve", () => {
    const at45 = interpolateCurve(defaultCurvePoints(), "monotoneCubic", 45);
    expect(at45).toBeGreaterThan(8);
    expect(at45).toBeLessThan(20);
    for (let speed = 0; speed < 250; speed += 2.5) {
      const points = defaultCurvePoints();
      const k = Math.max(1, points.findIndex((p) => p.speedKmh > speed));
      const lo = (points[k - 1] as CurvePoint).output;
      const hi = (points[k] as CurvePoint).output;
      const value = interpolateCurve(points, "monotoneCubic", speed);
      expect(value).toBeGreaterThanOrEqual(lo - 1e-9);
      expect(value).toBeLessThanOrEqual(hi + 1e-9);
    }
  });

  it("is flat across a level middle segment when smooth", () => {
    const points = pts([0, 0], [50, 50], [100, 50], [150, 100]);
    for (const speed of [55, 75, 95]) expect(interpolateCurve(points, "monotoneCubic", speed)).toBeCloseTo(50, 10);
  });

  it.each([
    ["no point", [], 70, 0],
    ["one point", pts([80, 33]), 10, 33],
    ["before the first point", pts([30, 8], [60, 20]), 10, 8],
    ["after the last point", pts([30, 8], [60, 20]), 200, 20],
    ["unsorted points", pts([60, 20], [0, 0], [30, 8]), 45, 14],
    ["two points at one speed, right of the jump", pts([0, 0], [50, 10], [50, 40], [100, 40]), 50, 40],
  ] as [string, CurvePoint[], number, number][])("%s", (_name, points, speed, expected) => {
    expect(interpolateCurve(points, "linear", speed)).toBeCloseTo(expected, 10);
  });

  it("does not clamp a straight curve but clamps a smooth one", () => {
    const points = pts([0, 0], [100, 150]);
    expect(interpolateCurve(points, "linear", 50)).toBeCloseTo(75, 10);
    expect(interpolateCurve(pts([0, 90], [10, 100], [20, 100], [30, 130]), "monotoneCubic", 25)).toBeLessThanOrEqual(100);
  });
});

describe("curvePath", () => {
  const axis = axisMapping(300);

  it("draws a flat line at 0 without points and at the output of a single point", () => {
    expect(pathPoints(curvePath([], "linear", axis, 300), 300)).toEqual([[0, 0], [300, 0]]);
    expect(pathPoints(curvePath(pts([90, 42]), "monotoneCubic", axis, 300), 300)).toEqual([[0, 42], [300, 42]]);
  });

  it("adds flat ends before a first point above 0 and after a last point below the axis end", () => {
    const drawn = pathPoints(curvePath(pts([30, 10], [100, 80]), "linear", axis, 300), 300);
    expect(drawn).toHaveLength(1 + 161 + 1);
    expect(drawn[0]).toEqual([0, 10]);
    expect(drawn[1]).toEqual([30, 10]);
    expect(drawn[161]).toEqual([100, 80]);
    expect(drawn[162]).toEqual([300, 80]);
  });

  it("samples 161 speeds between the first and last point, with two decimals", () => {
    const path = curvePath(pts([0, 0], [300, 100]), "linear", axis, 300);
    expect(path.split(" L")).toHaveLength(161);
    expect(path.startsWith("M44.00 270.00 L")).toBe(true);
    expect(path.endsWith("L624.00 16.00")).toBe(true);
  });

  it("leaves out points it cannot place", () => {
    const drawn = pathPoints(curvePath([{ speedKmh: Number.POSITIVE_INFINITY, output: 50 }, { speedKmh: 60, output: 30 }], "linear", axis, 300), 300);
    expect(drawn).toEqual([[0, 30], [300, 30]]);
  });
});

describe("drawing geometry", () => {
  it.each([
    [{ mode: "linear", config: { maxSpeedKmh: 250 } }, 275],
    [{ mode: "linear", config: { maxSpeedKmh: 60 } }, 120],
    [{ mode: "curve", config: { points: defaultCurvePoints(), interpolation: "linear" } }, 270],
    [{ mode: "curve", config: { points: pts([0, 0], [90, 100]), interpolation: "linear" } }, 120],
    [{ mode: "curve", config: { points: [], interpolation: "linear" } }, 120],
    [{ mode: "curve", config: { points: pts([-50, 0], [Number.POSITIVE_INFINITY, 9], [200, 100]), interpolation: "linear" } }, 216],
  ] as [SpeedMap, number][])("the axis of %j ends at %s km/h", (map, end) => {
    expect(axisMaxSpeed(map)).toBeCloseTo(end, 10);
  });

  it.each([[120, 20], [150, 20], [151, 40], [260, 40], [261, 60]])("an axis to %s km/h has grid lines every %s", (max, step) => {
    expect(speedGridStep(max)).toBe(step);
  });

  it("puts grid lines from 0 up to the axis end", () => {
    expect(speedTicks(270)).toEqual([0, 60, 120, 180, 240]);
    expect(speedTicks(120)).toEqual([0, 20, 40, 60, 80, 100, 120]);
  });

  it("maps drawing units to speed and output, held to the axes", () => {
    expect(pointAt(334, 143, 200)).toEqual({ speedKmh: 100, output: 50 });
    expect(pointAt(0, 400, 200)).toEqual({ speedKmh: 0, output: 0 });
    expect(pointAt(700, -20, 200)).toEqual({ speedKmh: 200, output: 100 });
    expect([insidePlot(44, 16), insidePlot(624, 270), insidePlot(43, 100), insidePlot(100, 271)]).toEqual([true, true, false, false]);
  });

  it("sorts stably and finds where an entry goes", () => {
    const list = pts([50, 1], [10, 2], [50, 3], [20, 4]);
    expect(sortPoints(list).map((p) => p.output)).toEqual([2, 4, 1, 3]);
    expect([0, 1, 2, 3].map((i) => sortedIndexOf(list, i))).toEqual([2, 0, 3, 1]);
  });
});
