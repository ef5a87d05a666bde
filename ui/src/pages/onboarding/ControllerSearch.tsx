import { useEffect, useRef, useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import { isInsideShell } from "../../api/client";
import type { DiscoveredDevice } from "../../api/types";
import { useAppStore } from "../../frame/storeContext";
import { type AppStore, connectionView, useStore } from "../../store";
import { transportLabel, translate } from "../../texts";
import { classes } from "../../widgets/classes";
import { CheckIcon } from "../../widgets/icons";
import { InlineNotice } from "../../widgets/InlineNotice";
import { devicesFrom } from "../controller/deviceList";

/** A USB-only search: serial ports answer quickly. */
export const WIZARD_SEARCH_MS = 400;
export const WIZARD_SEARCH_EVERY_MS = 2500;

/** The meta line of a found device: its transport, and its product when it names one. */
export function wizardDeviceMeta(device: DiscoveredDevice): string {
  const product = device.identity?.product;
  const transport = transportLabel(device.transport);
  return typeof product === "string" && product !== "" ? `${transport} · ${product}` : transport;
}

async function connectTo(store: AppStore, device: DiscoveredDevice): Promise<void> {
  try {
    await backendApi.connectDevice({ device });
    // The back end remembers the controller in the application settings.
    await store.refreshApp();
  } catch (failure) {
    store.reportError(failure);
  }
}

/**
 * Step 1's search: USB every 2.5 s while no controller is connected, one automatic connect to
 * the first likely controller, and the found devices to click.
 */
export function ControllerSearch() {
  const store = useAppStore();
  const { state, device, error, errorRemedy } = useStore(connectionView, store);
  const connected = state === "connected";
  const [devices, setDevices] = useState<readonly DiscoveredDevice[]>([]);
  // The address this block last tried on its own; kept while the block is on screen.
  const lastTried = useRef<string | null>(null);

  useEffect(() => {
    if (connected || !isInsideShell()) return;
    let alive = true;
    let inFlight = false;

    const autoConnect = (found: readonly DiscoveredDevice[]) => {
      const likely = found.find((d) => d.likelyBorvane);
      if (likely === undefined || likely.address === lastTried.current) return;
      // Read now, not from the last drawing: a connect may have started since.
      const current = store.getState().snapshot?.connection ?? "disconnected";
      if (current !== "disconnected") return;
      lastTried.current = likely.address;
      void connectTo(store, likely);
    };

    const round = async () => {
      if (inFlight) return;
      inFlight = true;
      try {
        const found = devicesFrom(
          await backendApi.discoverDevices({ durationMs: WIZARD_SEARCH_MS, includeRadios: false }),
        );
        if (!alive) return;
        setDevices(found);
        autoConnect(found);
      } catch (failure) {
        if (alive) store.reportError(failure);
      } finally {
        inFlight = false;
      }
    };

    void round();
    const timer = setInterval(() => void round(), WIZARD_SEARCH_EVERY_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [connected, store]);

  if (connected) {
    const id = device?.deviceId;
    return (
      <InlineNotice
        level="info"
        icon={<CheckIcon class="notice__icon" />}
        title={typeof id === "string" && id !== "" ? `${translate("onboard.found")} · ${id}` : translate("onboard.found")}
        body={translate("onboard.foundBody")}
      />
    );
  }

  return (
    <div class="onboarding__search">
      <InlineNotice
        icon={<span class="pill__dot pill__dot--pending notice__icon" aria-hidden="true" />}
        title={translate("onboard.looking")}
        body={translate("onboard.lookingBody")}
      />
      {error !== null && <InlineNotice level="error" title={error} body={errorRemedy} />}
      {devices.length > 0 && (
        <div class="devices">
          {devices.map((d) => (
            <button
              key={`${d.transport}:${d.address}`}
              type="button"
              class={classes("device", d.likelyBorvane && "device--likely")}
              data-address={d.address}
              onClick={() => void connectTo(store, d)}
            >
              <span class="device__icon">{d.likelyBorvane && <CheckIcon />}</span>
              <span class="device__text">
                <span class="device__label">{d.label}</span>
                <span class="device__meta mono">{wizardDeviceMeta(d)}</span>
              </span>
              <span class="btn btn--sm device__connect">{translate("common.connect")}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
