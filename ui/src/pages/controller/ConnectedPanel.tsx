import { backendApi } from "../../api/backendApi";
import type { TransportKind } from "../../api/types";
import { useAppStore } from "../../frame/storeContext";
import { type ConnectionInfo, connectionView, useStore } from "../../store";
import { type TextKey, translate, transportLabel } from "../../texts";
import { chipLabel, formatDuration, formatInteger, formatMs, MISSING } from "../../widgets/format";
import { InlineNotice } from "../../widgets/InlineNotice";
import { Panel } from "../../widgets/Panel";

function connectionText(transport: TransportKind | null): string {
  return transport === "serial" || transport === "tcp" || transport === "ble" ? transportLabel(transport) : MISSING;
}

function text(value: string | null | undefined): string {
  return typeof value === "string" && value !== "" ? value : MISSING;
}

/** The nine read-outs of the connected controller, in their order. */
export function connectedCells({ transport, device, status, link }: ConnectionInfo): [TextKey, string][] {
  return [
    ["controller.field.connection", connectionText(transport)],
    ["controller.field.firmware", text(device?.firmwareVersion)],
    ["controller.field.hardware", text(device?.hardwareVersion)],
    ["controller.field.protocol", formatInteger(device?.protocolVersion)],
    ["controller.field.chip", chipLabel(device?.chip)],
    ["controller.field.uptime", status ? formatDuration(status.uptimeMs) : MISSING],
    ["controller.field.latency", formatMs(link?.latencyMs)],
    ["controller.field.packetRate", link ? `${formatInteger(link.txRateHz)} Hz` : MISSING],
    ["controller.field.selfTest", status?.selfTestPassed === true ? translate("controller.selfTestPassed") : MISSING],
  ];
}

/** What the connected controller reports about itself and its link, and what can be asked of it. */
export function ConnectedPanel() {
  const store = useAppStore();
  const info = useStore(connectionView, store);
  const { device, status } = info;
  const resetReason = status?.resetReason;

  const selfTest = async () => {
    try {
      await backendApi.runDeviceSelfTest();
      store.notify({ level: "info", message: translate("controller.selfTestStarted") });
    } catch (failure) {
      store.reportError(failure);
    }
  };
  const run = (command: () => Promise<void>) => () => {
    command().catch((failure: unknown) => store.reportError(failure));
  };

  return (
    <Panel label={translate("controller.connected")} title={text(device?.deviceId) === MISSING ? translate("controller.defaultName") : device?.deviceId} ticks>
      <div class="devgrid controller__grid">
        {connectedCells(info).map(([key, value]) => (
          <div class="stat" key={key}>
            <span class="label">{translate(key)}</span>
            <span class="stat__value mono">{value}</span>
          </div>
        ))}
      </div>
      {(status?.brownoutDetected === true || resetReason === "watchdog" || resetReason === "panic" || status?.failsafeActive === true) && (
        <div class="controller__boxes">
          {status?.brownoutDetected === true && (
            <InlineNotice
              level="warn"
              title={translate("controller.restartedBrownout")}
              body={translate("controller.restartedBrownoutBody")}
            />
          )}
          {(resetReason === "watchdog" || resetReason === "panic") && (
            <InlineNotice
              level="warn"
              title={translate(resetReason === "watchdog" ? "controller.restartedWatchdog" : "controller.restartedPanic")}
              body={translate("controller.restartedBody")}
            />
          )}
          {status?.failsafeActive === true && (
            <InlineNotice
              level="info"
              title={translate("controller.failsafeTitle")}
              body={translate("controller.failsafeBody")}
            />
          )}
        </div>
      )}
      <div class="row controller__actions">
        <button type="button" class="btn btn--sm" onClick={() => void selfTest()}>
          {translate("controller.selfTest")}
        </button>
        <button type="button" class="btn btn--sm" onClick={run(backendApi.rebootDevice)}>
          {translate("controller.restart")}
        </button>
        <span class="spacer" />
        <button type="button" class="btn btn--sm btn--danger" onClick={run(backendApi.disconnectDevice)}>
          {translate("common.disconnect")}
        </button>
      </div>
    </Panel>
  );
}

/** Shown while the backend establishes the link: for the first time, or again after it was lost. */
export function LinkingPanel({ again }: { again: boolean }) {
  return (
    <Panel
      label={translate("controller.setup")}
      title={translate(again ? "controller.reconnectingTitle" : "controller.connectingTitle")}
      ticks
    >
      <InlineNotice
        icon={<span class="pill__dot pill__dot--pending notice__dot" aria-hidden="true" />}
        body={translate(again ? "controller.reconnectingBody" : "controller.connectingBody")}
      />
    </Panel>
  );
}
