import type { InputHTMLAttributes } from "preact";
import { classes } from "./classes";
import { clamp } from "./format";

export interface SliderProps
  extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "min" | "max" | "step" | "onChange" | "type"> {
  value: number;
  min?: number;
  max?: number;
  step?: number;
  onChange: (value: number) => void;
  disabled?: boolean;
  large?: boolean;
}

/** The filled share of a slider's track, as the style sheet's "--fill". */
export function sliderFill(value: number, min: number, max: number): string {
  return `${clamp(((value - min) / (max - min)) * 100, 0, 100)}%`;
}

/** A range input whose track is filled up to the value. */
export function Slider({
  value, min = 0, max = 100, step = 1, onChange, disabled = false, large = false,
  class: extra, className, style, ...rest
}: SliderProps) {
  const fill = sliderFill(value, min, max);
  const styleText = typeof style === "string" ? `${style};--fill:${fill}` : { ...(style as object | undefined), "--fill": fill };
  return (
    <input
      {...rest}
      type="range"
      class={classes("slider", large && "slider--large", extra as string | undefined, className as string | undefined)}
      min={min}
      max={max}
      step={step}
      value={Number.isFinite(value) ? value : min}
      disabled={disabled}
      style={styleText}
      onInput={(e) => {
        const next = Number(e.currentTarget.value);
        if (Number.isFinite(next)) onChange(next);
      }}
    />
  );
}
