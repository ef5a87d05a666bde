import { act } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FanLayout } from "../../api/types";
import { removeBridge } from "../../api/testing/fakeBridge";
import { snapshotFixture } from "../../api/testing/fixtures";
import { type AppStore, createAppStore } from "../../store";
import { defaultFanChannel } from "../../widgets/fanLayout";
import {
  AirflowHistory, HISTORY_INTERVAL_MS, historyPoints, sampleMeanOutput, VIEW_HEIGHT, VIEW_WIDTH,
} from "./AirflowHistory";
import { restorePageVisibility, setPageHidden } from "../../testing/pageVisibility";
import { loadedStore, renderWith } from "./testing";

function outputs(...values: number[]) {
  const six = [0, 0, 0, 0, 0, 0] as [number, number, number, number, number, number];
  values.forEach((v, i) => (six[i] = v));
  return snapshotFixture({ fanOutputs: six });
}

/**
 * A stand-in for the canvas's drawing context (the test document draws nothing): it keeps the
 * paths stroked since the canvas was last cleared, in the drawing's units.
 */
class RecordingContext {
  strokeStyle = "";
  lineWidth = 1;
  lineJoin = "";
  lineCap = "";
  shadowColor = "";
  shadowBlur = 0;
  paths: { style: string; points: [number, number][] }[] = [];
  draws = 0;
  private path: [number, number][][] = [];
  constructor(private readonly canvas: HTMLCanvasElement) {}
  clearRect() {
    this.paths = [];
    this.draws += 1;
  }
  beginPath() {
    this.path = [];
  }
  moveTo(x: number, y: number) {
    this.path.push([this.unit(x, y)]);
  }
  lineTo(x: number, y: number) {
    this.path.at(-1)?.push(this.unit(x, y));
  }
  stroke() {
    for (const points of this.path) this.paths.push({ style: this.strokeStyle, points });
  }
  save() {}
  restore() {}
  private unit(x: number, y: number): [number, number] {
    const round = (v: number) => Math.round(v * 100) / 100;
    return [round((x * VIEW_WIDTH) / this.canvas.width), round((y * VIEW_HEIGHT) / this.canvas.height)];
  }
}

const contexts = new Map<HTMLCanvasElement, RecordingContext>();

function context(): RecordingContext | undefined {
  const canvas = document.querySelector<HTMLCanvasElement>("canvas.airflow-history__chart");
  return canvas ? contexts.get(canvas) : undefined;
}

/** The drawn line's points as [x, y] pairs, oldest first; none while no line is drawn. */
// The grid's three lines run across the whole drawing; the line is the one path of its own.
function isGridLine(points: [number, number][]): boolean {
  return points.length === 2 && points[0]?.[0] === 0 && points[1]?.[0] === VIEW_WIDTH;
}

function drawn(): [number, number][] {
  const lines = (context()?.paths ?? []).filter(({ points }) => !isGridLine(points));
  return lines.length === 1 && lines[0] ? lines[0].points : [];
}

function grid(): number[] {
  return (context()?.paths ?? []).filter(({ points }) => isGridLine(points)).map(({ points }) => points[0]?.[1] ?? NaN);
}

const HISTORY_SAMPLES_FULL = 120;

function setHidden(hidden: boolean) {
  act(() => setPageHidden(hidden));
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
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    let recording = contexts.get(this);
    if (!recording) {
      recording = new RecordingContext(this);
      contexts.set(this, recording);
    }
    return recording as unknown as CanvasRenderingContext2D;
  } as unknown as typeof HTMLCanvasElement.prototype.getContext);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  restorePageVisibility();
  contexts.clear();
  removeBridge();
});

describe("historyPoints", () => {
  it("puts the newest sample at the right edge and maps 0–100 % to y 80–10", () => {
    expect(historyPoints([0, 100])).toEqual([[590, 80], [595, 10]]);
    expect(historyPoints([50])).toEqual([[595, 45]]);
    const full = historyPoints(Array.from({ length: 120 }, () => 25));
    expect(full[0]).toEqual([0, 62.5]);
    expect(full[119]).toEqual([595, 62.5]);
  });

  it("keeps a mean outside 0–100 % inside the chart", () => {
    expect(historyPoints([-5, 130])).toEqual([[590, 80], [595, 10]]);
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
    expect(grid()).toEqual([10, 45, 80]);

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

  it("draws the canvas again only when the line changes", () => {
    const store = createAppStore();
    renderWith(store, <AirflowHistory />);
    setSnapshot(store, outputs(30, 30));
    advance(HISTORY_SAMPLES_FULL);
    const recording = context();
    const draws = recording?.draws ?? 0;
    // A full, flat history: every new sample leaves the same line.
    advance(8);
    expect(recording?.draws).toBe(draws);
    expect(drawn()).toHaveLength(120);
    setSnapshot(store, outputs(50, 50));
    advance(1);
    expect(recording?.draws).toBe(draws + 1);
    expect(drawn().at(-1)).toEqual([595, 45]);
  });

  it("rests while a full history stays flat, and goes on from the same line once the output moves", () => {
    const store = createAppStore();
    renderWith(store, <AirflowHistory />);
    setSnapshot(store, outputs(30, 30));
    advance(HISTORY_SAMPLES_FULL - 1);
    // Not yet full: the line still grows from the right edge.
    expect(vi.getTimerCount()).toBe(1);
    advance(1);
    expect(vi.getTimerCount()).toBe(0);
    // Ticks that leave the output where it is wake nothing.
    setSnapshot(store, outputs(30, 30));
    setSnapshot(store, outputs(10, 50));
    expect(vi.getTimerCount()).toBe(0);
    advance(40);
    expect(drawn()).toHaveLength(120);
    expect(new Set(drawn().map(([, y]) => y))).toEqual(new Set([59]));

    setSnapshot(store, outputs(50, 50));
    expect(vi.getTimerCount()).toBe(1);
    advance(2);
    const points = drawn();
    expect(points).toHaveLength(120);
    expect(points.slice(-3)).toEqual([[585, 59], [590, 45], [595, 45]]);
    expect(points[0]).toEqual([0, 59]);
  });

  it("samples nothing while the page is hidden and starts anew when it is seen", () => {
    const store = createAppStore();
    renderWith(store, <AirflowHistory />);
    setSnapshot(store, outputs(100, 100));
    advance(4);
    expect(drawn()).toHaveLength(4);
    setHidden(true);
    expect(vi.getTimerCount()).toBe(0);
    advance(20);
    expect(drawn()).toHaveLength(4);
    setHidden(false);
    expect(vi.getTimerCount()).toBe(1);
    expect(drawn()).toEqual([]);
    advance(2);
    expect(drawn()).toEqual([[590, 10], [595, 10]]);
  });

  it("runs one timer while shown and none after it is left", () => {
    const store = createAppStore();
    const view = renderWith(store, <AirflowHistory />);
    expect(vi.getTimerCount()).toBe(1);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
