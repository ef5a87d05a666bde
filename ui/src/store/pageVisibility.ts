// Whether anybody can see the page: the document is hidden while the window is hidden or
// minimised (or the tab is in the background). A hidden page does no live work: it takes no
// ticks into the store and runs no timers of its own, and catches up as soon as it is seen.
import { useEffect, useState } from "preact/hooks";

export function pageHidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

/** Calls `listener` whenever the page is hidden or shown; the result stops that. */
export function onPageVisibilityChange(listener: (hidden: boolean) => void): () => void {
  if (typeof document === "undefined") return () => {};
  const changed = () => listener(pageHidden());
  document.addEventListener("visibilitychange", changed);
  return () => document.removeEventListener("visibilitychange", changed);
}

/** True while the page can be seen; the component is drawn again when that changes. */
export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => !pageHidden());
  useEffect(() => {
    setVisible(!pageHidden());
    return onPageVisibilityChange((hidden) => setVisible(!hidden));
  }, []);
  return visible;
}
