// The geometry of the turbine gauge: a 270° ring on a 128 × 128 drawing centred at (64, 64).
import { clamp } from "./format";

export const TURBINE_RADIUS = 52;
const RADIUS = TURBINE_RADIUS;
export const RING_CIRCUMFERENCE = 2 * Math.PI * RADIUS;
const ARC_SHARE = 0.75;

export interface TurbineGeometry {
  /** The value held to 0..100. */
  level: number;
  trackDash: string;
  valueDash: string;
  spinning: boolean;
  /** Seconds per turn while spinning. */
  periodS: number;
  /** The style's "--spin": the period with "s", or "0s" while still. */
  spin: string;
}

/** The numbers behind the gauge: arc lengths and the rotor's turn period. */
export function turbineGeometry(value: number, still = false): TurbineGeometry {
  const level = clamp(value, 0, 100);
  const c = RING_CIRCUMFERENCE;
  // To a tenth of a percent, a step below what the ring shows: finer moves change nothing drawn.
  const arc = (Math.round(level * 10) / 1000) * c * ARC_SHARE;
  const spinning = level > 0.5 && !still;
  const periodS = Math.max(0.32, 3.6 - (level / 100) * 3.28);
  return {
    level,
    trackDash: `${c * ARC_SHARE} ${c * (1 - ARC_SHARE)}`,
    valueDash: `${arc} ${c - arc}`,
    spinning,
    periodS,
    spin: spinning ? `${Math.round(periodS * 1000) / 1000}s` : "0s",
  };
}

export interface Tick {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  width: number;
}

/** Eleven ticks over the 270° of the ring, the ends and the middle longer and bolder. */
export function turbineTicks(): Tick[] {
  const ticks: Tick[] = [];
  for (let k = 0; k <= 10; k++) {
    const major = k === 0 || k === 5 || k === 10;
    const a = ((-225 + (k / 10) * 270) * Math.PI) / 180;
    const inner = major ? 40 : 43;
    ticks.push({
      x1: 64 + inner * Math.cos(a),
      y1: 64 + inner * Math.sin(a),
      x2: 64 + 45 * Math.cos(a),
      y2: 64 + 45 * Math.sin(a),
      width: major ? 1.4 : 1,
    });
  }
  return ticks;
}

