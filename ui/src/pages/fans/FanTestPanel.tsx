import { useEffect, useReducer, useRef } from "preact/hooks";
import { useAppStore } from "../../frame/storeContext";
import { useStore } from "../../store";
import { type TextKey, translate } from "../../texts";
import { formatInteger } from "../../widgets/format";
import { PlayIcon, StopIcon } from "../../widgets/icons";
import { levelBar } from "../../widgets/LevelBar";
import { Panel } from "../../widgets/Panel";
import { FanTestRunner } from "./fanTestRun";
import { type FanTestName, fanTestNames } from "./fanTestSequence";
import { fanPairView } from "./views";

const testTexts: Record<FanTestName, { name: TextKey; desc: TextKey }> = {
  steps: { name: "selftest.steps.name", desc: "selftest.steps.desc" },
  rampUp: { name: "selftest.rampUp.name", desc: "selftest.rampUp.desc" },
  rampDown: { name: "selftest.rampDown.name", desc: "selftest.rampDown.desc" },
  alternating: { name: "selftest.alternating.name", desc: "selftest.alternating.desc" },
  full: { name: "selftest.full.name", desc: "selftest.full.desc" },
};

function LiveBars() {
  const store = useAppStore();
  const { left, right } = useStore(fanPairView, store);
  return (
    <div class="fantest__live">
      {levelBar({ value: left / 100, label: translate("dashboard.leftFan"), readout: `${formatInteger(left)}%`, height: 8 })}
      {levelBar({ value: right / 100, label: translate("dashboard.rightFan"), readout: `${formatInteger(right)}%`, height: 8 })}
    </div>
  );
}

/** Fixed left/right sequences through both fans of a two-channel controller. */
export function FanTestPanel({ connected }: { connected: boolean }) {
  const store = useAppStore();
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const runner = useRef<FanTestRunner | null>(null);
  if (runner.current === null) runner.current = new FanTestRunner(store, () => redraw(0));
  const tests = runner.current;

  useEffect(() => {
    const current = tests;
    return () => current.leave();
  }, [tests]);

  const { running, progress } = tests;
  return (
    <Panel label={translate("fantest.section")} title={translate("fantest.title")} className="fantest">
      <p class="panel__hint">{translate("fantest.intro")}</p>
      <div class="tests">
        {fanTestNames.map((name) => {
          const isRunning = running === name;
          // A running test can always be stopped, also once the controller has gone.
          const disabled = isRunning ? false : !connected || running !== null;
          return (
            <div class="test" key={name} data-test={name}>
              <div class="test__text">
                <div class="test__name">{translate(testTexts[name].name)}</div>
                <div class="test__desc">{translate(testTexts[name].desc)}</div>
              </div>
              <button
                type="button"
                class="btn btn--sm"
                disabled={disabled}
                onClick={() => (isRunning ? tests.stop() : void tests.start(name))}
              >
                {isRunning ? <StopIcon /> : <PlayIcon />}
                {translate(isRunning ? "common.stop" : "common.run")}
              </button>
            </div>
          );
        })}
      </div>
      {running !== null &&
        levelBar({
          value: progress,
          label: translate("manual.testProgress"),
          readout: `${formatInteger(progress * 100)}%`,
        })}
      <div class="rule" />
      <LiveBars />
      {!connected && <p class="panel__hint">{translate("fantest.needController")}</p>}
    </Panel>
  );
}
