// The speed curve as the editor draws it: sorting, interpolation, the drawing's geometry and path.
import type { CurveInterpolation, CurvePoint, SpeedMap } from "../../api/types";
import { clamp } from "../../widgets/format";

/** Drawing units of the editor; the element keeps this aspect ratio at any width. */
export const VIEW_W = 640;
export const VIEW_H = 300;
export const PLOT = { left: 44, right: 624, top: 16, bottom: 270 } as const;
const PLOT_W = PLOT.right - PLOT.left;
const PLOT_H = PLOT.bottom - PLOT.top;

/** The points in ascending order of speed; points of equal speed keep their order. */
export function sortPoints<T extends { speedKmh: number }>(points: readonly T[]): T[] {
  return [...points].sort((a, b) => (a.speedKmh < b.speedKmh ? -1 : a.speedKmh > b.speedKmh ? 1 : 0));
}

/** Where the sorted list puts the entry at `index` of the unsorted one. */
export function sortedIndexOf(points: readonly CurvePoint[], index: number): number {
  const order = points.map((p, i) => ({ p, i }));
  order.sort((a, b) => (a.p.speedKmh < b.p.speedKmh ? -1 : a.p.speedKmh > b.p.speedKmh ? 1 : 0));
  return order.findIndex((entry) => entry.i === index);
}

/** The end of the speed axis: room past the last point, and never less than 120 km/h. */
export function axisMaxSpeed(map: SpeedMap): number {
  if (map.mode === "linear") return Math.max(120, finiteOr(map.config.maxSpeedKmh, 0) * 1.1);
  if (map.mode !== "curve") return 120;
  // A speed that is not finite cannot be drawn; it must not stretch the axis to nowhere either.
  const largest = map.config.points.reduce((m, p) => (Number.isFinite(p.speedKmh) ? Math.max(m, p.speedKmh) : m), 0);
  return Math.max(120, 1.08 * largest);
}

function finiteOr(x: number, fallback: number): number {
  return Number.isFinite(x) ? x : fallback;
}

export interface AxisMapping {
  x(speed: number): number;
  y(output: number): number;
}

export function axisMapping(maxSpeed: number): AxisMapping {
  return {
    x: (speed) => PLOT.left + (speed / maxSpeed) * PLOT_W,
    y: (output) => PLOT.bottom - output * (PLOT_H / 100),
  };
}

/** A point of the drawing (in drawing units) as a speed and an output, held to the axes. */
export function pointAt(px: number, py: number, maxSpeed: number): CurvePoint {
  return {
    speedKmh: clamp(((px - PLOT.left) / PLOT_W) * maxSpeed, 0, maxSpeed),
    output: clamp(((PLOT.bottom - py) / PLOT_H) * 100, 0, 100),
  };
}

export function insidePlot(px: number, py: number): boolean {
  return px >= PLOT.left && px <= PLOT.right && py >= PLOT.top && py <= PLOT.bottom;
}

/** A pointer position as a point of the drawing: a drag or a double-click snaps to 1 km/h and 0.1 %. */
export function snapped(point: CurvePoint): CurvePoint {
  return { speedKmh: Math.round(point.speedKmh), output: Math.round(point.output * 10) / 10 };
}

/** The spacing of the speed grid for an axis end. */
export function speedGridStep(maxSpeed: number): number {
  if (maxSpeed > 260) return 60;
  if (maxSpeed > 150) return 40;
  return 20;
}

export function speedTicks(maxSpeed: number): number[] {
  const step = speedGridStep(maxSpeed);
  const ticks: number[] = [];
  for (let v = 0; v <= maxSpeed; v += step) ticks.push(v);
  return ticks;
}

export const OUTPUT_TICKS = [0, 25, 50, 75, 100] as const;

function secant(a: CurvePoint, b: CurvePoint): number {
  const dx = b.speedKmh - a.speedKmh;
  return dx > 0 ? (b.output - a.output) / dx : 0;
}

