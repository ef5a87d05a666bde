import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IpcError } from "../api/ipcError";
import {
  deferred,
  flushPromises,
  installFakeBridge,
  removeBridge,
  type FakeBridge,
} from "../api/testing/fakeBridge";
import {
  appSettingsFixture,
  deviceIdentityFixture,
  profileStoreFixture,
  snapshotFixture,
  windSettingsFixture,
} from "../api/testing/fixtures";
import type { UiSnapshot } from "../api/types";
import { currentLanguage, setLanguage, translate } from "../texts";
import { createAppStore, initialState, type AppStore } from "./appStore";
import { connectionView, detectionView, fanLevelsView, wifiView } from "./views";
import { restorePageVisibility, setPageHidden } from "../testing/pageVisibility";

const notConnected = { message: "Your controller is not connected.", remedy: null, detail: null };

let bridge: FakeBridge;
let store: AppStore;

/** The snapshot as a tick delivers it: a fresh object parsed from JSON. */
function tick(overrides: Partial<UiSnapshot> = {}): UiSnapshot {
  return JSON.parse(JSON.stringify(snapshotFixture(overrides))) as UiSnapshot;
}

beforeEach(() => {
  bridge = installFakeBridge().answerFirstLoad();
  store = createAppStore();
});

afterEach(() => {
  vi.useRealTimers();
  setLanguage("en");
  removeBridge();
});

describe("outside the shell", () => {
  beforeEach(removeBridge);

  it("loadAll only sets ready, and edits do nothing without a copy", async () => {
    const changes = vi.fn();
    store.subscribe(changes);
    await store.loadAll();
    expect(store.getState()).toEqual({ ...initialState, ready: true });
    const edit = vi.fn((s) => s);
    await store.updateWind(edit);
    await store.updateApp(edit);
    expect(edit).not.toHaveBeenCalled();
    expect(changes).toHaveBeenCalledTimes(1);
    expect(bridge.invocations).toEqual([]);
  });

  it("subscribes to nothing", () => {
    const stop = store.subscribeBackendEvents();
    stop();
    expect(bridge.invocations).toEqual([]);
  });
});

describe("loadAll", () => {
  it("stores all four records and ready in one change, and applies the language", async () => {
    bridge.answerFirstLoad({ app: appSettingsFixture({ language: "de" }) });
    const seen: boolean[] = [];
    store.subscribe(() => seen.push(store.getState().ready));
    await store.loadAll();
    const s = store.getState();
    expect(seen).toEqual([true]);
    expect(s.snapshot).toEqual(snapshotFixture());
    expect(s.settings).toEqual(windSettingsFixture());
    expect(s.app?.language).toBe("de");
    expect(s.profiles).toEqual(profileStoreFixture());
    expect(currentLanguage()).toBe("de");
  });

  it("stores nothing when one of the four fails, shows one error and still ends the loading", async () => {
    bridge.reject("get_profiles", {
      message: "The profile could not be saved.",
      remedy: null,
      detail: "disk full",
    });
    await store.loadAll();
    const s = store.getState();
    expect(s.ready).toBe(true);
    expect([s.snapshot, s.settings, s.app, s.profiles]).toEqual([null, null, null, null]);
    expect(s.notices).toEqual([
      { id: "n1", level: "error", message: "The profile could not be saved.", detail: "disk full" },
    ]);
  });
});

describe("setSnapshot", () => {
  it("refetches the wind settings only when the revision changes, never on the first", async () => {
    store.setSnapshot(tick({ settingsRevision: 4 }));
    store.setSnapshot(tick({ settingsRevision: 4, tick: 2 }));
    await flushPromises();
    expect(bridge.calls("get_wind_settings")).toHaveLength(0);

    const fetched = windSettingsFixture({ masterScale: 80 });
    bridge.answer("get_wind_settings", fetched);
    store.setSnapshot(tick({ settingsRevision: 5 }));
    await flushPromises();
    expect(bridge.calls("get_wind_settings")).toHaveLength(1);
    expect(store.getState().settings).toEqual(fetched);
    expect(store.getState().snapshot?.settingsRevision).toBe(5);
  });

  it("compares with the snapshot of the first load", async () => {
    await store.loadAll();
    store.setSnapshot(tick({ settingsRevision: 1 }));
    await flushPromises();
    expect(bridge.calls("get_wind_settings")).toHaveLength(2);
  });
});

