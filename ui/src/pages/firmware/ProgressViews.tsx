import type { OtaProgress } from "../../api/types";
import { type TextKey, translate, translateBackendMessage } from "../../texts";
import { classes } from "../../widgets/classes";
import { formatBytes, formatDecimal } from "../../widgets/format";
import { InlineNotice } from "../../widgets/InlineNotice";
import { levelBar } from "../../widgets/LevelBar";

/**
 * A `bv://progress` payload as it arrived: a USB flash phase, or a download's "downloading". It
 * comes from outside, so its phase and detail are read with care rather than trusted.
 */
export interface HeldProgress {
  phase?: unknown;
  detail?: unknown;
}

const flashSteps: readonly TextKey[] = [
  "firmware.phase.connect",
  "firmware.phase.erase",
  "firmware.phase.write",
  "firmware.phase.verify",
  "firmware.phase.restart",
];

/** The last step reached: 0 to 4, 5 when all are done, −1 for a phase that is no step. */
export function flashStepReached(phase: unknown): number {
  switch (phase) {
    case "connecting":
    case "detected":
      return 0;
    case "erasing":
      return 1;
    case "writing":
      return 2;
    case "verifying":
      return 3;
    case "rebooting":
      return 4;
    case "done":
      return flashSteps.length;
    default:
      return -1;
  }
}

function detailOf(progress: HeldProgress): Record<string, unknown> {
  const d = progress.detail;
  return typeof d === "object" && d !== null ? (d as Record<string, unknown>) : {};
}

function numberIn(detail: Record<string, unknown>, key: string): number {
  const x = detail[key];
  return typeof x === "number" && Number.isFinite(x) ? x : 0;
}

function textIn(detail: Record<string, unknown>, key: string): string {
  const x = detail[key];
  return typeof x === "string" ? x : "";
}

function fraction(part: number, whole: number): number {
  return whole > 0 ? part / whole : 0;
}

/** Whether a finished flash left the board to be restarted by hand (its port has no reset lines). */
export function mustResetByHand(progress: HeldProgress | null): boolean {
  return progress !== null && progress.phase === "done" && detailOf(progress).resetByHand === true;
}

/** The bar's value and read-out for a flash phase. */
export function flashBar(progress: HeldProgress): { value: number; readout: string } {
  const detail = detailOf(progress);
  switch (progress.phase) {
    case "writing": {
      const written = numberIn(detail, "written");
      const total = numberIn(detail, "total");
      return {
        value: fraction(written, total),
        readout: translate("common.ofBytes", { written: formatBytes(written), total: formatBytes(total) }),
      };
    }
    case "verifying":
      return { value: 1, readout: translate("firmware.verifyingShort") };
    case "done":
      return {
        value: 1,
        readout: translate("firmware.finishedIn", { seconds: formatDecimal(numberIn(detail, "durationMs") / 1000, 1) }),
      };
    case "detected":
      return { value: 0, readout: [textIn(detail, "chip"), textIn(detail, "mac")].join(" · ") };
    default:
      // "connecting", "erasing", "rebooting" and a download's "downloading" read as they came.
      return {
        value: 0,
        readout: typeof progress.phase === "string" ? progress.phase : translate("firmware.ready"),
      };
  }
}

/** The five steps of a USB flash with the bar below, or the failure alone. */
export function FlashProgressView({ progress }: { progress: HeldProgress }) {
  if (progress.phase === "failed") {
    return <InlineNotice level="error" title={translateBackendMessage(textIn(detailOf(progress), "message"))} />;
  }
  const reached = flashStepReached(progress.phase);
  const bar = flashBar(progress);
  return (
    <div class="flashprogress">
      <ol class="flashsteps">
        {flashSteps.map((key, i) => (
          <li
            key={key}
            class={classes("flashstep", i <= reached && "flashstep--lit")}
            aria-current={i === reached ? "step" : undefined}
          >
            <span class="flashstep__dot" aria-hidden="true" />
            <span class="flashstep__label">{translate(key)}</span>
            {i < flashSteps.length - 1 && <span class="flashstep__line" aria-hidden="true" />}
          </li>
        ))}
      </ol>
      {levelBar({ value: bar.value, label: translate("firmware.progress"), readout: bar.readout })}
      {mustResetByHand(progress) && (
        <InlineNotice
          level="warn"
          title={translate("firmware.resetByHandTitle")}
          body={translate("firmware.resetByHandBody")}
        />
      )}
    </div>
  );
}

function PendingLine({ text }: { text: string }) {
  return (
    <div class="otaprogress__line">
      <span class="status-dot status-dot--pending" aria-hidden="true" />
      <span>{text}</span>
    </div>
  );
}

/** A wireless update as the snapshot reports it. */
export function OtaProgressView({ progress }: { progress: OtaProgress }) {
  switch (progress.phase) {
    case "transferring": {
      const sent = numberIn(detailOf(progress), "sent");
      const total = numberIn(detailOf(progress), "total");
      return (
        <div class="otaprogress">
          {levelBar({
            value: fraction(sent, total),
            label: translate("firmware.sending"),
            readout: `${formatBytes(sent)} / ${formatBytes(total)}`,
          })}
        </div>
      );
    }
    case "done":
      return (
        <div class="otaprogress__line">
          <span class="status-dot status-dot--live" aria-hidden="true" />
          <span>{translate("firmware.doneBody")}</span>
        </div>
      );
    case "failed":
      return (
        <InlineNotice
          level="warn"
          title={translate("firmware.failedTitle")}
          body={translate("firmware.failedBody", {
            message: translateBackendMessage(textIn(detailOf(progress), "message")),
          })}
        />
      );
    case "preparing":
      return <PendingLine text={translate("firmware.preparing")} />;
    case "verifying":
      return <PendingLine text={translate("firmware.verifying")} />;
    case "rebooting":
      return <PendingLine text={translate("firmware.rebooting")} />;
    default:
      return <PendingLine text={translate("firmware.working")} />;
  }
}
