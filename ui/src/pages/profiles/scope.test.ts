import { afterEach, describe, expect, it } from "vitest";
import type { Profile, ProfileScope } from "../../api/types";
import { emptyOverrides, profileFixture, windSettingsFixture } from "../../api/testing/fixtures";
import { setLanguage } from "../../texts";
import { overrideSummary, scopeDepth, scopeLabel, sortProfiles } from "./scope";

afterEach(() => setLanguage("en"));

const global: ProfileScope = { kind: "global" };
const game: ProfileScope = { kind: "game", value: { gameId: "acc" } };
const car: ProfileScope = { kind: "car", value: { gameId: "acc", carId: "bmw_m4_gt3" } };
const track: ProfileScope = { kind: "track", value: { gameId: "lmu", carId: "porsche_911_gt3_r", trackId: "spa" } };

function profile(id: string, name: string, scope: ProfileScope): Profile {
  return profileFixture({ id, name, scope });
}

describe("scopes", () => {
  it("are ordered global, game, car, track", () => {
    expect([global, game, car, track].map(scopeDepth)).toEqual([0, 1, 2, 3]);
  });

  it("read as words; a track scope names car and track but not the game", () => {
    expect(scopeLabel(global)).toBe("Everything");
    expect(scopeLabel(game)).toBe("Acc");
    expect(scopeLabel(car)).toBe("Acc · BMW M4 GT3");
    expect(scopeLabel(track)).toBe("Porsche 911 GT3 R · Spa");
    setLanguage("de");
    expect(scopeLabel(global)).toBe("Alles");
  });
});

describe("the override summary", () => {
  it("calls the global profile the base settings, whatever it overrides", () => {
    const full = { ...emptyOverrides(), masterScale: 80, limits: windSettingsFixture().limits };
    expect(overrideSummary(profileFixture({ overrides: full }))).toBe("base settings");
  });

  it("counts the settings a profile replaces", () => {
    const base = profile("c", "Car", car);
    expect(overrideSummary(base)).toBe("inherits everything");
    const two = { ...base, overrides: { ...emptyOverrides(), speedMap: windSettingsFixture().speedMap, masterScale: 0 } };
    expect(overrideSummary(two)).toBe("overrides 2 settings");
    // A profile that only changes the telemetry time-out does not inherit everything.
    const timeout = { ...base, overrides: { ...emptyOverrides(), telemetryTimeoutMs: 500 } };
    expect(overrideSummary(timeout)).toBe("overrides 1 setting");
    const falseEnabled = { ...base, overrides: { ...emptyOverrides(), enabled: false } };
    expect(overrideSummary(falseEnabled)).toBe("overrides 1 setting");
  });
});

describe("sortProfiles", () => {
  it("orders by scope depth, then by name, whatever the store's order", () => {
    const stored = [
      profile("t", "Spa", track),
      profile("c2", "zonda", car),
      profile("c1", "Ärger", car),
      profile("g", "ACC", game),
      profileFixture(),
      profile("c3", "alpine", car),
    ];
    expect(sortProfiles(stored).map((p) => p.name)).toEqual(["Global", "ACC", "alpine", "Ärger", "zonda", "Spa"]);
    // The store's copy is left as it is.
    expect(stored[0]?.name).toBe("Spa");
  });
});
