import { useEffect, useState } from "preact/hooks";
import { quitApplication, trayHostPresent } from "../../api/client";
import type { AppSettings, ReleaseChannel } from "../../api/types";
import { HeartbeatPanel } from "../../frame/HeartbeatPanel";
import { PageUnavailable } from "../../frame/PageUnavailable";
import type { PageProps } from "../../frame/pageContract";
import { useAppStore } from "../../frame/storeContext";
import { appSettingsView, useStore } from "../../store";
import { languages, type TextKey, translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { ExternalLink } from "../../widgets/ExternalLink";
import { Field } from "../../widgets/Field";
import { NumberInput } from "../../widgets/NumberInput";
import { Panel } from "../../widgets/Panel";
import { Segmented, type SegmentedOption } from "../../widgets/Segmented";
import { Toggle } from "../../widgets/Toggle";
import { DEVELOPER_NAME, WEBSITE_URL } from "../about/AboutPage";
import { PhoneRemotePanel } from "../remote/PhoneRemotePanel";
import { AppUpdatePanel } from "./AppUpdatePanel";
import { isAppleMobile } from "./platform";

/** The version this build shows; fixed, as on the about page. */
export const SETTINGS_VERSION = "0.6.0";

/** Bounds of the two rates: the engine's tick and the interface's snapshots. */
export const engineRate = { min: 20, max: 200, step: 10 } as const;
export const uiRate = { min: 5, max: 60, step: 5 } as const;

const logLevels = ["error", "warn", "info", "debug", "trace"] as const;

type BooleanField = {
  [K in keyof AppSettings]: AppSettings[K] extends boolean ? K : never;
}[keyof AppSettings];

/** The setting's language choice as the list shows it: "system" for an absent or unknown value. */
export function languageChoice(language: string | null | undefined): string {
  return languages.some((l) => l.id === language) ? (language as string) : "system";
}

function channelOptions(): SegmentedOption<ReleaseChannel>[] {
  return [
    { value: "stable", label: translate("settings.channelStable") },
    { value: "beta", label: translate("settings.channelBeta") },
  ];
}

function websiteHost(): string {
  return new URL(WEBSITE_URL).host;
}

/** True once the window has said that this desktop shows no tray icon; asked when the page opens. */
function useNoTrayHost(): boolean {
  const [noHost, setNoHost] = useState(false);
  useEffect(() => {
    let open = true;
    void trayHostPresent().then((present) => {
      if (open) setNoHost(present === false);
    });
    return () => {
      open = false;
    };
  }, []);
  return noHost;
}

/** Application-level settings, the update panel, the phone remote and the heartbeat. */
export function SettingsPage(_props: PageProps) {
  useLanguage();
  const store = useAppStore();
  const app = useStore(appSettingsView, store);
  const noTrayHost = useNoTrayHost();
  if (app === null) {
    return <PageUnavailable title={translate("settings.title")} what={translate("settings.title")} />;
  }
  const onPhone = isAppleMobile();

  const set = <K extends keyof AppSettings>(field: K, value: AppSettings[K]) => {
    // A text that reads as the value already stored ("27." after "27") is no change to save.
    if (Object.is(app[field], value)) return;
    void store.updateApp((old) => ({ ...old, [field]: value }));
  };

  const toggleRow = (
    field: BooleanField,
    label: TextKey,
    hint: TextKey,
    options: { name?: TextKey; unavailable?: TextKey | null; note?: TextKey | null } = {},
  ) => (
    <Field
      label={translate(label)}
      description={translate(hint)}
      unavailable={options.unavailable ? translate(options.unavailable) : null}
      note={options.note ? translate(options.note) : null}
    >
      <Toggle
        checked={app[field]}
        aria-label={translate(options.name ?? label)}
        onChange={(on) => set(field, on)}
      />
    </Field>
  );

  return (
    <div class="page stagger settings">
      <header class="page__head">
        <div>
          <h1 class="page__title">{translate("settings.title")}</h1>
          <p class="page__sub">{translate("settings.subtitle")}</p>
        </div>
      </header>

      <Panel label={translate("settings.startup")} title={translate("settings.startupTitle")} ticks>
        {toggleRow("startWithOs", "settings.startWithOs", "settings.startWithOsHint", {
          unavailable: onPhone ? "settings.iosNoAutostart" : null,
        })}
        {toggleRow("startMinimised", "settings.startMinimised", "settings.startMinimisedHint")}
        {toggleRow("autoConnectController", "settings.autoConnect", "settings.autoConnectHint", {
          name: "settings.autoConnectShort",
        })}
        {toggleRow("autoDetectGame", "settings.autoDetect", "settings.autoDetectHint")}
        {toggleRow("minimiseToTray", "settings.tray", "settings.trayHint", {
          unavailable: onPhone ? "settings.iosNoTray" : null,
          // What closing does instead, for as long as the option asks to keep running.
          note: noTrayHost && !onPhone && app.minimiseToTray ? "settings.trayNoHost" : null,
        })}
        {!onPhone && (
          <Field label={translate("settings.quitLabel")} description={translate("settings.quitHint")}>
            <button
              type="button"
              class="btn settings__quit"
              onClick={() => void quitApplication().catch((failure: unknown) => store.reportError(failure))}
            >
              {translate("settings.quit")}
            </button>
          </Field>
        )}
      </Panel>

      <Panel label={translate("settings.interface")} title={translate("settings.interfaceTitle")}>
        <Field label={translate("settings.language")} description={translate("settings.languageHint")}>
          <select
            class="select settings__language"
            aria-label={translate("settings.language")}
            value={languageChoice(app.language)}
            onChange={(e) => set("language", e.currentTarget.value)}
          >
            <option value="system">{translate("settings.languageSystem")}</option>
            {languages.map((l) => (
              <option key={l.id} value={l.id}>
                {l.label}
              </option>
            ))}
          </select>
        </Field>
        {toggleRow("reducedMotion", "settings.reducedMotion", "settings.reducedMotionHint")}
        {toggleRow("advancedMode", "settings.advancedMode", "settings.advancedModeHint")}
      </Panel>

      <AppUpdatePanel />

      <Panel label={translate("settings.channels")} title={translate("settings.channelsTitle")}>
        {toggleRow("autoUpdate", "settings.autoUpdate", "settings.autoUpdateHint", {
          unavailable: onPhone ? "settings.iosAppStore" : null,
        })}
        <Field
          label={translate("settings.appUpdates")}
          description={translate("settings.appUpdatesHint")}
          unavailable={onPhone ? translate("settings.iosAppStore") : null}
        >
          <Segmented
            aria-label={translate("settings.appUpdates")}
            value={app.updateChannel}
            options={channelOptions()}
            onChange={(v) => set("updateChannel", v)}
          />
        </Field>
        <Field label={translate("settings.firmwareUpdates")} description={translate("settings.firmwareUpdatesHint")}>
          <Segmented
            aria-label={translate("settings.firmwareUpdates")}
            value={app.firmwareChannel}
            options={channelOptions()}
            onChange={(v) => set("firmwareChannel", v)}
          />
        </Field>
      </Panel>

      <PhoneRemotePanel />
      <HeartbeatPanel />

      <Panel label={translate("settings.about")} title={translate("settings.thisBuild")}>
        <div class="build-row row">
          <span class="label">{translate("settings.developer")}</span>
          <span class="spacer" />
          <span>{DEVELOPER_NAME}</span>
        </div>
        <div class="rule" />
        <div class="build-row row">
          <span class="label">{translate("settings.version")}</span>
          <span class="spacer" />
          <span class="mono">{SETTINGS_VERSION}</span>
        </div>
        <div class="rule" />
        <div class="build-row row">
          <span class="label">{translate("settings.website")}</span>
          <span class="spacer" />
          <ExternalLink href={WEBSITE_URL}>{websiteHost()}</ExternalLink>
        </div>
      </Panel>

      {app.advancedMode && (
        <Panel label={translate("settings.advanced")} title={translate("settings.performance")}>
          <p class="panel__hint">{translate("settings.performanceIntro")}</p>
          <div class="rule" />
          <Field label={translate("settings.engineRateLabel")} description={translate("settings.engineRateHint")}>
            <NumberInput
              aria-label={translate("settings.engineRate")}
              value={app.engineRateHz}
              unit="Hz"
              {...engineRate}
              onChange={(v) => set("engineRateHz", v)}
            />
          </Field>
          <Field label={translate("settings.uiRate")} description={translate("settings.uiRateHint")}>
            <NumberInput
              aria-label={translate("settings.uiRate")}
              value={app.uiRateHz}
              unit="Hz"
              {...uiRate}
              onChange={(v) => set("uiRateHz", v)}
            />
          </Field>
          <Field label={translate("settings.logDetail")}>
            <Segmented
              aria-label={translate("settings.logDetail")}
              value={app.logLevel}
              options={logLevels.map((level) => ({ value: level, label: translate(`settings.log.${level}`) }))}
              onChange={(v) => set("logLevel", v)}
            />
          </Field>
        </Panel>
      )}
    </div>
  );
}
