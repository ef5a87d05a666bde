import { useEffect, useRef } from "preact/hooks";
import { isInsideShell } from "../api/client";
import { usePageVisible } from "../store";

/**
 * Runs `task` once when the calling page is shown and then every `intervalMs` until it is left,
 * and only inside the shell: outside it there is nobody to ask. While the page is hidden (the
 * window hidden or minimised) it pauses, and runs at once when the page is seen again. The latest
 * `task` given is the one run, so it may close over the page's current state. The task catches
 * its own failures.
 */
export function usePolling(task: () => void, intervalMs: number): void {
  const latest = useRef(task);
  latest.current = task;
  const visible = usePageVisible();

  useEffect(() => {
    if (!isInsideShell() || !visible) return;
    latest.current();
    const timer = setInterval(() => latest.current(), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs, visible]);
}

/**
 * A flag that is true while the calling component is on screen, for answers that arrive after the
 * page was left: they must not touch its state.
 */
export function useMounted(): { readonly current: boolean } {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
