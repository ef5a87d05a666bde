import type { ChannelSupport } from "../../api/types";
import type { TextKey } from "../../texts";

/** One channel chip: its text, and whether a game with this channel support publishes it. */
export interface ChannelChipRule {
  key: TextKey;
  lit: (channels: ChannelSupport) => boolean;
}

const always = () => true;

/** The twenty channels in the order the page shows them; the optional ones follow the game's support. */
export const channelChipRules: readonly ChannelChipRule[] = [
  { key: "ch.speed", lit: always },
  { key: "ch.rpm", lit: always },
  { key: "ch.gear", lit: always },
  { key: "ch.throttle", lit: always },
  { key: "ch.brake", lit: always },
  { key: "ch.steering", lit: always },
  { key: "ch.latG", lit: always },
  { key: "ch.longG", lit: always },
  { key: "ch.vertG", lit: (c) => c.vertG },
  { key: "ch.carModel", lit: always },
  { key: "ch.carClass", lit: (c) => c.carClass },
  { key: "ch.track", lit: always },
  { key: "ch.pit", lit: always },
  { key: "ch.sessionState", lit: always },
  { key: "ch.airTemp", lit: (c) => c.ambientTemp },
  { key: "ch.trackTemp", lit: (c) => c.trackTemp },
  { key: "ch.rain", lit: (c) => c.rain },
  { key: "ch.drs", lit: (c) => c.drs },
  { key: "ch.engineRunning", lit: (c) => c.engineRunning },
  { key: "ch.ignition", lit: (c) => c.ignition },
];

/** The chips of a game: each channel's text key and whether it is lit. */
export function channelChips(channels: ChannelSupport): { key: TextKey; lit: boolean }[] {
  // A missing flag (an older back end) reads as not published.
  return channelChipRules.map((rule) => ({ key: rule.key, lit: rule.lit(channels) === true }));
}
