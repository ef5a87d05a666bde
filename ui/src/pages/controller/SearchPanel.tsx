import type { DiscoveredDevice } from "../../api/types";
import { useAppStore } from "../../frame/storeContext";
import { connectionView, useStore } from "../../store";
import { translate } from "../../texts";
import { classes } from "../../widgets/classes";
import { Field } from "../../widgets/Field";
import { CheckIcon, RefreshIcon } from "../../widgets/icons";
import { InlineNotice } from "../../widgets/InlineNotice";
import { Panel } from "../../widgets/Panel";
import { deviceKey, deviceMeta } from "./deviceList";
import type { DeviceSearch } from "./useDeviceSearch";

function DeviceEntry({ device, onConnect }: { device: DiscoveredDevice; onConnect: (d: DiscoveredDevice) => void }) {
  return (
    <button
      type="button"
      class={classes("device", device.likelyBorvane && "device--likely")}
      data-transport={device.transport}
      data-address={device.address}
      onClick={() => onConnect(device)}
    >
      <span class="device__icon">{device.likelyBorvane && <CheckIcon />}</span>
      <span class="device__text">
        <span class="device__label">{device.label}</span>
        <span class="device__meta mono">{deviceMeta(device)}</span>
      </span>
      <span class="btn btn--sm device__connect">{translate("common.connect")}</span>
    </button>
  );
}

function EmptyState({ searching, radiosSearched }: { searching: boolean; radiosSearched: boolean }) {
  const title = searching
    ? translate("common.searching")
    : translate(radiosSearched ? "controller.noneAnywhere" : "controller.noneOverUsb");
  const body = translate(radiosSearched && !searching ? "controller.noneAnywhereBody" : "controller.noneOverUsbBody");
  return (
    <div class="empty devices__empty">
      <div class="empty__title">{title}</div>
      <div class="empty__body">{body}</div>
      <ol class="usb-checks">
        <li>{translate("controller.usbCable")}</li>
        <li>{translate("controller.usbDriver")}</li>
        <li>{translate("controller.usbAutomatic")}</li>
      </ol>
    </div>
  );
}

/** Finding a controller: the connection error, the found devices or the empty state, and the radio search. */
export function SearchPanel({ search }: { search: DeviceSearch }) {
  const store = useAppStore();
  const { error, errorRemedy } = useStore(connectionView, store);
  const { devices, searching, radioSearching, radiosSearched } = search;
  return (
    <Panel
      label={translate("controller.setup")}
      title={translate("controller.findYours")}
      ticks
      actions={
        <button type="button" class="btn btn--sm" disabled={searching} onClick={() => void search.search(false)}>
          <RefreshIcon />
          {translate(searching ? "common.searching" : "common.searchAgain")}
        </button>
      }
    >
      {error !== null && <InlineNotice level="error" title={error} body={errorRemedy} className="devices__error" />}
      {devices.length === 0 ? (
        <EmptyState searching={searching} radiosSearched={radiosSearched} />
      ) : (
        <div class="devices">
          {devices.map((device) => (
            <DeviceEntry key={deviceKey(device)} device={device} onConnect={(d) => void search.connect(d)} />
          ))}
        </div>
      )}
      <div class="rule" />
      <Field label={translate("controller.lookingWireless")} description={translate("controller.lookingWirelessBody")}>
        <button type="button" class="btn btn--sm" disabled={searching} onClick={() => void search.search(true)}>
          {translate(searching && (radiosSearched || radioSearching) ? "common.searching" : "controller.searchRadios")}
        </button>
      </Field>
    </Panel>
  );
}
