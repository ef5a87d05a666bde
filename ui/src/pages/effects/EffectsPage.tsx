import type { ComponentChildren } from "preact";
import type { BrakingBehaviour, DirectionalSource, WindSettings } from "../../api/types";
import type { PageProps } from "../../frame/pageContract";
import { PageUnavailable } from "../../frame/PageUnavailable";
import { useAppStore } from "../../frame/storeContext";
import { useStore, type View } from "../../store";
import { translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { Field } from "../../widgets/Field";
import { Panel } from "../../widgets/Panel";
import { Segmented } from "../../widgets/Segmented";
import { SliderField } from "../../widgets/SliderField";
import { Toggle } from "../../widgets/Toggle";
import { NumberField, ToggleField } from "../wind/fields";
import { editEffect, editPart, useWindEditing, wholeMs, type WindChange } from "../wind/windEdits";
import { LiveContribution } from "./ContributionReadout";
import { LiveDirectionalPreview } from "./DirectionalPreview";
import {
  accelerationContributionView, brakingContributionView, drsContributionView, drsUnreportedView,
  gearShiftContributionView,
} from "./views";

interface EffectsPanelProps {
  settings: WindSettings;
  update: (change: WindChange) => void;
}

interface EffectPanelProps {
  title: string;
  /** The accessible name of the on/off switch in the header. */
  switchLabel: string;
  intro: string;
  enabled: boolean;
  onToggle: (on: boolean) => void;
  /** Shown under the intro whether the effect is on or off. */
  note?: ComponentChildren;
  contribution: View<number>;
  children: ComponentChildren;
}

/** One effect: its switch, what it does, its settings while on, and what it adds right now. */
function EffectPanel({ title, switchLabel, intro, enabled, onToggle, note, contribution, children }: EffectPanelProps) {
  return (
    <Panel
      label={translate("fx.immersion")}
      title={title}
      className="effect"
      actions={<Toggle checked={enabled} onChange={onToggle} aria-label={switchLabel} />}
    >
      <p class="panel__hint">{intro}</p>
      {note}
      {enabled && (
        <>
          <hr class="rule" />
          {children}
        </>
      )}
      <LiveContribution view={contribution} />
    </Panel>
  );
}

function DirectionalPanel({ settings, update }: EffectsPanelProps) {
  const d = settings.directional;
  const set = (patch: Partial<typeof d>) => update(editPart("directional", patch));
  return (
    <Panel
      label={translate("fx.cornering")}
      title={translate("fx.directional")}
      ticks
      actions={<Toggle checked={d.enabled} onChange={(enabled) => set({ enabled })} aria-label={translate("fx.directional")} />}
    >
      <p class="panel__hint">{translate("fx.directionalIntro")}</p>
      {d.enabled && (
        <>
          <hr class="rule" />
          <div class="fx-directional">
            <div class="fx-directional__controls">
              <SliderField
                label={translate("fx.strengthLabel")} description={translate("fx.strengthHint")}
                value={d.strength} onChange={(strength) => set({ strength })}
              />
              <Field label={translate("fx.drivenBy")} description={translate("fx.drivenByHint")}>
                <Segmented<DirectionalSource>
                  aria-label={translate("fx.drivenBy")}
                  value={d.source}
                  options={[
                    { value: "lateralG", label: translate("fx.sourceLatG") },
                    { value: "steering", label: translate("fx.sourceSteering") },
                    { value: "blended", label: translate("common.both") },
                  ]}
                  onChange={(source) => set({ source })}
                />
              </Field>
              {d.source !== "steering" && (
                <NumberField
                  label={translate("fx.fullScaleCorner")} ariaLabel={translate("fx.referenceLatG")}
                  description={translate("fx.referenceLatGHint")}
                  value={d.referenceLatG} min={0.5} max={6} step={0.1} unit="g"
                  onChange={(referenceLatG) => set({ referenceLatG })}
                />
              )}
              {d.source === "blended" && (
                <SliderField
                  label={translate("fx.steeringShare")} description={translate("fx.steeringShareHint")}
                  value={Math.round(d.steeringWeight * 10000) / 100}
                  onChange={(share) => set({ steeringWeight: share / 100 })}
                />
              )}
              <ToggleField
                label={translate("fx.swapSides")} description={translate("fx.swapSidesHint")}
                checked={d.invert} onChange={(invert) => set({ invert })}
              />
            </div>
            <LiveDirectionalPreview strength={d.strength} />
          </div>
        </>
      )}
    </Panel>
  );
}

/** "Not reported" while the current car's frames say nothing about DRS. */
function DrsNote() {
  const unreported = useStore(drsUnreportedView, useAppStore());
  if (!unreported) return null;
  return (
    <p class="fx-note">
      <span class="unavailable">{translate("fx.notReported")}</span>
      <span class="faint">{translate("fx.drsNotPublished")}</span>
    </p>
  );
}

function EffectPanels({ settings, update }: EffectsPanelProps) {
  const { accelerationBoost: accel, braking, gearShiftPulse: shift, drs } = settings.effects;
  return (
    <div class="grid grid--2 effects-grid">
      <EffectPanel
        title={translate("fx.accelGust")} switchLabel={translate("fx.accelGust")} intro={translate("fx.accelGustIntro")}
        enabled={accel.enabled} onToggle={(enabled) => update(editEffect("accelerationBoost", { enabled }))}
        contribution={accelerationContributionView}
      >
        <SliderField
          label={translate("fx.strength")} value={accel.strength} min={0} max={30}
          onChange={(strength) => update(editEffect("accelerationBoost", { strength }))}
        />
        <NumberField
          label={translate("fx.startsAbove")} ariaLabel={translate("fx.accelThreshold")}
          value={accel.threshold} min={0} max={3} step={0.05} unit="g"
          onChange={(threshold) => update(editEffect("accelerationBoost", { threshold }))}
        />
        <NumberField
          label={translate("fx.duration")} ariaLabel={translate("fx.accelDuration")}
          value={accel.durationMs} min={50} max={2000} step={10} unit="ms"
          onChange={(v) => update(editEffect("accelerationBoost", { durationMs: wholeMs(v) }))}
        />
      </EffectPanel>
      <EffectPanel
        title={translate("fx.braking")} switchLabel={translate("fx.brakingEffect")} intro={translate("fx.brakingIntro")}
        enabled={braking.enabled} onToggle={(enabled) => update(editEffect("braking", { enabled }))}
        contribution={brakingContributionView}
      >
        <Field label={translate("fx.behaviour")} description={translate("fx.behaviourHint")}>
          <Segmented<BrakingBehaviour>
            aria-label={translate("fx.behaviour")}
            value={braking.behaviour}
            options={[
              { value: "natural", label: translate("fx.natural") },
              { value: "dip", label: translate("fx.dip") },
              { value: "pulse", label: translate("fx.pulse") },
            ]}
            onChange={(behaviour) => update(editEffect("braking", { behaviour }))}
          />
        </Field>
        {braking.behaviour !== "natural" && (
          <>
            <SliderField
              label={translate("fx.strength")} value={braking.strength} min={0} max={40}
              onChange={(strength) => update(editEffect("braking", { strength }))}
            />
            <NumberField
              label={translate("fx.fullEffectAt")} ariaLabel={translate("fx.referenceDecel")}
              value={braking.referenceDecelG} min={0.5} max={6} step={0.1} unit="g"
              onChange={(referenceDecelG) => update(editEffect("braking", { referenceDecelG }))}
            />
          </>
        )}
      </EffectPanel>
      <EffectPanel
        title={translate("fx.shiftPulse")} switchLabel={translate("fx.shiftPulse")} intro={translate("fx.shiftPulseIntro")}
        enabled={shift.enabled} onToggle={(enabled) => update(editEffect("gearShiftPulse", { enabled }))}
        contribution={gearShiftContributionView}
      >
        <SliderField
          label={translate("fx.strength")} value={shift.strength} min={0} max={20}
          onChange={(strength) => update(editEffect("gearShiftPulse", { strength }))}
        />
        <NumberField
          label={translate("fx.duration")} ariaLabel={translate("fx.shiftDuration")}
          value={shift.durationMs} min={40} max={500} step={10} unit="ms"
          onChange={(v) => update(editEffect("gearShiftPulse", { durationMs: wholeMs(v) }))}
        />
      </EffectPanel>
      <EffectPanel
        title={translate("fx.drs")} switchLabel={translate("fx.drsEffect")} intro={translate("fx.drsIntro")}
        enabled={drs.enabled} onToggle={(enabled) => update(editEffect("drs", { enabled }))}
        note={<DrsNote />}
        contribution={drsContributionView}
      >
        <SliderField
          label={translate("fx.strength")} value={drs.strength} min={0} max={30}
          onChange={(strength) => update(editEffect("drs", { strength }))}
        />
      </EffectPanel>
    </div>
  );
}

/**
 * What the wind engine adds on top of the speed response: directional wind in corners, and the
 * acceleration, braking, shift and DRS effects, each with what it contributes at the moment.
 */
export function EffectsPage(_props: PageProps) {
  useLanguage();
  const { settings, update } = useWindEditing();
  if (settings === null) return <PageUnavailable title={translate("fx.title")} what={translate("wind.what")} />;
  return (
    <div class="page stagger effects">
      <header class="page__head">
        <div>
          <h1 class="page__title">{translate("fx.title")}</h1>
          <p class="page__sub">{translate("fx.subtitle")}</p>
        </div>
      </header>
      <DirectionalPanel settings={settings} update={update} />
      <EffectPanels settings={settings} update={update} />
    </div>
  );
}
