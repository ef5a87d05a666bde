import { backendApi } from "../api/backendApi";
import { backendEvents, isInsideShell, subscribeEvent } from "../api/client";
import { IpcError } from "../api/ipcError";
import type { AppSettings, ProfileStore, UiSnapshot, WindSettings } from "../api/types";
import { setLanguage, translate } from "../texts";
import { onPageVisibilityChange, pageHidden } from "./pageVisibility";
import { createSpeedMapMemory, type SpeedMapMemory } from "./speedMapMemory";

export type NoticeLevel = "info" | "warning" | "error";

export interface NoticeAction {
  label: string;
  run: () => void;
}

export interface Notice {
  /** "n" followed by the notice's sequence number. */
  id: string;
  level: NoticeLevel;
  /** English back-end text or an already translated text; shown through the message table. */
  message: string;
  /** The names the message lists, each translated by itself (a name may hold "; "). */
  parts?: readonly string[];
  remedy?: string;
  /** Technical detail, shown in a closed disclosure. */
  detail?: string;
  action?: NoticeAction;
}

export type NewNotice = Omit<Notice, "id">;

/** The one state record; every change replaces it by a copy. */
export interface StoreState {
  /** The first load has finished, successfully or not. */
  readonly ready: boolean;
  readonly snapshot: UiSnapshot | null;
  readonly settings: WindSettings | null;
  readonly app: AppSettings | null;
  readonly profiles: ProfileStore | null;
  /** Oldest first. */
  readonly notices: readonly Notice[];
}

export const initialState: StoreState = {
  ready: false,
  snapshot: null,
  settings: null,
  app: null,
  profiles: null,
  notices: [],
};

/** How long an info notice without an action stays on screen. */
export const infoNoticeMs = 6000;

export interface AppStore {
  getState(): StoreState;
  /** `listener` runs after every change; the result removes it. */
  subscribe(listener: () => void): () => void;
  /** First load of the four records; all or nothing. */
  loadAll(): Promise<void>;
  setSnapshot(snapshot: UiSnapshot): void;
  refreshSettings(): Promise<void>;
  refreshProfiles(): Promise<void>;
  refreshApp(): Promise<void>;
  /** Shows the changed settings at once, then sends them; a failure puts the back end's back. */
  updateWind(change: (old: WindSettings) => WindSettings): Promise<void>;
  /** Shows the changed settings at once, then sends them; a failure puts the back end's back. */
  updateApp(change: (old: AppSettings) => AppSettings): Promise<void>;
  /** Adds a notice unless an equal one (level, message, remedy) is on screen. */
  notify(notice: NewNotice): void;
  dismiss(id: string): void;
  /** Turns any failure into an error notice. */
  reportError(failure: unknown): void;
  /**
   * Feeds the store from `bv://tick` and `bv://notice` while inside the shell; a tick that comes
   * while the page is hidden waits, the newest one only, until the page is seen. The result stops
   * both subscriptions, each once it has settled.
   */
  subscribeBackendEvents(): () => void;
  /** The last map of each speed-map mode, kept while the program runs. */
  readonly speedMaps: SpeedMapMemory;
}

