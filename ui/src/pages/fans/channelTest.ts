import { backendApi } from "../../api/backendApi";
import type { ControlMode } from "../../api/types";
import type { AppStore } from "../../store";
import { modeToGiveBack, singleChannelOutputs } from "./modeRestore";

/** How long the chosen channel runs alone. */
export const CHANNEL_TEST_MS = 3000;

/**
 * The fans page's test of one channel: it puts the control mode into "fans" for 3 s with only
 * that channel driven, then gives back the mode it found. Every start, stop and the leaving of
 * the page raises the generation, so a start whose answer arrives after a stop or after leaving
 * undoes itself and never leaves the fans in "fans" mode.
 */
export class ChannelTest {
  /** A test is running; the page locks its layout controls. */
  testing = false;

  private generation = 0;
  private ownsMode = false;
  private recorded: ControlMode | null = null;
  /** The snapshot's mode when the page took over, and whether a "fans" mode of ours was accepted since. */
  private takenFrom: string | null = null;
  private fansAccepted = false;
  private stopTimer: ReturnType<typeof setTimeout> | null = null;
  private left = false;

  constructor(
    private readonly store: AppStore,
    private readonly changed: () => void,
  ) {}

  /** The mode given back at the end. */
  get modeToRestore(): ControlMode {
    return this.recorded ?? { mode: "telemetry" };
  }

  async start(index: number, demand: number, raw: boolean): Promise<void> {
    if (this.left) return;
    this.generation += 1;
    const g = this.generation;
    this.cancelTimer();
    if (!this.ownsMode) {
      const current = this.snapshotMode();
      this.recorded = modeToGiveBack(current, this.recorded);
      this.takenFrom = current?.mode ?? null;
      this.fansAccepted = false;
      this.ownsMode = true;
    }
    this.setTesting(true);
    try {
      await backendApi.setControlMode({ mode: { mode: "fans", detail: { outputs: singleChannelOutputs(index, demand), raw } } });
    } catch (failure) {
      if (this.left) return;
      this.store.reportError(failure);
      // A stop or a newer start came meanwhile and has taken care of the mode.
      if (g === this.generation) await this.stop();
      return;
    }
    if (g !== this.generation) {
      // Stopped or left while the command was under way; a newer start that owns the mode
      // sends its own outputs after this one.
      if (!this.ownsMode) await this.giveBackQuietly();
      return;
    }
    this.fansAccepted = true;
    this.stopTimer = setTimeout(() => void this.stop(), CHANNEL_TEST_MS);
  }

  async stop(): Promise<void> {
    this.generation += 1;
    this.cancelTimer();
    if (!this.ownsMode) {
      this.setTesting(false);
      return;
    }
    this.ownsMode = false;
    if (this.mustGiveBack()) {
      this.fansAccepted = false;
      try {
        await backendApi.setControlMode({ mode: this.modeToRestore });
      } catch (failure) {
        if (!this.left) this.store.reportError(failure);
      }
    }
    this.setTesting(false);
  }

  /** The page is left: give the mode back and send nothing more. */
  leave(): void {
    this.left = true;
    this.generation += 1;
    this.cancelTimer();
    if (this.ownsMode && this.mustGiveBack()) void this.giveBackQuietly();
    this.ownsMode = false;
  }

  private snapshotMode(): ControlMode | null {
    return this.store.getState().snapshot?.controlMode ?? null;
  }

  /**
   * Whether the mode is still the test's: the snapshot shows "fans" (also once the engine has
   * ended it by itself), or our "fans" mode was accepted and the snapshot, one tick behind, still
   * shows the mode it replaced. A mode someone else chose meanwhile (the mute button) is kept.
   */
  private mustGiveBack(): boolean {
    const mode = this.snapshotMode()?.mode ?? null;
    return mode === "fans" || (this.fansAccepted && mode === this.takenFrom);
  }

  private async giveBackQuietly(): Promise<void> {
    this.fansAccepted = false;
    try {
      await backendApi.setControlMode({ mode: this.modeToRestore });
    } catch {
      // Nobody is left to tell; the engine ends a "fans" mode after 10 s by itself.
    }
  }

  private cancelTimer(): void {
    if (this.stopTimer !== null) {
      clearTimeout(this.stopTimer);
      this.stopTimer = null;
    }
  }

  private setTesting(testing: boolean): void {
    if (this.testing === testing) return;
    this.testing = testing;
    if (!this.left) this.changed();
  }
}
