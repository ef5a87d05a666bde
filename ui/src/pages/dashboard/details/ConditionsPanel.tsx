import { useAppStore } from "../../../frame/storeContext";
import { useStore } from "../../../store";
import { translate } from "../../../texts";
import { formatDecimal, formatInteger, MISSING } from "../../../widgets/format";
import { Panel } from "../../../widgets/Panel";
import { locationLabel, sessionLabel } from "./labels";
import { StatTile } from "./StatTile";
import { conditionsView } from "./views";

/** Weather, session, location and DRS; "n/a" where the game sends no value, "—" without a frame. */
export function ConditionsPanel() {
  const store = useAppStore();
  const c = useStore(conditionsView, store);
  // Without a frame nothing is known, so nothing is marked as not provided either.
  const notProvided = (value: unknown) => c.hasFrame && value === null;
  let drs = MISSING;
  if (c.drsActive !== null) drs = translate(c.drsActive ? "common.open" : "common.closed");
  return (
    <Panel className="dash__env" label={translate("dashboard.session")} title={translate("dashboard.conditions")}>
      <div class="linkgrid">
        <StatTile
          label={translate("dashboard.air")}
          value={formatDecimal(c.ambientTempC, 1)}
          unit="°C"
          unavailable={notProvided(c.ambientTempC)}
        />
        <StatTile
          label={translate("dashboard.track")}
          value={formatDecimal(c.trackTempC, 1)}
          unit="°C"
          unavailable={notProvided(c.trackTempC)}
        />
        <StatTile
          label={translate("dashboard.rain")}
          value={c.rain === null ? MISSING : formatInteger(c.rain * 100)}
          unit="%"
          unavailable={notProvided(c.rain)}
        />
        <StatTile label={translate("dashboard.session")} value={c.hasFrame ? sessionLabel(c.session) : MISSING} />
        <StatTile label={translate("dashboard.location")} value={c.hasFrame ? locationLabel(c.location) : MISSING} />
        <StatTile label="DRS" value={drs} unavailable={notProvided(c.drsActive)} />
      </div>
    </Panel>
  );
}
