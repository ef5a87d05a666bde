import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { SpeedStep } from "../../api/types";
import { translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { classes } from "../../widgets/classes";
import { clamp } from "../../widgets/format";
import { BinIcon, PlusIcon } from "../../widgets/icons";
import { memoized } from "../../widgets/memo";
import { NumberInput, numberDisplay } from "../../widgets/NumberInput";

export interface StepsTableProps {
  steps: readonly SpeedStep[];
  hysteresisKmh: number;
  onStepsChange: (steps: SpeedStep[]) => void;
  onHysteresisChange: (hysteresisKmh: number) => void;
  /** The car's speed, or null without telemetry. */
  liveSpeed: number | null;
}

/** The bands in ascending order of their start speed; bands of equal start keep their order. */
export function sortSteps<T extends { fromSpeedKmh: number }>(steps: readonly T[]): T[] {
  return [...steps].sort((a, b) => (a.fromSpeedKmh < b.fromSpeedKmh ? -1 : a.fromSpeedKmh > b.fromSpeedKmh ? 1 : 0));
}

/** The band a new row starts as: a little faster and stronger than the last one. */
export function nextStep(sorted: readonly SpeedStep[]): SpeedStep {
  const last = sorted[sorted.length - 1];
  if (last === undefined) return { fromSpeedKmh: 20, output: 15 };
  return { fromSpeedKmh: Math.min(400, last.fromSpeedKmh + 25), output: Math.min(100, last.output + 15) };
}

/** The index of the band that holds `speed` in the sorted list: the last one starting at or below it. */
export function currentBand(sorted: readonly SpeedStep[], speed: number | null): number | null {
  if (speed === null || !Number.isFinite(speed)) return null;
  let found: number | null = null;
  sorted.forEach((step, i) => {
    if (step.fromSpeedKmh <= speed) found = i;
  });
  return found;
}

/** A row's identity, so that its boxes keep their state when a new start speed moves it. */
interface Row {
  id: number;
  step: SpeedStep;
}

function sortRows(rows: readonly Row[]): Row[] {
  return [...rows].sort((a, b) =>
    a.step.fromSpeedKmh < b.step.fromSpeedKmh ? -1 : a.step.fromSpeedKmh > b.step.fromSpeedKmh ? 1 : 0,
  );
}

function sameSteps(a: readonly SpeedStep[], b: readonly SpeedStep[]): boolean {
  return a.length === b.length && a.every((s, i) => s.fromSpeedKmh === b[i]?.fromSpeedKmh && s.output === b[i]?.output);
}

type Field = "from" | "output";

interface StepRowProps {
  row: Row;
  position: number;
  /** The next band's start, or null for the last band. */
  nextFrom: number | null;
  active: boolean;
  duplicate: boolean;
  fresh: boolean;
  removable: boolean;
  onEdit: (id: number, field: Field, value: number) => void;
  onRemove: (id: number) => void;
}

const StepRow = memoized(function StepRow({
  row, position, nextFrom, active, duplicate, fresh, removable, onEdit, onRemove,
}: StepRowProps) {
  useLanguage();
  const n = position + 1;
  return (
    <tr
      class={classes("steps__row", active && "steps__row--active", duplicate && "steps__row--dup", fresh && "steps__row--new")}
    >
      <td class="steps__marker">
        {active && <span class="steps__dot" title={translate("steps.currentBand")} />}
      </td>
      <td>
        <NumberInput
          value={row.step.fromSpeedKmh} min={0} max={500} step={1} unit="km/h"
          aria-label={translate("steps.bandStart", { n })}
          onChange={(v) => onEdit(row.id, "from", v)}
        />
      </td>
      <td>
        <NumberInput
          value={row.step.output} min={0} max={100} step={1} unit="%"
          aria-label={translate("steps.bandOutput", { n })}
          onChange={(v) => onEdit(row.id, "output", v)}
        />
      </td>
      <td class="num mono steps__range">
        {`${numberDisplay(row.step.fromSpeedKmh)}–${nextFrom === null ? "∞" : numberDisplay(nextFrom)}`}
      </td>
      <td class="steps__remove">
        <button
          type="button"
          class="btn btn--sm btn--ghost"
          title={translate("steps.removeBand")}
          aria-label={translate("steps.removeBandN", { n })}
          disabled={!removable}
          onClick={() => onRemove(row.id)}
        >
          <BinIcon />
        </button>
      </td>
    </tr>
  );
});

/**
 * The speed bands as a table: each band's start and output, the band the car is in now, bands
 * that start at the same speed, and the hysteresis that keeps a band from flickering at its edge.
 */
export function StepsTable({ steps, hysteresisKmh, onStepsChange, onHysteresisChange, liveSpeed }: StepsTableProps) {
  useLanguage();
  const sorted = sortSteps(steps);
  const nextId = useRef(1);
  // The rows as last drawn or as just sent; a list equal to the sent one keeps its rows' ids.
  const rowsRef = useRef<Row[]>([]);
  const [freshPosition, setFreshPosition] = useState<number | null>(null);
  // What had the focus when this drawing began: moving a row to its new place takes the focus
  // from the box in it, which is given back once the rows stand where they belong.
  const focusedAtDraw = useRef<Element | null>(null);
  focusedAtDraw.current = typeof document === "undefined" ? null : document.activeElement;
  const tableRef = useRef<HTMLTableElement>(null);

  const known = rowsRef.current;
  let rows: Row[];
  if (sameSteps(known.map((r) => r.step), sorted)) {
    rows = known;
  } else {
    // Changed from outside (a refetch, another writer): rows keep their ids by position.
    rows = sorted.map((step, i) => ({ id: known[i]?.id ?? nextId.current++, step }));
  }
  rowsRef.current = rows;

  const send = (next: Row[], unsorted?: SpeedStep[]) => {
    rowsRef.current = sortRows(next);
    onStepsChange(unsorted ?? rowsRef.current.map((r) => r.step));
  };

  const callbacks = useRef({ edit: (_id: number, _f: Field, _v: number) => {}, remove: (_id: number) => {} });
  callbacks.current.edit = (id, field, value) => {
    const next = rowsRef.current.map((r) => {
      if (r.id !== id) return r;
      const step = field === "from"
        ? { ...r.step, fromSpeedKmh: clamp(value, 0, 500) }
        : { ...r.step, output: clamp(value, 0, 100) };
      return { id, step };
    });
    send(next);
  };
  callbacks.current.remove = (id) => {
    if (rowsRef.current.length <= 1) return;
    send(rowsRef.current.filter((r) => r.id !== id));
  };
  const stable = useRef({
    edit: (id: number, field: Field, value: number) => callbacks.current.edit(id, field, value),
    remove: (id: number) => callbacks.current.remove(id),
  }).current;

  const add = () => {
    const current = rowsRef.current;
    const step = nextStep(current.map((r) => r.step));
    const list = [...current.map((r) => r.step), step];
    setFreshPosition(current.length);
    send([...current, { id: nextId.current++, step }], list);
  };

  useLayoutEffect(() => {
    const before = focusedAtDraw.current;
    const table = tableRef.current;
    if (before === null || table === null || !table.contains(before)) return;
    const now = document.activeElement;
    if (now === before || (now !== null && now !== document.body)) return;
    (before as HTMLElement).focus();
    if (before instanceof HTMLInputElement) {
      const end = before.value.length;
      before.setSelectionRange(end, end);
    }
  });

  const active = currentBand(sorted, liveSpeed);
  const starts = new Map<number, number>();
  for (const s of sorted) starts.set(s.fromSpeedKmh, (starts.get(s.fromSpeedKmh) ?? 0) + 1);

  return (
    <div class="steps-editor">
      <table class="table steps" ref={tableRef}>
        <thead>
          <tr>
            <th class="steps__marker" aria-hidden="true" />
            <th>{translate("steps.fromSpeed")}</th>
            <th>{translate("steps.fanOutput")}</th>
            <th class="num steps__range">{translate("steps.band")}</th>
            <th class="steps__remove" aria-hidden="true" />
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 ? (
            <tr>
              <td colSpan={5} class="steps__none">{translate("steps.none")}</td>
            </tr>
          ) : (
            rows.map((row, i) => (
              <StepRow
                key={row.id}
                row={row}
                position={i}
                nextFrom={rows[i + 1]?.step.fromSpeedKmh ?? null}
                active={active === i}
                duplicate={(starts.get(row.step.fromSpeedKmh) ?? 0) > 1}
                fresh={freshPosition === i}
                removable={rows.length > 1}
                onEdit={stable.edit}
                onRemove={stable.remove}
              />
            ))
          )}
        </tbody>
      </table>
      <div class="steps__foot">
        <button type="button" class="btn btn--sm" onClick={add}>
          <PlusIcon />
          {` ${translate("steps.add")}`}
        </button>
        <label class="steps__hysteresis">
          <span class="label">{translate("steps.hysteresis")}</span>
          <NumberInput
            value={hysteresisKmh} min={0} max={20} step={0.5} unit="km/h"
            aria-label={translate("steps.hysteresisAria")}
            onChange={onHysteresisChange}
          />
        </label>
      </div>
      <p class="panel__hint">{translate("steps.hysteresisHint")}</p>
    </div>
  );
}
