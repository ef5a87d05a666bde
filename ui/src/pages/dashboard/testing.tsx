// Shared set-up of the cockpit's tests: a store filled from the fake bridge, and a live snapshot.
import { act, render } from "@testing-library/preact";
import type { ComponentChildren } from "preact";
import type { AppSettings, ProfileStore, TelemetryFrame, UiSnapshot, WindSettings } from "../../api/types";
import { type FakeBridge, installFakeBridge } from "../../api/testing/fakeBridge";
import {
  appSettingsFixture, deviceIdentityFixture, linkStatsFixture, profileFixture, profileStoreFixture, snapshotFixture,
  windSettingsFixture,
} from "../../api/testing/fixtures";
import { StoreContext } from "../../frame/storeContext";
import { type AppStore, createAppStore } from "../../store";

export function frameFixture(overrides: Partial<TelemetryFrame> = {}): TelemetryFrame {
  return {
    timestampMs: 1000,
    packetId: 55,
    speedKmh: 212.6,
    rpm: 10350,
    maxRpm: 12000,
    gear: 5,
    throttle: 0.864,
    brake: 0.04,
    clutch: 0,
    steering: -0.18,
    latG: 1.42,
    longG: -0.354,
    vertG: null,
    session: "race",
    location: "track",
    engineRunning: true,
    ignition: true,
    drsActive: false,
    drsAvailable: true,
    identity: { carModel: "porsche_911_gt3_r", carClass: "GT3", track: "spa", trackConfig: "grand_prix" },
    environment: { rain: 0.1, ambientTempC: 18.44, trackTempC: null },
    ...overrides,
  };
}

/** A controller connected over the network, a game sending telemetry and the fans following it. */
export function liveSnapshot(overrides: Partial<UiSnapshot> = {}): UiSnapshot {
  return snapshotFixture({
    fanLeftPercent: 72.4,
    fanRightPercent: 58.1,
    fanOutputs: [72.4, 58.1, 40.2, 35, 0, 0],
    engineMode: "telemetry",
    directionalBias: 0.31,
    telemetry: frameFixture(),
    telemetryAgeMs: 8,
    detection: { state: "connected", detail: { gameId: "acc", gameName: "Assetto Corsa Competizione" } },
    activeGameId: "acc",
    connection: "connected",
    transport: "tcp",
    device: deviceIdentityFixture({ deviceId: "BV-7F3A21", firmwareVersion: "1.2.0" }),
    deviceStatus: {
      uptimeMs: 7_512_000,
      resetReason: "powerOn",
      brownoutDetected: false,
      applied: { left: 724, right: 581, extra: [402, 350, 0, 0] },
      failsafeActive: false,
      selfTestPassed: true,
      rpmLeft: 2412,
      rpmRight: 1980,
      freeHeap: 180_000,
    },
    link: linkStatsFixture({ latencyMs: 4.24, txRateHz: 59.6, crcErrors: 2, framingErrors: 1, rssi: -61 }),
    activeProfileId: "p1",
    profileChain: ["global", "p1"],
    ...overrides,
  });
}

export const profilesWithSpa: ProfileStore = profileStoreFixture({
  profiles: [profileFixture(), profileFixture({ id: "p1", name: "Spa — wet setup" })],
});

export interface Records {
  snapshot?: UiSnapshot;
  app?: Partial<AppSettings>;
  settings?: Partial<WindSettings>;
  profiles?: ProfileStore;
}

export interface Mounted {
  store: AppStore;
  fake: FakeBridge;
}

/** A store that has loaded the records through the fake bridge (inside the shell). */
export async function loadedStore(records: Records = {}): Promise<Mounted> {
  const fake = installFakeBridge()
    .answerFirstLoad({
      snapshot: records.snapshot ?? snapshotFixture(),
      app: appSettingsFixture({ onboardingComplete: true, heartbeatNoticeSeen: true, language: "en", ...records.app }),
      settings: windSettingsFixture(records.settings),
      profiles: records.profiles ?? profileStoreFixture(),
    })
    .answer("set_app_settings", null);
  const store = createAppStore();
  await store.loadAll();
  return { store, fake };
}

export function renderWith(store: AppStore, content: ComponentChildren) {
  return render(<StoreContext.Provider value={store}>{content}</StoreContext.Provider>);
}

/** Delivers a snapshot as a tick would, and lets the page redraw. */
export function tick(store: AppStore, snapshot: UiSnapshot): void {
  act(() => store.setSnapshot(snapshot));
}
