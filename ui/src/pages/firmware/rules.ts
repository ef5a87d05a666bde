// The firmware page's decisions, apart from its drawing: which road an image takes to the
// controller, when the page is busy, and which serial port stays chosen.

import type { DiscoveredDevice, OtaProgress, TransportKind } from "../../api/types";
import type { TextKey } from "../../texts";

export type InstallMethod = "auto" | "usb";
export type InstallPath = "ota" | "usb";

/** Where "Check now" remembers the release feed. */
export const FEED_URL_KEY = "borvane.firmwareManifestUrl";

/** The maker's release feed, used while none is stored. */
export const DEFAULT_FEED_URL = "https://borvane.com/firmware.json";

export interface InstallPathInputs {
  /** The image holds bootloader and partition table as well (false while no file is chosen). */
  complete: boolean;
  connected: boolean;
  /** Connected, and the controller said it takes wireless updates. */
  wirelessCapable: boolean;
  method: InstallMethod;
}

/**
 * The road an image takes: over the live link only for an application image, to a connected
 * controller that takes wireless updates, with the method left on automatic; USB otherwise.
 */
export function installPathFor({ complete, connected, wirelessCapable, method }: InstallPathInputs): InstallPath {
  return !complete && connected && wirelessCapable && method === "auto" ? "ota" : "usb";
}

const activeOtaPhases: ReadonlySet<string> = new Set(["preparing", "transferring", "verifying", "rebooting"]);

/** A wireless update is under way (a finished or failed one is not). */
export function otaRunning(progress: OtaProgress | null | undefined): boolean {
  return progress !== null && progress !== undefined && activeOtaPhases.has(progress.phase);
}

export interface BusyInputs {
  installing: boolean;
  otaRunning: boolean;
  downloading: boolean;
}

/** While busy, nothing on the page may start another firmware operation. */
export function isBusy({ installing, otaRunning: ota, downloading }: BusyInputs): boolean {
  return installing || ota || downloading;
}

/**
 * The chosen port after the list was read again. A chosen port that is still listed stays chosen;
 * one that is gone is given up, so that nothing is ever written to a port that vanished or to
 * another board that took its place. With nothing chosen, the first listed port is offered.
 */
export function portAfterRefresh(selected: string, ports: readonly DiscoveredDevice[]): string {
  if (selected !== "") return ports.some((p) => p.address === selected) ? selected : "";
  return ports[0]?.address ?? "";
}

/** The port to write to now: the chosen one while it is listed, else none. */
export function usablePort(selected: string, ports: readonly DiscoveredDevice[]): string | null {
  return selected !== "" && ports.some((p) => p.address === selected) ? selected : null;
}

/** The text key naming the link an over-the-air update would use. */
export function linkTransportKey(transport: TransportKind | null | undefined): TextKey {
  switch (transport) {
    case "serial":
      return "transport.serial";
    case "ble":
      return "transport.ble";
    case "tcp":
      return "transport.tcp";
    default:
      return "transport.current";
  }
}

/** The part of a path after its last "/" or "\". */
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}
