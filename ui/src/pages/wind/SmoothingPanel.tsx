import type { SmoothingPreset } from "../../api/types";
import { type TextKey, translate } from "../../texts";
import { clamp, formatDecimal } from "../../widgets/format";
import { Panel } from "../../widgets/Panel";
import { Segmented } from "../../widgets/Segmented";
import { SliderField } from "../../widgets/SliderField";
import { NumberField } from "./fields";
import type { WindPanelProps } from "./LimitsPanels";
import { editPart } from "./windEdits";

/** Each smoothing preset with the text key of its name, in the order the choice shows them. */
export const smoothingLabels: readonly [SmoothingPreset, TextKey][] = [
  ["off", "wind.smooth.off"],
  ["direct", "wind.smooth.direct"],
  ["low", "wind.smooth.low"],
  ["medium", "wind.smooth.medium"],
  ["high", "wind.smooth.high"],
  ["advanced", "wind.smooth.advanced"],
];

export interface RampBarProps {
  label: string;
  value: number;
  decimals: number;
  unit: string;
  /** The value that fills the whole bar. */
  scale: number;
}

/** One value of a smoothing preset as a small meter. */
export function RampBar({ label, value, decimals, unit, scale }: RampBarProps) {
  const width = clamp((value / scale) * 100, 0, 100);
  return (
    <div class="ramp">
      <div class="ramp__head">
        <span class="label">{label}</span>
        <span class="ramp__value mono">{`${formatDecimal(value, decimals)} ${unit}`}</span>
      </div>
      <div class="ramp__track">
        <div class="ramp__fill" style={{ width: `${width}%` }} />
      </div>
    </div>
  );
}

export interface SmoothingPanelProps extends WindPanelProps {
  advancedMode: boolean;
}

/**
 * The smoothing preset, and either the preset's values as bars or, for "advanced", their sliders.
 * Choosing a named preset sends only its name: the back end fills in its values, and the bars show
 * them once the store has fetched the settings again.
 */
export function SmoothingPanel({ settings, update, advancedMode }: SmoothingPanelProps) {
  const smoothing = settings.smoothing;
  const set = (patch: Partial<typeof smoothing>) => update(editPart("smoothing", patch));
  const advanced = smoothing.preset === "advanced";
  return (
    <Panel
      label={translate("wind.response.section")}
      title={translate("wind.response.title")}
      ticks
      actions={
        <Segmented
          aria-label={translate("wind.response.title")}
          value={smoothing.preset}
          options={smoothingLabels.map(([value, key]) => ({ value, label: translate(key) }))}
          onChange={(preset) => set({ preset })}
        />
      }
    >
      <p class="panel__hint">{translate("wind.response.intro")}</p>
      {advanced ? (
        <>
          <hr class="rule" />
          <SliderField
            label={translate("wind.rampUp")} description={translate("wind.rampUpHint")}
            value={smoothing.riseMs} min={0} max={1500} step={10} unit="ms"
            onChange={(riseMs) => set({ riseMs })}
          />
          <SliderField
            label={translate("wind.rampDown")} description={translate("wind.rampDownHint")}
            value={smoothing.fallMs} min={0} max={2500} step={10} unit="ms"
            onChange={(fallMs) => set({ fallMs })}
          />
          <SliderField
            label={translate("wind.filtering")} description={translate("wind.filteringHint")}
            value={smoothing.filterHz} min={0} max={30} step={0.5} unit="Hz"
            onChange={(filterHz) => set({ filterHz })}
          />
          <SliderField
            label={translate("wind.overshoot")} description={translate("wind.overshootHint")}
            value={smoothing.overshoot} min={0} max={80} step={5}
            onChange={(overshoot) => set({ overshoot })}
          />
          {smoothing.overshoot > 0 && (
            <SliderField
              label={translate("wind.overshootDecay")} description={translate("wind.overshootDecayHint")}
              value={smoothing.overshootMs} min={50} max={800} step={10} unit="ms"
              onChange={(overshootMs) => set({ overshootMs })}
            />
          )}
          {advancedMode && (
            <NumberField
              label={translate("wind.updateRate")} description={translate("wind.updateRateHint")}
              value={smoothing.updateRateHz} min={20} max={200} step={10} unit="Hz"
              onChange={(updateRateHz) => set({ updateRateHz })}
            />
          )}
        </>
      ) : (
        <div class="ramps">
          <RampBar label={translate("wind.fanUp")} value={smoothing.riseMs} decimals={0} unit="ms" scale={2500} />
          <RampBar label={translate("wind.fanDown")} value={smoothing.fallMs} decimals={0} unit="ms" scale={2500} />
          <RampBar label={translate("wind.filtering")} value={smoothing.filterHz} decimals={1} unit="Hz" scale={30} />
          {smoothing.overshoot > 0 && (
            <RampBar label={translate("wind.overshoot")} value={smoothing.overshoot} decimals={0} unit="%" scale={80} />
          )}
        </div>
      )}
    </Panel>
  );
}
