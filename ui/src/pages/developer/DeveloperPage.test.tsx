import { screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import type { TextKey } from "../../texts";
import { removeBridge } from "../../api/testing/fakeBridge";
import { linkStatsFixture, snapshotFixture } from "../../api/testing/fixtures";
import { createAppStore } from "../../store";
import { setLanguage, translate } from "../../texts";
import { frameFixture, liveSnapshot, loadedStore, renderWith, tick } from "../dashboard/testing";
import { DeveloperPage } from "./DeveloperPage";

afterEach(() => {
  removeBridge();
  setLanguage("en");
});

function row(key: TextKey): string | null | undefined {
  const name = screen.getByText(translate(key), { selector: "th" });
  return name.parentElement?.querySelector("td")?.textContent;
}

describe("DeveloperPage", () => {
  it("shows dashes with their units before any snapshot", () => {
    renderWith(createAppStore(), <DeveloperPage navigate={() => {}} />);
    expect(screen.getByText(translate("devpage.noTelemetry"))).toBeTruthy();
    expect(screen.getByText(translate("devpage.noController"))).toBeTruthy();
    const expected: readonly [TextKey, string][] = [
      ["devpage.speedIn", "— km/h"],
      ["devpage.afterMap", "— %"],
      ["devpage.effectsTotal", "0.000 pts"],
      ["devpage.acceleration", "—"],
      ["devpage.drsItem", "—"],
      ["devpage.demand", "— %"],
      ["devpage.bias", "—"],
      ["devpage.leftOutput", "— %"],
      ["devpage.engineMode", "—"],
      ["devpage.engineLoop", "— Hz"],
      ["devpage.deviceTx", "— Hz"],
      ["controller.field.latency", "— ms"],
      ["dashboard.telemetryAge", "— ms"],
      ["devpage.packetId", "—"],
      ["devpage.snapshotTick", "—"],
      ["diag.crcErrors", "—"],
      ["devpage.droppedFrames", "—"],
    ];
    for (const [key, text] of expected) expect(row(key), key).toBe(text);
  });

  it("follows every snapshot: the raw frame, the working values and the link", async () => {
    const { store } = await loadedStore({ snapshot: snapshotFixture() });
    renderWith(store, <DeveloperPage navigate={() => {}} />);
    const telemetry = frameFixture({ speedKmh: 212.456, packetId: 4711 });
    tick(
      store,
      liveSnapshot({
        telemetry,
        tick: 900,
        basePercent: 42,
        effectAcceleration: 1.5,
        effectBraking: -0.25,
        effectGearShift: 0,
        effectDrs: 0.0004,
        demandPercent: 43.2504,
        directionalBias: 0.123456,
        fanLeftPercent: 40,
        fanRightPercent: 46.5,
        engineMode: "telemetry",
        engineHz: 99.96,
        telemetryAgeMs: 8,
        link: linkStatsFixture({ txRateHz: 59.64, rxRateHz: 4, latencyMs: null, crcErrors: 2, framingErrors: 1, packetsDropped: 5 }),
      }),
    );
    expect(document.querySelector(".rawjson")?.textContent).toBe(JSON.stringify(telemetry, null, 2));
    const expected: readonly [TextKey, string][] = [
      ["devpage.speedIn", "212.46 km/h"],
      ["devpage.afterMap", "42.000 %"],
      ["devpage.effectsTotal", "1.250 pts"],
      ["devpage.brakingItem", "−0.250"],
      ["devpage.drsItem", "0.000"],
      ["devpage.bias", "0.1235"],
      ["devpage.rightOutput", "46.500 %"],
      ["devpage.engineMode", "telemetry"],
      ["devpage.engineLoop", "100.0 Hz"],
      ["devpage.deviceTx", "59.6 Hz"],
      ["devpage.deviceRx", "4.0 Hz"],
      // Connected, but no latency measured yet.
      ["controller.field.latency", "— ms"],
      ["dashboard.telemetryAge", "8 ms"],
      ["devpage.packetId", "4711"],
      ["devpage.snapshotTick", "900"],
      ["diag.crcErrors", "2"],
      ["diag.framingErrors", "1"],
      ["devpage.droppedFrames", "5"],
    ];
    for (const [key, text] of expected) expect(row(key), key).toBe(text);
    const status = [...document.querySelectorAll(".rawjson")][1]?.textContent;
    expect(status).toBe(JSON.stringify(liveSnapshot().deviceStatus, null, 2));

    // A frame but no controller.
    tick(store, snapshotFixture({ telemetry, link: linkStatsFixture({ txRateHz: 0 }) }));
    expect(screen.getByText(translate("devpage.noController"))).toBeTruthy();
    expect(row("devpage.speedIn")).toBe("212.46 km/h");
    expect(row("devpage.deviceTx")).toBe("0.0 Hz");
  });

  it("writes its numbers and units in German as the effects page does", async () => {
    const { store } = await loadedStore({ snapshot: snapshotFixture() });
    setLanguage("de");
    renderWith(store, <DeveloperPage navigate={() => {}} />);
    tick(store, liveSnapshot({ effectAcceleration: 1.5, effectBraking: -0.25, basePercent: 42, engineHz: 99.96 }));
    expect(row("devpage.effectsTotal")).toBe("1,250 Pkt.");
    expect(row("devpage.afterMap")).toBe("42,000 %");
    expect(row("devpage.engineLoop")).toBe("100,0 Hz");
  });
});
