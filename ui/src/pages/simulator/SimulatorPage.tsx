import { useEffect, useReducer, useRef, useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import { isInsideShell } from "../../api/client";
import type { Scenario, SimulatorInputs } from "../../api/types";
import type { PageProps } from "../../frame/pageContract";
import { useAppStore } from "../../frame/storeContext";
import { useMounted } from "../../frame/usePolling";
import { type AppStore, type View, useStore } from "../../store";
import { translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { Field } from "../../widgets/Field";
import { InfoIcon } from "../../widgets/icons";
import { NumberInput } from "../../widgets/NumberInput";
import { Panel } from "../../widgets/Panel";
import { Toggle } from "../../widgets/Toggle";
import { ChannelInput } from "./ChannelInput";
import { channelSpecs, gearRange, shownValue, withChannel, withGear } from "./inputs";
import { ResultPanel } from "./ResultPanel";
import { runningScenarioView, ScenarioMark } from "./scenarioMark";
import { ScenariosPanel } from "./ScenariosPanel";

/** The simulator is the telemetry source in force. */
const simulatorActiveView: View<boolean> = (s) => s.snapshot?.activeGameId === "simulator";

function InputsPanel({ inputs, active, onEdit }: {
  inputs: SimulatorInputs | null;
  active: boolean;
  onEdit: (change: (inputs: SimulatorInputs) => SimulatorInputs) => void;
}) {
  return (
    <Panel ticks label={translate("sim.channels")} title={translate("sim.inputs")}>
      {inputs === null ? (
        <div class="empty">
          <div class="empty__title">{translate("sim.waiting")}</div>
          <div class="empty__body">{translate("sim.waitingHint")}</div>
        </div>
      ) : (
        <div class="sim-inputs">
          {channelSpecs.map((spec) => (
            <ChannelInput
              key={spec.field}
              label={translate(spec.label)}
              unit={spec.unit}
              value={shownValue(inputs, spec)}
              min={spec.min}
              max={spec.max}
              step={spec.step}
              disabled={!active}
              onChange={(value) => onEdit((old) => withChannel(old, spec, value))}
            />
          ))}
          <div class="rule" />
          <Field label={translate("ch.gear")}>
            <NumberInput
              value={inputs.gear}
              min={gearRange.min}
              max={gearRange.max}
              step={1}
              disabled={!active}
              aria-label={translate("ch.gear")}
              onChange={(value) => onEdit((old) => withGear(old, value))}
            />
          </Field>
          <Field label={translate("ch.drsOpen")}>
            <Toggle
              checked={inputs.drsActive}
              disabled={!active}
              aria-label={translate("ch.drs")}
              onChange={(on) => onEdit((old) => ({ ...old, drsActive: on }))}
            />
          </Field>
        </div>
      )}
    </Panel>
  );
}

function report(store: AppStore, sent: Promise<unknown>): void {
  sent.catch((failure: unknown) => store.reportError(failure));
}

/**
 * Drives the built-in simulator by hand or with a scripted scenario, and shows what the wind
 * engine makes of it. The page's copy of the inputs is loaded once and then changed only by edits;
 * the scenario shown as playing is the one the snapshot reports (see ScenarioMark).
 */
export function SimulatorPage(_props: PageProps) {
  useLanguage();
  const store = useAppStore();
  const mounted = useMounted();
  const active = useStore(simulatorActiveView, store);
  const running = useStore(runningScenarioView, store);
  const [inputs, setInputs] = useState<SimulatorInputs | null>(null);
  const [scenarios, setScenarios] = useState<readonly Scenario[]>([]);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  // Handlers read this rather than the drawn state: several edits can arrive before a redraw,
  // and each must build on the one before.
  const inputsNow = useRef<SimulatorInputs | null>(null);
  const markRef = useRef<ScenarioMark | null>(null);
  if (markRef.current === null) {
    markRef.current = new ScenarioMark(() => {
      if (mounted.current) redraw(0);
    });
  }
  const mark = markRef.current;

  useEffect(() => {
    if (!isInsideShell()) return;
    Promise.all([backendApi.getSimulatorInputs(), backendApi.listScenarios()])
      .then(([loaded, list]) => {
        if (!mounted.current) return;
        inputsNow.current = loaded ?? null;
        setInputs(inputsNow.current);
        setScenarios(Array.isArray(list) ? list : []);
      })
      .catch((failure: unknown) => {
        if (mounted.current) store.reportError(failure);
      });
  }, [store]);

  useEffect(() => {
    let last = store.getState().snapshot;
    return store.subscribe(() => {
      const state = store.getState();
      if (state.snapshot === last) return;
      last = state.snapshot;
      mark.observe(runningScenarioView(state)?.id ?? null);
    });
  }, [store, mark]);

  /** Play (`id`) or Stop (null); the mark shows the request until the snapshot does. */
  const send = (id: string | null) => {
    const serial = mark.request(id);
    (id === null ? backendApi.stopScenario() : backendApi.playScenario({ scenarioId: id })).then(
      () => mark.answered(serial),
      (failure: unknown) => {
        mark.failed(serial);
        if (mounted.current) store.reportError(failure);
      });
  };

  const edit = (change: (old: SimulatorInputs) => SimulatorInputs) => {
    const old = inputsNow.current;
    if (old === null) return;
    const next = change(old);
    inputsNow.current = next;
    setInputs(next);
    // A scenario's frames would hide the manual inputs: moving one by hand ends it.
    if (mark.shown(runningScenarioView(store.getState())?.id ?? null) !== null) send(null);
    report(store, backendApi.setSimulatorInputs({ inputs: next }));
  };

  const switchSource = (on: boolean) => {
    report(store, on ? backendApi.useSimulator() : backendApi.useAutoDetection());
  };

  const playing = mark.shown(running?.id ?? null);
  return (
    <div class="page stagger simulator">
      <header class="page__head">
        <div>
          <h1 class="page__title">{translate("sim.title")}</h1>
          <p class="page__sub">{translate("sim.subtitle")}</p>
        </div>
        <span class="spacer" />
        <div class="row sim-use">
          <span class="sim-use__label" aria-hidden="true">{translate("sim.use")}</span>
          <Toggle checked={active} aria-label={translate("sim.use")} onChange={switchSource} />
        </div>
      </header>
      {!active && (
        <div class="notice notice--info" role="status">
          <InfoIcon class="notice__icon" />
          <div class="notice__content">
            <div class="notice__title">{translate("sim.off")}</div>
            <div class="notice__body">{translate("sim.offHint")}</div>
          </div>
        </div>
      )}
      <div class="grid grid--dash">
        <InputsPanel inputs={inputs} active={active} onEdit={edit} />
        <div class="sim-side">
          <ScenariosPanel
            scenarios={scenarios}
            playing={playing}
            progress={running !== null && running.id === playing ? running.progress : null}
            active={active}
            onPlay={send}
            onStop={() => send(null)}
          />
          <ResultPanel />
        </div>
      </div>
    </div>
  );
}
