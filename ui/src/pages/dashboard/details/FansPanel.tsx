import { useAppStore } from "../../../frame/storeContext";
import { useStore } from "../../../store";
import { fanChannelName, translate } from "../../../texts";
import { Panel } from "../../../widgets/Panel";
import { TurbineGauge } from "../../../widgets/TurbineGauge";
import { fanLayoutView, fanOutputsView } from "../views";
import { BiasMeter } from "./BiasMeter";
import { ModeStrip } from "./ModeStrip";
import { fanStateView } from "./views";

/** One turbine per fan channel, the directional bias while it matters, and what drives the fans. */
export function FansPanel() {
  const store = useAppStore();
  const layout = useStore(fanLayoutView, store);
  const outputs = useStore(fanOutputsView, store);
  const fans = useStore(fanStateView, store);
  return (
    <Panel
      className="dash__fans"
      label={translate("dashboard.airflow")}
      title={translate("dashboard.fanOutput")}
      ticks
    >
      <div class="fans">
        {layout.channels.map((channel, i) => {
          // The controller reports a tachometer for the first two channels only.
          const rpm = i === 0 ? fans.rpmLeft : i === 1 ? fans.rpmRight : null;
          return (
            <TurbineGauge
              key={i}
              value={outputs[i] ?? 0}
              side={i % 2 === 1 ? "right" : "left"}
              label={`${i + 1} · ${fanChannelName(channel.name)}`}
              rpm={rpm}
              still={fans.reducedMotion}
              inactive={fans.inactive || !channel.enabled}
            />
          );
        })}
      </div>
      {fans.bias !== null && (
        <div class="fans__bias">
          <span class="label">{translate("dashboard.directional")}</span>
          <BiasMeter bias={fans.bias} />
        </div>
      )}
      <ModeStrip />
    </Panel>
  );
}
