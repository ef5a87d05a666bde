import type { Profile, ProfileScope, ProfileStore, WindOverrides } from "../../api/types";
import { translate, translateCount } from "../../texts";
import { humanizeId } from "../../widgets/format";

/** How specific a scope is: global 0, game 1, car 2, track 3. */
export function scopeDepth(scope: ProfileScope): number {
  switch (scope.kind) {
    case "global":
      return 0;
    case "game":
      return 1;
    case "car":
      return 2;
    case "track":
      return 3;
  }
}

/** The scope in words. A track scope names car and track; the game is left out there. */
export function scopeLabel(scope: ProfileScope): string {
  switch (scope.kind) {
    case "global":
      return translate("profiles.scopeEverything");
    case "game":
      return humanizeId(scope.value.gameId);
    case "car":
      return `${humanizeId(scope.value.gameId)} · ${humanizeId(scope.value.carId)}`;
    case "track":
      return `${humanizeId(scope.value.carId)} · ${humanizeId(scope.value.trackId)}`;
  }
}

/** How many settings the profile replaces: its override members that are set. */
export function overrideCount(overrides: WindOverrides): number {
  // Every member counts, the telemetry time-out too: a profile that sets only that does not
  // inherit everything.
  return Object.values(overrides).filter((value) => value !== null && value !== undefined).length;
}

/** What the profile changes, for its scope line. */
export function overrideSummary(profile: Profile): string {
  if (profile.scope.kind === "global") return translate("profiles.baseSettings");
  const count = overrideCount(profile.overrides);
  return count === 0 ? translate("profiles.inheritsAll") : translateCount("profiles.overridesCount", count);
}

/** The profiles by scope, most general first, and by name within a scope; the store's order plays no part. */
export function sortProfiles(profiles: readonly Profile[]): Profile[] {
  return [...profiles].sort(
    (a, b) => scopeDepth(a.scope) - scopeDepth(b.scope) || a.name.localeCompare(b.name),
  );
}

/** The name of the profile with `id`, or the id itself when the store holds no such profile. */
export function profileName(store: ProfileStore, id: string): string {
  return store.profiles.find((p) => p.id === id)?.name ?? id;
}
