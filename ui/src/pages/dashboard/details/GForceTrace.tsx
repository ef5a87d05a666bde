import { clamp } from "../../../widgets/format";
import { memoized } from "../../../widgets/memo";

const CENTRE = 50;
/** Units of the drawing per g: 3 g reach the outer ring. */
const RADIUS_3G = 46;

/** The dot's place for a lateral and longitudinal g (positive longitudinal g upwards). */
export function gForcePoint(latG: number, longG: number): { x: number; y: number } {
  return {
    x: CENTRE + (clamp(latG, -3, 3) / 3) * RADIUS_3G,
    y: CENTRE - (clamp(longG, -3, 3) / 3) * RADIUS_3G,
  };
}

function Grid() {
  return (
    <>
      <circle class="gtrace__ring" cx={CENTRE} cy={CENTRE} r={46} />
      <circle class="gtrace__ring gtrace__ring--inner" cx={CENTRE} cy={CENTRE} r={30.6} />
      <circle class="gtrace__ring gtrace__ring--inner" cx={CENTRE} cy={CENTRE} r={15.3} />
      <line class="gtrace__axis" x1={4} y1={CENTRE} x2={96} y2={CENTRE} />
      <line class="gtrace__axis" x1={CENTRE} y1={4} x2={CENTRE} y2={96} />
    </>
  );
}

// The rings and axes never change; only the dot moves.
const StaticGrid = memoized(Grid);

/** Lateral and longitudinal g as a dot in rings of 1, 2 and 3 g. */
export function GForceTrace({ latG, longG }: { latG: number; longG: number }) {
  const p = gForcePoint(latG, longG);
  return (
    <div class="gtrace">
      <svg class="gtrace__plot" viewBox="0 0 100 100" aria-hidden="true">
        <StaticGrid />
        {/* Placed by a transform, which the style sheet eases; the centre stays at the origin. */}
        <circle
          class="gtrace__dot"
          cx={0}
          cy={0}
          r={3.4}
          style={{ transform: `translate(${p.x.toFixed(2)}px, ${p.y.toFixed(2)}px)` }}
        />
      </svg>
      <span class="gtrace__scale">±3 g</span>
    </div>
  );
}
