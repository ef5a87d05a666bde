import { type RefObject } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";

/**
 * How much of the top bar's output read-out shows: every channel, the range of the channels
 * ("12–100"), or nothing. The read-out gives way first, so the mute button always stays whole.
 */
export type OutputFit = "all" | "range" | "none";

const fits: readonly OutputFit[] = ["all", "range", "none"];

export interface BarRoom {
  /** How far the bar's last item reaches past the bar's content box (≤ 0 when it fits). */
  overflow: number;
  /** The free room the bar has left over. */
  spare: number;
  /** The room the read-out's next larger form needs beyond the one shown. */
  larger: number;
}

// Below half a pixel is rounding, not a lack of room.
const SLACK_PX = 0.5;

/** The read-out's form after measuring the bar in form `fit`. */
export function nextOutputFit(fit: OutputFit, room: BarRoom): OutputFit {
  const at = fits.indexOf(fit);
  if (room.overflow > SLACK_PX) return fits[Math.min(at + 1, fits.length - 1)] ?? fit;
  if (at > 0 && room.spare >= room.larger + SLACK_PX) return fits[at - 1] ?? fit;
  return fit;
}

function widthOf(bar: HTMLElement, selector: string): number {
  return bar.querySelector(selector)?.getBoundingClientRect().width ?? 0;
}

// The room the pills' values take beside their names when they show (none where a narrow frame
// never shows them).
function pillValuesWidth(bar: HTMLElement): number {
  let total = 0;
  for (const value of bar.querySelectorAll<HTMLElement>(":scope > .pill > .pill__value")) {
    const wide = value.getBoundingClientRect().width;
    const pill = value.parentElement;
    if (wide > 0 && pill !== null) total += wide + (Number.parseFloat(getComputedStyle(pill).columnGap) || 0);
  }
  return total;
}

/**
 * The room of the bar as drawn in form `fit`. The forms not shown stay laid out (hidden and out
 * of the flow), so the room a larger one needs can be measured: from the range to every channel,
 * the pills' values come back too.
 */
export function measureBar(bar: HTMLElement, fit: OutputFit): BarRoom {
  const style = getComputedStyle(bar);
  const contentRight = bar.getBoundingClientRect().right - (Number.parseFloat(style.paddingRight) || 0);
  const last = bar.lastElementChild?.getBoundingClientRect().right ?? contentRight;
  const larger =
    fit === "none"
      ? widthOf(bar, ".topbar__output") + (Number.parseFloat(style.columnGap) || 0)
      : widthOf(bar, ".topbar__nums--all") - widthOf(bar, ".topbar__nums--range") + pillValuesWidth(bar);
  return { overflow: last - contentRight, spare: widthOf(bar, ".topbar__gap"), larger };
}

/**
 * The read-out's form for the bar `bar`, measured again whenever the bar or one of its items
 * changes size (a resize, a longer pill text, one more digit).
 */
export function useOutputFit(bar: RefObject<HTMLElement>): OutputFit {
  const [fit, setFit] = useState<OutputFit>("all");
  const current = useRef(fit);
  current.current = fit;
  useLayoutEffect(() => {
    const element = bar.current;
    if (element === null || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const next = nextOutputFit(current.current, measureBar(element, current.current));
      if (next !== current.current) {
        current.current = next;
        setFit(next);
      }
    });
    observer.observe(element);
    for (const item of element.querySelectorAll(":scope > *, .topbar__nums")) observer.observe(item);
    return () => observer.disconnect();
  }, [bar]);
  return fit;
}
