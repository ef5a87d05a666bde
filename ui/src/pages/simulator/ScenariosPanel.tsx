import { useEffect } from "preact/hooks";
import type { Scenario } from "../../api/types";
import { useAppStore } from "../../frame/storeContext";
import { type View, useStore } from "../../store";
import { scenarioText, translate } from "../../texts";
import { PlayIcon, StopIcon } from "../../widgets/icons";
import { levelBar } from "../../widgets/LevelBar";
import { Panel } from "../../widgets/Panel";

/**
 * How many snapshots after Play's answer may still lack the scenario's progress before the mark
 * goes: one already on its way when the Daemon started the scenario does not carry it yet.
 * Counted in snapshots, not time, so a busy machine that delivers them late keeps the mark.
 */
export const markHoldSnapshots = 3;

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
  /** Changes with each Play the Daemon has answered; null while the answer is on its way. */
  playAnswered: number | null;
  onPlay: (scenarioId: string) => void;
  onStop: () => void;
  /** The marked scenario has ended by itself. */
  onEnded: () => void;
}

export function ScenariosPanel({ scenarios, marked, active, playAnswered, onPlay, onStop, onEnded }: ScenariosPanelProps) {
  const store = useAppStore();
  const progress = useStore(scenarioProgressView, store);

  // A scenario that runs out drops its progress, and with it the mark. Until its progress was
  // seen, the first few snapshots after Play's answer may lack it; should it never come (a
  // scenario shorter than those), the mark goes after them.
  useEffect(() => {
    if (marked === null || playAnswered === null) return;
    let last = store.getState().snapshot;
    let progressSeen = false;
    let withoutProgress = 0;
    return store.subscribe(() => {
      const state = store.getState();
      if (state.snapshot === last) return;
      last = state.snapshot;
      if (scenarioProgressView(state) !== null) {
        progressSeen = true;
        return;
      }
      withoutProgress += 1;
      if (progressSeen || withoutProgress >= markHoldSnapshots) onEnded();
    });
  }, [marked, playAnswered, store]);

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
