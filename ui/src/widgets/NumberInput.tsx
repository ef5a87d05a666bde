import type { InputHTMLAttributes } from "preact";
import { useRef, useState } from "preact/hooks";
import { classes } from "./classes";
import { localDecimal } from "../texts";
import { clamp } from "./format";

export interface NumberInputProps
  extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "min" | "max" | "step" | "onChange" | "type"> {
  value: number;
  onChange: (value: number) => void;
  min?: number;
  max?: number;
  step?: number;
  unit?: string;
  disabled?: boolean;
  wide?: boolean;
  /**
   * Report a value only when the field is left (or Enter is pressed), never while typing or
   * stepping with the arrow keys: for values that are costly to change, such as settings stored
   * in the controller's flash, where "25000" must not pass through 2, 25 and 2500 on the way.
   */
  commitOnLeave?: boolean;
}

/**
 * The value rounded to two decimals without trailing zeros, with the language's decimal
 * separator; "0" for a value that is not a number.
 */
export function numberDisplay(value: number): string {
  if (!Number.isFinite(value)) return "0";
  return localDecimal(String(Math.round(value * 100) / 100 || 0));
}

// A plain decimal number; a comma is taken as the decimal point, as German keyboards type it.
const NUMBER_TEXT = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;

/** The number in an edit text, or null while it is blank or not (yet) a number. */
export function parseNumberText(text: string): number | null {
  const t = text.trim().replace("\u2212", "-").replace(",", ".");
  if (!NUMBER_TEXT.test(t)) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

/**
 * A number field that reports only sensible values: while typing, each text that is a number
 * within min..max (unless `commitOnLeave`); on leaving, the typed number held to min..max, or the
 * old value back when the text is blank or not a number.
 */
export function NumberInput({
  value, onChange, min = 0, max = 100, step = 1, unit, disabled = false, wide = false, commitOnLeave = false,
  class: extra, className, onFocus, onBlur, onKeyDown, ...rest
}: NumberInputProps) {
  const [editing, setEditing] = useState(false);
  const [editText, setEditText] = useState(() => numberDisplay(value));
  // The text shown when editing started: leaving the field without changing it changes nothing,
  // even where the display rounds the value (33.333 shows as 33.33).
  const startText = useRef("");
  const cancelled = useRef(false);

  const shown = editing ? editText : numberDisplay(value);
  const field = useRef<HTMLInputElement>(null);

  // The whole box is the field: a press on the unit or the padding puts the cursor at the end of
  // the number, as a press beside the text inside the field does.
  const focusField = (e: MouseEvent) => {
    const input = field.current;
    if (e.button !== 0 || input === null || input.disabled || e.target === input) return;
    e.preventDefault();
    input.focus();
    input.setSelectionRange(input.value.length, input.value.length);
  };

  const commit = (text: string) => {
    setEditing(false);
    const typed = text === startText.current ? null : parseNumberText(text);
    const result = typed === null ? value : clamp(typed, min, max);
    setEditText(numberDisplay(result));
    if (typed !== null && result !== value) onChange(result);
  };

  const stepBy = (direction: 1 | -1, input: HTMLInputElement) => {
    const current = parseNumberText(input.value) ?? value;
    const base = Number.isFinite(current) ? current : min;
    // Round away floating-point dust (0.1 + 0.2) so steps land on the display form.
    const next = clamp(Math.round((base + direction * step) * 1e6) / 1e6, min, max);
    const text = numberDisplay(next);
    setEditing(true);
    setEditText(text);
    // Held back until leaving: the steps show, and the last one counts.
    if (commitOnLeave) return;
    startText.current = text;
    if (next !== value) onChange(next);
  };

  return (
    <span
      class={classes("numinput", wide && "numinput--wide", extra as string | undefined, className as string | undefined)}
      onMouseDown={focusField}
    >
      <input
        {...rest}
        ref={field}
        class="numinput__field"
        type="text"
        inputMode="decimal"
        role="spinbutton"
        autoComplete="off"
        spellcheck={false}
        aria-valuemin={min}
        aria-valuemax={max}
        aria-valuenow={Number.isFinite(value) ? value : undefined}
        disabled={disabled}
        value={shown}
        onFocus={(e) => {
          const text = numberDisplay(value);
          startText.current = text;
          cancelled.current = false;
          setEditText(text);
          setEditing(true);
          onFocus?.(e);
        }}
        onInput={(e) => {
          const text = e.currentTarget.value;
          setEditing(true);
          setEditText(text);
          if (commitOnLeave) return;
          const n = parseNumberText(text);
          if (n !== null && n >= min && n <= max) onChange(n);
        }}
        onBlur={(e) => {
          if (cancelled.current) {
            cancelled.current = false;
            setEditing(false);
            setEditText(numberDisplay(value));
          } else {
            commit(e.currentTarget.value);
          }
          onBlur?.(e);
        }}
        onKeyDown={(e) => {
          onKeyDown?.(e);
          if (e.defaultPrevented) return;
          if (e.key === "Enter") {
            e.preventDefault();
            // Leaving the field commits; commit here too where blur does not follow (an unfocused input).
            if (document.activeElement === e.currentTarget) e.currentTarget.blur();
            else commit(e.currentTarget.value);
          } else if (e.key === "Escape") {
            e.preventDefault();
            cancelled.current = true;
            if (document.activeElement === e.currentTarget) e.currentTarget.blur();
            else {
              cancelled.current = false;
              setEditing(false);
            }
          } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
            e.preventDefault();
            stepBy(e.key === "ArrowUp" ? 1 : -1, e.currentTarget);
          }
        }}
      />
      {unit !== undefined && unit !== "" && <span class="numinput__unit">{unit}</span>}
    </span>
  );
}
