// Shared set-up of the rig pages' tests: found devices, a connected controller, and turns of the
// page's clock and promise queue under act().
import { act } from "@testing-library/preact";
import { vi } from "vitest";
import type { DeviceStatus, DiscoveredDevice, UiSnapshot } from "../../api/types";
import { flushPromises } from "../../api/testing/fakeBridge";
import { deviceIdentityFixture, linkStatsFixture, snapshotFixture } from "../../api/testing/fixtures";

export function deviceFixture(overrides: Partial<DiscoveredDevice> = {}): DiscoveredDevice {
  return {
    address: "/dev/ttyUSB0",
    transport: "serial",
    label: "Borvane Controller",
    likelyBorvane: true,
    identity: deviceIdentityFixture(),
    rssi: null,
    ...overrides,
  };
}

export const usbController = deviceFixture();
export const otherUsb = deviceFixture({ address: "/dev/ttyACM0", label: "CP2102", likelyBorvane: false });
export const bleController = deviceFixture({ address: "AA:BB:CC:00:11:22", transport: "ble", label: "BV-BLE", rssi: -61 });
export const tcpController = deviceFixture({ address: "192.168.1.44:3411", transport: "tcp", label: "BV-TCP" });

export function statusFixture(overrides: Partial<DeviceStatus> = {}): DeviceStatus {
  return {
    uptimeMs: 187_000,
    resetReason: "powerOn",
    brownoutDetected: false,
    applied: { left: 0, right: 0, extra: [0, 0, 0, 0] },
    failsafeActive: false,
    selfTestPassed: false,
    rpmLeft: null,
    rpmRight: null,
    freeHeap: 150_000,
    ...overrides,
  };
}

/** A controller connected by USB, idle. */
export function connectedSnapshot(overrides: Partial<UiSnapshot> = {}): UiSnapshot {
  return snapshotFixture({
    connection: "connected",
    transport: "serial",
    device: deviceIdentityFixture(),
    deviceStatus: statusFixture(),
    link: linkStatsFixture({ latencyMs: 4.24, txRateHz: 99.6 }),
    ...overrides,
  });
}

/** Lets every pending answer and redraw happen. */
export async function settle(): Promise<void> {
  await act(async () => {
    await flushPromises(20);
  });
}

/** Moves the fake clock on, running the timers and the answers they cause. */
export async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await settle();
}
