import { backendApi } from "../../api/backendApi";
import type { ChannelLimits, ControlMode, FanChannel, WindSettings } from "../../api/types";
import type { AppStore } from "../../store";
import { layoutOf, inheritedLimits } from "../fans/layoutEdits";
import { modeToGiveBack, singleChannelOutputs } from "../fans/modeRestore";

export interface MeasuredChannel {
  /** Its place in the layout. */
  index: number;
  channel: FanChannel;
}

/** The channels that are measured: enabled, with a strength above 0, in layout order. */
export function measuredChannels(channels: readonly FanChannel[]): MeasuredChannel[] {
  return channels.flatMap((channel, index) => (channel.enabled && channel.gain > 0 ? [{ index, channel }] : []));
}

function copyChannels(channels: readonly FanChannel[]): FanChannel[] {
  return channels.map((c) => ({ ...c, limits: c.limits === null ? null : { ...c.limits } }));
}

/**
 * One calibration: each measured channel alone in raw "fans" output, first its starting
 * threshold, then its comfortable maximum, recorded into a copy of the layout that is saved at the
 * end. Output commands go out strictly one after another through a queue; raising the send
 * generation keeps queued ones from reviving output after a stop, a record or leaving the page,
 * so the last command the back end sees is "disabled", or the mode given back.
 */
export class CalibrationSession {
  /** The layout's channels copied at the start, with the recorded limits; null before. */
  working: FanChannel[] | null = null;
  /** 0 to 2N − 1: even steps measure a minimum, odd ones a maximum. */
  step = 0;
  /** Percent set with the slider. */
  output = 0;
  busy = false;
  saved = false;

  private ownsMode = false;
  private shown = true;
  private generation = 0;
  private queue: Promise<void> = Promise.resolve();
  private recorded: ControlMode | null = null;

  constructor(
    private readonly store: AppStore,
    private readonly changed: () => void,
  ) {}

  get modeToRestore(): ControlMode {
    return this.recorded ?? { mode: "telemetry" };
  }

  /** The channels measured: from the working copy once begun, else from the layout. */
  measured(): MeasuredChannel[] {
    return measuredChannels(this.working ?? layoutOf(this.store.getState().app).channels);
  }

  current(): MeasuredChannel | null {
    if (this.working === null) return null;
    return this.measured()[Math.floor(this.step / 2)] ?? null;
  }

  measuringMaximum(): boolean {
    return this.step % 2 === 1;
  }

  /** The minimum that holds for the current channel: its own, else the inherited one. */
  minimumInForce(wind: WindSettings): number {
    const current = this.current();
    if (current === null) return 0;
    return (current.channel.limits ?? inheritedLimits(current.index, wind)).minOutput;
  }

  /** A slider position: queued and sent in order, every value, nothing merged. */
  move(value: number, connected: boolean): void {
    const current = this.current();
    if (current === null || !connected || !this.shown) return;
    this.output = value;
    this.ownsMode = true;
    this.changed();
    const g = this.generation;
    const outputs = singleChannelOutputs(current.index, value);
    void this.enqueue(async () => {
      if (!this.shown || this.generation !== g) return;
      await backendApi.setControlMode({ mode: { mode: "fans", detail: { outputs, raw: true } } });
      if (!this.shown || this.generation !== g) await backendApi.setControlMode({ mode: { mode: "disabled" } });
    }).catch((failure: unknown) => {
      if (this.shown) this.store.reportError(failure);
    });
  }

  async begin(): Promise<void> {
    if (this.busy) return;
    this.setBusy(true);
    try {
      this.recorded = modeToGiveBack(this.store.getState().snapshot?.controlMode, this.recorded);
      this.ownsMode = true;
      await this.silence();
      if (this.shown) {
        this.working = copyChannels(layoutOf(this.store.getState().app).channels);
        this.step = 0;
        this.saved = false;
        this.output = 0;
      }
    } catch (failure) {
      if (this.shown) this.store.reportError(failure);
    } finally {
      this.setBusy(false);
    }
  }

  async record(wind: WindSettings): Promise<void> {
    const current = this.current();
    if (this.working === null || current === null || this.busy) return;
    this.setBusy(true);
    try {
      await this.silence();
      this.working = this.working.map((c, i) => (i === current.index ? { ...c, limits: this.recordedLimits(current, wind) } : c));
      this.output = 0;
      this.changed();
      if (this.step + 1 === 2 * this.measured().length) {
        // Read fresh: another page or the back end may have changed other settings meanwhile.
        const app = await backendApi.getAppSettings();
        await backendApi.setAppSettings({ settings: { ...app, fanLayout: { channels: this.working } } });
        await this.store.refreshApp();
        await this.giveBack();
        if (this.shown) this.saved = true;
      } else if (this.shown) {
        this.step += 1;
      }
    } catch (failure) {
      if (this.shown) this.store.reportError(failure);
    } finally {
      this.setBusy(false);
    }
  }

  /** "Stop all fans": the page keeps the mode, so leaving later still gives it back. */
  async stopOutput(): Promise<void> {
    this.output = 0;
    this.changed();
    try {
      await this.silence();
    } catch (failure) {
      if (this.shown) this.store.reportError(failure);
    }
  }

  startAgain(): void {
    this.working = null;
    this.saved = false;
    this.changed();
  }

  /** The page is left: nothing is saved, queued output is dropped and the mode given back last. */
  leave(): void {
    this.shown = false;
    this.generation += 1;
    if (!this.ownsMode) return;
    this.ownsMode = false;
    const restore = this.modeToRestore;
    void this.enqueue(() => backendApi.setControlMode({ mode: restore })).catch(() => {
      // Nobody is left to tell; the engine ends a "fans" mode after 10 s by itself.
    });
  }

  private recordedLimits(current: MeasuredChannel, wind: WindSettings): ChannelLimits {
    const own = current.channel.limits;
    if (this.measuringMaximum()) return { minOutput: this.minimumInForce(wind), maxOutput: this.output };
    const maxBefore = (own ?? inheritedLimits(current.index, wind)).maxOutput;
    return { minOutput: this.output, maxOutput: Math.max(this.output, maxBefore) };
  }

  /** Ends output: queued commands of older generations are dropped, then "disabled" is sent. */
  private silence(): Promise<void> {
    this.generation += 1;
    return this.enqueue(() => backendApi.setControlMode({ mode: { mode: "disabled" } }));
  }

  private async giveBack(): Promise<void> {
    await this.silence();
    const restore = this.modeToRestore;
    await this.enqueue(() => backendApi.setControlMode({ mode: restore }));
    this.ownsMode = false;
  }

  /** Runs `task` after every command queued before it; its failure reaches only its caller. */
  private enqueue(task: () => Promise<void>): Promise<void> {
    const result = this.queue.then(task);
    this.queue = result.catch(() => {});
    return result;
  }

  private setBusy(busy: boolean): void {
    if (!this.shown) return;
    this.busy = busy;
    this.changed();
  }
}
