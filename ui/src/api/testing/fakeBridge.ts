// A stand-in for the shell's bridge in unit tests: it records every call, answers each command as
// the test tells it, and emits events to the page's listeners. Values cross it as JSON, as they
// cross the real bridge, so a key left undefined by the page is missing on this side too.

import {
  bridgeProperty,
  type BorvaneBridge,
  type BridgeEvent,
  type OpenDialogOptions,
  type SaveDialogOptions,
} from "../bridge";
import type { AppSettings, ProfileStore, UiSnapshot, WindSettings } from "../types";
import {
  appSettingsFixture,
  profileStoreFixture,
  snapshotFixture,
  windSettingsFixture,
} from "./fixtures";

export interface Invocation {
  command: string;
  args: Record<string, unknown>;
}

/** What a command answers: a value, or a function of the arguments (which may throw or reject). */
export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

/** A promise the test settles by hand, to control the order in which answers arrive. */
export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise callback run. */
export async function flushPromises(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

const wire = <T>(value: T): T => (value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T));

class Rejection {
  constructor(readonly value: unknown) {}
}

export class FakeBridge {
  readonly invocations: Invocation[] = [];
  readonly unlistens: { event: string; listenerId: number }[] = [];
  readonly openDialogs: OpenDialogOptions[] = [];
  readonly saveDialogs: SaveDialogOptions[] = [];
  /** The fake file system: path → text. */
  readonly files = new Map<string, string>();
  /** The dialogs' next answers (a path, or null for a cancelled dialog). */
  openDialogAnswer: string | null = null;
  saveDialogAnswer: string | null = null;

  private readonly answers = new Map<string, Answer>();
  private readonly listeners = new Map<number, { event: string; handler: (e: BridgeEvent) => void }>();
  private nextListenerId = 1;

  /** The object the page sees as `window.__BORVANE__`. */
  readonly bridge: BorvaneBridge = {
    invoke: async (command, args) => {
      const sent = wire(args);
      this.invocations.push({ command, args: sent });
      if (!this.answers.has(command)) throw `fake bridge: no answer for ${command}`;
      let answer = this.answers.get(command);
      if (typeof answer === "function") answer = await (answer as (a: typeof sent) => unknown)(sent);
      if (answer instanceof Rejection) throw wire(answer.value);
      return answer === undefined ? null : wire(answer);
    },
    listen: async (event, handler) => {
      const id = this.nextListenerId++;
      this.listeners.set(id, { event, handler });
      return id;
    },
    unlisten: async (event, listenerId) => {
      this.unlistens.push({ event, listenerId });
      this.listeners.delete(listenerId);
    },
    dialogOpen: async (options) => {
      this.openDialogs.push(wire(options));
      return this.openDialogAnswer;
    },
    dialogSave: async (options) => {
      this.saveDialogs.push(wire(options));
      return this.saveDialogAnswer;
    },
    readTextFile: async (path) => {
      const text = this.files.get(path);
      if (text === undefined) throw `fake bridge: no file ${path}`;
      return text;
    },
    writeTextFile: async (path, text) => {
      this.files.set(path, text);
    },
  };

  /** Answers `command` with a value, or with what a function of the arguments returns. */
  answer(command: string, answer: Answer): this {
    this.answers.set(command, answer);
    return this;
  }

  /**
   * Answers the store's first load (snapshot, wind settings, app settings, profiles) with the
   * back end's defaults or the records given, and accepts the language report.
   */
  answerFirstLoad(
    records: {
      snapshot?: UiSnapshot;
      settings?: WindSettings;
      app?: AppSettings;
      profiles?: ProfileStore;
    } = {},
  ): this {
    return this.answer("get_snapshot", records.snapshot ?? snapshotFixture())
      .answer("get_wind_settings", records.settings ?? windSettingsFixture())
      .answer("get_app_settings", records.app ?? appSettingsFixture())
      .answer("get_profiles", records.profiles ?? profileStoreFixture())
      .answer("set_ui_language", null);
  }

  /** Makes `command` reject with `value` (a command error object or a plain text). */
  reject(command: string, value: unknown): this {
    this.answers.set(command, new Rejection(value));
    return this;
  }

  /** The arguments of every call of `command`, oldest first. */
  calls(command: string): Record<string, unknown>[] {
    return this.invocations.filter((i) => i.command === command).map((i) => i.args);
  }

  /** Delivers an event to every listener of `event`, as the shell would. */
  emit(event: string, payload: unknown): void {
    for (const [id, listener] of [...this.listeners]) {
      if (listener.event === event) listener.handler({ event, id, payload: wire(payload) });
    }
  }

  /** How many listeners `event` has now. */
  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  install(): this {
    (window as unknown as Record<string, unknown>)[bridgeProperty] = this.bridge;
    return this;
  }
}

/** Installs a new fake bridge as `window.__BORVANE__`. */
export function installFakeBridge(): FakeBridge {
  return new FakeBridge().install();
}

/** Takes the bridge away, so the page runs as outside the shell. */
export function removeBridge(): void {
  delete (window as unknown as Record<string, unknown>)[bridgeProperty];
}
