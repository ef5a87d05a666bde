import { act } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FanLayout } from "../../api/types";
import { removeBridge } from "../../api/testing/fakeBridge";
import { snapshotFixture } from "../../api/testing/fixtures";
import { type AppStore, createAppStore } from "../../store";
import { defaultFanChannel } from "../../widgets/fanLayout";
import { AirflowHistory, HISTORY_INTERVAL_MS, historyPoints, sampleMeanOutput } from "./AirflowHistory";
import { loadedStore, renderWith } from "./testing";

function outputs(...values: number[]) {
  const six = [0, 0, 0, 0, 0, 0] as [number, number, number, number, number, number];
  values.forEach((v, i) => (six[i] = v));
  return snapshotFixture({ fanOutputs: six });
}

/** The drawn points as [x, y] pairs, oldest first; none while no line is drawn. */
function drawn(): [number, number][] {
  const line = document.querySelector(".airflow-history__line");
  if (!line) return [];
  return (line.getAttribute("points") ?? "")
    .split(" ")
    .map((pair) => pair.split(",").map(Number) as [number, number]);
}

function advance(samples: number) {
  act(() => {
    vi.advanceTimersByTime(samples * HISTORY_INTERVAL_MS);
  });
}

function setSnapshot(store: AppStore, snapshot: ReturnType<typeof outputs>) {
  act(() => store.setSnapshot(snapshot));
}

async function setLayout(store: AppStore, layout: FanLayout) {
  await act(() => store.updateApp((app) => ({ ...app, fanLayout: layout })));
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

describe("historyPoints", () => {
  it("puts the newest sample at the right edge and maps 0–100 % to y 80–10", () => {
    expect(historyPoints([0, 100])).toBe("590,80 595,10");
    expect(historyPoints([50])).toBe("595,45");
    const full = historyPoints(Array.from({ length: 120 }, () => 25)).split(" ");
    expect(full[0]).toBe("0,62.5");
    expect(full[119]).toBe("595,62.5");
  });

  it("keeps a mean outside 0–100 % inside the chart", () => {
    expect(historyPoints([-5, 130])).toBe("590,80 595,10");
  });
});

describe("sampleMeanOutput", () => {
  it("averages the enabled positions of the store's snapshot, missing ones as 0", () => {
    const store = createAppStore();
    store.setSnapshot(outputs(40, 60, 90));
    expect(sampleMeanOutput(store, [0, 1])).toBe(50);
    expect(sampleMeanOutput(store, [0, 2])).toBe(65);
    expect(sampleMeanOutput(store, [])).toBe(0);
    expect(sampleMeanOutput(createAppStore(), [0, 1])).toBe(0);
  });
});

describe("AirflowHistory", () => {
  it("samples the store's current snapshot every 250 ms and draws from the second sample on", () => {
    const store = createAppStore();
    renderWith(store, <AirflowHistory />);
    setSnapshot(store, outputs(40, 60));
    advance(1);
    expect(drawn()).toEqual([]);
    expect(document.querySelector(".airflow-history__chart")?.getAttribute("viewBox")).toBe("0 0 600 90");

    // Ticks between two samples: only the snapshot at the moment of sampling counts.
    setSnapshot(store, outputs(0, 0));
    setSnapshot(store, outputs(100, 100));
    act(() => {
      vi.advanceTimersByTime(HISTORY_INTERVAL_MS - 1);
    });
    expect(drawn()).toEqual([]);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(drawn()).toEqual([[590, 45], [595, 10]]);

    // No tick at all for a while: the same snapshot is sampled again.
    advance(2);
    expect(drawn().map(([, y]) => y)).toEqual([45, 10, 10, 10]);
  });

  it("keeps the newest 120 samples, the oldest reaching x = 0", () => {
    const store = createAppStore();
    renderWith(store, <AirflowHistory />);
    setSnapshot(store, outputs(100, 100));
    advance(1);
    setSnapshot(store, outputs(0, 0));
    advance(119);
    let points = drawn();
    expect(points).toHaveLength(120);
    expect(points[0]).toEqual([0, 10]);
    expect(points[119]).toEqual([595, 80]);

    advance(1);
    points = drawn();
    expect(points).toHaveLength(120);
    expect(points[0]).toEqual([0, 80]);
  });

  it("starts again when the enabled channels change, and averages only those", async () => {
    const { store } = await loadedStore();
    renderWith(store, <AirflowHistory />);
    setSnapshot(store, outputs(40, 80));
    advance(3);
    expect(drawn().map(([, y]) => y)).toEqual([38, 38, 38]);

    await setLayout(store, { channels: [defaultFanChannel(0), { ...defaultFanChannel(1), enabled: false }] });
    expect(drawn()).toEqual([]);
    advance(2);
    expect(drawn()).toEqual([[590, 52], [595, 52]]);

    // Renaming a channel leaves the enabled set alone, and the history with it.
    await setLayout(store, { channels: [{ ...defaultFanChannel(0), name: "Left" }, { ...defaultFanChannel(1), enabled: false }] });
    expect(drawn()).toHaveLength(2);

    await setLayout(store, {
      channels: [{ ...defaultFanChannel(0), enabled: false }, { ...defaultFanChannel(1), enabled: false }],
    });
    advance(2);
    expect(drawn()).toEqual([[590, 80], [595, 80]]);
  });

  it("runs one timer while shown and none after it is left", () => {
    const store = createAppStore();
    const view = renderWith(store, <AirflowHistory />);
    expect(vi.getTimerCount()).toBe(1);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