/** The tangents of the monotone cubic through sorted points (Fritsch–Carlson). */
function monotoneTangents(sorted: readonly CurvePoint[]): number[] {
  const n = sorted.length;
  const s: number[] = [];
  for (let i = 0; i < n - 1; i++) s.push(secant(sorted[i] as CurvePoint, sorted[i + 1] as CurvePoint));
  const m: number[] = new Array<number>(n).fill(0);
  m[0] = s[0] as number;
  m[n - 1] = s[n - 2] as number;
  for (let i = 1; i < n - 1; i++) {
    const before = s[i - 1] as number;
    const after = s[i] as number;
    m[i] = before * after <= 0 ? 0 : (before + after) / 2;
  }
  for (let i = 0; i < n - 1; i++) {
    const si = s[i] as number;
    if (si === 0) {
      m[i] = 0;
      m[i + 1] = 0;
      continue;
    }
    const a = (m[i] as number) / si;
    const b = (m[i + 1] as number) / si;
    const h = a * a + b * b;
    if (h > 9) {
      const r = 3 / Math.sqrt(h);
      m[i] = r * a * si;
      m[i + 1] = r * b * si;
    }
  }
  return m;
}

/** The output as drawn at a speed, for many speeds of one curve. */
export function curveInterpolator(points: readonly CurvePoint[], interpolation: CurveInterpolation): (speed: number) => number {
  const sorted = sortPoints(points);
  const n = sorted.length;
  if (n === 0) return () => 0;
  const first = sorted[0] as CurvePoint;
  const last = sorted[n - 1] as CurvePoint;
  if (n === 1) return () => first.output;
  const tangents = interpolation === "linear" ? null : monotoneTangents(sorted);
  return (d) => {
    if (d <= first.speedKmh) return first.output;
    if (d >= last.speedKmh) return last.output;
    let k = sorted.findIndex((p) => p.speedKmh > d);
    if (k < 1) k = 1;
    const p0 = sorted[k - 1] as CurvePoint;
    const p1 = sorted[k] as CurvePoint;
    const w = p1.speedKmh - p0.speedKmh;
    if (w <= 0) return p1.output;
    const t = (d - p0.speedKmh) / w;
    if (tangents === null) return p0.output + t * (p1.output - p0.output);
    const t2 = t * t;
    const t3 = t2 * t;
    const h00 = 2 * t3 - 3 * t2 + 1;
    const h10 = t3 - 2 * t2 + t;
    const h01 = -2 * t3 + 3 * t2;
    const h11 = t3 - t2;
    const y = h00 * p0.output + h10 * w * (tangents[k - 1] as number) + h01 * p1.output + h11 * w * (tangents[k] as number);
    return clamp(y, 0, 100);
  };
}

/** The output the drawing shows at `speed`. */
export function interpolateCurve(points: readonly CurvePoint[], interpolation: CurveInterpolation, speed: number): number {
  return curveInterpolator(points, interpolation)(speed);
}

const SAMPLES = 160;

/**
 * The drawn line: flat before the first and after the last point, sampled in between. Points
 * that are not finite cannot be placed and are left out.
 */
export function curvePath(points: readonly CurvePoint[], interpolation: CurveInterpolation, axis: AxisMapping, maxSpeed: number): string {
  const sorted = sortPoints(points.filter((p) => Number.isFinite(p.speedKmh) && Number.isFinite(p.output)));
  const coords: [number, number][] = [];
  if (sorted.length === 0) {
    coords.push([0, 0], [maxSpeed, 0]);
  } else if (sorted.length === 1) {
    const only = (sorted[0] as CurvePoint).output;
    coords.push([0, only], [maxSpeed, only]);
  } else {
    const first = sorted[0] as CurvePoint;
    const last = sorted[sorted.length - 1] as CurvePoint;
    const at = curveInterpolator(sorted, interpolation);
    if (first.speedKmh > 0) coords.push([0, first.output]);
    const span = last.speedKmh - first.speedKmh;
    for (let p = 0; p <= SAMPLES; p++) {
      const speed = first.speedKmh + (span * p) / SAMPLES;
      coords.push([speed, at(speed)]);
    }
    if (last.speedKmh < maxSpeed) coords.push([maxSpeed, last.output]);
  }
  return coords
    .map(([speed, output], i) => `${i === 0 ? "M" : "L"}${axis.x(speed).toFixed(2)} ${axis.y(output).toFixed(2)}`)
    .join(" ");
}

/** The line closed down to the speed axis, for the filled area under it. */
export function areaPath(line: string, axis: AxisMapping, maxSpeed: number): string {
  return `${line} L${axis.x(maxSpeed).toFixed(2)} ${axis.y(0).toFixed(2)} L${axis.x(0).toFixed(2)} ${axis.y(0).toFixed(2)} Z`;
}
