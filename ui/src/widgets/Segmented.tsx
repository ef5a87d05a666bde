import type { ComponentChildren } from "preact";

export interface SegmentedOption<T> {
  value: T;
  label: ComponentChildren;
}

export interface SegmentedProps<T> {
  value: T;
  options: readonly SegmentedOption<T>[];
  onChange: (value: T) => void;
  disabled?: boolean;
  "aria-label"?: string;
}

/** A row of mutually exclusive choices. */
export function Segmented<T>({ value, options, onChange, disabled = false, "aria-label": ariaLabel }: SegmentedProps<T>) {
  return (
    <div role="group" class="segmented" aria-label={ariaLabel}>
      {options.map((option, i) => (
        <button
          key={i}
          type="button"
          class="segmented__item"
          aria-pressed={Object.is(option.value, value) ? "true" : "false"}
          disabled={disabled}
          onClick={() => onChange(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}
