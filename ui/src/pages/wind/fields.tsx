// The two settings rows the wind pages build from the shared widgets: a switch in a field and a
// number box in a field. The label doubles as the control's accessible name unless one is given.
import type { ComponentChildren } from "preact";
import { Field } from "../../widgets/Field";
import { NumberInput } from "../../widgets/NumberInput";
import { Toggle } from "../../widgets/Toggle";

export interface ToggleFieldProps {
  label: string;
  description?: ComponentChildren;
  checked: boolean;
  onChange: (checked: boolean) => void;
}

export function ToggleField({ label, description, checked, onChange }: ToggleFieldProps) {
  return (
    <Field label={label} description={description}>
      <Toggle checked={checked} onChange={onChange} aria-label={label} />
    </Field>
  );
}

export interface NumberFieldProps {
  label: string;
  description?: ComponentChildren;
  /** The box's accessible name when it differs from the label. */
  ariaLabel?: string;
  value: number;
  onChange: (value: number) => void;
  min: number;
  max: number;
  step: number;
  unit: string;
}

export function NumberField({ label, description, ariaLabel, value, onChange, min, max, step, unit }: NumberFieldProps) {
  return (
    <Field label={label} description={description}>
      <NumberInput
        value={value} onChange={onChange} min={min} max={max} step={step} unit={unit}
        aria-label={ariaLabel ?? label}
      />
    </Field>
  );
}
