import { formatCount, MISSING } from "../../../widgets/format";
import { memoized } from "../../../widgets/memo";

export const RPM_SEGMENTS = 24;

/** How many of the 24 segments are lit; none while the maximum is not known (1000 rpm or less). */
export function rpmLit(rpm: number, maxRpm: number): number {
  if (!(maxRpm > 1000) || !Number.isFinite(rpm) || !Number.isFinite(maxRpm)) return 0;
  const fraction = Math.max(0, Math.min(1, rpm / maxRpm));
  return Math.round(fraction * RPM_SEGMENTS);
}

/** The colour of segment i: aqua, amber for the last stretch before the limit, red at the limit. */
export function segmentColor(i: number): string {
  const at = i / RPM_SEGMENTS;
  if (at > 0.92) return "var(--red)";
  if (at > 0.78) return "var(--amber)";
  return "var(--aqua)";
}

const DARK = "rgba(255,255,255,0.06)";
const SEGMENTS = Array.from({ length: RPM_SEGMENTS }, (_, i) => i);

function SegmentsView({ lit }: { lit: number }) {
  return (
    <div class="rpmstrip__segs" aria-hidden="true">
      {SEGMENTS.map((i) => {
        const on = i < lit;
        const color = segmentColor(i);
        return (
          <span
            key={i}
            class="rpmstrip__seg"
            style={{ background: on ? color : DARK, boxShadow: on ? `0 0 6px ${color}` : "none" }}
          />
        );
      })}
    </div>
  );
}

// The segments only change with the lit count, which moves far less often than the rpm itself.
const Segments = memoized(SegmentsView);

export interface RpmStripProps {
  /** Lit segments, from `rpmLit`. */
  lit: number;
  /** Whole rpm; 0 or less shows a dash. */
  rpm: number;
}

function RpmStripView({ lit, rpm }: RpmStripProps) {
  return (
    <div class="rpmstrip">
      <Segments lit={lit} />
      <div class="rpmstrip__foot">
        <span class="label">RPM</span>
        <span class="rpmstrip__value num">{rpm > 0 ? formatCount(rpm) : MISSING}</span>
      </div>
    </div>
  );
}

/** Twenty-four segments lit by rpm against the car's maximum, and the rpm itself. */
export const RpmStrip = memoized(RpmStripView);
