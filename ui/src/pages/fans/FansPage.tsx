import { useEffect, useReducer, useRef, useState } from "preact/hooks";
import type { AppSettings, FanChannel, FanLayout, WindSettings } from "../../api/types";
import { PageUnavailable } from "../../frame/PageUnavailable";
import type { PageProps } from "../../frame/pageContract";
import { useAppStore } from "../../frame/storeContext";
import { sendControlMode } from "../../frame/windControl";
import { appSettingsView, type AppStore, useStore, windSettingsView } from "../../store";
import { fanChannelName, translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { classes } from "../../widgets/classes";
import { fanGpioPins } from "../../widgets/fanLayout";
import { FanRig } from "../../widgets/FanRig";
import { Field } from "../../widgets/Field";
import { formatDecimal, formatInteger, MISSING } from "../../widgets/format";
import { InlineNotice } from "../../widgets/InlineNotice";
import { NumberInput } from "../../widgets/NumberInput";
import { Panel } from "../../widgets/Panel";
import { SliderField } from "../../widgets/SliderField";
import { Toggle } from "../../widgets/Toggle";
import { ChannelTest } from "./channelTest";
import { effectiveLimits, layoutOf, withChannelCount, withChannelEdit } from "./layoutEdits";
import { capacityView, connectedView, readingsView } from "./views";

function LiveRig({ layout, current, onSelect }: { layout: FanLayout; current: number; onSelect?: (i: number) => void }) {
  const store = useAppStore();
  const { outputs } = useStore(readingsView, store);
  return <FanRig layout={layout} outputs={outputs} selected={current} onSelect={onSelect} />;
}

interface LayoutPanelProps {
  layout: FanLayout;
  current: number;
  testing: boolean;
  onCount: (n: number) => void;
  onSelect: (i: number) => void;
}

function LayoutPanel({ layout, current, testing, onCount, onSelect }: LayoutPanelProps) {
  const store = useAppStore();
  const capacity = useStore(capacityView, store);
  return (
    <Panel label={translate("fans.hardware")} title={translate("fans.layout")} className="fans-layout">
      <Field label={translate("fans.count")} description={translate("fans.pst")}>
        <NumberInput
          value={layout.channels.length}
          min={1}
          max={6}
          step={1}
          disabled={testing}
          aria-label={translate("fans.count")}
          onChange={(n) => onCount(n)}
        />
      </Field>
      <LiveRig layout={layout} current={current} onSelect={testing ? undefined : onSelect} />
      <div class="row fans-layout__channels">
        {layout.channels.map((channel, i) => (
          <button
            key={i}
            type="button"
            class={classes("btn btn--sm", i === current && "btn--primary")}
            aria-pressed={i === current ? "true" : "false"}
            disabled={testing}
            onClick={() => onSelect(i)}
          >
            {`${i + 1} · ${fanChannelName(channel.name)}`}
          </button>
        ))}
      </div>
      <p class="panel__hint">{translate("fans.capacity", { count: capacity })}</p>
      {layout.channels.length > capacity && <InlineNotice level="warn" body={translate("fans.upgrade")} />}
      <p class="panel__hint">{translate("fans.polarity")}</p>
    </Panel>
  );
}

interface ChannelPanelProps {
  channel: FanChannel;
  index: number;
  wind: WindSettings;
  testing: boolean;
  onEdit: (patch: Partial<FanChannel>) => void;
}

function ChannelPanel({ channel, index, wind, testing, onEdit }: ChannelPanelProps) {
  const limits = channel.limits;
  return (
    <Panel
      title={fanChannelName(channel.name)}
      label={`${translate("fans.channel")} ${index + 1} · GPIO ${fanGpioPins[index] ?? MISSING}`}
      className="fans-channel"
    >
      <fieldset class="fan-fields" disabled={testing}>
        <Field label={translate("fans.name")}>
          <input
            class="textbox"
            type="text"
            maxLength={40}
            aria-label={translate("fans.name")}
            value={fanChannelName(channel.name)}
            disabled={testing}
            onInput={(e) => onEdit({ name: e.currentTarget.value })}
          />
        </Field>
        <Field label={translate("fans.enabled")}>
          <Toggle
            checked={channel.enabled}
            disabled={testing}
            aria-label={translate("fans.enabled")}
            onChange={(enabled) => onEdit({ enabled })}
          />
        </Field>
        <SliderField
          label={translate("fans.angle")}
          description={translate("fans.angleHint")}
          value={channel.angleDeg}
          min={-180}
          max={180}
          step={5}
          unit="°"
          disabled={testing}
          onChange={(angleDeg) => onEdit({ angleDeg })}
        />
        <SliderField
          label={translate("fans.gain")}
          value={channel.gain}
          min={0}
          max={100}
          step={1}
          unit="%"
          disabled={testing}
          onChange={(gain) => onEdit({ gain })}
        />
        <Field label={translate("fans.ownLimits")} description={translate("fans.limitsHint")}>
          <Toggle
            checked={limits !== null}
            disabled={testing}
            aria-label={translate("fans.ownLimits")}
            onChange={(on) => onEdit({ limits: on ? { ...effectiveLimits(channel, index, wind) } : null })}
          />
        </Field>
        {limits !== null && (
          <>
            <SliderField
              label={translate("wind.minimumOutput")}
              value={limits.minOutput}
              min={0}
              max={limits.maxOutput}
              disabled={testing}
              onChange={(minOutput) => onEdit({ limits: { ...limits, minOutput } })}
            />
            <SliderField
              label={translate("wind.maximumOutput")}
              value={limits.maxOutput}
              min={limits.minOutput}
              max={100}
              disabled={testing}
              onChange={(maxOutput) => onEdit({ limits: { ...limits, maxOutput } })}
            />
          </>
        )}
      </fieldset>
    </Panel>
  );
}

function Readouts({ index, capacity, connected }: { index: number; capacity: number; connected: boolean }) {
  const store = useAppStore();
  const { outputs, applied, rpmLeft, rpmRight, boosting } = useStore(readingsView, store);
  const appliedValue = connected && applied !== null && index < capacity ? applied[index] : undefined;
  const rpm = index === 0 ? rpmLeft : index === 1 ? rpmRight : null;
  const cells: [string, string][] = [
    [translate("fans.requested"), `${formatDecimal(outputs[index] ?? 0, 1)} %`],
    [translate("fans.applied"), typeof appliedValue === "number" ? `${formatDecimal(appliedValue / 10, 1)} %` : MISSING],
    [translate("fans.rpm"), connected && rpm !== null ? `${formatInteger(rpm)} rpm` : translate("fans.noTach")],
    [translate("wind.boost"), boosting[index] === true ? translate("fans.active") : MISSING],
  ];
  return (
    <div class="fan-readouts">
      {cells.map(([label, value]) => (
        <div class="stat" key={label}>
          <span class="label">{label}</span>
          <span class="stat__value">{value}</span>
        </div>
      ))}
    </div>
  );
}

interface TestPanelProps {
  channel: FanChannel;
  index: number;
  test: ChannelTest;
  store: AppStore;
}

function TestPanel({ channel, index, test, store }: TestPanelProps) {
  const capacity = useStore(capacityView, store);
  const connected = useStore(connectedView, store);
  const [demand, setDemand] = useState(30);
  const [raw, setRaw] = useState(false);
  const { testing } = test;
  const canStart = connected && !testing && index < capacity && channel.enabled && channel.gain !== 0;
  const resume = () => {
    sendControlMode(store, { mode: "telemetry" });
  };
  return (
    <Panel label={translate("fans.measure")} title={translate("fans.test")} className="fans-test">
      <Readouts index={index} capacity={capacity} connected={connected} />
      <p class="panel__hint">{translate("fans.testHint")}</p>
      <fieldset class="fan-fields" disabled={testing}>
        <SliderField
          label={translate("fans.testOutput")}
          value={demand}
          min={0}
          max={100}
          unit="%"
          disabled={testing}
          onChange={setDemand}
        />
        <Field label={translate("fans.raw")} description={translate("fans.rawHint")}>
          <Toggle checked={raw} disabled={testing} aria-label={translate("fans.raw")} onChange={setRaw} />
        </Field>
      </fieldset>
      <div class="row fans-test__actions">
        <button
          type="button"
          class="btn btn--primary"
          disabled={!canStart}
          onClick={() => void test.start(index, demand, raw)}
        >
          {translate("fans.startTest")}
        </button>
        <button type="button" class="btn" disabled={!testing} onClick={() => void test.stop()}>
          {translate("fans.stop")}
        </button>
        <button type="button" class="btn" disabled={testing} onClick={resume}>
          {translate("fans.resume")}
        </button>
      </div>
    </Panel>
  );
}

/** The physical fan layout that every profile shares, and a 3 s test of one channel. */
export function FansPage(_props: PageProps) {
  useLanguage();
  const store = useAppStore();
  const app = useStore(appSettingsView, store);
  const wind = useStore(windSettingsView, store);
  const [selected, setSelected] = useState(0);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const testRef = useRef<ChannelTest | null>(null);
  if (testRef.current === null) testRef.current = new ChannelTest(store, () => redraw(0));
  const test = testRef.current;

  useEffect(() => {
    const current = test;
    return () => current.leave();
  }, [test]);

  if (app === null || wind === null) return <PageUnavailable title={translate("fans.title")} what={translate("wind.what")} />;

  const layout = layoutOf(app);
  const current = Math.min(selected, layout.channels.length - 1);
  const channel = layout.channels[current] as FanChannel;
  const update = (change: (old: AppSettings) => AppSettings) => void store.updateApp(change);

  return (
    <div class="page fans-page">
      <header class="page__head">
        <div>
          <h1 class="page__title">{translate("fans.title")}</h1>
          <p class="page__sub">{translate("fans.subtitle")}</p>
        </div>
      </header>
      <div class="grid grid--2">
        <LayoutPanel
          layout={layout}
          current={current}
          testing={test.testing}
          onCount={(n) => update((old) => withChannelCount(old, n))}
          onSelect={setSelected}
        />
        <ChannelPanel
          channel={channel}
          index={current}
          wind={wind}
          testing={test.testing}
          onEdit={(patch) => update((old) => withChannelEdit(old, current, patch))}
        />
      </div>
      <TestPanel channel={channel} index={current} test={test} store={store} />
    </div>
  );
}
