import type { JSX } from "preact";
import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { CurveInterpolation, CurvePoint } from "../../api/types";
import { translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { classes } from "../../widgets/classes";
import { clamp, formatInteger } from "../../widgets/format";
import { memoized } from "../../widgets/memo";
import {
  areaPath, axisMapping, curvePath, insidePlot, OUTPUT_TICKS, PLOT, pointAt, snapped, sortedIndexOf, sortPoints,
  speedTicks, VIEW_H, VIEW_W,
} from "./curveMath";

export interface CurveEditorProps {
  points: readonly CurvePoint[];
  interpolation: CurveInterpolation;
  /** Receives every edit as a new list: sorted, except while a drag runs. */
  onChange: (points: CurvePoint[]) => void;
  /** The end of the speed axis. */
  maxSpeed: number;
  /** The car's speed and the map's output at the engine's last tick, or null. */
  liveSpeed: number | null;
  liveOutput: number | null;
  /** The band the output limits leave usable. */
  limitMin?: number | null;
  limitMax?: number | null;
  disabled?: boolean;
}

interface Drag {
  /** The dragged entry's index in the copy; the copy keeps its order while the drag runs. */
  index: number;
  copy: CurvePoint[];
}

const MIN_POINTS = 2;

/** The same list, entry for entry. */
function samePoints(a: readonly CurvePoint[], b: readonly CurvePoint[]): boolean {
  return a.length === b.length && a.every((p, i) => p.speedKmh === b[i]?.speedKmh && p.output === b[i]?.output);
}

/** A pointer position in drawing units, or null while the drawing has no size. */
function drawingPosition(svg: SVGSVGElement, clientX: number, clientY: number): [number, number] | null {
  const box = svg.getBoundingClientRect();
  if (!(box.width > 0) || !(box.height > 0)) return null;
  return [((clientX - box.left) / box.width) * VIEW_W, ((clientY - box.top) / box.height) * VIEW_H];
}

// The grid, the axes and their labels change only with the axis end.
const Grid = memoized(function Grid({ maxSpeed }: { maxSpeed: number }) {
  const axis = axisMapping(maxSpeed);
  const ticks = speedTicks(maxSpeed);
  return (
    <g class="curve__grid" aria-hidden="true">
      {ticks.map((v) => (
        <line key={`x${v}`} class="curve__gridline" x1={axis.x(v)} y1={PLOT.top} x2={axis.x(v)} y2={PLOT.bottom} />
      ))}
      {OUTPUT_TICKS.map((v) => (
        <line key={`y${v}`} class="curve__gridline" x1={PLOT.left} y1={axis.y(v)} x2={PLOT.right} y2={axis.y(v)} />
      ))}
      <line class="curve__axis" x1={PLOT.left} y1={PLOT.top} x2={PLOT.left} y2={PLOT.bottom} />
      <line class="curve__axis" x1={PLOT.left} y1={PLOT.bottom} x2={PLOT.right} y2={PLOT.bottom} />
      {OUTPUT_TICKS.map((v) => (
        <text key={`ly${v}`} class="curve__tick" x={36} y={axis.y(v) + 3.5} text-anchor="end">{v}</text>
      ))}
      {/* The unit stands above the top tick, clear of it, at the drawing's top edge. */}
      <text class="curve__tick" x={36} y={8} text-anchor="end">%</text>
      {ticks.map((v, i) => {
        const last = i === ticks.length - 1;
        return (
          <text key={`lx${v}`} class="curve__tick" x={axis.x(v)} y={286} text-anchor={last ? "end" : "middle"}>
            {last ? `${v} km/h` : v}
          </text>
        );
      })}
    </g>
  );
});

const LimitBand = memoized(function LimitBand({ min, max, maxSpeed }: { min: number; max: number; maxSpeed: number }) {
  const axis = axisMapping(maxSpeed);
  const top = axis.y(max);
  const bottom = axis.y(min);
  return (
    <g aria-hidden="true">
      <rect class="curve__limit" x={PLOT.left} y={top} width={PLOT.right - PLOT.left} height={Math.max(0, bottom - top)} />
      <line class="curve__limit-line" x1={PLOT.left} y1={top} x2={PLOT.right} y2={top} />
      <line class="curve__limit-line" x1={PLOT.left} y1={bottom} x2={PLOT.right} y2={bottom} />
    </g>
  );
});

const CurveLine = memoized(function CurveLine({ line, area }: { line: string; area: string }) {
  return (
    <g aria-hidden="true">
      <path class="curve__area" d={area} />
      <path class="curve__line" d={line} />
    </g>
  );
});

const LiveMarker = memoized(function LiveMarker({ x, y }: { x: number; y: number | null }) {
  return (
    <g class="curve__live" aria-hidden="true">
      <line class="curve__live-line" x1={x} y1={PLOT.top} x2={x} y2={PLOT.bottom} />
      {y !== null && <circle class="curve__live-dot" cx={x} cy={y} r={4.5} />}
    </g>
  );
});

interface HandleEvents {
  pointerDown(e: JSX.TargetedPointerEvent<SVGCircleElement>): void;
  contextMenu(e: JSX.TargetedMouseEvent<SVGCircleElement>): void;
  focus(e: JSX.TargetedFocusEvent<SVGCircleElement>): void;
  keyDown(e: JSX.TargetedKeyboardEvent<SVGCircleElement>): void;
}

interface HandlesProps {
  /** The points in the order their handles are drawn. */
  shown: readonly CurvePoint[];
  selected: number | null;
  maxSpeed: number;
  disabled: boolean;
  events: HandleEvents;
}

const Handles = memoized(function Handles({ shown, selected, maxSpeed, disabled, events }: HandlesProps) {
  useLanguage();
  const axis = axisMapping(maxSpeed);
  const chosen = selected !== null ? shown[selected] : undefined;
  return (
    <g class="curve__handles">
      {shown.map((p, i) => (
        <circle
          key={i}
          data-index={i}
          class={classes("curve__handle", i === selected && "curve__handle--selected")}
          cx={axis.x(p.speedKmh)}
          cy={axis.y(p.output)}
          r={7}
          role="slider"
          tabindex={disabled ? undefined : 0}
          aria-disabled={disabled ? "true" : undefined}
          aria-label={translate("curve.pointOf", { n: i + 1, total: shown.length })}
          aria-valuetext={`${formatInteger(p.speedKmh)} km/h, ${formatInteger(p.output)} percent`}
          aria-valuenow={p.output}
          aria-valuemin={0}
          aria-valuemax={100}
          onPointerDown={events.pointerDown}
          onContextMenu={events.contextMenu}
          onFocus={events.focus}
          onKeyDown={events.keyDown}
        />
      ))}
      {chosen !== undefined && (
        <text class="curve__handle-label" x={axis.x(chosen.speedKmh)} y={axis.y(chosen.output) - 14} text-anchor="middle">
          {`${formatInteger(chosen.speedKmh)} · ${formatInteger(chosen.output)}%`}
        </text>
      )}
    </g>
  );
});

function indexOf(target: EventTarget | null): number {
  const raw = (target as Element | null)?.getAttribute?.("data-index");
  return raw === null || raw === undefined ? -1 : Number(raw);
}

/**
 * The speed curve as a drawing to shape by hand: drag a point, double-click to add one,
 * right-click to remove one, or move the focused point with the keys. Every edit goes to
 * `onChange`; the editor itself sends nothing.
 */
export function CurveEditor({
  points, interpolation, onChange, maxSpeed, liveSpeed, liveOutput, limitMin = null, limitMax = null, disabled = false,
}: CurveEditorProps) {
  useLanguage();
  const sorted = useMemo(() => sortPoints(points), [points]);
  const [selected, setSelected] = useState<number | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const svgRef = useRef<SVGSVGElement>(null);
  // The handle to focus once the list is drawn again: a key moved its point past a neighbour.
  const focusAfter = useRef<number | null>(null);

  // Event handlers read the latest inputs through here, so that they can stay the same functions
  // and the handles are not drawn again for every tick.
  const latest = useRef({ points, sorted, maxSpeed, onChange, disabled, drag: null as Drag | null });
  latest.current = { points, sorted, maxSpeed, onChange, disabled, drag: latest.current.drag };

  const edits = useRef<{ events: HandleEvents; remove(index: number): void } | null>(null);
  if (edits.current === null) {
    const now = () => latest.current;
    const submit = (list: CurvePoint[]) => now().onChange(sortPoints(list));
    const remove = (index: number) => {
      const list = now().sorted;
      if (list.length <= MIN_POINTS || index < 0 || index >= list.length) return;
      setSelected(null);
      submit(list.filter((_, i) => i !== index));
    };
    const move = (index: number, moved: CurvePoint) => {
      const list = now().sorted.slice();
      list[index] = moved;
      const next = sortedIndexOf(list, index);
      submit(list);
      if (next !== index) {
        setSelected(next);
        focusAfter.current = next;
      }
    };
    edits.current = {
      remove,
      events: {
        pointerDown(e) {
          const { disabled: off, sorted: list } = now();
          if (off || e.button !== 0) return;
          const index = indexOf(e.currentTarget);
          if (index < 0 || index >= list.length) return;
          const started: Drag = { index, copy: list.slice() };
          latest.current.drag = started;
          setDrag(started);
          setSelected(index);
          try {
            e.currentTarget.setPointerCapture(e.pointerId);
          } catch {
            // Without capture the drag still follows the pointer inside the drawing.
          }
        },
        contextMenu(e) {
          if (now().disabled) return;
          e.preventDefault();
          remove(indexOf(e.currentTarget));
        },
        focus(e) {
          if (now().disabled) return;
          const index = indexOf(e.currentTarget);
          if (index >= 0) setSelected(index);
        },
        keyDown(e) {
          const { disabled: off, sorted: list, maxSpeed: axisEnd } = now();
          if (off) return;
          const index = indexOf(e.currentTarget);
          const p = list[index];
          if (p === undefined) return;
          const speedStep = e.shiftKey ? 10 : 1;
          const outputStep = e.shiftKey ? 5 : 1;
          switch (e.key) {
            case "ArrowLeft":
            case "ArrowRight": {
              const sign = e.key === "ArrowLeft" ? -1 : 1;
              move(index, { ...p, speedKmh: clamp(p.speedKmh + sign * speedStep, 0, axisEnd) });
              break;
            }
            case "ArrowDown":
            case "ArrowUp": {
              const sign = e.key === "ArrowDown" ? -1 : 1;
              move(index, { ...p, output: clamp(p.output + sign * outputStep, 0, 100) });
              break;
            }
            case "Home":
              move(index, { ...p, output: 0 });
              break;
            case "End":
              move(index, { ...p, output: 100 });
              break;
            case "Delete":
            case "Backspace":
              remove(index);
              break;
            case "Enter":
            case " ": {
              const next = list[index + 1];
              if (next !== undefined) {
                const middle: CurvePoint = {
                  speedKmh: Math.round((p.speedKmh + next.speedKmh) / 2),
                  output: Math.round(((p.output + next.output) / 2) * 10) / 10,
                };
                submit([...list.slice(0, index + 1), middle, ...list.slice(index + 1)]);
              }
              break;
            }
            default:
              return;
          }
          e.preventDefault();
        },
      },
    };
  }
  const { events, remove } = edits.current;

  useLayoutEffect(() => {
    const index = focusAfter.current;
    if (index === null) return;
    focusAfter.current = null;
    const handle = svgRef.current?.querySelectorAll<SVGCircleElement>(".curve__handle")[index];
    handle?.focus();
  });

  const pointerPosition = (e: { clientX: number; clientY: number }) =>
    svgRef.current === null ? null : drawingPosition(svgRef.current, e.clientX, e.clientY);

  const onPointerMove = (e: JSX.TargetedPointerEvent<SVGSVGElement>) => {
    const current = latest.current.drag;
    if (current === null) return;
    const at = pointerPosition(e);
    if (at === null) return;
    const point = snapped(pointAt(at[0], at[1], maxSpeed));
    const old = current.copy[current.index];
    if (old !== undefined && old.speedKmh === point.speedKmh && old.output === point.output) return;
    const copy = current.copy.slice();
    copy[current.index] = point;
    const moved: Drag = { index: current.index, copy };
    latest.current.drag = moved;
    setDrag(moved);
    onChange(copy.slice());
  };

  const endDrag = () => {
    const current = latest.current.drag;
    if (current === null) return;
    latest.current.drag = null;
    setDrag(null);
    setSelected(sortedIndexOf(current.copy, current.index));
    const result = sortPoints(current.copy);
    // A press without a move changes nothing; only a real edit is sent.
    if (!samePoints(result, latest.current.points)) onChange(result);
  };

  const onDoubleClick = (e: JSX.TargetedMouseEvent<SVGSVGElement>) => {
    if (disabled) return;
    // A double-click on a handle is a press on that point, not a wish for a second one on top of it.
    if ((e.target as Element | null)?.classList?.contains("curve__handle")) return;
    const at = pointerPosition(e);
    if (at === null || !insidePlot(at[0], at[1])) return;
    onChange(sortPoints([...sorted, snapped(pointAt(at[0], at[1], maxSpeed))]));
  };

  const axis = axisMapping(maxSpeed);
  const line = useMemo(() => curvePath(points, interpolation, axisMapping(maxSpeed), maxSpeed), [points, interpolation, maxSpeed]);
  const area = useMemo(() => areaPath(line, axisMapping(maxSpeed), maxSpeed), [line, maxSpeed]);
  const shown = drag !== null ? drag.copy : sorted;
  const chosen = selected !== null && selected < shown.length ? selected : null;
  const hasLimits = limitMin !== null && limitMax !== null && Number.isFinite(limitMin) && Number.isFinite(limitMax);
  const showLive = liveSpeed !== null && Number.isFinite(liveSpeed) && liveSpeed > 0;
  const liveY = liveOutput !== null && Number.isFinite(liveOutput) ? axis.y(liveOutput) : null;

  return (
    <div class="curve-editor">
      <svg
        ref={svgRef}
        class={classes("curve", disabled && "curve--disabled", drag !== null && "curve--dragging")}
        viewBox={`0 0 ${VIEW_W} ${VIEW_H}`}
        role="application"
        aria-label={translate("curve.editorAria")}
        aria-disabled={disabled ? "true" : undefined}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerLeave={endDrag}
        onDblClick={onDoubleClick}
      >
        <Grid maxSpeed={maxSpeed} />
        {hasLimits && <LimitBand min={limitMin} max={limitMax} maxSpeed={maxSpeed} />}
        <CurveLine line={line} area={area} />
        {showLive && <LiveMarker x={axis.x(liveSpeed)} y={liveY} />}
        <Handles shown={shown} selected={chosen} maxSpeed={maxSpeed} disabled={disabled} events={events} />
      </svg>
      {/* A drawing that only shows a line gets no hint on how to edit it. */}
      {!disabled && (
        <div class="curve__toolbar">
          <span class="curve__hint">{translate("curve.editorHint")}</span>
          {chosen !== null && sorted.length > MIN_POINTS && (
            <button type="button" class="btn btn--sm btn--danger" onClick={() => remove(chosen)}>
              {translate("curve.removePoint")}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
