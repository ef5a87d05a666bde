import { useAppStore } from "../../../frame/storeContext";
import { useStore } from "../../../store";
import { translate } from "../../../texts";
import { formatSigned, MISSING } from "../../../widgets/format";
import { Panel } from "../../../widgets/Panel";
import { GForceTrace } from "./GForceTrace";
import { StatTile } from "./StatTile";
import { forcesView } from "./views";

/** The g-forces on the car: the trace, and lateral, longitudinal and vertical values. */
export function ForcesPanel() {
  const store = useAppStore();
  const f = useStore(forcesView, store);
  return (
    <Panel className="dash__forces" label={translate("dashboard.chassis")} title={translate("dashboard.gForces")}>
      <div class="forces">
        <GForceTrace latG={f.latG} longG={f.longG} />
        <div class="gvals">
          <StatTile label={translate("dashboard.lateral")} value={f.hasFrame ? formatSigned(f.latG) : MISSING} unit="g" />
          <StatTile
            label={translate("dashboard.longitudinal")}
            value={f.hasFrame ? formatSigned(f.longG) : MISSING}
            unit="g"
          />
          <StatTile
            label={translate("dashboard.vertical")}
            value={formatSigned(f.vertG)}
            unit="g"
            unavailable={f.hasFrame && f.vertG === null}
          />
        </div>
      </div>
    </Panel>
  );
}
