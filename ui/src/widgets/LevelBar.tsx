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

function percent(fraction: number): string {
  return `${clamp(fraction, 0, 1) * 100}%`;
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
        {ghost !== undefined && <div class="bar__ghost" style={{ width: percent(ghost) }} />}
        <div class="bar__fill" style={{ width: percent(value), background: color }} />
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
