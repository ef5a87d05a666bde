import { classes } from "../../../widgets/classes";
import { clamp } from "../../../widgets/format";

export interface BiasFill {
  /** Percent of the track from its left edge. */
  left: number;
  width: number;
}

/**
 * A positive bias (a right-hand corner, more air on the fans at the left) fills from the centre
 * towards the right; a negative one towards the left.
 */
export function biasFill(bias: number): BiasFill {
  const b = clamp(bias, -1, 1);
  const width = Math.abs(b) * 50;
  return { left: b >= 0 ? 50 : 50 - width, width };
}

/** The left-right bias of the directional wind: the side it favours, a fill and its size. */
export function BiasMeter({ bias }: { bias: number }) {
  const fill = biasFill(bias);
  const b = clamp(bias, -1, 1);
  return (
    <div class="bias">
      <span class={classes("bias__side", b > 0 && "bias__side--on")}>L</span>
      <div class="bias__track">
        <div class="bias__fill" style={{ left: `${fill.left}%`, width: `${fill.width}%` }} />
        <div class="bias__centre" />
      </div>
      <span class={classes("bias__side", b < 0 && "bias__side--on")}>R</span>
      <span class="bias__value mono">{`${Math.round(Math.abs(b) * 100)}%`}</span>
    </div>
  );
}
