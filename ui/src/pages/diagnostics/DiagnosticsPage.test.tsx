import { act, fireEvent, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DiagnosticsReport, LogLevel } from "../../api/types";
import { deferred, flushPromises, removeBridge } from "../../api/testing/fakeBridge";
import { deviceIdentityFixture, linkStatsFixture } from "../../api/testing/fixtures";
import { createAppStore } from "../../store";
import { setLanguage, translate } from "../../texts";
import { loadedStore, renderWith } from "../dashboard/testing";
import { DiagnosticsPage } from "./DiagnosticsPage";
import { DIAGNOSTICS_POLL_MS, diagnosticsFileName, diagnosticsWarnings } from "./rules";

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
  setLanguage("en");
});

/** No controller ever connected, the simulator idle. */
function report(overrides: Partial<DiagnosticsReport> = {}): DiagnosticsReport {
  return {
    generatedAtMs: 1_717_000_000_000,
    appVersion: "0.6.0",
    platform: "linux",
    architecture: "x86_64",
    connectionState: "Disconnected",
    transport: null,
    device: null,
    deviceStatus: null,
    link: linkStatsFixture(),
    activeGame: null,
    telemetryConnected: false,
    telemetryTornReads: 0,
    telemetryConnectFailures: 0,
    engineRateHz: 99.96,
    engineOverruns: 0,
    reconnectAttempts: 0,
    activeProfile: "global",
    windSettingsSummary: "linear to 200 km/h; limits L 0–100% R 0–100%; deadzone 10 km/h; smoothing Medium; directional off; master 100%",
    events: [],
    ...overrides,
  };
}

const connected: DiagnosticsReport = report({
  connectionState: "Connected",
  transport: "USB",
  device: deviceIdentityFixture({ deviceId: "BV-7F3A21", firmwareVersion: "1.4.0", hardwareVersion: "r1", protocolVersion: 1 }),
  deviceStatus: {
    uptimeMs: 3_600_000,
    resetReason: "brownout",
    brownoutDetected: true,
    applied: { left: 455, right: 0, extra: [0, 0, 0, 0] },
    failsafeActive: false,
    selfTestPassed: true,
    rpmLeft: 2400,
    rpmRight: null,
    freeHeap: 180_000,
  },
  link: linkStatsFixture({
    packetsSent: 1_234_567,
    packetsReceived: 1_234_000,
    packetsDropped: 3,
    crcErrors: 1,
    framingErrors: 0,
    latencyMs: 9.94,
    txRateHz: 59.64,
    rxRateHz: 4,
    lastPacketAgeMs: 12,
    rssi: -61,
  }),
  activeGame: "acc",
  telemetryConnected: true,
  telemetryTornReads: 51,
  events: [
    { timestampMs: 1, level: "info", source: "firmware", message: "firmware installed over USB" },
    { timestampMs: 2, level: "warn", source: "device", message: "controller link lost; retrying" },
    { timestampMs: 3, level: "error", source: "plugin", message: "Borvane could not put your controller into update mode." },
  ],
});

async function mountDiagnostics(answer: () => unknown, language: "en" | "de" = "en") {
  const { store, fake } = await loadedStore({ app: { language } });
  fake.answer("get_diagnostics", answer);
  const view = renderWith(store, <DiagnosticsPage navigate={() => {}} />);
  await act(async () => {
    await flushPromises(10);
  });
  return { store, fake, unmount: view.unmount };
}

function readouts(): Record<string, { value: string; warn: boolean }> {
  const read: Record<string, { value: string; warn: boolean }> = {};
  for (const cell of document.querySelectorAll(".stat")) {
    const value = cell.querySelector(".stat__value");
    read[cell.querySelector(".label")?.textContent ?? ""] = {
      value: value?.textContent ?? "",
      warn: value?.classList.contains("stat__value--warn") ?? false,
    };
  }
  return read;
}

const value = (key: Parameters<typeof translate>[0]) => readouts()[translate(key)]?.value;
const warned = (key: Parameters<typeof translate>[0]) => readouts()[translate(key)]?.warn;

describe("the warning thresholds", () => {
  const cases: readonly [string, Partial<DiagnosticsReport>, keyof ReturnType<typeof diagnosticsWarnings> | null][] = [
    ["nothing wrong", {}, null],
    ["50 discarded frames", { telemetryTornReads: 50 }, null],
    ["51 discarded frames", { telemetryTornReads: 51 }, "discardedFrames"],
    ["one CRC error", { link: linkStatsFixture({ crcErrors: 1 }) }, "crcErrors"],
    ["one framing error", { link: linkStatsFixture({ framingErrors: 1 }) }, "framingErrors"],
    ["an overrun", { engineOverruns: 1 }, "overruns"],
    ["a brownout", { deviceStatus: { ...(connected.deviceStatus as NonNullable<DiagnosticsReport["deviceStatus"]>), brownoutDetected: true } }, "brownout"],
    ["a status without brownout", { deviceStatus: { ...(connected.deviceStatus as NonNullable<DiagnosticsReport["deviceStatus"]>), brownoutDetected: false } }, null],
  ];
  it.each(cases)("%s", (_, overrides, flagged) => {
    const warnings = diagnosticsWarnings(report(overrides));
    for (const [name, on] of Object.entries(warnings)) expect(on, name).toBe(name === flagged);
  });
});

