import type { DiscoveredDevice, FirmwareFileInfo } from "../../api/types";
import { translate } from "../../texts";
import { chipLabel, formatBytes, MISSING } from "../../widgets/format";
import { RefreshIcon } from "../../widgets/icons";
import { InlineNotice } from "../../widgets/InlineNotice";
import { Panel } from "../../widgets/Panel";
import { StatCell } from "../../widgets/StatCell";
import { fileNameOf, type InstallMethod, type InstallPath } from "./rules";

export interface ManualInstallPanelProps {
  chosen: FirmwareFileInfo | null;
  /** The road the chosen file would take. */
  path: InstallPath;
  method: InstallMethod;
  ports: readonly DiscoveredDevice[];
  selectedPort: string;
  busy: boolean;
  transportName: string;
  onChooseFile: () => void;
  onMethod: (method: InstallMethod) => void;
  onSelectPort: (address: string) => void;
  onRefreshPorts: () => void;
  onInstall: () => void;
}

function PortRow({ ports, selectedPort, busy, onSelectPort, onRefreshPorts }: ManualInstallPanelProps) {
  const none = ports.length === 0;
  return (
    <div class="firmware__port">
      <span class="label">USB</span>
      <select
        class="select firmware__port-select"
        aria-label={translate("firmware.serialPort")}
        value={none ? "" : selectedPort}
        disabled={busy || none}
        onChange={(e) => onSelectPort(e.currentTarget.value)}
      >
        {none && <option value="">{translate("firmware.noSerialPort")}</option>}
        {!none && selectedPort === "" && (
          <option value="" disabled>
            {translate("firmware.choosePort")}
          </option>
        )}
        {ports.map((port) => (
          <option key={port.address} value={port.address}>
            {port.label}
          </option>
        ))}
      </select>
      <button
        type="button"
        class="btn btn--sm"
        disabled={busy}
        aria-label={translate("games.refresh")}
        title={translate("games.refresh")}
        onClick={onRefreshPorts}
      >
        <RefreshIcon />
      </button>
    </div>
  );
}

function ChosenFile(props: ManualInstallPanelProps & { chosen: FirmwareFileInfo }) {
  const { chosen, path, method, busy, selectedPort, transportName, onMethod, onInstall } = props;
  const installDisabled = busy || (path === "usb" && selectedPort === "");
  let installText = translate("firmware.installUsb");
  if (busy) installText = translate("firmware.installing");
  else if (path === "ota") installText = translate("firmware.installWireless");
  return (
    <>
      <div class="devgrid">
        <StatCell
          label={translate("firmware.type")}
          value={translate(chosen.complete ? "firmware.fullImage" : "firmware.applicationImage")}
        />
        <StatCell label={translate("controller.field.chip")} value={chipLabel(chosen.chip)} />
        <StatCell label={translate("firmware.size")} value={formatBytes(chosen.sizeBytes)} />
        <StatCell label={translate("settings.version")} value={chosen.version ?? translate("firmware.notStated")} />
        <StatCell label={translate("firmware.project")} value={chosen.project ?? MISSING} />
      </div>
      {chosen.complete ? (
        <InlineNotice level="info" title={translate("firmware.completeTitle")} body={translate("firmware.completeBody")} />
      ) : (
        <InlineNotice level="warn" title={translate("firmware.appOnlyTitle")} body={translate("firmware.applicationHelp")} />
      )}
      <details class="disclosure">
        <summary>{translate("firmware.checksum")}</summary>
        <pre>{chosen.sha256}</pre>
      </details>
      <div class="firmware__method">
        <label class="label" for="update-method">
          {translate("firmware.method")}
        </label>
        <select
          id="update-method"
          class="select"
          value={method}
          disabled={busy}
          onChange={(e) => onMethod(e.currentTarget.value === "usb" ? "usb" : "auto")}
        >
          <option value="auto">{translate("firmware.methodAuto")}</option>
          <option value="usb">{translate("firmware.methodUsb")}</option>
        </select>
      </div>
      {path === "usb" && <PortRow {...props} />}
      <div class="firmware__install">
        <button type="button" class="btn btn--primary" disabled={installDisabled} onClick={onInstall}>
          {installText}
        </button>
        <p class="panel__hint">
          {path === "ota"
            ? translate("firmware.installOverLink", { transport: transportName })
            : translate("firmware.usbRequired")}
        </p>
      </div>
    </>
  );
}

/** Installing a firmware file the user picks. */
export function ManualInstallPanel(props: ManualInstallPanelProps) {
  const { chosen, busy, onChooseFile } = props;
  return (
    <Panel label={translate("firmware.manualInstall")} title={translate("firmware.installFromFile")}>
      <div class="firmware__manual">
        <p class="panel__hint">{translate("firmware.manualIntro")}</p>
        <div class="firmware__choose">
          <button type="button" class="btn" disabled={busy} onClick={onChooseFile}>
            {translate("firmware.chooseFile")}
          </button>
          {chosen !== null && <span class="firmware__filename mono">{fileNameOf(chosen.path)}</span>}
        </div>
        {chosen !== null && <ChosenFile {...props} chosen={chosen} />}
      </div>
    </Panel>
  );
}
