import { recordView, type View } from "../../store";

/**
 * How many snapshots after the Daemon answered a Play or Stop may still show what ran before
 * it: one already on its way does not carry the change yet. Counted in snapshots, not time, so
 * a busy machine that delivers them late keeps the page's choice.
 */
export const markHoldSnapshots = 3;

export interface RunningScenario {
  id: string;
  /** 0 to 1. */
  progress: number;
}

// The same record while the snapshot reports the same scenario at the same progress.
const reportedScenarioView = recordView((s) => ({
  id: s.snapshot?.scenarioId ?? null,
  progress: s.snapshot?.scenarioProgress ?? null,
}));

function isRunning(reported: { id: string | null; progress: number | null }): reported is RunningScenario {
  return typeof reported.id === "string" && typeof reported.progress === "number" && Number.isFinite(reported.progress);
}

/** The scenario the snapshot reports as playing, with its progress; null when none plays. */
export const runningScenarioView: View<RunningScenario | null> = (s) => {
  const reported = reportedScenarioView(s);
  return isRunning(reported) ? reported : null;
};

interface Pending {
  serial: number;
  /** The scenario asked to play; null for a stop. */
  id: string | null;
  answered: boolean;
  /** Snapshots since the answer that did not show the change. */
  unconfirmed: number;
}

/**
 * Which scenario the page shows as playing: the one the snapshot reports, also when it was
 * started before the page was opened or from elsewhere, except while a Play or Stop sent from
 * the page has not reached the snapshot yet; until then the page shows what it asked for. A
 * request that fails, or that no snapshot confirms within the hold after its answer (a scenario
 * too short to be seen), gives way to the snapshot again.
 */
export class ScenarioMark {
  private pending: Pending | null = null;
  private serial = 0;

  constructor(private readonly changed: () => void) {}

  /** The scenario to show as playing, given the one the snapshot reports. */
  shown(running: string | null): string | null {
    return this.pending === null ? running : this.pending.id;
  }

  /** A Play (`id`) or Stop (null) is sent; the result names it for `answered` and `failed`. */
  request(id: string | null): number {
    this.serial += 1;
    this.pending = { serial: this.serial, id, answered: false, unconfirmed: 0 };
    this.changed();
    return this.serial;
  }

  answered(serial: number): void {
    if (this.pending?.serial === serial) this.pending.answered = true;
  }

  failed(serial: number): void {
    if (this.pending?.serial !== serial) return;
    this.pending = null;
    this.changed();
  }

  /** A new snapshot reports `running` as playing. */
  observe(running: string | null): void {
    const pending = this.pending;
    if (pending === null) return;
    if (running === pending.id) {
      this.pending = null;
    } else {
      if (!pending.answered) return;
      pending.unconfirmed += 1;
      if (pending.unconfirmed < markHoldSnapshots) return;
      this.pending = null;
    }
    this.changed();
  }
}
