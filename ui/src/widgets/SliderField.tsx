import type { ComponentChildren } from "preact";
import { useId } from "preact/hooks";
import { NumberInput } from "./NumberInput";
import { Slider } from "./Slider";

export interface SliderFieldProps {
  label: string;
  description?: ComponentChildren;
  value: number;
  onChange: (value: number) => void;
  min?: number;
  max?: number;
  step?: number;
  unit?: string;
  disabled?: boolean;
}

/** A settings row with a number box beside its label and a full-width slider below. */
export function SliderField({
  label, description, value, onChange, min = 0, max = 100, step = 1, unit = "%", disabled = false,
}: SliderFieldProps) {
  const labelId = useId();
  return (
    <div class="field field--slider">
      <div class="field__row">
        <div class="field__text">
          <div class="field__label" id={labelId}>{label}</div>
          {description !== undefined && description !== null && description !== "" && (
            <div class="field__desc">{description}</div>
          )}
        </div>
        <div class="field__control">
          <NumberInput
            value={value} onChange={onChange} min={min} max={max} step={step} unit={unit}
            disabled={disabled} aria-label={label}
          />
        </div>
      </div>
      <Slider
        class="field__slider" value={value} onChange={onChange} min={min} max={max} step={step}
        disabled={disabled} aria-label={label}
      />
    </div>
  );
}
