import type { ComponentChildren, JSX } from "preact";
import { classes } from "./classes";

export interface PanelProps {
  title?: ComponentChildren;
  label?: ComponentChildren;
  actions?: ComponentChildren;
  ticks?: boolean;
  className?: string;
  style?: JSX.CSSProperties | string;
  children?: ComponentChildren;
}

function given(x: ComponentChildren): boolean {
  return x !== undefined && x !== null && x !== false && x !== "";
}

/** A titled section of a page. */
export function Panel({ title, label, actions, ticks = false, className = "", style, children }: PanelProps) {
  const hasHead = given(title) || given(label) || given(actions);
  return (
    <section class={classes("panel", ticks && "panel--ticks", className)} style={style}>
      {hasHead && (
        <div class="panel__head">
          <div class="panel__heading">
            {given(label) && <span class="label">{label}</span>}
            {given(title) && <h2 class="panel__title">{title}</h2>}
          </div>
          {given(actions) && <div class="panel__actions">{actions}</div>}
        </div>
      )}
      <div class="panel__body">{children}</div>
    </section>
  );
}
