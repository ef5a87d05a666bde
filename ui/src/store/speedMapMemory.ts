import type { SpeedMap } from "../api/types";

type SpeedMapMode = SpeedMap["mode"];

/**
 * The last map of each speed-map mode, per profile, for the whole run of the program. The
 * settings keep only the map in use; without this a mode chosen again after a look at another
 * would start from its defaults, and a hand-drawn curve be lost.
 */
export interface SpeedMapMemory {
  /** The map `mode` held when it was last left for the profile `profileId`. */
  recall(profileId: string | null, mode: SpeedMapMode): SpeedMap | undefined;
  /** Keeps `map` as the last one of its mode for the profile `profileId`. */
  keep(profileId: string | null, map: SpeedMap): void;
}

export function createSpeedMapMemory(): SpeedMapMemory {
  // Keyed by profile, then mode: a curve drawn for one profile is not offered to another.
  const maps = new Map<string | null, Partial<Record<SpeedMapMode, SpeedMap>>>();
  return {
    recall: (profileId, mode) => maps.get(profileId)?.[mode],
    keep(profileId, map) {
      maps.set(profileId, { ...maps.get(profileId), [map.mode]: map });
    },
  };
}
