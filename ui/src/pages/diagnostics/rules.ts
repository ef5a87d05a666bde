import type { DiagnosticsReport } from "../../api/types";

/** How often the page asks for a new report while it is shown. */
export const DIAGNOSTICS_POLL_MS = 2000;

/** More discarded telemetry frames than this is a source worth looking at. */
export const TORN_READS_WARN_ABOVE = 50;

export interface DiagnosticsWarnings {
  brownout: boolean;
  crcErrors: boolean;
  framingErrors: boolean;
  discardedFrames: boolean;
  overruns: boolean;
}

/** Which read-outs of a report are drawn in the warning ink. */
export function diagnosticsWarnings(report: DiagnosticsReport): DiagnosticsWarnings {
  return {
    brownout: report.deviceStatus?.brownoutDetected === true,
    crcErrors: (report.link?.crcErrors ?? 0) > 0,
    framingErrors: (report.link?.framingErrors ?? 0) > 0,
    discardedFrames: report.telemetryTornReads > TORN_READS_WARN_ABOVE,
    overruns: report.engineOverruns > 0,
  };
}

function twoDigits(n: number): string {
  return String(n).padStart(2, "0");
}

/** The suggested file name of an export: the day of `now` in UTC, whatever the local zone. */
export function diagnosticsFileName(now: Date): string {
  const day = `${now.getUTCFullYear()}-${twoDigits(now.getUTCMonth() + 1)}-${twoDigits(now.getUTCDate())}`;
  return `borvane-diagnostics-${day}.txt`;
}
