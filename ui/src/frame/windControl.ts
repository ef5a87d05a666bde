// Who drives the wind as the frame and the cockpit tell the user, and the one road they take to
// hand it back.
import { backendApi, type ControlMode } from "../api";
import type { AppStore, View } from "../store";

/**
 * "muted": the user stopped the fans; "manual": the fans hold levels set by hand (the tray, a
 * phone, the fans page); "running": the engine drives them, from telemetry or a page's own test.
 */
export type WindControl = "muted" | "manual" | "running";

export const windControlView: View<WindControl> = (s) => {
  const mode = s.snapshot?.controlMode?.mode;
  if (mode === "disabled") return "muted";
  return mode === "manual" ? "manual" : "running";
};

/** Sends a control mode; a failure becomes an error notice. The new mode shows with the next snapshot. */
export function sendControlMode(store: AppStore, mode: ControlMode): void {
  backendApi.setControlMode({ mode }).catch((failure: unknown) => store.reportError(failure));
}
