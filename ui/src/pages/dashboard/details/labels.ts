import { type TextKey, translate } from "../../../texts";
import { MISSING } from "../../../widgets/format";

const sessionKeys: Readonly<Record<string, TextKey>> = {
  off: "session.off",
  loading: "session.loading",
  practice: "session.practice",
  qualifying: "session.qualifying",
  race: "session.race",
  hotlap: "session.hotlap",
  replay: "session.replay",
  paused: "session.paused",
  finished: "session.finished",
};

const locationKeys: Readonly<Record<string, TextKey>> = {
  garage: "location.garage",
  pitLane: "location.pitLane",
  track: "location.track",
  offTrack: "location.offTrack",
};

function lookUp(keys: Readonly<Record<string, TextKey>>, value: string): string | undefined {
  const key = Object.hasOwn(keys, value) ? keys[value] : undefined;
  return key === undefined ? undefined : translate(key);
}

/** The session state in the current language; an unknown state as it came. */
export function sessionLabel(session: string | null | undefined): string {
  if (typeof session !== "string" || session === "") return MISSING;
  return lookUp(sessionKeys, session) ?? session;
}

/** Where the car is, in the current language; "unknown" as a dash, any other value as it came. */
export function locationLabel(location: string | null | undefined): string {
  if (typeof location !== "string" || location === "" || location === "unknown") return MISSING;
  return lookUp(locationKeys, location) ?? location;
}