describe("record views", () => {
  it("keep their record while every field is equal, across freshly parsed ticks", () => {
    const connected = {
      connection: "connected" as const,
      transport: "serial" as const,
      device: deviceIdentityFixture(),
      detection: { state: "connected" as const, detail: { gameId: "simulator", gameName: "Sim" } },
    };
    store.setSnapshot(tick({ ...connected, tick: 1 }));
    const first = {
      connection: connectionView(store.getState()),
      detection: detectionView(store.getState()),
      wifi: wifiView(store.getState()),
      fans: fanLevelsView(store.getState()),
    };
    store.setSnapshot(tick({ ...connected, tick: 2, engineHz: 99.5 }));
    expect(connectionView(store.getState())).toBe(first.connection);
    expect(detectionView(store.getState())).toBe(first.detection);
    expect(wifiView(store.getState())).toBe(first.wifi);
    expect(fanLevelsView(store.getState())).toBe(first.fans);

    store.setSnapshot(tick({ ...connected, connection: "reconnecting", fanLeftPercent: 12 }));
    expect(connectionView(store.getState())).not.toBe(first.connection);
    expect(connectionView(store.getState()).state).toBe("reconnecting");
    expect(fanLevelsView(store.getState())).toMatchObject({ left: 12 });
    expect(detectionView(store.getState())).toBe(first.detection);
  });

  it("use shared defaults without a snapshot or its fields", () => {
    const none = wifiView(initialState);
    expect(none.networks).toEqual([]);
    expect(detectionView(initialState).detection).toEqual({ state: "waitingForSimulator" });
    const partial = { ...tick(), transport: null } as Partial<UiSnapshot>;
    delete partial.wifiNetworks;
    delete partial.detection;
    const state = { ...initialState, snapshot: partial as UiSnapshot };
    expect(wifiView(state).networks).toBe(none.networks);
    expect(detectionView(state).detection).toBe(detectionView(initialState).detection);
  });

  it("give the defaults without a snapshot and read muted from the control mode", () => {
    expect(fanLevelsView(initialState)).toEqual({ left: 0, right: 0, mode: "idle", muted: false });
    expect(connectionView(initialState)).toEqual({
      state: "disconnected",
      transport: null,
      device: null,
      link: null,
      status: null,
      error: null,
      errorRemedy: null,
    });
    store.setSnapshot(tick({ controlMode: { mode: "disabled" } }));
    expect(fanLevelsView(store.getState()).muted).toBe(true);
  });

  it("show a controller error only when there is one", () => {
    store.setSnapshot(tick({ deviceError: "", deviceErrorKey: "err.transport.timeout" }));
    expect(connectionView(store.getState()).error).toBeNull();
    store.setSnapshot(
      tick({
        connection: "failed",
        deviceError: "Your Borvane controller stopped responding.",
        deviceErrorKey: "err.transport.timeout",
        deviceErrorRemedy: "Unplug the controller, wait a moment and plug it back in.",
        deviceErrorRemedyKey: "err.transport.timeout.fix",
      }),
    );
    const view = connectionView(store.getState());
    expect(view.error).not.toBeNull();
    expect(view.error).not.toBe("");
    expect(view.errorRemedy).not.toBeNull();

    // Without a key the back end's own text stands (English is shown as it comes).
    store.setSnapshot(tick({ connection: "failed", deviceError: "No route to host." }));
    expect(connectionView(store.getState())).toMatchObject({
      error: "No route to host.",
      errorRemedy: null,
    });
  });
});

