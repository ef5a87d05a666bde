// Who drives the wind as the frame and the cockpit tell the user, and the one road they take to
// hand it back.
import { backendApi, type ControlMode } from "../api";
import type { AppStore, View } from "../store";
import type { TextKey } from "../texts";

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

/**
 * What the wind button offers in each control mode: muted and manual go back to following
 * telemetry, otherwise mute. The cockpit offers the manual entry too, as its way back.
 */
export const windButtons = {
  muted: { label: "topbar.enableWind", hint: "topbar.enableHint", next: { mode: "telemetry" } },
  manual: { label: "topbar.automatic", hint: "topbar.automaticHint", next: { mode: "telemetry" } },
  running: { label: "topbar.muteFans", hint: "topbar.muteHint", next: { mode: "disabled" } },
} as const satisfies Record<WindControl, { label: TextKey; hint: TextKey; next: ControlMode }>;

/** Sends a control mode; a failure becomes an error notice. The new mode shows with the next snapshot. */
export function sendControlMode(store: AppStore, mode: ControlMode): void {
  backendApi.setControlMode({ mode }).catch((failure: unknown) => store.reportError(failure));
}
