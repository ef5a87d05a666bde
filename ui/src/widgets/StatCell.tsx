import type { ComponentChildren } from "preact";
import { classes } from "./classes";

export interface StatCellProps {
  label: ComponentChildren;
  /** Shown as text; a missing value is passed as "—" by the caller. */
  value: ComponentChildren;
  /** Draws the value in the warning ink while its condition holds. */
  warn?: boolean;
}

/** A small read-out box: a label above, the value in monospaced small text below. */
export function StatCell({ label, value, warn = false }: StatCellProps) {
  return (
    <div class={classes("stat", warn && "stat--warn")}>
      <span class="label">{label}</span>
      <span class={classes("stat__value", "mono", warn && "stat__value--warn")}>{value}</span>
    </div>
  );
}
