import type { RecoveryStep } from "../../api/types";
import { translate, translateBackendMessage } from "../../texts";
import { Panel } from "../../widgets/Panel";

export interface RecoveryPanelProps {
  steps: readonly RecoveryStep[];
  shown: boolean;
  onToggle: () => void;
  /** Whether there is a USB installation of this visit to run again (and nothing else runs). */
  canRetry: boolean;
  onRetry: () => void;
}

/**
 * The manual steps that put a stubborn board into its bootloader, folded until asked for, with
 * the button their last step asks the user to press.
 */
export function RecoveryPanel({ steps, shown, onToggle, canRetry, onRetry }: RecoveryPanelProps) {
  return (
    <Panel
      label={translate("firmware.help")}
      title={translate("firmware.wontRespond")}
      actions={
        <button
          type="button"
          class="btn btn--sm"
          aria-expanded={shown ? "true" : "false"}
          aria-controls={shown ? "recovery-steps" : undefined}
          onClick={onToggle}
        >
          {translate(shown ? "firmware.hideRecovery" : "firmware.showRecovery")}
        </button>
      }
    >
      <p class="panel__hint">{translate("firmware.recoveryIntro")}</p>
      {shown && (
        <ol class="recovery" id="recovery-steps">
          {steps.map((step, i) => (
            <li key={i} class="recovery__step">
              <span class="recovery__num">{step.number}</span>
              <div class="recovery__text">
                <div>{translateBackendMessage(step.instruction)}</div>
                {typeof step.detail === "string" && step.detail !== "" && (
                  <div class="recovery__detail">{translateBackendMessage(step.detail)}</div>
                )}
              </div>
            </li>
          ))}
        </ol>
      )}
      {shown && (
        <div class="recovery__actions">
          <button type="button" class="btn btn--primary" disabled={!canRetry} onClick={onRetry}>
            {translate("common.retry")}
          </button>
        </div>
      )}
    </Panel>
  );
}