export function createAppStore(): AppStore {
  let state = initialState;
  const listeners = new Set<() => void>();
  let noticeNumber = 0;

  function change(patch: Partial<StoreState>): void {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  }

  function notify(notice: NewNotice): void {
    const duplicate = state.notices.some(
      (shown) =>
        shown.level === notice.level &&
        shown.message === notice.message &&
        shown.remedy === notice.remedy,
    );
    if (duplicate) return;
    noticeNumber += 1;
    const id = `n${noticeNumber}`;
    change({ notices: [...state.notices, withoutAbsent({ ...notice, id })] });
    if (notice.level === "info" && notice.action === undefined) {
      setTimeout(() => dismiss(id), infoNoticeMs);
    }
  }

  function dismiss(id: string): void {
    if (!state.notices.some((n) => n.id === id)) return;
    change({ notices: state.notices.filter((n) => n.id !== id) });
  }

  function reportError(failure: unknown): void {
    if (failure instanceof IpcError) {
      notify({
        level: "error",
        message: failure.generic ? translate("common.somethingWrong") : failure.message,
        remedy: failure.remedy,
        detail: failure.detail,
      });
    } else {
      notify({
        level: "error",
        message: translate("common.somethingWrong"),
        detail: describeFailure(failure),
      });
    }
  }

  // Local wind edits: how many were made, how many are still on their way to the back end, and
  // whether a fetch of the settings was dropped meanwhile. A fetch answered after a newer local
  // edit carries the settings from before that edit; taking it would undo the edit, and the next
  // edit would build on the old settings.
  let windEdits = 0;
  let windEditsInFlight = 0;
  let windRefreshDropped = false;

  async function refreshSettings(): Promise<void> {
    if (!isInsideShell()) return;
    const editsBefore = windEdits;
    try {
      const settings = await backendApi.getWindSettings();
      if (editsBefore !== windEdits || windEditsInFlight > 0) {
        windRefreshDropped = true;
        return;
      }
      change({ settings });
    } catch (failure) {
      reportError(failure);
    }
  }

  async function refreshProfiles(): Promise<void> {
    if (!isInsideShell()) return;
    try {
      change({ profiles: await backendApi.getProfiles() });
    } catch (failure) {
      reportError(failure);
    }
  }

  async function refreshApp(): Promise<void> {
    if (!isInsideShell()) return;
    try {
      const app = await backendApi.getAppSettings();
      applyLanguage(app);
      change({ app });
    } catch (failure) {
      reportError(failure);
    }
  }

  async function loadAll(): Promise<void> {
    if (!isInsideShell()) {
      change({ ready: true });
      return;
    }
    try {
      const [snapshot, settings, app, profiles] = await Promise.all([
        backendApi.getSnapshot(),
        backendApi.getWindSettings(),
        backendApi.getAppSettings(),
        backendApi.getProfiles(),
      ]);
      applyLanguage(app);
      change({ snapshot, settings, app, profiles, ready: true });
    } catch (failure) {
      reportError(failure);
      change({ ready: true });
    }
  }

  function setSnapshot(snapshot: UiSnapshot): void {
    const previous = state.snapshot;
    change({ snapshot });
    if (previous !== null && previous.settingsRevision !== snapshot.settingsRevision) {
      void refreshSettings();
    }
  }

  async function updateWind(edit: (old: WindSettings) => WindSettings): Promise<void> {
    if (state.settings === null) return;
    const settings = edit(state.settings);
    windEdits += 1;
    change({ settings });
    if (!isInsideShell()) return;
    windEditsInFlight += 1;
    let failed = false;
    try {
      await backendApi.setWindSettings({
        settings,
        profileId: state.snapshot?.activeProfileId ?? null,
      });
    } catch (failure) {
      failed = true;
      reportError(failure);
    } finally {
      windEditsInFlight -= 1;
    }
    // After a failure the back end's settings repair the optimistic copy; once the last edit has
    // landed, a fetch dropped meanwhile is made again (the back end may have changed more).
    if (failed || (windEditsInFlight === 0 && windRefreshDropped)) {
      windRefreshDropped = false;
      await refreshSettings();
    }
  }

  async function updateApp(edit: (old: AppSettings) => AppSettings): Promise<void> {
    if (state.app === null) return;
    const app = edit(state.app);
    applyLanguage(app);
    change({ app });
    if (!isInsideShell()) return;
    try {
      await backendApi.setAppSettings({ settings: app });
    } catch (failure) {
      reportError(failure);
      await refreshApp();
    }
  }

  function subscribeBackendEvents(): () => void {
    if (!isInsideShell()) return () => {};
    // While nobody sees the page a tick changes nothing: only the newest is kept, and shown at
    // once when the page is seen again.
    let held: UiSnapshot | null = null;
    const stopWatching = onPageVisibilityChange((hidden) => {
      if (hidden || held === null) return;
      const newest = held;
      held = null;
      setSnapshot(newest);
    });
    const subscriptions = [
      subscribeEvent(backendEvents.tick, (event) => {
        // A payload that is not an object would leave the views reading fields of nothing.
        if (!isObject(event.payload)) return;
        if (pageHidden()) held = event.payload;
        else setSnapshot(event.payload);
      }),
      subscribeEvent(backendEvents.notice, (event) => {
        const notice = noticeFromBackend(event.payload);
        if (notice !== null) notify(notice);
      }),
    ];
    for (const subscription of subscriptions) subscription.catch(reportError);
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      stopWatching();
      for (const subscription of subscriptions) {
        subscription.then((stop) => stop()).catch(() => {
          // The page is going away; a failed unlisten has nobody left to tell.
        });
      }
    };
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    loadAll,
    setSnapshot,
    refreshSettings,
    refreshProfiles,
    refreshApp,
    updateWind,
    updateApp,
    notify,
    dismiss,
    reportError,
    subscribeBackendEvents,
    speedMaps: createSpeedMapMemory(),
  };
}

/** The interface's one store. */
export const appStore: AppStore = createAppStore();

function applyLanguage(app: AppSettings): void {
  setLanguage(app.language ?? "system");
}

/**
 * A `bv://notice` payload as a notice: level (info when absent), message, the names it lists
 * where it lists any and, for the automatic update notices, the remedy that tells the user what
 * happens next. Null for a payload without a message.
 */
export function noticeFromBackend(payload: unknown): NewNotice | null {
  if (!isObject(payload) || typeof payload.message !== "string") return null;
  const level: NoticeLevel =
    payload.level === "warning" || payload.level === "error" ? payload.level : "info";
  const notice: NewNotice = { level, message: payload.message };
  const parts = payload.parts;
  if (Array.isArray(parts) && parts.every((part) => typeof part === "string")) notice.parts = parts;
  if (typeof payload.remedy === "string") notice.remedy = payload.remedy;
  return notice;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function describeFailure(failure: unknown): string {
  if (failure instanceof Error) return String(failure);
  if (typeof failure === "string") return failure;
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}

function withoutAbsent(notice: Notice): Notice {
  const clean: Notice = { id: notice.id, level: notice.level, message: notice.message };
  if (notice.parts !== undefined) clean.parts = notice.parts;
  if (notice.remedy !== undefined) clean.remedy = notice.remedy;
  if (notice.detail !== undefined) clean.detail = notice.detail;
  if (notice.action !== undefined) clean.action = notice.action;
  return clean;
}
