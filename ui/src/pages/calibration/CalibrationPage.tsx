import { useEffect, useReducer, useRef } from "preact/hooks";
import type { WindSettings } from "../../api/types";
import { PageUnavailable } from "../../frame/PageUnavailable";
import type { PageProps } from "../../frame/pageContract";
import { useAppStore } from "../../frame/storeContext";
import { appSettingsView, useStore, windSettingsView } from "../../store";
import { fanChannelName, translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { formatInteger } from "../../widgets/format";
import { InlineNotice } from "../../widgets/InlineNotice";
import { Panel } from "../../widgets/Panel";
import { Slider } from "../../widgets/Slider";
import { capacityView, connectedView } from "../fans/views";
import { CalibrationSession, type MeasuredChannel } from "./calibrationSession";

function Preparation({ session, measured }: { session: CalibrationSession; measured: MeasuredChannel[] }) {
  const store = useAppStore();
  const connected = useStore(connectedView, store);
  const capacity = useStore(capacityView, store);
  const reachable = measured.length > 0 && measured.every((m) => m.index < capacity);
  return (
    <>
      <p class="panel__hint">{translate("calib.multiHint")}</p>
      <p class="calib__count">
        {translate("fans.count")}: {measured.length}
      </p>
      {!reachable && <InlineNotice level="warn" body={translate("fans.upgrade")} />}
      <div class="row calib__actions">
        <button
          type="button"
          class="btn btn--primary"
          disabled={!connected || !reachable || session.busy}
          onClick={() => void session.begin()}
        >
          {translate("calib.begin")}
        </button>
      </div>
    </>
  );
}

function Step({ session, wind, total }: { session: CalibrationSession; wind: WindSettings; total: number }) {
  const store = useAppStore();
  const connected = useStore(connectedView, store);
  const maximum = session.measuringMaximum();
  const last = session.step + 1 === total;
  const { output, busy } = session;
  const recordable = connected && !busy && output > 0 && !(maximum && output < session.minimumInForce(wind));
  return (
    <>
      <span class="label calib__step">{`${session.step + 1} / ${total}`}</span>
      <h3 class="calib__heading">{translate(maximum ? "calib.measureMaximum" : "calib.measureMinimum")}</h3>
      <p class="panel__hint">{translate(maximum ? "calib.maximumHelp" : "calib.minimumHelp")}</p>
      <InlineNotice level="info" body={translate("calib.rawWarning")} />
      <div class="calib__output num">{`${formatInteger(output)} %`}</div>
      <Slider
        large
        value={output}
        min={0}
        max={100}
        step={1}
        disabled={!connected || busy}
        aria-label={translate("fans.testOutput")}
        onChange={(v) => session.move(v, connected)}
      />
      <div class="row calib__actions">
        <button type="button" class="btn" disabled={busy} onClick={() => void session.stopOutput()}>
          {translate("fans.stop")}
        </button>
        <button type="button" class="btn btn--primary" disabled={!recordable} onClick={() => void session.record(wind)}>
          {translate(last ? "calib.saveFinish" : "calib.recordNext")}
        </button>
      </div>
    </>
  );
}

function Saved({ session, measured }: { session: CalibrationSession; measured: MeasuredChannel[] }) {
  return (
    <>
      <div class="fan-readouts">
        {measured.map(({ index, channel }) => (
          <div class="stat" key={index}>
            <span class="label">{fanChannelName(channel.name)}</span>
            <span class="stat__value">
              {channel.limits === null
                ? "—"
                : `${formatInteger(channel.limits.minOutput)}–${formatInteger(channel.limits.maxOutput)} %`}
            </span>
          </div>
        ))}
      </div>
      <p class="panel__hint">{translate("calib.savedHint")}</p>
      <div class="row calib__actions">
        <button type="button" class="btn" onClick={() => session.startAgain()}>
          {translate("calib.startAgain")}
        </button>
      </div>
    </>
  );
}

/** Measuring each fan's starting threshold and comfortable maximum, saved as its own limits. */
export function CalibrationPage(_props: PageProps) {
  useLanguage();
  const store = useAppStore();
  const app = useStore(appSettingsView, store);
  const wind = useStore(windSettingsView, store);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const sessionRef = useRef<CalibrationSession | null>(null);
  if (sessionRef.current === null) sessionRef.current = new CalibrationSession(store, () => redraw(0));
  const session = sessionRef.current;

  useEffect(() => {
    const current = session;
    return () => current.leave();
  }, [session]);

  if (app === null || wind === null) return <PageUnavailable title={translate("calib.title")} what={translate("wind.what")} />;

  const measured = session.measured();
  const current = session.current();
  const title = session.saved
    ? translate("calib.saved")
    : current !== null
      ? `${current.index + 1} · ${fanChannelName(current.channel.name)}`
      : translate("calib.prepare");

  return (
    <div class="page calib">
      <header class="page__head">
        <div>
          <h1 class="page__title">{translate("calib.title")}</h1>
          <p class="page__sub">{translate("calib.multiIntro")}</p>
        </div>
      </header>
      <Panel label={translate("fans.measure")} title={title} className="calib__panel">
        {session.saved ? (
          <Saved session={session} measured={measured} />
        ) : session.working !== null && current !== null ? (
          <Step session={session} wind={wind} total={2 * measured.length} />
        ) : (
          <Preparation session={session} measured={measured} />
        )}
      </Panel>
    </div>
  );
}
