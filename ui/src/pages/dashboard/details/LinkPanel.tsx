import { useAppStore } from "../../../frame/storeContext";
import { useStore } from "../../../store";
import { translate } from "../../../texts";
import { formatInteger } from "../../../widgets/format";
import { Panel } from "../../../widgets/Panel";
import { StatTile } from "./StatTile";
import { linkView } from "./views";

/** Latency, rates, telemetry age, signal and errors of the controller link and the engine. */
export function LinkPanel() {
  const store = useAppStore();
  const link = useStore(linkView, store);
  return (
    <Panel className="dash__link" label={translate("dashboard.link")} title={translate("dashboard.connection")}>
      <div class="linkgrid">
        <StatTile
          label={translate("dashboard.latency")}
          value={link.latency}
          unavailable={link.latency === null}
        />
        <StatTile label={translate("dashboard.updateRate")} value={formatInteger(link.txRateHz)} unit="Hz" />
        <StatTile label={translate("dashboard.engine")} value={formatInteger(link.engineHz)} unit="Hz" />
        <StatTile
          label={translate("dashboard.telemetryAge")}
          value={formatInteger(link.telemetryAgeMs)}
          unit="ms"
          unavailable={link.telemetryAgeMs === null}
        />
        <StatTile
          label={translate("dashboard.signal")}
          value={formatInteger(link.rssi)}
          unit="dBm"
          unavailable={link.rssi === null}
        />
        <StatTile label={translate("dashboard.errors")} value={formatInteger(link.errors)} />
      </div>
    </Panel>
  );
}
