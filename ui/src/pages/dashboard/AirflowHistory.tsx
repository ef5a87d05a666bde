import { useEffect, useRef } from "preact/hooks";
import { useAppStore } from "../../frame/storeContext";
import { type AppStore, usePageVisible, useStore } from "../../store";
import { translate } from "../../texts";
import { fanOutputsOf } from "../../widgets/fanLayout";
import { clamp } from "../../widgets/format";
import { enabledChannelsKeyView } from "./views";

/** One sample every 250 ms, 120 of them: the last 30 seconds. */
export const HISTORY_INTERVAL_MS = 250;
export const HISTORY_SAMPLES = 120;

/** The drawing's units: 600 × 90, stretched to the element's size. */
export const VIEW_WIDTH = 600;
export const VIEW_HEIGHT = 90;
const STEP_X = VIEW_WIDTH / HISTORY_SAMPLES;
const GRID_LINES = [10, 45, 80];
// In CSS pixels, whatever the stretch.
const LINE_WIDTH = 2;
const GRID_WIDTH = 1;
const GLOW_BLUR = 4;

/** The mean output of the enabled channels (positions) in the store's snapshot right now. */
export function sampleMeanOutput(store: AppStore, positions: readonly number[]): number {
  if (positions.length === 0) return 0;
  const outputs = fanOutputsOf(store.getState().snapshot);
  let sum = 0;
  for (const i of positions) sum += outputs[i] ?? 0;
  return sum / positions.length;
}

/**
 * The line's points for the samples in the drawing's units, oldest first: the newest at x = 595,
 * 0 % at y = 80 and 100 % at y = 10, so a young history grows from the right edge.
 */
export function historyPoints(samples: readonly number[]): [number, number][] {
  const n = samples.length;
  return samples.map((v, i) => {
    const x = (HISTORY_SAMPLES - n + i) * STEP_X;
    // A mean outside 0..100 % would leave the chart.
    const y = 80 - clamp(v, 0, 100) * 0.7;
    return [x, Math.round(y * 100) / 100];
  });
}

interface Colours {
  line: string;
  glow: string;
  grid: string;
}

function themeColours(canvas: HTMLCanvasElement): Colours {
  const style = getComputedStyle(canvas);
  const read = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return { line: read("--aqua", "#68e2d4"), glow: read("--aqua-glow", "transparent"), grid: read("--edge-faint", "#1b2533") };
}

/**
 * The history on one canvas, drawn again only when its samples or its size changed: a flat line
 * costs nothing once drawn.
 */
class HistoryPlot {
  private drawn: readonly number[] | null = null;
  private size = "";
  private colours: Colours | null = null;

  constructor(private readonly canvas: HTMLCanvasElement) {}

  draw(samples: readonly number[]): void {
    const scale = window.devicePixelRatio || 1;
    // Without a layout (not displayed) the drawing keeps its own units.
    const width = Math.max(1, Math.round((this.canvas.clientWidth || VIEW_WIDTH) * scale));
    const height = Math.max(1, Math.round((this.canvas.clientHeight || VIEW_HEIGHT) * scale));
    const size = `${width}x${height}`;
    if (size === this.size && this.drawn !== null && sameSamples(this.drawn, samples)) return;
    // Drawn in memory, not by the graphics processor: a few short lines four times a second cost
    // less there than the GPU path's set-up, which without a GPU runs in software too.
    const context = this.canvas.getContext("2d", { willReadFrequently: true });
    if (context === null) return;
    if (size !== this.size) {
      this.canvas.width = width;
      this.canvas.height = height;
      this.size = size;
    }
    this.drawn = samples.slice();
    this.colours ??= themeColours(this.canvas);
    const sx = width / VIEW_WIDTH;
    const sy = height / VIEW_HEIGHT;
    context.clearRect(0, 0, width, height);

    context.strokeStyle = this.colours.grid;
    context.lineWidth = GRID_WIDTH * scale;
    context.beginPath();
    for (const y of GRID_LINES) {
      context.moveTo(0, y * sy);
      context.lineTo(width, y * sy);
    }
    context.stroke();

    if (samples.length < 2) return;
    context.save();
    context.strokeStyle = this.colours.line;
    context.lineWidth = LINE_WIDTH * scale;
    context.lineJoin = "round";
    context.lineCap = "round";
    context.shadowColor = this.colours.glow;
    context.shadowBlur = GLOW_BLUR * scale;
    context.beginPath();
    historyPoints(samples).forEach(([x, y], i) => {
      if (i === 0) context.moveTo(x * sx, y * sy);
      else context.lineTo(x * sx, y * sy);
    });
    context.stroke();
    context.restore();
  }

  /** The size may have changed: draw again at the new one. */
  resized(): void {
    if (this.drawn !== null) this.draw(this.drawn);
  }
}

function sameSamples(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((v, i) => Object.is(v, b[i]));
}

/** A full history of one value: another sample of that value changes nothing. */
function isSettled(samples: readonly number[]): boolean {
  return samples.length === HISTORY_SAMPLES && samples.every((v) => Object.is(v, samples[0]));
}

function positionsOf(key: string): number[] {
  return key === "" ? [] : key.split(",").map(Number);
}

/**
 * The mean requested output of the enabled channels over the last 30 seconds. The samples live in
 * the timer, not in the page's state: a sample redraws the canvas, never the document. While the
 * page is hidden nothing is sampled; seen again, the history starts anew. A full, flat history
 * samples nothing until the output leaves its value.
 */
export function AirflowHistory() {
  const store = useAppStore();
  const key = useStore(enabledChannelsKeyView, store);
  const visible = usePageVisible();
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const element = canvas.current;
    if (element === null || !visible) return;
    const plot = new HistoryPlot(element);
    const resizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => plot.resized());
    resizes?.observe(element);
    // A new set of channels starts a new history on a new clock.
    const positions = positionsOf(key);
    let samples: number[] = [];
    plot.draw(samples);
    let timer: ReturnType<typeof setInterval> | null = null;
    const rest = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const sample = () => {
      samples = [...samples.slice(Math.max(0, samples.length - HISTORY_SAMPLES + 1)), sampleMeanOutput(store, positions)];
      plot.draw(samples);
      // A full, flat history stays the same line for as long as the output stays where it is:
      // the timer rests (the page wakes for nothing) until the output moves.
      if (isSettled(samples)) rest();
    };
    const run = () => {
      timer = setInterval(sample, HISTORY_INTERVAL_MS);
    };
    const unsubscribe = store.subscribe(() => {
      if (timer === null && !Object.is(sampleMeanOutput(store, positions), samples.at(-1))) run();
    });
    run();
    return () => {
      rest();
      unsubscribe();
      resizes?.disconnect();
    };
  }, [key, store, visible]);

  const label = translate("cockpit.history");
  return (
    <div class="airflow-history">
      <div class="airflow-history__head">
        <span class="label">{label}</span>
        <span class="airflow-history__tick">30 s · 0–100%</span>
      </div>
      <canvas ref={canvas} class="airflow-history__chart" role="img" aria-label={label} />
      <div class="airflow-history__foot">
        <span class="airflow-history__tick">−30 s</span>
        <span class="airflow-history__tick">{translate("cockpit.now")}</span>
      </div>
    </div>
  );
}
