import { useEffect } from "preact/hooks";
import type { Scenario } from "../../api/types";
import { useAppStore } from "../../frame/storeContext";
import { type View, useStore } from "../../store";
import { scenarioText, translate } from "../../texts";
import { PlayIcon, StopIcon } from "../../widgets/icons";
import { levelBar } from "../../widgets/LevelBar";
import { Panel } from "../../widgets/Panel";

/** A monotonic clock in milliseconds, for the time since the last Play. */
export function nowMs(): number {
  return performance.now();
}

/**
 * How long after Play a missing progress does not yet mean the scenario has ended: the first
 * snapshots after the press may not carry it yet.
 */
export const markHoldMs = 500;

/** The running scenario's progress 0..1, or null when none runs. */
const scenarioProgressView: View<number | null> = (s) => {
  const progress = s.snapshot?.scenarioProgress;
  return typeof progress === "number" && Number.isFinite(progress) ? progress : null;
};

export interface ScenariosPanelProps {
  scenarios: readonly Scenario[];
  /** The scenario this page started and takes to be playing. */
  marked: string | null;
  active: boolean;
  /** When Play was last pressed, on the `nowMs` clock. */
  lastPlayAt: { readonly current: number };
  onPlay: (scenarioId: string) => void;
  onStop: () => void;
  /** The marked scenario has ended by itself. */
  onEnded: () => void;
}

export function ScenariosPanel({ scenarios, marked, active, lastPlayAt, onPlay, onStop, onEnded }: ScenariosPanelProps) {
  const progress = useStore(scenarioProgressView, useAppStore());

  // A scenario that runs out drops its progress; once the hold after Play has passed, the mark
  // goes too. Should the progress never come (a scenario shorter than the hold, a refused Play),
  // the mark still goes when the hold ends.
  useEffect(() => {
    if (marked === null || progress !== null) return;
    const remaining = markHoldMs - (nowMs() - lastPlayAt.current);
    if (remaining < 0) {
      onEnded();
      return;
    }
    const timer = setTimeout(onEnded, remaining + 1);
    return () => clearTimeout(timer);
  }, [marked, progress]);

  const markedScenario = marked === null ? undefined : scenarios.find((s) => s.id === marked);
  return (
    <Panel label={translate("sim.scripted")} title={translate("sim.scenarios")}>
      <p class="panel__hint">{translate("sim.scenariosHint")}</p>
      {marked !== null && progress !== null && (
        <div class="sim-progress">
          {levelBar({
            value: progress,
            label: markedScenario?.name ?? marked,
            readout: `${Math.round(progress * 100)}%`,
          })}
        </div>
      )}
      {scenarios.length === 0 ? (
        <p class="faint sim-empty">{translate("sim.scenariosNeedRuntime")}</p>
      ) : (
        <ul class="tests sim-scenarios">
          {scenarios.map((scenario) => {
            const playing = scenario.id === marked;
            return (
              <li class="test" key={scenario.id}>
                <div class="test__text">
                  <div class="test__name">{scenarioText(scenario.id, "name") ?? scenario.name}</div>
                  <div class="test__desc">{scenarioText(scenario.id, "desc") ?? scenario.description}</div>
                </div>
                <button
                  type="button"
                  class="btn btn--sm"
                  disabled={!active}
                  aria-pressed={playing ? "true" : "false"}
                  onClick={() => (playing ? onStop() : onPlay(scenario.id))}
                >
                  {playing ? <StopIcon /> : <PlayIcon />}
                  {translate(playing ? "common.stop" : "common.play")}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </Panel>
  );
}
