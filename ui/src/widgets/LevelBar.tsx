import { memoized } from "./memo";
import { clamp } from "./format";

export interface LevelBarProps {
  /** Fraction 0 to 1. */
  value: number;
  color?: string;
  label?: string;
  readout?: string;
  /** A second fraction 0 to 1 drawn faintly behind the value. */
  ghost?: number;
  /** Track height in pixels. */
  height?: number;
}

/**
 * The fill as a horizontal scale of a full-width bar: it moves on the compositor, without laying
 * out the page. Held to 0..1 and to a thousandth, a step finer than any track shows.
 */
function scale(fraction: number): string {
  return `scaleX(${Math.round(clamp(fraction, 0, 1) * 1000) / 1000})`;
}

function LevelBarView({ value, color = "var(--aqua)", label, readout, ghost, height = 6 }: LevelBarProps) {
  const hasHead = label !== undefined || readout !== undefined;
  return (
    <div class="bar">
      {hasHead && (
        <div class="bar__head">
          {label !== undefined && <span class="label">{label}</span>}
          {readout !== undefined && <span class="bar__readout mono">{readout}</span>}
        </div>
      )}
      <div class="bar__track" style={{ height: `${height}px` }}>
        {ghost !== undefined && <div class="bar__ghost" style={{ transform: scale(ghost) }} />}
        <div class="bar__fill" style={{ transform: scale(value), background: color }} />
      </div>
    </div>
  );
}

/** The bar as a component; drawn again only when one of its inputs changes. */
export const LevelBar = memoized(LevelBarView);

/** A horizontal bar for a fraction, with an optional label and readout. */
export function levelBar(props: LevelBarProps) {
  return <LevelBar {...props} />;
}
