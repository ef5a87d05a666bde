import type { ComponentChildren } from "preact";
import { translate } from "../texts";

export interface FieldProps {
  label: ComponentChildren;
  description?: ComponentChildren;
  /** Why the setting cannot be used here; the control is then not shown. */
  unavailable?: string | null;
  /** What the setting does differently here; the control stays. */
  note?: string | null;
  children?: ComponentChildren;
}

/** A settings row: label and description on the left, the control on the right. */
export function Field({ label, description, unavailable, note, children }: FieldProps) {
  const isUnavailable = unavailable !== undefined && unavailable !== null;
  return (
    <div class="field">
      <div class="field__text">
        <div class="field__label">{label}</div>
        {description !== undefined && description !== null && description !== "" && (
          <div class="field__desc">{description}</div>
        )}
        {note !== undefined && note !== null && (
          <div class="field__note" role="note">
            {note}
          </div>
        )}
        {isUnavailable && (
          <div class="field__unavailable">
            <span class="unavailable">{translate("common.unavailable")}</span> <span>{unavailable}</span>
          </div>
        )}
      </div>
      {!isUnavailable && <div class="field__control">{children}</div>}
    </div>
  );
}
