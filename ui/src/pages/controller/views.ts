// The store's values that the controller page reads beyond the shared connection views: plain
// values, so a tick redraws only what changed.
import type { View } from "../../store";

/** Whether the application is in advanced mode; false without app settings. */
export const advancedModeView: View<boolean> = (s) => s.app?.advancedMode === true;

/** The channels the connected controller announced; null when it has not (or none is connected). */
export const announcedChannelsView: View<number | null> = (s) => {
  const n = s.snapshot?.device?.fanChannels;
  return typeof n === "number" && Number.isFinite(n) ? n : null;
};
