import type { DiscoveredDevice } from "../../api/types";
import { transportLabel } from "../../texts";
import { formatInteger } from "../../widgets/format";

function sameDevice(a: DiscoveredDevice, b: DiscoveredDevice): boolean {
  return a.transport === b.transport && a.address === b.address;
}

/**
 * The list after a USB search: the fresh USB result, then the wireless controllers found earlier
 * in their old order (they stay until the next radio search). USB entries are never kept, so an
 * unplugged controller leaves the list with the next poll.
 */
export function mergeUsbResult(
  current: readonly DiscoveredDevice[],
  result: readonly DiscoveredDevice[],
): DiscoveredDevice[] {
  const wireless = current.filter((d) => d.transport !== "serial" && !result.some((r) => sameDevice(r, d)));
  return [...result, ...wireless];
}

/** The list as the back end sent it, without entries that could not be shown or connected. */
export function devicesFrom(result: unknown): DiscoveredDevice[] {
  if (!Array.isArray(result)) return [];
  return result.filter(
    (d): d is DiscoveredDevice =>
      typeof d === "object" && d !== null && typeof d.address === "string" && typeof d.transport === "string",
  );
}

/** The second line of a device entry: transport, then signal and product where known. */
export function deviceMeta(device: DiscoveredDevice): string {
  const parts = [transportLabel(device.transport)];
  if (typeof device.rssi === "number" && Number.isFinite(device.rssi)) parts.push(`${formatInteger(device.rssi)} dBm`);
  const product = device.identity?.product;
  if (typeof product === "string" && product !== "") parts.push(product);
  return parts.join(" · ");
}

/** A key that tells entries apart: one controller may be listed once per transport. */
export function deviceKey(device: DiscoveredDevice): string {
  return `${device.transport}:${device.address}`;
}
