import { useEffect, useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import { isInsideShell } from "../../api/client";
import type { Preset } from "../../api/types";
import type { PageProps } from "../../frame/pageContract";
import { PageUnavailable } from "../../frame/PageUnavailable";
import { type AppStore, type StoreState, useStore, type View } from "../../store";
import { translate, translateOr } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { Panel } from "../../widgets/Panel";
import { fastResponse } from "./fastResponse";
import { NumberField } from "./fields";
import { OutputPanel, ThresholdPanel } from "./LimitsPanels";
import { SmoothingPanel } from "./SmoothingPanel";
import { editTop, useWindEditing, wholeMs } from "./windEdits";

/** The application's advanced mode; off while no application settings are loaded. */
export const advancedModeView: View<boolean> = (s: StoreState) => s.app?.advancedMode === true;

/** The built-in presets, asked for at every opening of the page; empty until they arrive. */
function usePresets(store: AppStore): readonly Preset[] {
  const [presets, setPresets] = useState<readonly Preset[]>([]);
  useEffect(() => {
    if (!isInsideShell()) return;
    let open = true;
    backendApi.listPresets().then(
      (list) => {
        if (open) setPresets(Array.isArray(list) ? list : []);
      },
      (failure) => {
        if (open) store.reportError(failure);
      },
    );
    return () => {
      open = false;
    };
  }, [store]);
  return presets;
}

/**
 * Applies a preset to the active profile. The page changes nothing before the reply; the store
 * then fetches the settings the back end made of it.
 */
async function applyPreset(store: AppStore, presetId: string): Promise<void> {
  try {
    await backendApi.applyPreset({ presetId, profileId: store.getState().snapshot?.activeProfileId ?? null });
  } catch (failure) {
    store.reportError(failure);
    return;
  }
  await store.refreshSettings();
}

function PresetsPanel({ store, presets }: { store: AppStore; presets: readonly Preset[] }) {
  return (
    <Panel label={translate("wind.presets.section")} title={translate("wind.presets.title")}>
      <p class="panel__hint">{translate("wind.presets.intro")}</p>
      {presets.length === 0 ? (
        <p class="faint presets__empty">{translate("wind.presets.needRuntime")}</p>
      ) : (
        <div class="presets">
          {presets.map((preset) => (
            <button key={preset.id} type="button" class="preset" onClick={() => void applyPreset(store, preset.id)}>
              <span class="preset__name">{translateOr(`preset.${preset.id}.name`, preset.name)}</span>
              <span class="preset__desc">{translateOr(`preset.${preset.id}.desc`, preset.description)}</span>
            </button>
          ))}
        </div>
      )}
    </Panel>
  );
}

/**
 * Output limits, strength, low-speed behaviour, startup boost and smoothing of every fan, the
 * built-in presets and the one-press fast response. Every control hands one change to the store,
 * which shows it at once and sends the whole settings.
 */
export function WindPage(_props: PageProps) {
  useLanguage();
  const { store, settings, update } = useWindEditing();
  const advancedMode = useStore(advancedModeView, store);
  const presets = usePresets(store);

  if (settings === null) return <PageUnavailable title={translate("wind.title")} what={translate("wind.what")} />;

  return (
    <div class="page stagger wind">
      <header class="page__head">
        <div>
          <h1 class="page__title">{translate("wind.title")}</h1>
          <p class="page__sub">{translate("wind.subtitle")}</p>
        </div>
      </header>
      <Panel label={translate("wind.fast.label")} title={translate("wind.fast.title")}>
        <div class="wind__fast">
          <p class="panel__hint">{translate("wind.fast.hint")}</p>
          <button type="button" class="btn btn--primary" onClick={() => update(fastResponse)}>
            {translate("wind.fast.apply")}
          </button>
        </div>
      </Panel>
      <PresetsPanel store={store} presets={presets} />
      <div class="grid grid--2">
        <OutputPanel settings={settings} update={update} />
        <ThresholdPanel settings={settings} update={update} />
      </div>
      <SmoothingPanel settings={settings} update={update} advancedMode={advancedMode} />
      {advancedMode && (
        <Panel label={translate("wind.advanced")} title={translate("wind.failsafe")}>
          <NumberField
            label={translate("wind.telemetryTimeout")}
            description={translate("wind.telemetryTimeoutHint")}
            value={settings.telemetryTimeoutMs} min={100} max={5000} step={50} unit="ms"
            onChange={(v) => update(editTop("telemetryTimeoutMs", wholeMs(v)))}
          />
        </Panel>
      )}
    </div>
  );
}
