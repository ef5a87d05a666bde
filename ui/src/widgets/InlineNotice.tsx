import type { ComponentChildren } from "preact";
import { classes } from "./classes";
import { InfoIcon, WarningIcon } from "./icons";

export type InlineNoticeLevel = "info" | "warn" | "error";

export interface InlineNoticeProps {
  /** Without a level the box is plain. */
  level?: InlineNoticeLevel;
  title?: ComponentChildren;
  body?: ComponentChildren;
  /** Replaces the level's icon, e.g. by a status dot. */
  icon?: ComponentChildren;
  className?: string;
  children?: ComponentChildren;
}

function given(x: ComponentChildren): boolean {
  return x !== undefined && x !== null && x !== false && x !== "";
}

/**
 * A box inside a page that explains a state (a warning, an error, a piece of information), with
 * the look of the store's notices but not dismissable: it shows while its condition holds.
 */
export function InlineNotice({ level, title, body, icon, className, children }: InlineNoticeProps) {
  const shownIcon =
    icon ?? (level === "warn" || level === "error" ? <WarningIcon class="notice__icon" /> : <InfoIcon class="notice__icon" />);
  return (
    <div class={classes("notice", level && `notice--${level}`, className)} role={level === "error" ? "alert" : "status"}>
      {shownIcon}
      <div class="notice__content">
        {given(title) && <div class="notice__title">{title}</div>}
        {given(body) && <div class="notice__body">{body}</div>}
        {children}
      </div>
    </div>
  );
}
