import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import { isInsideShell } from "../../api/client";
import type { PageId } from "../../frame/navigation";
import type { PageProps } from "../../frame/pageContract";
import { useAppStore } from "../../frame/storeContext";
import { type AppStore, appSettingsView, connectionStateView, useStore } from "../../store";
import { gameLabel, type TextKey, translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { Field } from "../../widgets/Field";
import { BrandMark } from "../../widgets/icons";
import { Panel } from "../../widgets/Panel";
import { AvailabilityLine } from "../games/AvailabilityLine";
import { useProviders } from "../games/useProviders";
import { WatchToggle } from "../games/WatchToggle";
import { ControllerSearch } from "./ControllerSearch";

export const onboardingGames = (["acc", "lmu", "iracing"] as const).map((id) => ({ id, name: gameLabel(id) }));

export const onboardingPresets = ["balanced", "realistic", "strong", "quiet"] as const;

const STEPS = 4;

type Step = 0 | 1 | 2 | 3 | 4;

/**
 * Marks the first run complete and opens `page`. The store takes the change at once, so the frame
 * replaces the wizard before the save has settled; a failed save reloads the settings, which
 * brings the wizard back.
 */
export async function finishOnboarding(store: AppStore, navigate: (page: PageId) => void, page: PageId): Promise<void> {
  await store.updateApp((old) => ({ ...old, onboardingComplete: true }));
  navigate(page);
}

/** The game list after a switch: on moves the id to the end, off removes it. */
export function withGame(games: readonly string[], id: string, on: boolean): string[] {
  const rest = games.filter((g) => g !== id);
  return on ? [...rest, id] : rest;
}

function StepPanel({ step, title, children }: { step: number; title: TextKey; children: ComponentChildren }) {
  return (
    <Panel ticks label={translate("onboard.step", { n: step, total: STEPS })} title={translate(title)}>
      {children}
    </Panel>
  );
}

interface GameSwitchesProps {
  /** Null while no settings are loaded. */
  enabledGames: readonly string[] | null;
  onChange: (gameId: string, on: boolean) => void;
}

/**
 * The games to watch for, shown as the games page shows them: whether each can run on this
 * computer, and where it cannot, its switch off and locked.
 */
function GameSwitches({ enabledGames, onChange }: GameSwitchesProps) {
  const { availability } = useProviders();
  return (
    <>
      {onboardingGames.map((game) => {
        const known = availability.get(game.id);
        return (
          <Field key={game.id} label={game.name} description={known && <AvailabilityLine availability={known} />}>
            <WatchToggle
              label={game.name}
              availability={known}
              enabled={enabledGames?.includes(game.id) ?? false}
              onChange={(on) => onChange(game.id, on)}
            />
          </Field>
        );
      })}
    </>
  );
}

/** The first-run wizard: welcome, controller, games, starting feel, done. */
export function OnboardingWizard({ navigate }: PageProps) {
  useLanguage();
  const store = useAppStore();
  const app = useStore(appSettingsView, store);
  const connected = useStore(connectionStateView, store) === "connected";
  const [step, setStep] = useState<Step>(0);
  const finish = (page: PageId) => void finishOnboarding(store, navigate, page);

  const setGame = (id: string, on: boolean) => {
    if (isInsideShell()) {
      backendApi.setGameEnabled({ gameId: id, enabled: on }).catch((failure: unknown) => store.reportError(failure));
    }
    void store.updateApp((old) => ({ ...old, enabledGames: withGame(old.enabledGames, id, on) }));
  };

  const choosePreset = (presetId: string) => {
    setStep(4);
    if (!isInsideShell()) return;
    backendApi
      .applyPreset({ presetId, profileId: null })
      .then(() => store.refreshSettings())
      .catch((failure: unknown) => store.reportError(failure));
  };

  let content;
  switch (step) {
    case 0:
      content = (
        <div class="onboarding__welcome">
          <BrandMark class="onboarding__mark" size={56} strokeWidth={1.5} />
          <h1 class="onboarding__title">{translate("onboard.welcome")}</h1>
          <p class="onboarding__lead">{translate("onboard.welcomeBody")}</p>
          <div class="onboarding__actions">
            <button type="button" class="btn btn--primary" onClick={() => setStep(1)}>
              {translate("onboard.setUpController")}
            </button>
            <button type="button" class="btn btn--ghost" onClick={() => finish("dashboard")}>
              {translate("onboard.skip")}
            </button>
          </div>
        </div>
      );
      break;
    case 1:
      content = (
        <StepPanel step={1} title="onboard.connectTitle">
          <p class="panel__hint">{translate("onboard.connectBody")}</p>
          <div class="rule" />
          <ControllerSearch />
          <div class="rule" />
          <div class="row onboarding__row">
            <button type="button" class="btn btn--sm" onClick={() => setStep(0)}>
              {translate("common.back")}
            </button>
            <span class="spacer" />
            {!connected && (
              <button type="button" class="btn btn--sm btn--ghost" onClick={() => setStep(2)}>
                {translate("common.skip")}
              </button>
            )}
            <button type="button" class="btn btn--primary" onClick={() => setStep(2)}>
              {translate("calib.continue")}
            </button>
          </div>
        </StepPanel>
      );
      break;
    case 2:
      content = (
        <StepPanel step={2} title="onboard.gamesTitle">
          <p class="panel__hint">{translate("onboard.gamesBody")}</p>
          <div class="rule" />
          <GameSwitches enabledGames={app?.enabledGames ?? null} onChange={setGame} />
          <p class="panel__hint">{translate("onboard.windowsOnly")}</p>
          <div class="rule" />
          <div class="row onboarding__row">
            <button type="button" class="btn btn--sm" onClick={() => setStep(1)}>
              {translate("common.back")}
            </button>
            <span class="spacer" />
            <button type="button" class="btn btn--primary" onClick={() => setStep(3)}>
              {translate("calib.continue")}
            </button>
          </div>
        </StepPanel>
      );
      break;
    case 3:
      content = (
        <StepPanel step={3} title="onboard.feelTitle">
          <p class="panel__hint">{translate("onboard.feelBody")}</p>
          <div class="rule" />
          <div class="presets">
            {onboardingPresets.map((id) => (
              <button key={id} type="button" class="preset" data-preset={id} onClick={() => choosePreset(id)}>
                <span class="preset__name">{translate(`preset.${id}.name`)}</span>
                <span class="preset__desc">{translate(`preset.${id}.desc`)}</span>
              </button>
            ))}
          </div>
          <div class="rule" />
          <div class="row onboarding__row">
            <button type="button" class="btn btn--sm" onClick={() => setStep(2)}>
              {translate("common.back")}
            </button>
          </div>
        </StepPanel>
      );
      break;
    default:
      content = (
        <StepPanel step={4} title="onboard.doneTitle">
          <p class="panel__hint">{translate(connected ? "onboard.doneBody" : "onboard.doneBodyLater")}</p>
          <div class="rule" />
          <div class="row onboarding__row onboarding__done">
            {connected ? (
              <>
                <button type="button" class="btn btn--primary" onClick={() => finish("calibration")}>
                  {translate("onboard.calibrate")}
                </button>
                <button type="button" class="btn" onClick={() => finish("dashboard")}>
                  {translate("onboard.toDashboard")}
                </button>
              </>
            ) : (
              <>
                <button type="button" class="btn btn--primary" onClick={() => finish("dashboard")}>
                  {translate("onboard.toDashboard")}
                </button>
                <span class="faint onboarding__later">{translate("onboard.calibrateLater")}</span>
              </>
            )}
          </div>
        </StepPanel>
      );
  }

  return (
    <div class="onboarding" data-step={step}>
      <div class="onboarding__inner stagger" key={step}>
        {content}
      </div>
    </div>
  );
}
