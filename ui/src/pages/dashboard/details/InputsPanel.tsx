import { useAppStore } from "../../../frame/storeContext";
import { useStore } from "../../../store";
import { translate } from "../../../texts";
import { clamp } from "../../../widgets/format";
import { LevelBar } from "../../../widgets/LevelBar";
import { Panel } from "../../../widgets/Panel";
import { inputsView } from "./views";

function pedalReadout(value: number): string {
  return `${Math.round(value * 100)}%`;
}

export interface SteeringFill {
  /** Percent of the track from its left edge. */
  left: number;
  width: number;
}

/** The fill from the centre: towards the right for a steer to the right, else towards the left. */
export function steeringFill(value: number): SteeringFill {
  const v = clamp(value, -1, 1);
  return v >= 0 ? { left: 50, width: v * 50 } : { left: 50 + v * 50, width: -v * 50 };
}

export function steeringReadout(value: number): string {
  const v = clamp(value, -1, 1);
  return `${v >= 0 ? "R" : "L"} ${Math.round(Math.abs(v * 100))}%`;
}

/** The steering angle as a fill from the centre of a track, with a side and a percentage. */
export function SteeringBar({ value }: { value: number }) {
  const fill = steeringFill(value);
  return (
    <div class="steer">
      <div class="bar__head">
        <span class="label">{translate("dashboard.steering")}</span>
        <span class="bar__readout mono">{steeringReadout(value)}</span>
      </div>
      <div class="steer__track">
        <div class="steer__fill" style={{ left: `${fill.left}%`, width: `${fill.width}%` }} />
        <div class="steer__centre" />
      </div>
    </div>
  );
}

/** Throttle, brake and steering as the game reports them. */
export function InputsPanel() {
  const store = useAppStore();
  const { throttle, brake, steering } = useStore(inputsView, store);
  return (
    <Panel className="dash__inputs" label={translate("dashboard.driver")} title={translate("dashboard.inputs")}>
      <div class="inputs">
        <LevelBar
          value={throttle}
          color="var(--green)"
          label={translate("dashboard.throttle")}
          readout={pedalReadout(throttle)}
          height={8}
        />
        <LevelBar
          value={brake}
          color="var(--red)"
          label={translate("dashboard.brake")}
          readout={pedalReadout(brake)}
          height={8}
        />
        <SteeringBar value={steering} />
      </div>
    </Panel>
  );
}
