import type { WindSettings } from "../../api/types";

/**
 * The "fast start" change: smoothing reduced to a short fall with no filter or overshoot, and a
 * full-power startup boost of half a second, so the fans answer the first press of the throttle.
 * Overshoot decay, update rate and every other field stay as they are.
 */
export function fastResponse(old: WindSettings): WindSettings {
  return {
    ...old,
    smoothing: { ...old.smoothing, preset: "advanced", riseMs: 0, fallMs: 120, filterHz: 0, overshoot: 0 },
    startupBoost: { enabled: true, boostOutput: 100, durationMs: 500 },
  };
}
