// Changes of the wind settings as the wind pages hand them to the store: each copies the record
// and replaces one field of one part, leaving everything else exactly as it was received.
import { useCallback } from "preact/hooks";
import type { EffectsConfig, WindSettings } from "../../api/types";
import { useAppStore } from "../../frame/storeContext";
import { useStore, windSettingsView, type AppStore } from "../../store";

export type WindChange = (old: WindSettings) => WindSettings;

/** The parts of the settings that are records of their own. */
type WindPart = "limits" | "deadzone" | "startupBoost" | "smoothing" | "directional";

/** A change that sets fields of one part of the settings. */
export function editPart<K extends WindPart>(part: K, patch: Partial<WindSettings[K]>): WindChange {
  return (old) => ({ ...old, [part]: { ...old[part], ...patch } });
}

/** A change that sets fields of one effect. */
export function editEffect<K extends keyof EffectsConfig>(effect: K, patch: Partial<EffectsConfig[K]>): WindChange {
  return (old) => ({ ...old, effects: { ...old.effects, [effect]: { ...old.effects[effect], ...patch } } });
}

/** A change that sets one of the settings' top-level numbers. */
export function editTop(field: "masterScale" | "telemetryTimeoutMs", value: number): WindChange {
  return (old) => ({ ...old, [field]: value });
}

/** Durations are whole milliseconds in the settings. */
export function wholeMs(value: number): number {
  return Math.round(value);
}

export interface WindEditing {
  store: AppStore;
  /** The store's copy of the effective wind settings; null while none is loaded. */
  settings: WindSettings | null;
  /** Shows the change at once and sends the whole settings: one command per call. */
  update: (change: WindChange) => void;
}

/** The wind settings of the store and the one road to change them. */
export function useWindEditing(): WindEditing {
  const store = useAppStore();
  const settings = useStore(windSettingsView, store);
  const update = useCallback((change: WindChange) => {
    // The store reports its own failures; nothing is left for the caller to handle.
    void store.updateWind(change);
  }, [store]);
  return { store, settings, update };
}