describe("the report in the page's language", () => {
  const simulated = {
    ...connected,
    activeGame: "simulator",
    activeProfile: "global",
    engineRateHz: 57.5,
    windSettingsSummary:
      "curve, 8 points, MonotoneCubic; limits L 12.5–100% R 0–87.5%; deadzone 10 km/h; smoothing Medium; directional on; master 72.5%",
  };

  it.each<["en" | "de", Record<string, string>, string]>([
    [
      "en",
      { game: "Telemetry Simulator", rate: "57.5 Hz", sent: "1,234,567", latency: "9.9 ms" },
      "curve, 8 points, Smooth; limits L 12.5–100% R 0–87.5%; deadzone 10 km/h; smoothing Medium; directional on; master 72.5%",
    ],
    [
      "de",
      { game: "Telemetrie-Simulator", rate: "57,5 Hz", sent: "1.234.567", latency: "9,9 ms" },
      "Kurve, 8 Punkte, Weich; Grenzen L 12,5–100\u00a0% R 0–87,5\u00a0%; Totzone 10 km/h; Glättung Mittel; Richtungswind an; Gesamtstärke 72,5\u00a0%",
    ],
  ])("in %s names the game and the profile and writes the summary and the numbers", async (language, shown, summary) => {
    await mountDiagnostics(() => simulated, language);
    expect(value("diag.game")).toBe(shown.game);
    expect(value("diag.profile")).toBe("Global");
    expect(value("diag.loopRate")).toBe(shown.rate);
    expect(value("diag.sent")).toBe(shown.sent);
    expect(value("controller.field.latency")).toBe(shown.latency);
    expect(document.querySelector(".diag__summary")?.textContent).toBe(summary);
  });

  it.each<[string, string, string]>([
    [
      "linear to 200 km/h; limits L 0–100% R 0–100%; deadzone 10 km/h; smoothing Off; directional off; master 100%",
      "linear to 200 km/h; limits L 0–100% R 0–100%; deadzone 10 km/h; smoothing Off; directional off; master 100%",
      "linear bis 200 km/h; Grenzen L 0–100\u00a0% R 0–100\u00a0%; Totzone 10 km/h; Glättung Aus; Richtungswind aus; Gesamtstärke 100\u00a0%",
    ],
    [
      "steps, 1 bands; limits L 0–100% R 0–100%; deadzone 2.5 km/h; smoothing Advanced; directional off; master 100%",
      "steps, 1 band; limits L 0–100% R 0–100%; deadzone 2.5 km/h; smoothing Advanced; directional off; master 100%",
      "Stufen, 1 Stufe; Grenzen L 0–100\u00a0% R 0–100\u00a0%; Totzone 2,5 km/h; Glättung Erweitert; Richtungswind aus; Gesamtstärke 100\u00a0%",
    ],
    // A line of another form is shown as it came.
    ["curve, 3 points, Bezier; limits L 0–100%", "curve, 3 points, Bezier; limits L 0–100%", "curve, 3 points, Bezier; limits L 0–100%"],
  ])("writes the summary %s in both languages", async (summary, en, de) => {
    await mountDiagnostics(() => ({ ...simulated, windSettingsSummary: summary }));
    expect(document.querySelector(".diag__summary")?.textContent).toBe(en);
    act(() => setLanguage("de"));
    expect(document.querySelector(".diag__summary")?.textContent).toBe(de);
  });
});

