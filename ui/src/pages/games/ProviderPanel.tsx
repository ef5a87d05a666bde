import type { ProviderAvailability, ProviderInfo } from "../../api/types";
import { translate, translateOr } from "../../texts";
import { Panel } from "../../widgets/Panel";
import { AvailabilityLine } from "./AvailabilityLine";
import { ChannelChip } from "./ChannelChip";
import { channelChips } from "./channels";
import { LmuSetup } from "./LmuSetup";
import { WatchToggle } from "./WatchToggle";

export interface ProviderPanelProps {
  provider: ProviderInfo;
  /** Absent when the back end has not said. */
  availability: ProviderAvailability | undefined;
  /** The game is in `enabledGames`. */
  enabled: boolean;
  onWatchChange: (gameId: string, enabled: boolean) => void;
}

/** One game: how Borvane reads it, whether it can run here, whether to watch for it, and its channels. */
export function ProviderPanel({ provider, availability, enabled, onWatchChange }: ProviderPanelProps) {
  const status = availability?.status ?? "gameNotRunning";
  return (
    <Panel
      ticks
      className="provider"
      label={translateOr(provider.interfaceKey, provider.interface)}
      title={provider.name}
      actions={
        <WatchToggle
          label={translate("games.watchFor", { game: provider.name })}
          availability={availability}
          enabled={enabled}
          onChange={(on) => onWatchChange(provider.id, on)}
        />
      }
    >
      <AvailabilityLine availability={availability} />
      {status === "setupIncomplete" && provider.id === "lmu" && <LmuSetup />}
      <div class="rule" />
      <span class="label">{translate("games.provides")}</span>
      <ul class="channels">
        {channelChips(provider.channels).map((chip) => (
          <ChannelChip key={chip.key} label={translate(chip.key)} lit={chip.lit} />
        ))}
      </ul>
      <p class="panel__hint">{translate("games.providesHint")}</p>
    </Panel>
  );
}
