import { backendApi } from "../../api/backendApi";
import { isInsideShell } from "../../api/client";
import type { DetectionState } from "../../api/types";
import type { PageProps } from "../../frame/pageContract";
import { useAppStore } from "../../frame/storeContext";
import { appSettingsView, detectionView, useStore } from "../../store";
import { translate, translateBackendMessage } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { classes } from "../../widgets/classes";
import { RefreshIcon } from "../../widgets/icons";
import { Panel } from "../../widgets/Panel";
import { ProviderPanel } from "./ProviderPanel";
import { useProviders } from "./useProviders";

const noGames: readonly string[] = Object.freeze([]);

/** The detection state as a status dot and a sentence. */
export function detectionLine(detection: DetectionState): { dot: string | null; text: string } {
  switch (detection.state) {
    case "connected":
      return {
        dot: "pill__dot--live",
        text: translate("games.telemetryConnected", { game: translateBackendMessage(detection.detail.gameName) }),
      };
    case "gameDetected":
      return {
        dot: "pill__dot--pending",
        text: translate("games.detectedConnecting", { game: translateBackendMessage(detection.detail.gameName) }),
      };
    case "idle":
      return { dot: null, text: translate("games.detectionOff") };
    default:
      return { dot: null, text: translate("games.waitingForSim") };
  }
}

function DetectionPanel() {
  const { detection } = useStore(detectionView, useAppStore());
  const line = detectionLine(detection);
  return (
    <Panel label={translate("games.status")} title={translate("games.detection")}>
      <div class="detection" role="status">
        <span class={classes("pill__dot", line.dot)} aria-hidden="true" />
        <span>{line.text}</span>
      </div>
    </Panel>
  );
}

/**
 * The games Borvane can read: whether detection has found one, and per game whether it can run
 * here, whether to watch for it, and which channels it publishes. Asked again every few seconds
 * while the page is shown.
 */
export function GamesPage(_props: PageProps) {
  useLanguage();
  const store = useAppStore();
  const app = useStore(appSettingsView, store);
  const { providers, availability, load } = useProviders();

  const watch = (gameId: string, enabled: boolean) => {
    void (async () => {
      try {
        await backendApi.setGameEnabled({ gameId, enabled });
      } catch (failure) {
        store.reportError(failure);
      }
      // The switch follows the stored list; a failed save may still have changed it.
      await store.refreshApp();
    })();
  };

  const enabledGames = app?.enabledGames ?? noGames;
  return (
    <div class="page stagger games">
      <header class="page__head">
        <div>
          <h1 class="page__title">{translate("games.title")}</h1>
          <p class="page__sub">{translate("games.subtitle")}</p>
        </div>
        <span class="spacer" />
        <button type="button" class="btn btn--sm" onClick={() => isInsideShell() && load()}>
          <RefreshIcon />
          {translate("games.refresh")}
        </button>
      </header>
      <DetectionPanel />
      {providers.map((provider) => (
        <ProviderPanel
          key={provider.id}
          provider={provider}
          availability={availability.get(provider.id)}
          enabled={enabledGames.includes(provider.id)}
          onWatchChange={watch}
        />
      ))}
    </div>
  );
}
