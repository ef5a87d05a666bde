import type { ProviderAvailability } from "../../api/types";
import { Toggle } from "../../widgets/Toggle";

export interface WatchToggleProps {
  /** The accessible name. */
  label: string;
  /** Absent when the back end has not said. */
  availability: ProviderAvailability | undefined;
  /** The game is in `enabledGames`. */
  enabled: boolean;
  onChange: (enabled: boolean) => void;
}

/** Whether to watch for a game: off and locked where the game cannot run on this computer. */
export function WatchToggle({ label, availability, enabled, onChange }: WatchToggleProps) {
  const unsupported = availability?.status === "unsupported";
  return <Toggle checked={enabled && !unsupported} disabled={unsupported} aria-label={label} onChange={onChange} />;
}
