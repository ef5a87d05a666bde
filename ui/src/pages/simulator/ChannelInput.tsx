import { SliderField } from "../../widgets/SliderField";

export interface ChannelInputProps {
  label: string;
  /** Shown beside the number; none for a channel without a unit. */
  unit?: string;
  value: number;
  min: number;
  max: number;
  step: number;
  disabled: boolean;
  onChange: (value: number) => void;
}

/** One simulated channel: a number box and a slider over the same range, both named by the label. */
export function ChannelInput({ label, unit = "", value, min, max, step, disabled, onChange }: ChannelInputProps) {
  return (
    <SliderField
      label={label}
      unit={unit}
      value={value}
      min={min}
      max={max}
      step={step}
      disabled={disabled}
      onChange={onChange}
    />
  );
}
