// The rules of the controller's Wi-Fi panel, apart from its drawing.
import type { DeviceWifiState, TransportKind, WifiConnState, WifiNetwork } from "../../api/types";
import { type TextKey, translate } from "../../texts";

/** The states in which the controller has finished trying; the panel stops asking then. */
export function isSettled(state: WifiConnState | null | undefined): boolean {
  return state === "connected" || state === "authFailed" || state === "notFound" || state === "disabled";
}

/** How the Wi-Fi credentials may be given to the controller over the link that runs now. */
export type WifiSetup = "form" | "alreadyWireless" | "usbFirst";

/**
 * The password travels only over the USB cable: over the network it would cross the network it
 * unlocks, and Bluetooth LE is a radio link anyone nearby can listen to.
 */
export function wifiSetupFor(transport: TransportKind | null | undefined): WifiSetup {
  if (transport === "serial") return "form";
  if (transport === "tcp") return "alreadyWireless";
  return "usbFirst";
}

/** The name sent: the chosen network, else the typed one exactly as typed. */
export function ssidToSend(chosen: string | null, typed: string): string {
  return chosen ?? typed;
}

/** Whether the network needs a password: only a listed network that says it is open does not. */
export function isSecure(chosen: string | null, networks: readonly WifiNetwork[]): boolean {
  if (chosen === null) return true;
  const listed = networks.find((n) => n.ssid === chosen);
  return listed === undefined ? true : listed.secure !== false;
}

/** What is sent as the password: nothing for an open network, whatever the disabled box holds. */
export function passwordToSend(secure: boolean, password: string): string {
  return secure ? password : "";
}

/** Characters, not UTF-16 units. */
export function passwordLength(password: string): number {
  return Array.from(password).length;
}

export const MIN_PASSWORD_LENGTH = 8;

/** The password box holds 1 to 7 characters for a secure network. */
export function passwordTooShort(secure: boolean, password: string): boolean {
  const n = passwordLength(password);
  return secure && n > 0 && n < MIN_PASSWORD_LENGTH;
}

export function canSend(ssid: string, secure: boolean, password: string, sending: boolean): boolean {
  if (sending || ssid.trim() === "") return false;
  return !secure || passwordLength(password) >= MIN_PASSWORD_LENGTH;
}

/** Signal weak enough to drop frames; 0 is no reading, −100 and below no usable one. */
export function isWeakSignal(wifi: DeviceWifiState | null): boolean {
  return wifi?.state === "connected" && wifi.rssi !== 0 && wifi.rssi > -100 && wifi.rssi < -70;
}

export type StatusDot = "live" | "warn" | "pending" | "error" | null;

export interface WifiStatusLine {
  dot: StatusDot;
  text: string;
  sub: string | null;
}

function named(ssid: string | null | undefined, withName: TextKey, withoutName: TextKey): string {
  return typeof ssid === "string" && ssid !== "" ? translate(withName, { ssid }) : translate(withoutName);
}

/** The line that says where the controller's Wi-Fi stands. */
export function wifiStatusLine(wifi: DeviceWifiState | null): WifiStatusLine {
  switch (wifi?.state) {
    case "connected":
      return {
        dot: wifi.rssi !== 0 && wifi.rssi < -70 ? "warn" : "live",
        text: named(wifi.ssid, "wifi.connectedTo", "wifi.connectedToUnnamed"),
        sub: typeof wifi.ip === "string" && wifi.ip !== "" ? wifi.ip : null,
      };
    case "connecting":
      return {
        dot: "pending",
        text: named(wifi.ssid, "wifi.joining", "wifi.joiningUnnamed"),
        sub: translate("wifi.joiningHint"),
      };
    case "authFailed":
      return { dot: "error", text: translate("wifi.authFailed"), sub: translate("wifi.authFailedHint") };
    case "notFound":
      return {
        dot: "warn",
        text: named(wifi.ssid, "wifi.notFound", "wifi.notFoundUnnamed"),
        sub: translate("wifi.notFoundHint"),
      };
    default:
      return { dot: null, text: translate("wifi.notSetUp"), sub: null };
  }
}
