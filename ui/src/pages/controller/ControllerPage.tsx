import { useRef } from "preact/hooks";
import type { ConnectionState } from "../../api/types";
import type { PageProps } from "../../frame/pageContract";
import { useAppStore } from "../../frame/storeContext";
import { connectionStateView, useStore } from "../../store";
import { translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { Panel } from "../../widgets/Panel";
import { FanTestPanel } from "../fans/FanTestPanel";
import { ManualPanel } from "../fans/ManualPanel";
import { ConnectedPanel, LinkingPanel } from "./ConnectedPanel";
import { DeviceSettingsPanel } from "./DeviceSettingsPanel";
import { SearchPanel } from "./SearchPanel";
import { useDeviceSearch } from "./useDeviceSearch";
import { advancedModeView, announcedChannelsView } from "./views";
import { WifiPanel } from "./WifiPanel";

/**
 * Whether a link being made now is made again: a controller was connected, or an attempt failed
 * or was lost, since the last time nothing was connected. The link says "connecting" on every
 * attempt, the first one included.
 */
function useLinkingAgain(state: ConnectionState): boolean {
  const again = useRef(false);
  if (state === "connected" || state === "reconnecting" || state === "failed") again.current = true;
  else if (state === "disconnected" || state === "discovering") again.current = false;
  return again.current;
}

/**
 * Finding and connecting the controller, what it reports while connected, its Wi-Fi and, in
 * advanced mode, its own settings. The connection is run by the back end; the page follows it
 * through the snapshot's state.
 */
export function ControllerPage({ navigate }: PageProps) {
  useLanguage();
  const store = useAppStore();
  const state = useStore(connectionStateView, store);
  const advanced = useStore(advancedModeView, store);
  const channels = useStore(announcedChannelsView, store);
  const connected = state === "connected";
  const search = useDeviceSearch(store, connected);
  const linking = state === "reconnecting" || state === "connecting" || state === "handshaking";
  const linkingAgain = useLinkingAgain(state);

  return (
    <div class="page controller">
      <header class="page__head">
        <div>
          <h1 class="page__title">{translate("controller.title")}</h1>
          <p class="page__sub">{translate("controller.subtitle")}</p>
        </div>
      </header>
      {connected ? (
        <ConnectedPanel />
      ) : linking ? (
        <LinkingPanel again={linkingAgain} />
      ) : (
        <SearchPanel search={search} />
      )}
      {connected && <WifiPanel />}
      <Panel label={translate("fans.hardware")} title={translate("fans.layout")} className="controller__fans">
        <div class="row controller__fans-row">
          <p class="panel__hint">{translate("controller.fanPageHint")}</p>
          <span class="spacer" />
          <button type="button" class="btn btn--primary" onClick={() => navigate("fans")}>
            {translate("nav.fans")}
          </button>
        </div>
      </Panel>
      {(channels ?? 2) <= 2 && (
        <details class="disclosure controller__legacy">
          <summary>{translate("controller.legacyTests")}</summary>
          <div class="grid grid--2 controller__legacy-panels">
            <ManualPanel connected={connected} />
            <FanTestPanel connected={connected} />
          </div>
        </details>
      )}
      {advanced && connected && <DeviceSettingsPanel />}
    </div>
  );
}
