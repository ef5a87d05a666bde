import type { SpeedMap } from "../../api/types";
import { type AppStore, sameValue } from "../../store";
import { defaultSpeedMap, type SpeedMapMode } from "./defaults";

/** What undoes one switch of mode: the map it replaced, for the profile it was made for. */
export interface SwitchUndo {
  profileId: string | null;
  replaced: SpeedMap;
  switchedTo: SpeedMapMode;
}

/** A map that differs from its mode's defaults (a curve's interpolation aside): work of the user's. */
function edited(map: SpeedMap): boolean {
  const interpolation = map.mode === "curve" ? map.config.interpolation : undefined;
  return !sameValue(map, defaultSpeedMap(map.mode, interpolation));
}

/**
 * Switches the speed map to `mode`: to the map that mode held when it was last left while the
 * program runs (for the active profile), else to the mode's defaults. The settings keep only the
 * map in use, so a switch away from an edited map returns what undoes it; otherwise null.
 */
export function switchSpeedMapMode(store: AppStore, mode: SpeedMapMode): SwitchUndo | null {
  const state = store.getState();
  const replaced = state.settings?.speedMap;
  if (replaced === undefined || replaced.mode === mode) return null;
  const profileId = state.snapshot?.activeProfileId ?? null;
  store.speedMaps.keep(profileId, replaced);
  const next = store.speedMaps.recall(profileId, mode) ?? defaultSpeedMap(mode);
  void store.updateWind((old) => (old.speedMap.mode === mode ? old : { ...old, speedMap: next }));
  return edited(replaced) ? { profileId, replaced, switchedTo: mode } : null;
}

/** Puts the replaced map back, unless another switch or another profile came since. */
export function undoSwitch(store: AppStore, undo: SwitchUndo): void {
  const state = store.getState();
  const current = state.settings?.speedMap;
  if (current?.mode !== undo.switchedTo || (state.snapshot?.activeProfileId ?? null) !== undo.profileId) return;
  store.speedMaps.keep(undo.profileId, current);
  void store.updateWind((old) => (old.speedMap.mode === undo.switchedTo ? { ...old, speedMap: undo.replaced } : old));
}
