import type { ButtonHTMLAttributes } from "preact";
import { classes } from "./classes";

export interface ToggleProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "onChange" | "checked" | "type" | "role"> {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}

/** An on/off switch. */
export function Toggle({ checked, onChange, disabled = false, class: extra, className, ...rest }: ToggleProps) {
  return (
    <button
      {...rest}
      type="button"
      role="switch"
      class={classes("toggle", extra as string | undefined, className as string | undefined)}
      aria-checked={checked ? "true" : "false"}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span class="toggle__knob" aria-hidden="true" />
    </button>
  );
}
