import { describe, expect, it } from "vitest";
import type { DiscoveredDevice, OtaProgress } from "../../api/types";
import { deviceIdentityFixture } from "../../api/testing/fixtures";
import {
  fileNameOf, installPathFor, type InstallMethod, linkTransportKey, otaRunning, portAfterRefresh, usablePort,
} from "./rules";

function port(address: string): DiscoveredDevice {
  return {
    address,
    transport: "serial",
    label: `Borvane Controller (${address})`,
    likelyBorvane: true,
    identity: deviceIdentityFixture(),
    rssi: null,
  };
}

describe("installPathFor", () => {
  // complete, connected, wireless-capable, method → path
  const cases: readonly [boolean, boolean, boolean, InstallMethod, "ota" | "usb"][] = [
    [false, true, true, "auto", "ota"],
    // A complete image always goes over USB, even to a controller that takes wireless updates.
    [true, true, true, "auto", "usb"],
    [true, true, true, "usb", "usb"],
    [false, true, true, "usb", "usb"],
    [false, false, false, "auto", "usb"],
    // Not connected: a stale wireless flag must not send anything over a link that is gone.
    [false, false, true, "auto", "usb"],
    [false, true, false, "auto", "usb"],
  ];
  it.each(cases)("complete %s, connected %s, wireless %s, method %s → %s", (complete, connected, wirelessCapable, method, path) => {
    expect(installPathFor({ complete, connected, wirelessCapable, method })).toBe(path);
  });
});

describe("the busy rule", () => {
  // Its effect on the buttons is tested with the page.
  it("counts a wireless update as running only in its active phases", () => {
    const phases: readonly [OtaProgress | null, boolean][] = [
      [null, false],
      [{ phase: "preparing" }, true],
      [{ phase: "transferring", detail: { sent: 1, total: 2 } }, true],
      [{ phase: "verifying" }, true],
      [{ phase: "rebooting" }, true],
      [{ phase: "done", detail: { durationMs: 4000 } }, false],
      [{ phase: "failed", detail: { message: "x" } }, false],
    ];
    for (const [progress, running] of phases) expect(otaRunning(progress), JSON.stringify(progress)).toBe(running);
  });
});

describe("the port choice", () => {
  const a = port("/dev/ttyUSB0");
  const b = port("/dev/ttyUSB1");

  const cases: readonly [string, string, DiscoveredDevice[], string][] = [
    ["nothing chosen: the first port is offered", "", [a, b], a.address],
    ["nothing chosen and nothing listed", "", [], ""],
    ["the chosen port is still listed: it stays, even when it is not the first", b.address, [a, b], b.address],
    ["the chosen port vanished and another took its place: nothing is chosen", b.address, [a], ""],
    ["the chosen port vanished and nothing is listed: nothing is chosen", a.address, [], ""],
  ];
  it.each(cases)("%s", (_, selected, ports, next) => {
    expect(portAfterRefresh(selected, ports)).toBe(next);
  });

  it("writes only to a chosen port that is listed", () => {
    expect(usablePort(a.address, [a, b])).toBe(a.address);
    expect(usablePort(a.address, [b])).toBeNull();
    expect(usablePort("", [a])).toBeNull();
  });
});

describe("small helpers", () => {
  it("names the link of a wireless update", () => {
    expect(linkTransportKey("serial")).toBe("transport.serial");
    expect(linkTransportKey("ble")).toBe("transport.ble");
    expect(linkTransportKey("tcp")).toBe("transport.tcp");
    expect(linkTransportKey("spp")).toBe("transport.current");
    expect(linkTransportKey(null)).toBe("transport.current");
  });

  it("takes the file name after the last slash or backslash", () => {
    expect(fileNameOf("/home/me/fw/borvane-1.5.0.bin")).toBe("borvane-1.5.0.bin");
    expect(fileNameOf("C:\\Users\\me\\borvane-full.bin")).toBe("borvane-full.bin");
    expect(fileNameOf("plain.bin")).toBe("plain.bin");
  });
});
