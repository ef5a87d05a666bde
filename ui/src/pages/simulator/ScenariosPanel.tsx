import type { Scenario } from "../../api/types";
import { scenarioText, translate } from "../../texts";
import { PlayIcon, StopIcon } from "../../widgets/icons";
import { levelBar } from "../../widgets/LevelBar";
import { Panel } from "../../widgets/Panel";

export interface ScenariosPanelProps {
  scenarios: readonly Scenario[];
  /** The scenario shown as playing. */
  playing: string | null;
  /** Its progress 0..1 once the snapshot reports it; null before. */
  progress: number | null;
  active: boolean;
  onPlay: (scenarioId: string) => void;
  onStop: () => void;
}

export function ScenariosPanel({ scenarios, playing, progress, active, onPlay, onStop }: ScenariosPanelProps) {
  const playingScenario = playing === null ? undefined : scenarios.find((s) => s.id === playing);
  return (
    <Panel label={translate("sim.scripted")} title={translate("sim.scenarios")}>
      <p class="panel__hint">{translate("sim.scenariosHint")}</p>
      {playing !== null && progress !== null && (
        <div class="sim-progress">
          {levelBar({
            value: progress,
            label: playingScenario?.name ?? playing,
            readout: `${Math.round(progress * 100)}%`,
          })}
        </div>
      )}
      {scenarios.length === 0 ? (
        <p class="faint sim-empty">{translate("sim.scenariosNeedRuntime")}</p>
      ) : (
        <ul class="tests sim-scenarios">
          {scenarios.map((scenario) => {
            const isPlaying = scenario.id === playing;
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
                  aria-pressed={isPlaying ? "true" : "false"}
                  onClick={() => (isPlaying ? onStop() : onPlay(scenario.id))}
                >
                  {isPlaying ? <StopIcon /> : <PlayIcon />}
                  {translate(isPlaying ? "common.stop" : "common.play")}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </Panel>
  );
}
