import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import { isInsideShell } from "../../api/client";
import type { DiscoveredDevice } from "../../api/types";
import type { AppStore } from "../../store";
import { devicesFrom, mergeUsbResult } from "./deviceList";

/** A USB search: serial ports answer quickly. */
export const USB_SEARCH_MS = 400;
/** A search that includes Bluetooth LE and the network, which need longer to answer. */
export const RADIO_SEARCH_MS = 2500;
/** How often USB is searched again while no controller is connected. */
export const USB_POLL_MS = 2500;

export interface DeviceSearch {
  /** In display order. */
  devices: readonly DiscoveredDevice[];
  /** A search of this page is running. */
  searching: boolean;
  /** The running search includes the radios. */
  radioSearching: boolean;
  /** A search with the radios has succeeded since the page was entered. */
  radiosSearched: boolean;
  search(includeRadios: boolean): Promise<void>;
  connect(device: DiscoveredDevice): Promise<void>;
}

/**
 * The page's controller search: one search at a time (a search asked for while one runs is
 * dropped, not queued), USB polled while no controller is connected, and the connect of a found
 * entry. Everything is forgotten when the page is left; answers that arrive later are dropped.
 */
export function useDeviceSearch(store: AppStore, connected: boolean): DeviceSearch {
  const [devices, setDevices] = useState<readonly DiscoveredDevice[]>([]);
  const [searching, setSearching] = useState(false);
  const [radioSearching, setRadioSearching] = useState(false);
  const [radiosSearched, setRadiosSearched] = useState(false);
  const guard = useRef(false);
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const search = useCallback(
    async (includeRadios: boolean) => {
      if (!isInsideShell() || guard.current) return;
      guard.current = true;
      setSearching(true);
      setRadioSearching(includeRadios);
      try {
        const result = devicesFrom(
          await backendApi.discoverDevices({
            durationMs: includeRadios ? RADIO_SEARCH_MS : USB_SEARCH_MS,
            includeRadios,
          }),
        );
        if (!shown.current) return;
        if (includeRadios) {
          setDevices(result);
          setRadiosSearched(true);
        } else {
          setDevices((current) => mergeUsbResult(current, result));
        }
      } catch (failure) {
        if (shown.current) store.reportError(failure);
      } finally {
        guard.current = false;
        if (shown.current) {
          setSearching(false);
          setRadioSearching(false);
        }
      }
    },
    [store],
  );

  // USB is searched at once and then on a timer whenever the controller is not connected.
  useEffect(() => {
    if (connected || !isInsideShell()) return;
    void search(false);
    const timer = setInterval(() => void search(false), USB_POLL_MS);
    return () => clearInterval(timer);
  }, [connected, search]);

  const connect = useCallback(
    async (device: DiscoveredDevice) => {
      try {
        await backendApi.connectDevice({ device });
        // The back end has remembered the controller in the application settings.
        await store.refreshApp();
      } catch (failure) {
        store.reportError(failure);
      }
    },
    [store],
  );

  return { devices, searching, radioSearching, radiosSearched, search, connect };
}
