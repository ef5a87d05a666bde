import { translate } from "../texts";
import { useLanguage } from "../texts/useLanguage";
import { classes } from "./classes";
import { formatCount, formatInteger } from "./format";
import { memoized } from "./memo";
import { TURBINE_RADIUS as RADIUS, turbineGeometry, turbineTicks } from "./turbine";

export interface TurbineGaugeProps {
  /** Output in percent. */
  value: number;
  side: "left" | "right";
  label?: string;
  rpm?: number | null;
  still?: boolean;
  inactive?: boolean;
}

const TICKS = turbineTicks();

// One curved blade on the rotor's 100 × 100 grid, leaving the hub and sweeping with the turn.
const BLADE = "M50 43.5 C57 36 62 24 60 9 C70 15 74 27 70 37 C66 44 58 47 53.5 49 Z";
const BLADE_ANGLES = [0, 72, 144, 216, 288];


// The tick marks and the blade outlines never change: drawn once per gauge, not on every value.
const TickMarks = memoized(function TickMarks() {
  return (
    <g class="turbine__ticks">
      {TICKS.map((t, k) => (
        <line key={k} x1={t.x1} y1={t.y1} x2={t.x2} y2={t.y2} style={{ strokeWidth: t.width }} />
      ))}
    </g>
  );
});

const BladeShapes = memoized(function BladeShapes() {
  return (
    <>
      {BLADE_ANGLES.map((a) => (
        <path key={a} class="turbine__blade" d={BLADE} transform={`rotate(${a} 50 50)`} />
      ))}
    </>
  );
});

function TurbineGaugeView({ value, side, label, rpm, still = false, inactive = false }: TurbineGaugeProps) {
  // Memoized on its inputs, so it follows a change of language itself.
  useLanguage();
  const g = turbineGeometry(value, still);
  const hasRpm = typeof rpm === "number" && Number.isFinite(rpm);
  const name = label ?? translate(side === "left" ? "dashboard.leftFan" : "dashboard.rightFan");
  return (
    <div class={classes("turbine", inactive && "turbine--inactive")} data-side={side}>
      <div class="turbine__gauge">
        <svg class="turbine__ring" viewBox="0 0 128 128" aria-hidden="true">
          <g transform="rotate(135 64 64)">
            <circle class="turbine__track" cx={64} cy={64} r={RADIUS} style={{ strokeDasharray: g.trackDash }} />
            <circle class="turbine__value" cx={64} cy={64} r={RADIUS} style={{ strokeDasharray: g.valueDash }} />
          </g>
          <TickMarks />
        </svg>
        {/* The whole rotor drawing turns (its hub is round), so the turn runs on the compositor
            instead of painting the blades again on every frame. */}
        <svg
          class="turbine__rotor turbine__blades"
          viewBox="0 0 100 100"
          aria-hidden="true"
          data-spinning={g.spinning ? "true" : "false"}
          style={{ "--spin": g.spin }}
        >
          <BladeShapes />
          <circle class="turbine__hub" cx={50} cy={50} r={5.5} />
        </svg>
        <div class="turbine__readout">
          <span class="turbine__value-text num">{formatInteger(g.level)}</span>
          <span class="turbine__unit">%</span>
        </div>
      </div>
      <div class="turbine__meta">
        <span class="turbine__label">{name}</span>
        {hasRpm ? (
          <span class="turbine__rpm">{`${formatCount(rpm)} rpm`}</span>
        ) : (
          <span class="turbine__rpm turbine__rpm--none">{translate("dashboard.noTach")}</span>
        )}
      </div>
    </div>
  );
}

/** The gauge as a component; drawn again only when one of its inputs changes. */
export const TurbineGauge = memoized(TurbineGaugeView);

/** A ring gauge of one fan's output whose rotor turns faster as the output rises. */
export function turbineGauge(props: TurbineGaugeProps) {
  return <TurbineGauge {...props} />;
}
