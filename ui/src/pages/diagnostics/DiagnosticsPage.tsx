import { useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import { isInsideShell, saveFileDialog, writeTextFile } from "../../api/client";
import type { DiagnosticEvent, DiagnosticsReport } from "../../api/types";
import type { PageProps } from "../../frame/pageContract";
import { useAppStore } from "../../frame/storeContext";
import { useMounted, usePolling } from "../../frame/usePolling";
import { profilesView, useStore } from "../../store";
import {
  connectionLabel, gameLabel, resetReasonLabel, transportLabel, translate, translateBackendMessage, translateOr,
} from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { formatCount, formatDecimal, formatDuration, formatInteger, formatMs, MISSING } from "../../widgets/format";
import { BinIcon, ExportIcon, RefreshIcon } from "../../widgets/icons";
import { Panel } from "../../widgets/Panel";
import { StatCell } from "../../widgets/StatCell";
import { DIAGNOSTICS_POLL_MS, diagnosticsFileName, diagnosticsWarnings } from "./rules";
import { windSummaryText } from "./windSummary";
import { profileName } from "../profiles/scope";

function plain(n: number | null | undefined): string {
  return typeof n === "number" && Number.isFinite(n) ? String(n) : MISSING;
}

function hz(n: number | null | undefined): string {
  return typeof n === "number" && Number.isFinite(n) ? `${formatDecimal(n, 1)} Hz` : MISSING;
}

function yesNo(flag: boolean): string {
  return translate(flag ? "common.yes" : "common.no");
}

function DevicePanel({ report }: { report: DiagnosticsReport }) {
  const device = report.device;
  const status = report.deviceStatus;
  const warn = diagnosticsWarnings(report);
  let rpm = translate("diag.notMeasured");
  if (typeof status?.rpmLeft === "number") rpm = `${status.rpmLeft} / ${status.rpmRight ?? 0}`;
  return (
    <Panel label={translate("nav.controller")} title={translate("diag.device")} ticks>
      <div class="devgrid">
        <StatCell label={translate("diag.state")} value={connectionLabel(report.connectionState)} />
        <StatCell label={translate("controller.field.connection")} value={transportLabel(report.transport)} />
        <StatCell label={translate("diag.deviceId")} value={device?.deviceId ?? MISSING} />
        <StatCell label={translate("controller.field.firmware")} value={device?.firmwareVersion ?? MISSING} />
        <StatCell label={translate("controller.field.hardware")} value={device?.hardwareVersion ?? MISSING} />
        <StatCell label={translate("controller.field.protocol")} value={plain(device?.protocolVersion)} />
        <StatCell label={translate("diag.uptime")} value={status ? formatDuration(status.uptimeMs) : MISSING} />
        <StatCell label={translate("diag.resetReason")} value={status ? resetReasonLabel(status.resetReason) : MISSING} />
        <StatCell
          label={translate("diag.brownout")}
          value={status ? yesNo(status.brownoutDetected) : MISSING}
          warn={warn.brownout}
        />
        <StatCell
          label={translate("wind.failsafe")}
          value={status ? translate(status.failsafeActive ? "diag.failsafeActive" : "diag.failsafeClear") : MISSING}
        />
        <StatCell
          label={translate("diag.freeMemory")}
          value={status ? `${(status.freeHeap / 1024).toFixed(0)} KB` : MISSING}
        />
        <StatCell label={translate("diag.fanRpm")} value={rpm} />
      </div>
    </Panel>
  );
}

function LinkPanel({ report }: { report: DiagnosticsReport }) {
  const link = report.link;
  const warn = diagnosticsWarnings(report);
  return (
    <Panel label={translate("dashboard.link")} title={translate("diag.quality")} ticks>
      <div class="devgrid">
        <StatCell label={translate("diag.sent")} value={formatCount(link?.packetsSent)} />
        <StatCell label={translate("diag.received")} value={formatCount(link?.packetsReceived)} />
        <StatCell label={translate("diag.dropped")} value={formatCount(link?.packetsDropped)} />
        <StatCell label={translate("diag.crcErrors")} value={plain(link?.crcErrors)} warn={warn.crcErrors} />
        <StatCell label={translate("diag.framingErrors")} value={plain(link?.framingErrors)} warn={warn.framingErrors} />
        <StatCell label={translate("controller.field.latency")} value={formatMs(link?.latencyMs)} />
        <StatCell label={translate("diag.txRate")} value={hz(link?.txRateHz)} />
        <StatCell label={translate("diag.rxRate")} value={hz(link?.rxRateHz)} />
        <StatCell
          label={translate("diag.lastPacket")}
          value={
            typeof link?.lastPacketAgeMs === "number" ? translate("common.msAgo", { ms: link.lastPacketAgeMs }) : MISSING
          }
        />
        <StatCell
          label={translate("dashboard.signal")}
          value={typeof link?.rssi === "number" ? `${formatInteger(link.rssi)} dBm` : translate("common.na")}
        />
      </div>
    </Panel>
  );
}

function TelemetryPanel({ report }: { report: DiagnosticsReport }) {
  const warn = diagnosticsWarnings(report);
  const profiles = useStore(profilesView, useAppStore());
  // The report names the profile by its id; the page shows the name the profile list gives it.
  const id = report.activeProfile;
  const profile = id === null ? MISSING : profiles === null ? id : profileName(profiles, id);
  return (
    <Panel label={translate("nav.telemetry")} title={translate("diag.simulatorLink")}>
      <div class="devgrid">
        <StatCell label={translate("diag.game")} value={report.activeGame === null ? translate("common.none") : gameLabel(report.activeGame)} />
        <StatCell label={translate("settings.connected")} value={yesNo(report.telemetryConnected)} />
        <StatCell
          label={translate("diag.discarded")}
          value={plain(report.telemetryTornReads)}
          warn={warn.discardedFrames}
        />
        <StatCell label={translate("diag.profile")} value={profile} />
      </div>
      <div class="rule" />
      <span class="label">{translate("diag.windSettings")}</span>
      <p class="diag__summary mono muted">{windSummaryText(report.windSettingsSummary)}</p>
    </Panel>
  );
}

function EnginePanel({ report }: { report: DiagnosticsReport }) {
  const warn = diagnosticsWarnings(report);
  return (
    <Panel label={translate("dashboard.engine")} title={translate("settings.performance")}>
      <div class="devgrid">
        <StatCell label={translate("diag.loopRate")} value={hz(report.engineRateHz)} />
        <StatCell label={translate("diag.overruns")} value={plain(report.engineOverruns)} warn={warn.overruns} />
        <StatCell label={translate("diag.reconnects")} value={plain(report.reconnectAttempts)} />
        <StatCell label={translate("about.platform")} value={`${report.platform} · ${report.architecture}`} />
        <StatCell label={translate("diag.appVersion")} value={report.appVersion} />
      </div>
    </Panel>
  );
}

// A level arrives from outside; only letters of it may become part of a class name.
function levelModifier(level: string): string {
  const clean = level.replace(/[^a-z]/gi, "").toLowerCase();
  return clean === "" ? "" : ` event--${clean}`;
}

function EventRow({ event }: { event: DiagnosticEvent }) {
  const level = String(event.level);
  const source = String(event.source);
  return (
    <li class={`event${levelModifier(level)}`}>
      <span class="event__level">{translateOr(`diag.level.${level}`, level)}</span>
      <span class="event__source">{translateOr(`diag.source.${source}`, source)}</span>
      <span class="event__message">{translateBackendMessage(event.message)}</span>
    </li>
  );
}

function HistoryPanel({ events, onClear }: { events: readonly DiagnosticEvent[]; onClear: () => void }) {
  // The ring keeps the oldest first; the newest matters most.
  const newestFirst = [...events].reverse();
  return (
    <Panel
      label={translate("diag.history")}
      title={translate("diag.recentEvents", { count: events.length })}
      actions={
        <button type="button" class="btn btn--sm" onClick={onClear}>
          <BinIcon />
          {translate("diag.clear")}
        </button>
      }
    >
      {newestFirst.length === 0 ? (
        <div class="empty">
          <div class="empty__body">{translate("diag.nothingWrong")}</div>
        </div>
      ) : (
        <ul class="events">
          {newestFirst.map((event, i) => (
            <EventRow key={newestFirst.length - i} event={event} />
          ))}
        </ul>
      )}
    </Panel>
  );
}

/**
 * What the runtime knows about the controller, its link, the telemetry source and the engine,
 * refreshed every two seconds, with the recent events, and the export of the whole report.
 */
export function DiagnosticsPage(_props: PageProps) {
  useLanguage();
  const store = useAppStore();
  const mounted = useMounted();
  const [report, setReport] = useState<DiagnosticsReport | null>(null);

  async function refresh(): Promise<void> {
    if (!isInsideShell()) return;
    try {
      const next = await backendApi.getDiagnostics();
      // Replies are not serialised: the last one to arrive wins.
      if (mounted.current) setReport(next);
    } catch (failure) {
      store.reportError(failure);
    }
  }

  usePolling(() => void refresh(), DIAGNOSTICS_POLL_MS);

  async function exportReport(): Promise<void> {
    const fileName = diagnosticsFileName(new Date());
    try {
      // The report as it is at the click, before any dialog.
      const text: unknown = await backendApi.exportDiagnostics();
      if (typeof text !== "string") throw new Error("the back end returned no diagnostics text");
      const path = await saveFileDialog({ defaultPath: fileName, filters: [{ name: "Text", extensions: ["txt"] }] });
      if (path === null) return;
      await writeTextFile(path, text);
      store.notify({ level: "info", message: translate("diag.saved"), remedy: translate("diag.savedHint") });
    } catch (failure) {
      store.reportError(failure);
    }
  }

  async function clear(): Promise<void> {
    try {
      await backendApi.clearDiagnostics();
    } catch (failure) {
      store.reportError(failure);
      return;
    }
    await refresh();
  }

  return (
    <div class="page diag stagger">
      <header class="page__head">
        <div>
          <h1 class="page__title">{translate("diag.title")}</h1>
          <p class="page__sub">{translate("diag.subtitle")}</p>
        </div>
        <div class="page__actions">
          <button type="button" class="btn btn--sm" onClick={() => void refresh()}>
            <RefreshIcon />
            {translate("games.refresh")}
          </button>
          <button type="button" class="btn btn--sm btn--primary" onClick={() => void exportReport()}>
            <ExportIcon />
            {translate("diag.export")}
          </button>
        </div>
      </header>
      {report === null ? (
        <Panel>
          <div class="empty">
            <div class="empty__title">{translate("diag.collecting")}</div>
          </div>
        </Panel>
      ) : (
        <>
          <div class="grid grid--2">
            <DevicePanel report={report} />
            <LinkPanel report={report} />
          </div>
          <div class="grid grid--2">
            <TelemetryPanel report={report} />
            <EnginePanel report={report} />
          </div>
          <HistoryPanel events={Array.isArray(report.events) ? report.events : []} onClear={() => void clear()} />
        </>
      )}
    </div>
  );
}
