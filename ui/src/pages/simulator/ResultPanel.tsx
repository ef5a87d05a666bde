import { useAppStore } from "../../frame/storeContext";
import { recordView, useStore } from "../../store";
import { translate } from "../../texts";
import { formatDecimal, formatInteger } from "../../widgets/format";
import { levelBar } from "../../widgets/LevelBar";
import { Panel } from "../../widgets/Panel";
import { ResultStat } from "./ResultStat";

/** What the engine made of the latest telemetry; a missing value counts as 0. */
const resultView = recordView((s) => ({
  left: s.snapshot?.fanLeftPercent ?? 0,
  right: s.snapshot?.fanRightPercent ?? 0,
  base: s.snapshot?.basePercent ?? 0,
  demand: s.snapshot?.demandPercent ?? 0,
  speed: s.snapshot?.telemetry?.speedKmh ?? 0,
  bias: s.snapshot?.directionalBias ?? 0,
}));

export function ResultPanel() {
  const r = useStore(resultView, useAppStore());
  return (
    <Panel label={translate("sim.result")} title={translate("sim.whatFansDo")}>
      <div class="sim-fans">
        {levelBar({ value: r.left / 100, height: 10, label: translate("dashboard.leftFan"), readout: `${formatInteger(r.left)}%` })}
        {levelBar({ value: r.right / 100, height: 10, label: translate("dashboard.rightFan"), readout: `${formatInteger(r.right)}%` })}
      </div>
      <div class="rule" />
      <div class="sim-stats">
        <ResultStat label={translate("sim.fromCurve")} value={formatDecimal(r.base, 1)} unit="%" />
        <ResultStat label={translate("sim.afterEffects")} value={formatDecimal(r.demand, 1)} unit="%" />
        <ResultStat label={translate("sim.speedSeen")} value={formatInteger(r.speed)} unit="km/h" />
        <ResultStat label={translate("sim.bias")} value={formatInteger(r.bias * 100)} unit="%" />
      </div>
    </Panel>
  );
}