describe("optimistic updates", () => {
  beforeEach(async () => {
    await store.loadAll();
    store.setSnapshot(tick({ activeProfileId: "p-wet" }));
  });

  it("updateWind shows the change at once and sends it for the active profile", async () => {
    const answer = deferred();
    bridge.answer("set_wind_settings", () => answer.promise);
    const pending = store.updateWind((s) => ({ ...s, masterScale: 140 }));
    expect(store.getState().settings?.masterScale).toBe(140);
    await flushPromises();
    expect(bridge.calls("set_wind_settings")).toEqual([
      { settings: windSettingsFixture({ masterScale: 140 }), profileId: "p-wet" },
    ]);
    answer.resolve(null);
    await pending;
    expect(store.getState().settings?.masterScale).toBe(140);
    expect(store.getState().notices).toEqual([]);
  });

  it("a fetch of the settings answered after a newer edit does not undo that edit", async () => {
    bridge.answer("get_wind_settings", windSettingsFixture({ masterScale: 140 }));
    await store.updateWind((s) => ({ ...s, masterScale: 140 }));
    await flushPromises();
    // The first edit's revision reaches the page; its fetch is answered only after a second edit.
    const staleFetch = deferred();
    bridge.answer("get_wind_settings", () => staleFetch.promise);
    store.setSnapshot(tick({ activeProfileId: "p-wet", settingsRevision: 2 }));
    const secondSave = deferred();
    bridge.answer("set_wind_settings", () => secondSave.promise);
    const second = store.updateWind((s) => ({ ...s, masterScale: s.masterScale + 10 }));
    staleFetch.resolve(windSettingsFixture({ masterScale: 140 }));
    await flushPromises();
    expect(store.getState().settings?.masterScale).toBe(150);

    // Once the edit has landed, the dropped fetch is made again and its answer taken.
    bridge.answer("get_wind_settings", windSettingsFixture({ masterScale: 150, telemetryTimeoutMs: 800 }));
    secondSave.resolve(null);
    await second;
    expect(store.getState().settings).toEqual(windSettingsFixture({ masterScale: 150, telemetryTimeoutMs: 800 }));
    await store.updateWind((s) => ({ ...s, masterScale: s.masterScale + 10 }));
    expect(bridge.calls("set_wind_settings").map((call) => (call as { settings: { masterScale: number } }).settings.masterScale)).toEqual([140, 150, 160]);
  });

  it("updateWind repairs a failure with the back end's settings", async () => {
    bridge.reject("set_wind_settings", notConnected);
    bridge.answer("get_wind_settings", windSettingsFixture({ masterScale: 90 }));
    await store.updateWind((s) => ({ ...s, masterScale: 140 }));
    expect(store.getState().settings?.masterScale).toBe(90);
    expect(store.getState().notices.map((n) => n.message)).toEqual([notConnected.message]);
  });

  it("keeps the optimistic value and shows a second error when the repair fails too", async () => {
    bridge.reject("set_wind_settings", notConnected);
    bridge.reject("get_wind_settings", "backend gone");
    await store.updateWind((s) => ({ ...s, masterScale: 140 }));
    expect(store.getState().settings?.masterScale).toBe(140);
    expect(store.getState().notices).toHaveLength(2);
  });

  it("updateApp applies the language first, sends the whole record and repairs a failure", async () => {
    bridge.reject("set_app_settings", {
      message: "Your settings could not be saved.",
      remedy: null,
      detail: "read-only file system",
    });
    const backend = appSettingsFixture({ language: "en", heartbeatNoticeSeen: false });
    bridge.answer("get_app_settings", backend);
    const pending = store.updateApp((a) => ({ ...a, language: "de", heartbeatNoticeSeen: true }));
    expect(currentLanguage()).toBe("de");
    expect(store.getState().app?.heartbeatNoticeSeen).toBe(true);
    await pending;
    expect(bridge.calls("set_app_settings")).toEqual([
      { settings: appSettingsFixture({ language: "de", heartbeatNoticeSeen: true }) },
    ]);
    expect(store.getState().app).toEqual(backend);
    expect(currentLanguage()).toBe("en");
    expect(store.getState().notices[0]?.detail).toBe("read-only file system");
  });
});

describe("notices", () => {
  it("are numbered n1, n2, … and an equal one on screen is not added", () => {
    store.notify({ level: "warning", message: "A" });
    store.notify({ level: "warning", message: "A", detail: "other detail" });
    store.notify({ level: "warning", message: "A", remedy: "R" });
    store.notify({ level: "error", message: "A" });
    expect(store.getState().notices.map((n) => [n.id, n.level, n.remedy])).toEqual([
      ["n1", "warning", undefined],
      ["n2", "warning", "R"],
      ["n3", "error", undefined],
    ]);
    store.dismiss("n1");
    store.dismiss("n1");
    store.notify({ level: "warning", message: "A" });
    expect(store.getState().notices.map((n) => n.id)).toEqual(["n2", "n3", "n4"]);
  });

  it("close by themselves after 6 s only at level info without an action", () => {
    vi.useFakeTimers();
    store.notify({ level: "info", message: "Profiles exported." });
    store.notify({ level: "warning", message: "Careful." });
    store.notify({ level: "info", message: "Undo?", action: { label: "Undo", run: () => {} } });
    vi.advanceTimersByTime(5999);
    expect(store.getState().notices).toHaveLength(3);
    vi.advanceTimersByTime(1);
    expect(store.getState().notices.map((n) => n.message)).toEqual(["Careful.", "Undo?"]);
    vi.advanceTimersByTime(60_000);
    expect(store.getState().notices).toHaveLength(2);
  });

  it("reportError shows generic failures once, whatever their detail", () => {
    store.reportError(IpcError.from("argument settings: missing field `enabled`"));
    store.reportError(IpcError.from(null));
    store.reportError(new Error("page bug"));
    expect(store.getState().notices).toEqual([
      {
        id: "n1",
        level: "error",
        message: translate("common.somethingWrong"),
        detail: "argument settings: missing field `enabled`",
      },
    ]);
    store.dismiss("n1");
    store.reportError(new TypeError("x is undefined"));
    expect(store.getState().notices[0]).toMatchObject({
      id: "n2",
      message: translate("common.somethingWrong"),
      detail: "TypeError: x is undefined",
    });
  });

  it("reportError keeps the back end's message, remedy and detail", () => {
    store.reportError(
      IpcError.from({ message: "M.", remedy: "Do this.", detail: "cause" }),
    );
    expect(store.getState().notices).toEqual([
      { id: "n1", level: "error", message: "M.", remedy: "Do this.", detail: "cause" },
    ]);
  });
});

