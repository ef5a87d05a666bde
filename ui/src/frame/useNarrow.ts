import { useEffect, useState } from "preact/hooks";

/** Below this inner width the frame switches to the narrow layout with the bottom tab bar. */
export const NARROW_BELOW_PX = 720;

function isNarrow(): boolean {
  return typeof window !== "undefined" && window.innerWidth < NARROW_BELOW_PX;
}

/** True while the window is narrower than 720 CSS pixels; follows every resize. */
export function useNarrow(): boolean {
  const [narrow, setNarrow] = useState(isNarrow);
  useEffect(() => {
    const update = () => setNarrow(isNarrow());
    update();
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return narrow;
}
