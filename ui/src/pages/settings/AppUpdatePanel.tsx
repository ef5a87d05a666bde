import { useEffect, useRef, useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import { backendEvents, isInsideShell, subscribeEvent } from "../../api/client";
import { IpcError } from "../../api/ipcError";
import type { AppUpdateStatus } from "../../api/types";
import { useAppStore } from "../../frame/storeContext";
import { useMounted } from "../../frame/usePolling";
import { translate, translateBackendMessage } from "../../texts";
import { formatBytes } from "../../widgets/format";
import { DownloadIcon, RefreshIcon } from "../../widgets/icons";
import { InlineNotice } from "../../widgets/InlineNotice";
import { LevelBar } from "../../widgets/LevelBar";
import { Panel } from "../../widgets/Panel";

interface Download {
  written: number;
  total: number;
}

// The back end's refusal when this build has no updater: a lasting state of the build, shown in
// the panel, not a failure to report on every visit.
const NOT_SET_UP = "Update checking is not set up in this build.";

function isNotSetUp(failure: unknown): failure is IpcError {
  return failure instanceof IpcError && failure.message === NOT_SET_UP;
}

function isDownloadDetail(value: unknown): value is Download {
  if (typeof value !== "object" || value === null) return false;
  const d = value as Record<string, unknown>;
  return typeof d.written === "number" && typeof d.total === "number";
}

/** The download's read-out: "written of total" when the size is known, else what has arrived. */
export function downloadReadout({ written, total }: Download): string {
  return total > 0
    ? translate("common.ofBytes", { written: formatBytes(written), total: formatBytes(total) })
    : formatBytes(written);
}

/** "YYYY-MM-DD" of a release date, or null without one. */
function releaseDay(date: string | null | undefined): string | null {
  return typeof date === "string" && date !== "" ? date.slice(0, 10) : null;
}

function StatusBody({
  status, installing, download, onInstall,
}: {
  status: AppUpdateStatus | null;
  installing: boolean;
  download: Download | null;
  onInstall: () => void;
}) {
  if (status === null) return <p class="panel__hint">{translate("common.checking")}</p>;
  switch (status.state) {
    case "upToDate":
      return (
        <div class="update-status row" role="status">
          <span class="status-dot status-dot--live" aria-hidden="true" />
          <span>{translate("update.upToDate")}</span>
          <span class="faint mono">({status.detail.current})</span>
        </div>
      );
    case "unavailable":
      return <InlineNotice title={translate("update.unavailable")} body={translateBackendMessage(status.detail.reason)} />;
    case "available": {
      const { current, version, notes, date } = status.detail;
      const day = releaseDay(date);
      return (
        <div class="update-available">
          <div class="versionjump">
            <span class="versionjump__from">{current}</span>
            <span class="versionjump__arrow">→</span>
            <span class="versionjump__to">{version}</span>
            {day !== null && (
              <>
                <span class="spacer" />
                <span class="faint mono update-date">{day}</span>
              </>
            )}
          </div>
          {typeof notes === "string" && notes !== "" && (
            <>
              <div class="rule" />
              <span class="label">{translate("update.whatChanged")}</span>
              <p class="releasenotes">{notes}</p>
            </>
          )}
          <div class="rule" />
          {installing && download !== null ? (
            <LevelBar
              height={8}
              label={translate("update.downloading")}
              value={download.total > 0 ? download.written / download.total : 0}
              readout={downloadReadout(download)}
            />
          ) : (
            <div class="row update-install">
              <button type="button" class="btn btn--primary" disabled={installing} onClick={onInstall}>
                <DownloadIcon />
                {translate("update.installRestart")}
              </button>
              <span class="faint update-hint">{translate("update.stopsFans")}</span>
            </div>
          )}
        </div>
      );
    }
    default:
      return <p class="panel__hint">{translate("common.checking")}</p>;
  }
}

/**
 * Checks for a newer Borvane when shown, on request again, and installs it with the download's
 * progress; the shell restarts the application once it is installed.
 */
export function AppUpdatePanel() {
  const store = useAppStore();
  const mounted = useMounted();
  const [status, setStatus] = useState<AppUpdateStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [download, setDownload] = useState<Download | null>(null);
  const [notSetUp, setNotSetUp] = useState(false);
  const checkRunning = useRef(false);

  const check = async (byUser: boolean) => {
    if (!isInsideShell() || checkRunning.current || notSetUp) return;
    checkRunning.current = true;
    setChecking(true);
    try {
      const result = await backendApi.checkAppUpdate();
      if (!mounted.current) return;
      setStatus(result);
      if (byUser && result.state === "upToDate") {
        store.notify({ level: "info", message: translate("update.upToDateNotice") });
      }
    } catch (failure) {
      if (!isNotSetUp(failure)) {
        store.reportError(failure);
      } else if (mounted.current) {
        setNotSetUp(true);
        setStatus({ state: "unavailable", detail: { reason: failure.message } });
      }
    } finally {
      checkRunning.current = false;
      if (mounted.current) setChecking(false);
    }
  };

  useEffect(() => {
    void check(false);
    if (!isInsideShell()) return;
    const subscription = subscribeEvent(backendEvents.progress, (event) => {
      const payload = event.payload as unknown as Record<string, unknown> | null;
      if (payload === null || typeof payload !== "object" || payload.phase !== "downloading") return;
      if (!isDownloadDetail(payload.detail)) return;
      setDownload({ written: payload.detail.written, total: payload.detail.total });
    });
    subscription.catch(() => {
      // Without progress the bar stays at its start; the installation itself is unaffected.
    });
    return () => {
      subscription.then((stop) => stop()).catch(() => {});
    };
    // Once per showing of the page.
  }, []);

  const install = async () => {
    setInstalling(true);
    setDownload({ written: 0, total: 0 });
    try {
      await backendApi.installAppUpdate();
      store.notify({
        level: "info",
        message: translate("update.installed"),
        remedy: translate("update.installedHint"),
      });
    } catch (failure) {
      store.reportError(failure);
    } finally {
      if (mounted.current) {
        setInstalling(false);
        setDownload(null);
      }
    }
  };

  return (
    <Panel
      label={translate("update.application")}
      title={translate("update.title")}
      actions={
        <button
          type="button"
          class="btn btn--sm"
          disabled={checking || installing || notSetUp}
          onClick={() => void check(true)}
        >
          <RefreshIcon />
          {translate(checking ? "common.checking" : "common.checkNow")}
        </button>
      }
    >
      <StatusBody status={status} installing={installing} download={download} onInstall={() => void install()} />
    </Panel>
  );
}
