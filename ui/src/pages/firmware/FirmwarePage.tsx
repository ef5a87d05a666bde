import { useEffect, useRef, useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import { backendEvents, isInsideShell, openFileDialog, subscribeEvent } from "../../api/client";
import type { DiscoveredDevice, FirmwareFileInfo, RecoveryStep, UpdateAvailable } from "../../api/types";
import type { PageProps } from "../../frame/pageContract";
import { useAppStore } from "../../frame/storeContext";
import { useMounted } from "../../frame/usePolling";
import { useStore } from "../../store";
import { translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { chipLabel, MISSING } from "../../widgets/format";
import { Panel } from "../../widgets/Panel";
import { StatCell } from "../../widgets/StatCell";
import { ManualInstallPanel } from "./ManualInstallPanel";
import { FlashProgressView, type HeldProgress, mustResetByHand, OtaProgressView } from "./ProgressViews";
import { RecoveryPanel } from "./RecoveryPanel";
import {
  installPathFor, type InstallMethod, isBusy, linkTransportKey, otaRunning, portAfterRefresh, usablePort,
} from "./rules";
import { FirmwareUpdatesPanel } from "./UpdatesPanel";
import { type FirmwareInfo, firmwareView } from "./views";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function InstalledPanel({ info }: { info: FirmwareInfo }) {
  const device = info.device;
  return (
    <Panel label={translate("firmware.installed")} title={translate("firmware.current")} ticks>
      {info.connected ? (
        <div class="devgrid">
          <StatCell label={translate("settings.version")} value={device?.firmwareVersion ?? MISSING} />
          <StatCell label={translate("controller.field.hardware")} value={device?.hardwareVersion ?? MISSING} />
          <StatCell label={translate("controller.field.chip")} value={chipLabel(device?.chip)} />
          <StatCell
            label={translate("controller.field.protocol")}
            value={typeof device?.protocolVersion === "number" ? String(device.protocolVersion) : MISSING}
          />
        </div>
      ) : (
        <div class="empty">
          <div class="empty__title">{translate("firmware.noController")}</div>
          <div class="empty__body">{translate("firmware.noControllerBody")}</div>
        </div>
      )}
    </Panel>
  );
}

/**
 * The controller's firmware: what it runs, updates from the release feed, a file of the user's
 * own, the progress of a USB flash or a wireless update, and the manual way into the bootloader.
 */
export function FirmwarePage(_props: PageProps) {
  useLanguage();
  const store = useAppStore();
  const info = useStore(firmwareView, store);
  const mounted = useMounted();

  const [recoverySteps, setRecoverySteps] = useState<RecoveryStep[]>([]);
  const [recoveryShown, setRecoveryShown] = useState(false);
  const [chosen, setChosen] = useState<FirmwareFileInfo | null>(null);
  const [ports, setPorts] = useState<DiscoveredDevice[]>([]);
  const [selectedPort, setSelectedPort] = useState("");
  const [flashProgress, setFlashProgress] = useState<HeldProgress | null>(null);
  // The latest report, read when the flash command returns.
  const latestFlashProgress = useRef<HeldProgress | null>(null);
  const [installing, setInstalling] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [method, setMethod] = useState<InstallMethod>("auto");
  // The image of the last USB installation that did not finish, for the recovery's retry.
  const [retryPath, setRetryPath] = useState<string | null>(null);

  const connected = info.connected;
  const wirelessCapable = connected && info.device?.otaSupported === true;
  const otaBusy = otaRunning(info.otaProgress);
  const busy = isBusy({ installing, otaRunning: otaBusy, downloading });
  const transportName = translate(linkTransportKey(info.transport));
  const port = usablePort(selectedPort, ports);

  // An installation reads the connection, method and port as they are when it gets to them,
  // which may be long after the click (a download comes first).
  const latest = useRef({ connected, wirelessCapable, method, port, chip: info.device?.chip ?? null });
  latest.current = { connected, wirelessCapable, method, port, chip: info.device?.chip ?? null };

  async function loadPorts(): Promise<void> {
    try {
      const list = await backendApi.listFlashablePorts();
      if (!mounted.current) return;
      const found = Array.isArray(list) ? list : [];
      setPorts(found);
      setSelectedPort((previous) => portAfterRefresh(previous, found));
    } catch (failure) {
      store.reportError(failure);
    }
  }

  useEffect(() => {
    if (!isInsideShell()) return;
    backendApi
      .firmwareRecoverySteps()
      .then((steps) => {
        if (mounted.current) setRecoverySteps(Array.isArray(steps) ? steps : []);
      })
      .catch((failure: unknown) => store.reportError(failure));
    void loadPorts();

    const subscription = subscribeEvent(backendEvents.progress, (event) => {
      const payload: unknown = event.payload;
      if (!isObject(payload)) return;
      latestFlashProgress.current = payload;
      setFlashProgress(payload);
      if (payload.phase === "failed" && isObject(payload.detail) && payload.detail.recovery === true) {
        setRecoveryShown(true);
      }
    });
    subscription.catch((failure: unknown) => store.reportError(failure));
    return () => {
      subscription.then((stop) => stop()).catch(() => {
        // The page is gone; a failed unlisten has nobody to tell.
      });
    };
  }, [store]);

  async function chooseFile(): Promise<void> {
    try {
      const path = await openFileDialog({
        title: translate("firmware.chooseFileDialog"),
        multiple: false,
        filters: [{ name: "Firmware", extensions: ["bin"] }],
      });
      if (path === null) return;
      const facts = await backendApi.inspectFirmwareFile({ path, expectedChip: latest.current.chip });
      if (mounted.current) setChosen(facts);
    } catch (failure) {
      // Nothing may be installed from a file that was refused.
      if (mounted.current) setChosen(null);
      store.reportError(failure);
    }
  }

  /** Installs the downloaded image at `passedPath`, else the chosen file. */
  async function install(passedPath?: string): Promise<void> {
    const path = passedPath ?? chosen?.path;
    if (path === undefined) {
      store.notify({ level: "error", message: translate("firmware.chooseFileFirst") });
      return;
    }
    setInstalling(true);
    setFlashProgress(null);
    latestFlashProgress.current = null;
    try {
      const facts =
        passedPath !== undefined || chosen === null
          ? await backendApi.inspectFirmwareFile({ path, expectedChip: latest.current.chip })
          : chosen;
      const now = latest.current;
      const road = installPathFor({
        complete: facts.complete === true,
        connected: now.connected,
        wirelessCapable: now.wirelessCapable,
        method: now.method,
      });
      if (road === "ota") {
        // Its progress arrives in the snapshot from here on.
        await backendApi.installFirmwareOta({ path });
        return;
      }
      if (now.port === null) {
        store.notify({ level: "error", message: translate("firmware.usbRequired") });
        return;
      }
      if (mounted.current) {
        setFlashProgress({ phase: "connecting" });
        setRetryPath(path);
      }
      await backendApi.flashFirmware({ path, port: now.port, eraseAll: false });
      const byHand = mustResetByHand(latestFlashProgress.current);
      store.notify({ level: "info", message: translate(byHand ? "firmware.resetByHandBody" : "firmware.doneBody") });
      if (mounted.current) {
        setRecoveryShown(false);
        setRetryPath(null);
      }
    } catch (failure) {
      store.reportError(failure);
    } finally {
      if (mounted.current) setInstalling(false);
    }
  }

  async function installRelease(release: UpdateAvailable): Promise<void> {
    setDownloading(true);
    try {
      const path = await backendApi.downloadFirmwareUpdate({
        url: release.url,
        sha256: release.sha256,
        sizeBytes: Number(release.sizeBytes),
      });
      await install(path);
    } catch (failure) {
      store.reportError(failure);
    } finally {
      if (mounted.current) setDownloading(false);
    }
  }

  const chosenPath = installPathFor({ complete: chosen?.complete === true, connected, wirelessCapable, method });
  const showProgress = flashProgress !== null || info.otaProgress !== null;

  return (
    <div class="page firmware stagger">
      <header class="page__head">
        <div>
          <h1 class="page__title">{translate("firmware.title")}</h1>
          <p class="page__sub">{translate("firmware.subtitle")}</p>
        </div>
      </header>
      <InstalledPanel info={info} />
      <FirmwareUpdatesPanel
        busy={busy}
        downloading={downloading}
        otaRunning={otaBusy}
        wirelessCapable={wirelessCapable}
        portSelected={port !== null}
        transportName={transportName}
        onInstall={(release) => void installRelease(release)}
      />
      {showProgress && (
        <Panel label={translate("firmware.progress")} title={translate("firmware.updateStatus")}>
          <div role="status" aria-live="polite">
            {flashProgress !== null ? (
              <FlashProgressView progress={flashProgress} />
            ) : (
              info.otaProgress !== null && <OtaProgressView progress={info.otaProgress} />
            )}
          </div>
        </Panel>
      )}
      <ManualInstallPanel
        chosen={chosen}
        path={chosenPath}
        method={method}
        ports={ports}
        selectedPort={port ?? ""}
        busy={busy}
        transportName={transportName}
        onChooseFile={() => void chooseFile()}
        onMethod={setMethod}
        onSelectPort={setSelectedPort}
        onRefreshPorts={() => void loadPorts()}
        onInstall={() => void install()}
      />
      <RecoveryPanel
        steps={recoverySteps}
        shown={recoveryShown}
        onToggle={() => setRecoveryShown((s) => !s)}
        canRetry={retryPath !== null && !busy}
        onRetry={() => {
          if (retryPath !== null) void install(retryPath);
        }}
      />
    </div>
  );
}