describe("the report", () => {
  it("shows a missing controller as dashes", async () => {
    await mountDiagnostics(() => report());
    expect(value("diag.state")).toBe("Disconnected");
    expect(value("controller.field.connection")).toBe("—");
    for (const key of ["diag.deviceId", "controller.field.firmware", "controller.field.hardware", "controller.field.protocol",
      "diag.uptime", "diag.resetReason", "diag.brownout", "wind.failsafe", "diag.freeMemory"] as const) {
      expect(value(key), key).toBe("—");
    }
    expect(value("diag.fanRpm")).toBe(translate("diag.notMeasured"));
    expect(value("dashboard.signal")).toBe(translate("common.na"));
    expect(value("controller.field.latency")).toBe("—");
    expect(value("diag.game")).toBe(translate("common.none"));
    expect(value("settings.connected")).toBe(translate("common.no"));
    expect(value("about.platform")).toBe("linux · x86_64");
    expect(value("diag.loopRate")).toBe("100.0 Hz");
    expect(screen.getByRole("heading", { name: translate("diag.recentEvents", { count: 0 }) })).toBeTruthy();
    expect(screen.getByText(translate("diag.nothingWrong"))).toBeTruthy();
    expect(document.querySelector(".diag__summary")?.textContent).toBe(report().windSettingsSummary);
  });

  it("shows a connected controller, with its warnings in amber", async () => {
    await mountDiagnostics(() => connected);
    expect(value("diag.state")).toBe(translate("connection.connected"));
    expect(value("controller.field.connection")).toBe(translate("transport.serial"));
    expect(value("diag.uptime")).toBe("1h 0m");
    expect(value("diag.resetReason")).toBe(translate("reset.brownout"));
    expect(value("diag.brownout")).toBe(translate("common.yes"));
    expect(warned("diag.brownout")).toBe(true);
    expect(value("wind.failsafe")).toBe(translate("diag.failsafeClear"));
    expect(value("diag.freeMemory")).toBe("176 KB");
    // Speed sensing on the left only: the right side reads 0.
    expect(value("diag.fanRpm")).toBe("2400 / 0");
    expect(value("diag.sent")).toBe(new Intl.NumberFormat().format(1_234_567));
    expect(value("diag.crcErrors")).toBe("1");
    expect(warned("diag.crcErrors")).toBe(true);
    expect(warned("diag.framingErrors")).toBe(false);
    expect(value("controller.field.latency")).toBe("9.9 ms");
    expect(value("diag.txRate")).toBe("59.6 Hz");
    expect(value("diag.rxRate")).toBe("4.0 Hz");
    expect(value("diag.lastPacket")).toBe(translate("common.msAgo", { ms: 12 }));
    expect(value("dashboard.signal")).toBe("−61 dBm");
    expect(value("diag.discarded")).toBe("51");
    expect(warned("diag.discarded")).toBe(true);
    expect(warned("diag.overruns")).toBe(false);
  });

  it("lists the events newest first, with level, source and message in the interface language", async () => {
    await mountDiagnostics(() => connected);
    act(() => setLanguage("de"));
    expect(screen.getByRole("heading", { name: translate("diag.recentEvents", { count: 3 }) })).toBeTruthy();
    const rows = [...document.querySelectorAll(".event")].map((row) => ({
      classes: row.className,
      cells: [...row.children].map((c) => c.textContent),
    }));
    expect(rows).toEqual([
      {
        classes: "event event--error",
        // A source the tables do not know is shown as received.
        cells: [translate("diag.level.error"), "plugin", "Borvane konnte deinen Controller nicht in den Update-Modus versetzen."],
      },
      {
        classes: "event event--warn",
        cells: [translate("diag.level.warn"), translate("diag.source.device"), "controller link lost; retrying"],
      },
      {
        classes: "event event--info",
        cells: [translate("diag.level.info"), translate("diag.source.firmware"), "Firmware über USB installiert"],
      },
    ]);
  });

  it("renders outside messages as text", async () => {
    await mountDiagnostics(() =>
      report({
        events: [{ timestampMs: 1, level: "bad level\" onclick=\"x" as LogLevel, source: "<img src=x>", message: "<b>bold</b>" }],
      }),
    );
    const row = document.querySelector(".event") as HTMLElement;
    expect(row.className).toBe("event event--badlevelonclickx");
    expect(row.querySelector("img, b")).toBeNull();
    expect(row.querySelector(".event__message")?.textContent).toBe("<b>bold</b>");
  });
});

