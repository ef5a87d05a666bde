import { useEffect, useState } from "preact/hooks";
import { useAppStore } from "../../frame/storeContext";
import { type AppStore, useStore } from "../../store";
import { translate } from "../../texts";
import { fanOutputsOf } from "../../widgets/fanLayout";
import { clamp } from "../../widgets/format";
import { enabledChannelsKeyView } from "./views";

/** One sample every 250 ms, 120 of them: the last 30 seconds. */
export const HISTORY_INTERVAL_MS = 250;
export const HISTORY_SAMPLES = 120;

const VIEW_WIDTH = 600;
const VIEW_HEIGHT = 90;
const STEP_X = VIEW_WIDTH / HISTORY_SAMPLES;
const GRID_LINES = [10, 45, 80];

/** The mean output of the enabled channels (positions) in the store's snapshot right now. */
export function sampleMeanOutput(store: AppStore, positions: readonly number[]): number {
  if (positions.length === 0) return 0;
  const outputs = fanOutputsOf(store.getState().snapshot);
  let sum = 0;
  for (const i of positions) sum += outputs[i] ?? 0;
  return sum / positions.length;
}

/**
 * The polyline's points for the samples, oldest first: the newest at x = 595, 0 % at y = 80 and
 * 100 % at y = 10, so a young history grows from the right edge.
 */
export function historyPoints(samples: readonly number[]): string {
  const n = samples.length;
  const points: string[] = [];
  samples.forEach((v, i) => {
    const x = (HISTORY_SAMPLES - n + i) * STEP_X;
    // A mean outside 0..100 % would leave the chart.
    const y = 80 - clamp(v, 0, 100) * 0.7;
    points.push(`${x},${Math.round(y * 100) / 100}`);
  });
  return points.join(" ");
}

function positionsOf(key: string): number[] {
  return key === "" ? [] : key.split(",").map(Number);
}

/** The mean requested output of the enabled channels over the last 30 seconds. */
export function AirflowHistory() {
  const store = useAppStore();
  const key = useStore(enabledChannelsKeyView, store);
  const [history, setHistory] = useState<{ key: string; samples: readonly number[] }>({ key, samples: [] });

  useEffect(() => {
    // A new set of channels starts a new history on a new clock.
    const positions = positionsOf(key);
    setHistory({ key, samples: [] });
    const timer = setInterval(() => {
      const sample = sampleMeanOutput(store, positions);
      setHistory((old) => {
        const kept = old.key === key ? old.samples : [];
        const next = kept.length >= HISTORY_SAMPLES ? kept.slice(kept.length - HISTORY_SAMPLES + 1) : kept.slice();
        next.push(sample);
        return { key, samples: next };
      });
    }, HISTORY_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [key, store]);

  // Until the effect has run for a new key, the old key's samples are not drawn.
  const samples = history.key === key ? history.samples : [];
  const label = translate("cockpit.history");
  return (
    <div class="airflow-history">
      <div class="airflow-history__head">
        <span class="label">{label}</span>
        <span class="airflow-history__tick">30 s · 0–100%</span>
      </div>
      <svg
        class="airflow-history__chart"
        viewBox={`0 0 ${VIEW_WIDTH} ${VIEW_HEIGHT}`}
        preserveAspectRatio="none"
        role="img"
        aria-label={label}
      >
        {GRID_LINES.map((y) => (
          <line key={y} class="airflow-history__grid" x1={0} y1={y} x2={VIEW_WIDTH} y2={y} vector-effect="non-scaling-stroke" />
        ))}
        {samples.length >= 2 && (
          <polyline
            class="airflow-history__line"
            points={historyPoints(samples)}
            vector-effect="non-scaling-stroke"
            style={{ fill: "none", stroke: "var(--aqua)", strokeWidth: 2 }}
          />
        )}
      </svg>
      <div class="airflow-history__foot">
        <span class="airflow-history__tick">−30 s</span>
        <span class="airflow-history__tick">{translate("cockpit.now")}</span>
      </div>
    </div>
  );
}
