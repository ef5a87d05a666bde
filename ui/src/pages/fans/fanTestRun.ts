import { backendApi } from "../../api/backendApi";
import type { ControlMode } from "../../api/types";
import type { AppStore } from "../../store";
import { resumeModeFor } from "../../widgets/fanLayout";
import { type FanTestName, fanTestSequence } from "./fanTestSequence";

interface Run {
  stopped: boolean;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Plays the two-channel test sequences through the manual levels. Only the newest run sends:
 * a run that was stopped or superseded sends nothing more after the step it is in. At its end,
 * and when it is stopped, the mode found before the run is given back.
 */
export class FanTestRunner {
  running: FanTestName | null = null;
  /** 0 to 1. */
  progress = 0;

  private run: Run | null = null;
  private recorded: ControlMode = { mode: "telemetry" };
  private left = false;

  constructor(
    private readonly store: AppStore,
    private readonly changed: () => void,
  ) {}

  async start(name: FanTestName): Promise<void> {
    if (this.left) return;
    if (this.run === null) this.recorded = resumeModeFor(this.store.getState().snapshot?.controlMode);
    else this.run.stopped = true;
    const run: Run = { stopped: false };
    this.run = run;
    this.running = name;
    this.progress = 0;
    this.changed();

    const steps = fanTestSequence(name);
    for (let i = 0; i < steps.length; i++) {
      if (run.stopped) return;
      const { left, right, holdMs } = steps[i] as (typeof steps)[number];
      try {
        await backendApi.setManualOutput({ left, right, linked: false });
      } catch (failure) {
        if (!run.stopped) this.store.reportError(failure);
        break;
      }
      if (run.stopped) return;
      this.progress = (i + 1) / steps.length;
      this.changed();
      await wait(holdMs);
    }
    if (run.stopped) return;
    await this.quietly(() => backendApi.setManualOutput({ left: 0, right: 0, linked: true }));
    if (run.stopped) return;
    await this.quietly(() => backendApi.setControlMode({ mode: this.recorded }));
    if (this.run === run) this.finish();
  }

  /** The running test's stop button. */
  stop(): void {
    if (this.run === null) return;
    this.run.stopped = true;
    this.finish();
    const report = (failure: unknown) => this.store.reportError(failure);
    // In this order, without waiting between them.
    backendApi.setManualOutput({ left: 0, right: 0, linked: true }).catch(report);
    backendApi.setControlMode({ mode: this.recorded }).catch(report);
  }

  /**
   * The page is left. A run gives back its mode whatever the snapshot shows: a level it sent
   * may not have reached the snapshot yet, and manual levels have no time limit. Without a run
   * nothing is sent: a manual mode in force then was set by the manual panel, which ends its own,
   * or elsewhere (the tray, the top bar), where it stays.
   */
  leave(): void {
    this.left = true;
    if (this.run === null) return;
    this.run.stopped = true;
    this.run = null;
    void this.quietly(() => backendApi.setControlMode({ mode: this.recorded }));
  }

  private finish(): void {
    this.run = null;
    this.running = null;
    this.progress = 0;
    if (!this.left) this.changed();
  }

  private async quietly(command: () => Promise<void>): Promise<void> {
    try {
      await command();
    } catch {
      // The end of a run reports nothing.
    }
  }
}
