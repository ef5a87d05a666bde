import { useEffect, useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import { isInsideShell, openFileDialog } from "../../api/client";
import type { PluginStatus, SetupStep } from "../../api/types";
import { useAppStore } from "../../frame/storeContext";
import { useMounted } from "../../frame/usePolling";
import { translate } from "../../texts";
import { classes } from "../../widgets/classes";
import { ExternalLink } from "../../widgets/ExternalLink";
import { stepDetailText, stepTitle } from "./steps";

export const pluginFileFilter = { name: "Plugin", extensions: ["dll"] };

interface StepProps {
  step: SetupStep;
  position: number;
  status: PluginStatus;
  busy: boolean;
  onChooseFile: () => void;
  onSwitchOn: () => void;
}

function Step({ step, position, status, busy, onChooseFile, onSwitchOn }: StepProps) {
  const open = !step.satisfied;
  return (
    <li class={classes("lmu__step", step.satisfied && "lmu__step--done")}>
      <span class="lmu__num mono" aria-hidden="true">{step.satisfied ? "✓" : position}</span>
      <div class="lmu__text">
        <div class="lmu__title">{stepTitle(step)}</div>
        <div class="lmu__detail">{stepDetailText(step.id, step.satisfied, step.detail)}</div>
        {open && step.id === "dll" && (
          <div class="lmu__actions">
            <ExternalLink class="btn btn--sm" href={status.downloadUrl}>
              {translate("games.openDownloads")}
            </ExternalLink>
            <button
              type="button"
              class="btn btn--sm"
              disabled={busy || status.installPath === null}
              onClick={onChooseFile}
            >
              {translate("games.chooseFile")}
            </button>
          </div>
        )}
        {open && step.fixable && (
          <div class="lmu__actions">
            <button type="button" class="btn btn--sm btn--primary" disabled={busy} onClick={onSwitchOn}>
              {translate("games.switchOn")}
            </button>
          </div>
        )}
      </div>
    </li>
  );
}

/**
 * The Le Mans Ultimate plug-in set-up: the steps still to do, with a way to install and switch on
 * the plug-in. The game folder is always the one the back end finds itself.
 */
export function LmuSetup() {
  const store = useAppStore();
  const mounted = useMounted();
  const [status, setStatus] = useState<PluginStatus | null>(null);
  const [busy, setBusy] = useState(false);

  const reload = async () => {
    try {
      const next = await backendApi.lmuPluginStatus({ installPath: null });
      if (mounted.current) setStatus(next);
    } catch (failure) {
      if (mounted.current) store.reportError(failure);
    }
  };

  useEffect(() => {
    if (isInsideShell()) void reload();
  }, []);

  if (status === null) return null;

  /** Runs one set-up action with the buttons held off, then reports or reloads. */
  const act = async (action: () => Promise<boolean>) => {
    setBusy(true);
    try {
      if (await action()) await reload();
    } catch (failure) {
      store.reportError(failure);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const chooseFile = () => {
    const installPath = status.installPath;
    if (installPath === null) return;
    void (async () => {
      let sourceDll: string | null;
      try {
        sourceDll = await openFileDialog({
          title: translate("games.chooseDllTitle"),
          multiple: false,
          filters: [pluginFileFilter],
        });
      } catch (failure) {
        store.reportError(failure);
        return;
      }
      if (sourceDll === null) return;
      const chosen = sourceDll;
      await act(async () => {
        await backendApi.lmuInstallPlugin({ installPath, sourceDll: chosen });
        return true;
      });
    })();
  };

  const switchOn = () => {
    const installPath = status.installPath;
    if (installPath === null) return;
    void act(async () => {
      await backendApi.lmuEnablePlugin({ installPath });
      store.notify({
        level: "info",
        message: translate("games.pluginSwitchedOn"),
        remedy: translate("games.pluginRestart"),
      });
      return true;
    });
  };

  return (
    <div class="lmu">
      <span class="label">{translate("games.lmuSetup")}</span>
      <ol class="lmu__steps">
        {status.steps.map((step, index) => (
          <Step
            key={`${index}:${step.id}`}
            step={step}
            position={index + 1}
            status={status}
            busy={busy}
            onChooseFile={chooseFile}
            onSwitchOn={switchOn}
          />
        ))}
      </ol>
      {status.installPath !== null && (
        <p class="lmu__found">
          {translate("games.foundAt")} <span class="mono selectable">{status.installPath}</span>
        </p>
      )}
    </div>
  );
}
