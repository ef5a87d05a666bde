import type { FanChannel } from "../../api/types";
import type { Navigate } from "../../frame/navigation";
import { useAppStore } from "../../frame/storeContext";
import { useStore } from "../../store";
import { fanChannelName, translate } from "../../texts";
import { classes } from "../../widgets/classes";
import { FanRig } from "../../widgets/FanRig";
import { formatInteger } from "../../widgets/format";
import { LevelBar } from "../../widgets/LevelBar";
import { memoized } from "../../widgets/memo";
import { Panel } from "../../widgets/Panel";
import { AirflowHistory } from "./AirflowHistory";
import { fanLayoutView, fanOutputsView } from "./views";

function ChannelRowView({ index, channel, output }: { index: number; channel: FanChannel; output: number }) {
  return (
    <li class={classes("cockpit-channel", !channel.enabled && "cockpit-channel--off")}>
      <div class="cockpit-channel__head">
        <span class="channel-number">{index + 1}</span>
        <span class="cockpit-channel__name">{fanChannelName(channel.name)}</span>
        <span class="cockpit-channel__level num">
          {formatInteger(output)}
          <span class="cockpit-channel__unit">%</span>
        </span>
      </div>
      <LevelBar value={output / 100} height={5} />
    </li>
  );
}

// A row is drawn again only when its own output or channel changes.
const ChannelRow = memoized(ChannelRowView);

/** The live rig: the fans around the driver with each channel's requested output. */
function LiveChannels() {
  const store = useAppStore();
  const layout = useStore(fanLayoutView, store);
  const outputs = useStore(fanOutputsView, store);
  // Only the layout's channels; outputs beyond them belong to no fan.
  const shown = outputs.slice(0, layout.channels.length);
  return (
    <div class="cockpit-rig__content">
      <FanRig layout={layout} outputs={shown} />
      <ul class="cockpit-channels">
        {layout.channels.map((channel, i) => (
          <ChannelRow key={i} index={i} channel={channel} output={shown[i] ?? 0} />
        ))}
      </ul>
    </div>
  );
}

export function RigPanel({ navigate }: { navigate: Navigate }) {
  return (
    <Panel
      className="cockpit-rig"
      label={translate("cockpit.airflow")}
      title={translate("cockpit.rigLive")}
      actions={
        <button type="button" class="btn btn--sm" onClick={() => navigate("fans")}>
          {translate("cockpit.editRig")}
        </button>
      }
    >
      <LiveChannels />
      <p class="panel__hint cockpit-rig__hint">{translate("cockpit.outputHint")}</p>
      <AirflowHistory />
    </Panel>
  );
}