describe("back-end events", () => {
  it("feed ticks and notices into the store until stopped", async () => {
    vi.useFakeTimers();
    const stop = store.subscribeBackendEvents();
    await flushPromises();
    expect(bridge.listenerCount("bv://tick")).toBe(1);
    expect(bridge.listenerCount("bv://notice")).toBe(1);

    bridge.emit("bv://tick", snapshotFixture({ tick: 41 }));
    expect(store.getState().snapshot?.tick).toBe(41);

    bridge.emit("bv://notice", { message: "Installing Borvane 0.7.0…", remedy: "Borvane will restart when it is done." });
    bridge.emit("bv://notice", { level: "warning", message: "Your settings could not be read." });
    expect(store.getState().notices).toEqual([
      {
        id: "n1",
        level: "info",
        message: "Installing Borvane 0.7.0…",
        remedy: "Borvane will restart when it is done.",
      },
      { id: "n2", level: "warning", message: "Your settings could not be read." },
    ]);
    vi.advanceTimersByTime(6000);
    expect(store.getState().notices.map((n) => n.id)).toEqual(["n2"]);

    stop();
    stop();
    await flushPromises();
    expect(bridge.unlistens.map((u) => u.event).sort()).toEqual(["bv://notice", "bv://tick"]);
    bridge.emit("bv://tick", snapshotFixture({ tick: 42 }));
    expect(store.getState().snapshot?.tick).toBe(41);
  });

  it("wait while the page is hidden and show the newest tick at once when it is seen", async () => {
    store.subscribeBackendEvents();
    await flushPromises();
    bridge.emit("bv://tick", snapshotFixture({ tick: 1 }));
    let changes = 0;
    store.subscribe(() => (changes += 1));
    try {
      setPageHidden(true);
      bridge.emit("bv://tick", snapshotFixture({ tick: 2 }));
      bridge.emit("bv://tick", snapshotFixture({ tick: 3 }));
      expect(changes).toBe(0);
      expect(store.getState().snapshot?.tick).toBe(1);
      setPageHidden(false);
      expect(changes).toBe(1);
      expect(store.getState().snapshot?.tick).toBe(3);
      // Shown with nothing held: nothing changes.
      setPageHidden(true);
      setPageHidden(false);
      expect(changes).toBe(1);
      bridge.emit("bv://tick", snapshotFixture({ tick: 4 }));
      expect(store.getState().snapshot?.tick).toBe(4);
    } finally {
      restorePageVisibility();
    }
  });

  it("keep the names a settings notice lists, and no parts that are not texts", async () => {
    store.subscribeBackendEvents();
    await flushPromises();
    const parts = ["Overall strength of the profile “Rain; Night” (reset)", "Interface rate (reset)"];
    const message = `Some of your settings could not be read: ${parts.join("; ")}. Everything else was loaded as it was. The previous file was kept as /k.`;
    bridge.emit("bv://notice", { level: "warning", message, parts });
    bridge.emit("bv://notice", { level: "warning", message: "Other.", parts: ["a", 5] });
    expect(store.getState().notices).toEqual([
      { id: "n1", level: "warning", message, parts },
      { id: "n2", level: "warning", message: "Other." },
    ]);
  });

  it("ignore payloads that are not what the back end sends", async () => {
    store.subscribeBackendEvents();
    await flushPromises();
    bridge.emit("bv://tick", null);
    bridge.emit("bv://tick", "tick");
    bridge.emit("bv://notice", { level: "info" });
    bridge.emit("bv://notice", 5);
    expect(store.getState().snapshot).toBeNull();
    expect(store.getState().notices).toEqual([]);
  });

  it("a stop before the subscriptions have settled waits for them", async () => {
    const stop = store.subscribeBackendEvents();
    stop();
    await flushPromises();
    expect(bridge.listenerCount("bv://tick")).toBe(0);
    expect(bridge.unlistens).toHaveLength(2);
  });
});
