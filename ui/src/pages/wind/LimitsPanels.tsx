import type { WindSettings } from "../../api/types";
import { translate } from "../../texts";
import { Panel } from "../../widgets/Panel";
import { SliderField } from "../../widgets/SliderField";
import { NumberField, ToggleField } from "./fields";
import { editPart, editTop, wholeMs, type WindChange } from "./windEdits";

export interface WindPanelProps {
  settings: WindSettings;
  update: (change: WindChange) => void;
}

/**
 * The output limits and the overall strength. Each minimum's slider ends at the current maximum
 * and each maximum's starts at the current minimum, so no edit can put a minimum above its maximum.
 */
export function OutputPanel({ settings, update }: WindPanelProps) {
  const { linked, left, right } = settings.limits;
  const setLeft = (patch: Partial<typeof left>) =>
    update((old) => ({ ...old, limits: { ...old.limits, left: { ...old.limits.left, ...patch } } }));
  const setRight = (patch: Partial<typeof right>) =>
    update((old) => ({ ...old, limits: { ...old.limits, right: { ...old.limits.right, ...patch } } }));
  return (
    <Panel label={translate("wind.output.section")} title={translate("wind.output.title")} ticks>
      <ToggleField
        label={translate("wind.linkFans")}
        description={translate("wind.linkFansHint")}
        checked={linked}
        onChange={(on) => update(editPart("limits", { linked: on }))}
      />
      <SliderField
        label={translate(linked ? "wind.minimumOutput" : "wind.leftMinimum")}
        description={translate("wind.minimumHint")}
        value={left.minOutput} min={0} max={left.maxOutput}
        onChange={(v) => setLeft({ minOutput: v })}
      />
      <SliderField
        label={translate(linked ? "wind.maximumOutput" : "wind.leftMaximum")}
        description={translate("wind.maximumHint")}
        value={left.maxOutput} min={left.minOutput} max={100}
        onChange={(v) => setLeft({ maxOutput: v })}
      />
      {!linked && (
        <>
          <hr class="rule" />
          <SliderField
            label={translate("wind.rightMinimum")}
            value={right.minOutput} min={0} max={right.maxOutput}
            onChange={(v) => setRight({ minOutput: v })}
          />
          <SliderField
            label={translate("wind.rightMaximum")}
            value={right.maxOutput} min={right.minOutput} max={100}
            onChange={(v) => setRight({ maxOutput: v })}
          />
        </>
      )}
      <hr class="rule" />
      <SliderField
        label={translate("wind.strength")}
        description={translate("wind.strengthHint")}
        value={settings.masterScale} min={0} max={200}
        onChange={(v) => update(editTop("masterScale", v))}
      />
    </Panel>
  );
}

/** The start speed, the idle wind below it, and the startup boost. */
export function ThresholdPanel({ settings, update }: WindPanelProps) {
  const { deadzone, startupBoost } = settings;
  return (
    <Panel label={translate("wind.threshold.section")} title={translate("wind.threshold.title")} ticks>
      <SliderField
        label={translate("wind.startsAt")}
        description={translate("wind.startsAtHint")}
        value={deadzone.startSpeedKmh} min={0} max={80} unit="km/h"
        onChange={(v) => update(editPart("deadzone", { startSpeedKmh: v }))}
      />
      <ToggleField
        label={translate("wind.idle")}
        description={translate("wind.idleHint")}
        checked={deadzone.idleWindEnabled}
        onChange={(on) => update(editPart("deadzone", { idleWindEnabled: on }))}
      />
      {deadzone.idleWindEnabled && (
        <SliderField
          label={translate("wind.idleOutput")}
          value={deadzone.idleOutput}
          onChange={(v) => update(editPart("deadzone", { idleOutput: v }))}
        />
      )}
      <hr class="rule" />
      <ToggleField
        label={translate("wind.boost")}
        description={translate("wind.boostHint")}
        checked={startupBoost.enabled}
        onChange={(on) => update(editPart("startupBoost", { enabled: on }))}
      />
      {startupBoost.enabled && (
        <>
          <SliderField
            label={translate("wind.boostPower")}
            value={startupBoost.boostOutput}
            onChange={(v) => update(editPart("startupBoost", { boostOutput: v }))}
          />
          <NumberField
            label={translate("wind.boostDuration")}
            value={startupBoost.durationMs} min={50} max={2000} step={10} unit="ms"
            onChange={(v) => update(editPart("startupBoost", { durationMs: wholeMs(v) }))}
          />
        </>
      )}
    </Panel>
  );
}