describe("polling", () => {
  it("asks at once and every 2 s while shown, keeping the last report on a failure", async () => {
    vi.useFakeTimers();
    let answer: () => unknown = () => report({ reconnectAttempts: 1 });
    const { fake, store, unmount } = await mountDiagnostics(() => answer());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(fake.calls("get_diagnostics")).toHaveLength(1);
    expect(value("diag.reconnects")).toBe("1");

    answer = () => report({ reconnectAttempts: 2 });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(DIAGNOSTICS_POLL_MS);
    });
    expect(fake.calls("get_diagnostics")).toHaveLength(2);
    expect(value("diag.reconnects")).toBe("2");

    answer = () => {
      throw { message: "Something broke.", remedy: null, detail: null };
    };
    await act(async () => {
      await vi.advanceTimersByTimeAsync(DIAGNOSTICS_POLL_MS * 2);
    });
    expect(fake.calls("get_diagnostics")).toHaveLength(4);
    expect(value("diag.reconnects")).toBe("2");
    // The same failure shows once.
    expect(store.getState().notices.map((n) => n.message)).toEqual(["Something broke."]);

    unmount();
    await vi.advanceTimersByTimeAsync(DIAGNOSTICS_POLL_MS * 3);
    expect(fake.calls("get_diagnostics")).toHaveLength(4);
  });

  it("lets the last reply to arrive win", async () => {
    const slow = deferred<DiagnosticsReport>();
    let first = true;
    const { fake } = await mountDiagnostics(() => {
      if (first) {
        first = false;
        return slow.promise;
      }
      return report({ reconnectAttempts: 7 });
    });
    fireEvent.click(screen.getByRole("button", { name: translate("games.refresh") }));
    await act(async () => {
      await flushPromises(10);
    });
    expect(fake.calls("get_diagnostics")).toHaveLength(2);
    expect(value("diag.reconnects")).toBe("7");
    slow.resolve(report({ reconnectAttempts: 3 }));
    await act(async () => {
      await flushPromises(10);
    });
    expect(value("diag.reconnects")).toBe("3");
  });

  it("stays at Collecting outside the shell, where Export and Clear end in error notices", async () => {
    const store = createAppStore();
    renderWith(store, <DiagnosticsPage navigate={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: translate("games.refresh") }));
    fireEvent.click(screen.getByRole("button", { name: translate("diag.export") }));
    await act(async () => {
      await flushPromises(10);
    });
    expect(screen.getByText(translate("diag.collecting"))).toBeTruthy();
    expect(store.getState().notices.map((n) => n.level)).toEqual(["error"]);
  });
});

describe("export and clear", () => {
  it("names the file by the day in UTC", () => {
    // 00:30 on 2 March at UTC+2 is still 1 March in UTC.
    expect(diagnosticsFileName(new Date("2024-03-02T00:30:00+02:00"))).toBe("borvane-diagnostics-2024-03-01.txt");
    expect(diagnosticsFileName(new Date("2024-12-31T23:59:59Z"))).toBe("borvane-diagnostics-2024-12-31.txt");
    expect(diagnosticsFileName(new Date("2025-01-01T00:00:00Z"))).toBe("borvane-diagnostics-2025-01-01.txt");
  });

  it("writes the exported text unchanged to the chosen file", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2024-03-02T00:30:00+02:00"));
    const { fake, store } = await mountDiagnostics(() => report());
    const text = "Borvane Diagnostics\n===================\n\nApp version      0.6.0\n…ünïcode ✓\n";
    fake.answer("export_diagnostics", text);
    fake.saveDialogAnswer = "/home/racer/Desktop/diag.txt";
    fireEvent.click(screen.getByRole("button", { name: translate("diag.export") }));
    await act(async () => {
      await flushPromises(10);
    });
    expect(fake.saveDialogs).toEqual([
      { defaultPath: "borvane-diagnostics-2024-03-01.txt", filters: [{ name: "Text", extensions: ["txt"] }] },
    ]);
    expect(fake.files.get("/home/racer/Desktop/diag.txt")).toBe(text);
    expect(store.getState().notices).toMatchObject([
      { level: "info", message: translate("diag.saved"), remedy: translate("diag.savedHint") },
    ]);
  });

  it("writes nothing when the dialog is cancelled or the export fails", async () => {
    const { fake, store } = await mountDiagnostics(() => report());
    fake.answer("export_diagnostics", "text");
    fake.saveDialogAnswer = null;
    const exportButton = screen.getByRole("button", { name: translate("diag.export") });
    fireEvent.click(exportButton);
    await act(async () => {
      await flushPromises(10);
    });
    expect(fake.files.size).toBe(0);
    expect(store.getState().notices).toEqual([]);

    fake.reject("export_diagnostics", { message: "Something broke.", remedy: null, detail: null });
    fake.saveDialogAnswer = "/home/racer/diag.txt";
    fireEvent.click(exportButton);
    await act(async () => {
      await flushPromises(10);
    });
    expect(fake.saveDialogs).toHaveLength(1);
    expect(fake.files.size).toBe(0);
    expect(store.getState().notices.map((n) => n.level)).toEqual(["error"]);
  });

  it("clears the events and shows the emptied list once the refresh returns", async () => {
    let current = connected;
    const { fake } = await mountDiagnostics(() => current);
    expect(document.querySelectorAll(".event")).toHaveLength(3);
    fake.answer("clear_diagnostics", () => {
      current = { ...connected, events: [] };
      return null;
    });
    fireEvent.click(screen.getByRole("button", { name: translate("diag.clear") }));
    await act(async () => {
      await flushPromises(10);
    });
    expect(fake.calls("clear_diagnostics")).toHaveLength(1);
    expect(fake.calls("get_diagnostics")).toHaveLength(2);
    expect(screen.getByRole("heading", { name: translate("diag.recentEvents", { count: 0 }) })).toBeTruthy();
    expect(screen.getByText(translate("diag.nothingWrong"))).toBeTruthy();
  });
});
