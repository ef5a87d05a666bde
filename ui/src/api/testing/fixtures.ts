// Records as the back end sends them, with its defaults, for tests. Each call returns a fresh
// copy; pass overrides for the fields a test cares about.

import type {
  AppSettings,
  DeviceIdentity,
  LinkStats,
  Profile,
  ProfileStore,
  UiSnapshot,
  WindOverrides,
  WindSettings,
} from "../types";

export function windSettingsFixture(overrides: Partial<WindSettings> = {}): WindSettings {
  return {
    enabled: true,
    speedMap: {
      mode: "curve",
      config: {
        points: [
          { speedKmh: 0, output: 0 },
          { speedKmh: 30, output: 8 },
          { speedKmh: 60, output: 20 },
          { speedKmh: 100, output: 40 },
          { speedKmh: 150, output: 60 },
          { speedKmh: 200, output: 80 },
          { speedKmh: 250, output: 100 },
        ],
        interpolation: "linear",
      },
    },
    limits: {
      linked: true,
      left: { minOutput: 0, maxOutput: 100 },
      right: { minOutput: 0, maxOutput: 100 },
    },
    deadzone: { startSpeedKmh: 10, idleWindEnabled: false, idleOutput: 0 },
    startupBoost: { enabled: true, boostOutput: 45, durationMs: 250 },
    smoothing: {
      preset: "medium",
      riseMs: 150,
      fallMs: 350,
      filterHz: 6,
      overshoot: 0,
      overshootMs: 250,
      updateRateHz: 100,
    },
    directional: {
      enabled: false,
      source: "lateralG",
      strength: 25,
      referenceLatG: 2,
      steeringWeight: 0.4,
      invert: false,
    },
    effects: {
      accelerationBoost: { enabled: false, strength: 8, durationMs: 400, threshold: 0.45 },
      braking: { enabled: false, behaviour: "natural", strength: 15, referenceDecelG: 1.5 },
      gearShiftPulse: { enabled: false, strength: 5, durationMs: 120, threshold: 0 },
      drs: { enabled: false, strength: 6, durationMs: 0, threshold: 0 },
    },
    masterScale: 100,
    telemetryTimeoutMs: 500,
    ...overrides,
  };
}

export function appSettingsFixture(overrides: Partial<AppSettings> = {}): AppSettings {
  return {
    heartbeatEnabled: true,
    heartbeatNoticeSeen: false,
    fanLayout: {
      channels: [
        { name: "Fan 1", enabled: true, angleDeg: -90, gain: 100, limits: null },
        { name: "Fan 2", enabled: true, angleDeg: 90, gain: 100, limits: null },
      ],
    },
    startWithOs: false,
    startMinimised: false,
    autoConnectController: true,
    autoDetectGame: true,
    minimiseToTray: true,
    advancedMode: false,
    reducedMotion: false,
    language: "system",
    lastDeviceAddress: null,
    lastDeviceTransport: null,
    enabledGames: ["acc", "lmu", "iracing"],
    updateChannel: "stable",
    firmwareChannel: "stable",
    autoUpdate: true,
    engineRateHz: 100,
    uiRateHz: 25,
    logLevel: "info",
    remoteEnabled: false,
    remotePort: 3412,
    onboardingComplete: false,
    deviceConfig: {
      failsafeTimeoutMs: 1000,
      pwmFrequencyHz: 25000,
      statusIntervalMs: 250,
      invertLeft: false,
      invertRight: false,
      tachEnabled: false,
    },
    ...overrides,
  };
}

export function linkStatsFixture(overrides: Partial<LinkStats> = {}): LinkStats {
  return {
    packetsSent: 0,
    packetsReceived: 0,
    packetsDropped: 0,
    crcErrors: 0,
    framingErrors: 0,
    latencyMs: null,
    txRateHz: 0,
    rxRateHz: 0,
    lastPacketAgeMs: null,
    rssi: null,
    ...overrides,
  };
}

export function deviceIdentityFixture(overrides: Partial<DeviceIdentity> = {}): DeviceIdentity {
  return {
    otaSupported: true,
    fanChannels: 2,
    deviceId: "BV-1A2B3C",
    firmwareVersion: "1.4.0",
    hardwareVersion: "r1",
    protocolVersion: 1,
    product: "Borvane Controller",
    chip: "ESP32-S3",
    ...overrides,
  };
}

/** An idle snapshot with no controller and no game, as the runtime sends it at start. */
export function snapshotFixture(overrides: Partial<UiSnapshot> = {}): UiSnapshot {
  return {
    tick: 0,
    fanLeftPercent: 0,
    fanRightPercent: 0,
    fanOutputs: [0, 0, 0, 0, 0, 0],
    fanBoosting: [false, false, false, false, false, false],
    engineMode: "idle",
    controlMode: { mode: "telemetry" },
    basePercent: 0,
    demandPercent: 0,
    directionalBias: 0,
    effectAcceleration: 0,
    effectBraking: 0,
    effectGearShift: 0,
    effectDrs: 0,
    telemetry: null,
    telemetryAgeMs: null,
    detection: { state: "waitingForSimulator" },
    activeGameId: null,
    connection: "disconnected",
    transport: null,
    device: null,
    deviceStatus: null,
    link: linkStatsFixture(),
    deviceError: null,
    deviceErrorRemedy: null,
    deviceErrorKey: null,
    deviceErrorRemedyKey: null,
    deviceWifi: null,
    wifiNetworks: [],
    otaProgress: null,
    activeProfileId: "global",
    profileChain: ["global"],
    engineHz: 100,
    scenarioProgress: null,
    settingsRevision: 0,
    scenarioId: null,
    ...overrides,
  };
}

export function emptyOverrides(): WindOverrides {
  return {
    enabled: null,
    speedMap: null,
    limits: null,
    deadzone: null,
    startupBoost: null,
    smoothing: null,
    directional: null,
    effects: null,
    masterScale: null,
    telemetryTimeoutMs: null,
  };
}

export function profileFixture(overrides: Partial<Profile> = {}): Profile {
  return {
    id: "global",
    name: "Global",
    scope: { kind: "global" },
    overrides: emptyOverrides(),
    basedOn: null,
    createdAtMs: 1_700_000_000_000,
    updatedAtMs: 1_700_000_000_000,
    ...overrides,
  };
}

export function profileStoreFixture(overrides: Partial<ProfileStore> = {}): ProfileStore {
  return { profiles: [profileFixture()], pinnedProfileId: null, autoSelect: true, ...overrides };
}
