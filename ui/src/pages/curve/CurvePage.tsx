import { useMemo, useState } from "preact/hooks";
import type {
  CurveInterpolation, CurveMapConfig, CurvePoint, SpeedStep, StepMapConfig, WindSettings,
} from "../../api/types";
import type { PageProps } from "../../frame/pageContract";
import { PageUnavailable } from "../../frame/PageUnavailable";
import { useAppStore } from "../../frame/storeContext";
import { NoticeBox, recordView, useStore, type View } from "../../store";
import { translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { Panel } from "../../widgets/Panel";
import { Segmented } from "../../widgets/Segmented";
import { NumberField } from "../wind/fields";
import { useWindEditing, type WindChange } from "../wind/windEdits";
import { axisMaxSpeed } from "./curveMath";
import { CurveEditor } from "./CurveEditor";
import { defaultCurvePoints, type SpeedMapMode } from "./defaults";
import { type SwitchUndo, switchSpeedMapMode, undoSwitch } from "./modeSwitch";
import { StepsTable } from "./StepsTable";

function finiteOrNull(x: unknown): number | null {
  return typeof x === "number" && Number.isFinite(x) ? x : null;
}

export interface LiveCurve {
  /** The car's speed; null without a telemetry frame. */
  speed: number | null;
  /** The speed map's output at the engine's last tick; null without a snapshot. */
  output: number | null;
}

/** The two live values of the drawing, and nothing else of the tick. */
export const liveCurveView: View<LiveCurve> = recordView((s) => ({
  speed: finiteOrNull(s.snapshot?.telemetry?.speedKmh),
  output: s.snapshot === null ? null : finiteOrNull(s.snapshot.basePercent),
}));

export const liveSpeedView: View<number | null> = (s) => finiteOrNull(s.snapshot?.telemetry?.speedKmh);

/** A change of the curve's configuration; settings whose map is no longer a curve stay as they are. */
function curveEdit(edit: (config: CurveMapConfig) => CurveMapConfig): WindChange {
  return (old) =>
    old.speedMap.mode === "curve" ? { ...old, speedMap: { mode: "curve", config: edit(old.speedMap.config) } } : old;
}

function stepEdit(edit: (config: StepMapConfig) => StepMapConfig): WindChange {
  return (old) =>
    old.speedMap.mode === "step" ? { ...old, speedMap: { mode: "step", config: edit(old.speedMap.config) } } : old;
}

interface EditorInputs {
  points: readonly CurvePoint[];
  interpolation: CurveInterpolation;
  onChange: (points: CurvePoint[]) => void;
  maxSpeed: number;
  settings: WindSettings;
  disabled?: boolean;
}

/** The editor fed with the live marker: the only part of the page that a tick redraws. */
function LiveCurveEditor({ points, interpolation, onChange, maxSpeed, settings, disabled = false }: EditorInputs) {
  const live = useStore(liveCurveView, useAppStore());
  return (
    <CurveEditor
      points={points}
      interpolation={interpolation}
      onChange={onChange}
      maxSpeed={maxSpeed}
      liveSpeed={live.speed}
      liveOutput={live.output}
      limitMin={settings.limits.left.minOutput}
      limitMax={settings.limits.left.maxOutput}
      disabled={disabled}
    />
  );
}

const ignoreEdit = () => {};

interface ModePanelProps {
  settings: WindSettings;
  update: (change: WindChange) => void;
  maxSpeed: number;
}

function LinearPanel({ settings, update, maxSpeed, maxSpeedKmh }: ModePanelProps & { maxSpeedKmh: number }) {
  const points = useMemo(() => [{ speedKmh: 0, output: 0 }, { speedKmh: maxSpeedKmh, output: 100 }], [maxSpeedKmh]);
  return (
    <Panel label={translate("curve.mode")} title={translate("curve.linear")} ticks>
      <p class="panel__hint curve__intro">{translate("curve.linearIntro")}</p>
      <LiveCurveEditor
        points={points} interpolation="linear" onChange={ignoreEdit} maxSpeed={maxSpeed} settings={settings} disabled
      />
      <hr class="rule" />
      <NumberField
        label={translate("curve.fullOutputAt")}
        description={translate("curve.fullOutputAtHint")}
        ariaLabel={translate("curve.linearTitle")}
        value={maxSpeedKmh} min={20} max={500} step={1} unit="km/h"
        onChange={(v) => update((old) => ({ ...old, speedMap: { mode: "linear", config: { maxSpeedKmh: v } } }))}
      />
    </Panel>
  );
}

function CustomCurvePanel({ settings, update, maxSpeed, config }: ModePanelProps & { config: CurveMapConfig }) {
  const reset = () =>
    update((old) => ({
      ...old,
      speedMap: {
        mode: "curve",
        config: {
          points: defaultCurvePoints(),
          interpolation: old.speedMap.mode === "curve" ? old.speedMap.config.interpolation : "linear",
        },
      },
    }));
  return (
    <Panel
      label={translate("curve.mode")}
      title={translate("curve.customTitle")}
      ticks
      actions={
        <Segmented<CurveInterpolation>
          aria-label={translate("curve.customTitle")}
          value={config.interpolation}
          options={[
            { value: "linear", label: translate("curve.straight") },
            { value: "monotoneCubic", label: translate("curve.smooth") },
          ]}
          onChange={(interpolation) => update(curveEdit((c) => ({ ...c, interpolation })))}
        />
      }
    >
      <LiveCurveEditor
        points={config.points}
        interpolation={config.interpolation}
        onChange={(points) => update(curveEdit((c) => ({ ...c, points })))}
        maxSpeed={maxSpeed}
        settings={settings}
      />
      <hr class="rule" />
      <div class="row curve__points">
        <span class="label">{translate("curve.points")}</span>
        <span class="mono">{config.points.length}</span>
        <span class="spacer" />
        <button type="button" class="btn btn--sm" onClick={reset}>{translate("curve.reset")}</button>
      </div>
      <p class="panel__hint">{translate("curve.smoothHint")}</p>
    </Panel>
  );
}

function LiveStepsTable({ config, update }: { config: StepMapConfig; update: (change: WindChange) => void }) {
  const liveSpeed = useStore(liveSpeedView, useAppStore());
  return (
    <StepsTable
      steps={config.steps}
      hysteresisKmh={config.hysteresisKmh}
      liveSpeed={liveSpeed}
      onStepsChange={(steps: SpeedStep[]) => update(stepEdit((c) => ({ ...c, steps })))}
      onHysteresisChange={(hysteresisKmh) => update(stepEdit((c) => ({ ...c, hysteresisKmh })))}
    />
  );
}

const modes: readonly { value: SpeedMapMode; key: "curve.linear" | "curve.custom" | "curve.steps" }[] = [
  { value: "linear", key: "curve.linear" },
  { value: "curve", key: "curve.custom" },
  { value: "step", key: "curve.steps" },
];

/**
 * How the base airflow follows the car's speed: a straight line to full output, a curve drawn by
 * hand, or bands of fixed output. A mode picked again comes back as it was left, for as long as
 * the program runs, so a look at another mode (or another page) costs no work; a mode not yet
 * used starts from its defaults.
 */
export function CurvePage(_props: PageProps) {
  useLanguage();
  const { store, settings, update } = useWindEditing();
  const map = settings?.speedMap;
  const maxSpeed = useMemo(() => (map === undefined ? 120 : axisMaxSpeed(map)), [map]);
  // The latest switch away from an edited map, offered for undoing until dismissed or replaced.
  const [undo, setUndo] = useState<SwitchUndo | null>(null);

  if (settings === null || map === undefined) {
    return <PageUnavailable title={translate("curve.title")} what={translate("wind.what")} />;
  }

  const chooseMode = (mode: SpeedMapMode) => {
    if (mode !== map.mode) setUndo(switchSpeedMapMode(store, mode));
  };

  let panel;
  if (map.mode === "linear") {
    // Each mode has a panel of its own type, so a change of mode starts a fresh editor.
    panel = <LinearPanel settings={settings} update={update} maxSpeed={maxSpeed} maxSpeedKmh={map.config.maxSpeedKmh} />;
  } else if (map.mode === "curve") {
    panel = <CustomCurvePanel settings={settings} update={update} maxSpeed={maxSpeed} config={map.config} />;
  } else {
    panel = (
      <Panel label={translate("curve.mode")} title={translate("curve.stepsTitle")} ticks>
        <LiveStepsTable config={map.config} update={update} />
      </Panel>
    );
  }

  return (
    <div class="page stagger curve-page">
      <header class="page__head">
        <div>
          <h1 class="page__title">{translate("curve.title")}</h1>
          <p class="page__sub">{translate("curve.subtitle")}</p>
        </div>
        <span class="spacer" />
        <Segmented<SpeedMapMode>
          aria-label={translate("curve.mode")}
          value={map.mode}
          options={modes.map((m) => ({ value: m.value, label: translate(m.key) }))}
          onChange={chooseMode}
        />
      </header>
      {undo !== null && (
        <NoticeBox
          notice={{
            id: "curve-undo",
            level: "info",
            message: translate("curve.replaced"),
            remedy: translate("curve.replacedHint"),
            action: {
              label: translate("common.undo"),
              run: () => {
                setUndo(null);
                undoSwitch(store, undo);
              },
            },
          }}
          onDismiss={() => setUndo(null)}
        />
      )}
      {panel}
    </div>
  );
}
