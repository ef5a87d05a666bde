// The records the back end sends and receives, in their JSON forms.
//
// Keys are exactly the JSON keys. The back end always writes every key of a record; a value that
// may be missing is written as null, never left out, so such members are `T | null` here rather
// than optional. Tagged unions are discriminated on their tag key, with the data under the data
// key; a variant without data is written with the tag key alone.

/** Six values, one per fan channel; the back end accepts and sends exactly six. */
export type Six<T> = [T, T, T, T, T, T];

// ---------------------------------------------------------------------------------------------
// Game telemetry

export type SessionState =
  | "off"
  | "loading"
  | "practice"
  | "qualifying"
  | "race"
  | "hotlap"
  | "replay"
  | "paused"
  | "finished";

export type CarLocation = "unknown" | "garage" | "pitLane" | "track" | "offTrack";

export interface SessionIdentity {
  carModel: string | null;
  carClass: string | null;
  track: string | null;
  trackConfig: string | null;
}

export interface Environment {
  /** 0..1 */
  rain: number | null;
  ambientTempC: number | null;
  trackTempC: number | null;
}

export interface TelemetryFrame {
  /** The source's own clock; only differences mean anything. */
  timestampMs: number;
  packetId: number;
  speedKmh: number;
  rpm: number;
  maxRpm: number;
  /** Negative = reverse, 0 = neutral, 1 and up = forward gears. */
  gear: number;
  /** 0..1 */
  throttle: number;
  /** 0..1 */
  brake: number;
  /** 0..1 */
  clutch: number;
  /** −1..1, positive = to the right. */
  steering: number;
  latG: number;
  /** Positive while accelerating. */
  longG: number;
  vertG: number | null;
  session: SessionState;
  location: CarLocation;
  engineRunning: boolean | null;
  ignition: boolean | null;
  drsActive: boolean | null;
  drsAvailable: boolean | null;
  identity: SessionIdentity;
  environment: Environment;
}

export interface GameRef {
  gameId: string;
  gameName: string;
}

export type DetectionState =
  | { state: "waitingForSimulator" }
  | { state: "gameDetected"; detail: GameRef }
  | { state: "connected"; detail: GameRef }
  | { state: "idle" };

export interface ChannelSupport {
  vertG: boolean;
  engineRunning: boolean;
  ignition: boolean;
  drs: boolean;
  rain: boolean;
  ambientTemp: boolean;
  trackTemp: boolean;
  carClass: boolean;
}

export interface SetupRequirement {
  title: string;
  explanation: string;
  canAutoInstall: boolean;
  docsUrl: string | null;
}

export interface ProviderInfo {
  /** "acc", "lmu", "iracing" or "simulator". */
  id: string;
  name: string;
  interface: string;
  interfaceKey: string;
  platforms: string[];
  channels: ChannelSupport;
  setupRequired: SetupRequirement | null;
}

export type ProviderAvailability =
  | { status: "ready" }
  | { status: "gameNotRunning" }
  | { status: "setupIncomplete"; detail: { reason: string; reasonKey: string } }
  | { status: "unsupported"; detail: { reason: string } };

/** One entry of `provider_availability`: [provider id, availability]. */
export type ProviderAvailabilityEntry = [string, ProviderAvailability];

export interface Keyframe {
  atMs: number;
  speedKmh: number;
  rpm: number;
  throttle: number;
  brake: number;
  steering: number;
  latG: number;
  longG: number;
  gear: number;
  drsActive: boolean;
}

export interface Scenario {
  id: string;
  name: string;
  description: string;
  keyframes: Keyframe[];
  loops: boolean;
}

export interface SimulatorInputs {
  speedKmh: number;
  rpm: number;
  throttle: number;
  brake: number;
  steering: number;
  latG: number;
  longG: number;
  gear: number;
  drsActive: boolean;
  session: SessionState;
  location: CarLocation;
  carModel: string | null;
  track: string | null;
}

export type SetupStepId = "install" | "dll" | "enabled" | "restart";

export interface SetupStep {
  id: SetupStepId;
  title: string;
  detail: string;
  satisfied: boolean;
  fixable: boolean;
}

export interface PluginStatus {
  installPath: string | null;
  steps: SetupStep[];
  ready: boolean;
  downloadUrl: string;
}

// ---------------------------------------------------------------------------------------------
// Wind model

export interface LinearMapConfig {
  maxSpeedKmh: number;
}

export interface CurvePoint {
  speedKmh: number;
  /** Percent 0..100. */
  output: number;
}

export type CurveInterpolation = "linear" | "monotoneCubic";

export interface CurveMapConfig {
  points: CurvePoint[];
  interpolation: CurveInterpolation;
}

export interface SpeedStep {
  fromSpeedKmh: number;
  output: number;
}

export interface StepMapConfig {
  steps: SpeedStep[];
  hysteresisKmh: number;
}

export type SpeedMap =
  | { mode: "linear"; config: LinearMapConfig }
  | { mode: "curve"; config: CurveMapConfig }
  | { mode: "step"; config: StepMapConfig };

export interface ChannelLimits {
  minOutput: number;
  maxOutput: number;
}

export interface OutputLimits {
  linked: boolean;
  left: ChannelLimits;
  right: ChannelLimits;
}

export interface Deadzone {
  startSpeedKmh: number;
  idleWindEnabled: boolean;
  idleOutput: number;
}

export interface StartupBoost {
  enabled: boolean;
  boostOutput: number;
  durationMs: number;
}

export type SmoothingPreset = "off" | "direct" | "low" | "medium" | "high" | "advanced";

export interface SmoothingConfig {
  preset: SmoothingPreset;
  riseMs: number;
  fallMs: number;
  filterHz: number;
  overshoot: number;
  overshootMs: number;
  updateRateHz: number;
}

export type DirectionalSource = "steering" | "lateralG" | "blended";

export interface DirectionalWind {
  enabled: boolean;
  source: DirectionalSource;
  strength: number;
  referenceLatG: number;
  steeringWeight: number;
  invert: boolean;
}

export interface ImpulseEffect {
  enabled: boolean;
  strength: number;
  durationMs: number;
  threshold: number;
}

export type BrakingBehaviour = "natural" | "dip" | "pulse";

export interface BrakingEffect {
  enabled: boolean;
  behaviour: BrakingBehaviour;
  strength: number;
  referenceDecelG: number;
}

export interface EffectsConfig {
  accelerationBoost: ImpulseEffect;
  braking: BrakingEffect;
  gearShiftPulse: ImpulseEffect;
  drs: ImpulseEffect;
}

export interface WindSettings {
  enabled: boolean;
  speedMap: SpeedMap;
  limits: OutputLimits;
  deadzone: Deadzone;
  startupBoost: StartupBoost;
  smoothing: SmoothingConfig;
  directional: DirectionalWind;
  effects: EffectsConfig;
  masterScale: number;
  telemetryTimeoutMs: number;
}

export interface Preset {
  id: string;
  name: string;
  description: string;
  settings: WindSettings;
}

export interface FanChannel {
  name: string;
  enabled: boolean;
  angleDeg: number;
  gain: number;
  limits: ChannelLimits | null;
}

export interface FanLayout {
  channels: FanChannel[];
}

// ---------------------------------------------------------------------------------------------
// Controller link and firmware

export type ConnectionState =
  | "disconnected"
  | "discovering"
  | "connecting"
  | "handshaking"
  | "connected"
  | "reconnecting"
  | "failed";

export type TransportKind = "serial" | "tcp" | "ble" | "spp";

export interface DeviceIdentity {
  otaSupported: boolean | null;
  fanChannels: number | null;
  deviceId: string | null;
  firmwareVersion: string | null;
  hardwareVersion: string | null;
  protocolVersion: number | null;
  product: string | null;
  chip: string | null;
}

export interface DiscoveredDevice {
  address: string;
  transport: TransportKind;
  label: string;
  likelyBorvane: boolean;
  identity: DeviceIdentity;
  rssi: number | null;
}

export type ResetReason =
  | "unknown"
  | "powerOn"
  | "externalPin"
  | "software"
  | "panic"
  | "watchdog"
  | "deepSleep"
  | "brownout";

/** Permille 0..1000. */
export interface FanOutput {
  left: number;
  right: number;
  /** Channels 3 to 6. */
  extra: [number, number, number, number];
}

export interface DeviceStatus {
  uptimeMs: number;
  resetReason: ResetReason;
  brownoutDetected: boolean;
  applied: FanOutput;
  failsafeActive: boolean;
  selfTestPassed: boolean;
  rpmLeft: number | null;
  rpmRight: number | null;
  freeHeap: number;
}

export interface LinkStats {
  packetsSent: number;
  packetsReceived: number;
  packetsDropped: number;
  crcErrors: number;
  framingErrors: number;
  latencyMs: number | null;
  txRateHz: number;
  rxRateHz: number;
  lastPacketAgeMs: number | null;
  rssi: number | null;
}

export interface DeviceConfig {
  failsafeTimeoutMs: number;
  pwmFrequencyHz: number;
  statusIntervalMs: number;
  invertLeft: boolean;
  invertRight: boolean;
  tachEnabled: boolean;
}

export type WifiConnState = "disabled" | "connecting" | "connected" | "authFailed" | "notFound";

export interface DeviceWifiState {
  state: WifiConnState;
  /** dBm; 0 means no reading. */
  rssi: number;
  ip: string | null;
  ssid: string | null;
}

export interface WifiNetwork {
  ssid: string;
  rssi: number;
  secure: boolean;
}

export type FlashProgress =
  | { phase: "connecting" }
  | { phase: "detected"; detail: { chip: string; mac: string } }
  | { phase: "erasing" }
  | { phase: "writing"; detail: { written: number; total: number } }
  | { phase: "verifying"; detail: { verified: number; total: number } }
  | { phase: "rebooting" }
  /** `resetByHand`: the port could not restart the board; the user must reset it. */
  | { phase: "done"; detail: { durationMs: number; resetByHand: boolean } }
  | { phase: "failed"; detail: { message: string; recovery: boolean } };

export type OtaProgress =
  | { phase: "preparing" }
  | { phase: "transferring"; detail: { sent: number; total: number } }
  | { phase: "verifying" }
  | { phase: "rebooting" }
  | { phase: "done"; detail: { durationMs: number } }
  | { phase: "failed"; detail: { message: string } };

export interface RecoveryStep {
  number: number;
  instruction: string;
  detail: string | null;
}

export interface UpdateAvailable {
  current: string;
  available: string;
  mandatory: boolean;
  url: string;
  sha256: string;
  sizeBytes: number;
  changelog: string[];
}

export type UpdateStatus =
  | { state: "upToDate"; detail: { current: string } }
  | { state: "ahead"; detail: { current: string; latest: string } }
  | { state: "updateAvailable"; detail: UpdateAvailable }
  | { state: "unknown" };

export type ReleaseChannel = "stable" | "beta";

// ---------------------------------------------------------------------------------------------
// Profiles

export type ProfileScope =
  | { kind: "global" }
  | { kind: "game"; value: { gameId: string } }
  | { kind: "car"; value: { gameId: string; carId: string } }
  | { kind: "track"; value: { gameId: string; carId: string; trackId: string } };

/** Replacements of wind settings; null where the profile does not override. */
export interface WindOverrides {
  enabled: boolean | null;
  speedMap: SpeedMap | null;
  limits: OutputLimits | null;
  deadzone: Deadzone | null;
  startupBoost: StartupBoost | null;
  smoothing: SmoothingConfig | null;
  directional: DirectionalWind | null;
  effects: EffectsConfig | null;
  masterScale: number | null;
  telemetryTimeoutMs: number | null;
}

export interface Profile {
  /** "global" for the built-in global profile, otherwise a version-4 UUID. */
  id: string;
  name: string;
  scope: ProfileScope;
  overrides: WindOverrides;
  basedOn: string | null;
  createdAtMs: number;
  updatedAtMs: number;
}

export interface ProfileStore {
  profiles: Profile[];
  pinnedProfileId: string | null;
  autoSelect: boolean;
}

/** The profile export file ("borvane-profiles.json"). */
export interface ProfileExportFile {
  kind: "borvane-profiles";
  profiles: Profile[];
  version: number;
}

// ---------------------------------------------------------------------------------------------
// Background runtime

export type EngineModeDto = "telemetry" | "manual" | "failsafe" | "idle";

export type ControlMode =
  | { mode: "telemetry" }
  | { mode: "manual"; detail: { left: number; right: number; linked: boolean } }
  | { mode: "test"; detail: { name: string; progress: number } }
  | { mode: "calibration"; detail: { channel: string; output: number } }
  | { mode: "disabled" }
  | { mode: "fans"; detail: { outputs: Six<number>; raw: boolean } };

export interface UiSnapshot {
  tick: number;
  fanLeftPercent: number;
  fanRightPercent: number;
  /** Percent per channel as offered to the controller. */
  fanOutputs: Six<number>;
  fanBoosting: Six<boolean>;
  engineMode: EngineModeDto;
  controlMode: ControlMode;
  basePercent: number;
  demandPercent: number;
  /** −1..1; positive = a right-hand corner. */
  directionalBias: number;
  effectAcceleration: number;
  effectBraking: number;
  effectGearShift: number;
  effectDrs: number;
  telemetry: TelemetryFrame | null;
  telemetryAgeMs: number | null;
  detection: DetectionState;
  activeGameId: string | null;
  connection: ConnectionState;
  transport: TransportKind | null;
  device: DeviceIdentity | null;
  deviceStatus: DeviceStatus | null;
  link: LinkStats;
  deviceError: string | null;
  deviceErrorRemedy: string | null;
  deviceErrorKey: string | null;
  deviceErrorRemedyKey: string | null;
  deviceWifi: DeviceWifiState | null;
  wifiNetworks: WifiNetwork[];
  otaProgress: OtaProgress | null;
  activeProfileId: string | null;
  profileChain: string[];
  engineHz: number;
  /** 0..1 while a simulator scenario plays. */
  scenarioProgress: number | null;
  settingsRevision: number;
  /** The id of the simulator scenario that plays, beside its progress. */
  scenarioId: string | null;
}

export type LanguageSetting = "system" | "en" | "de";
export type LogLevel = "error" | "warn" | "info" | "debug" | "trace";

export interface AppSettings {
  heartbeatEnabled: boolean;
  heartbeatNoticeSeen: boolean;
  fanLayout: FanLayout;
  startWithOs: boolean;
  startMinimised: boolean;
  autoConnectController: boolean;
  autoDetectGame: boolean;
  minimiseToTray: boolean;
  advancedMode: boolean;
  reducedMotion: boolean;
  /** As chosen; the back end stores any text. */
  language: string;
  lastDeviceAddress: string | null;
  lastDeviceTransport: TransportKind | null;
  enabledGames: string[];
  updateChannel: ReleaseChannel;
  firmwareChannel: ReleaseChannel;
  autoUpdate: boolean;
  engineRateHz: number;
  uiRateHz: number;
  /** As chosen; the back end stores any text. */
  logLevel: string;
  remoteEnabled: boolean;
  remotePort: number;
  onboardingComplete: boolean;
  deviceConfig: DeviceConfig;
}

export interface DiagnosticEvent {
  timestampMs: number;
  level: LogLevel;
  source: string;
  message: string;
}

export interface DiagnosticsReport {
  generatedAtMs: number;
  appVersion: string;
  platform: string;
  architecture: string;
  /** The connection state with a capital first letter, such as "Connected". */
  connectionState: string;
  /** "USB", "Wi-Fi", "Bluetooth LE", "Bluetooth", or null without a transport. */
  transport: string | null;
  device: DeviceIdentity | null;
  deviceStatus: DeviceStatus | null;
  link: LinkStats;
  activeGame: string | null;
  telemetryConnected: boolean;
  telemetryTornReads: number;
  telemetryConnectFailures: number;
  engineRateHz: number;
  engineOverruns: number;
  reconnectAttempts: number;
  activeProfile: string | null;
  windSettingsSummary: string;
  events: DiagnosticEvent[];
}

// ---------------------------------------------------------------------------------------------
// Phone remote

/**
 * Further codes of the network addresses that sent a wrong one are slowed: how many wrong codes
 * were answered since the remote was switched on, from how many addresses, and whether more
 * addresses guessed than the server keeps track of, so that the first code of a new address (a
 * phone that sent no wrong code) is slowed too.
 */
export interface RemotePairingSlowed {
  wrongCodes: number;
  sources: number;
  newSourcesSlowed: boolean;
}

export interface RemoteStatus {
  enabled: boolean;
  port: number;
  pairingCode: string | null;
  pairingSlowed: RemotePairingSlowed | null;
  addresses: string[];
  connectedClients: string[];
}

export type RemoteClientState =
  | { state: "disconnected" }
  | { state: "connecting" }
  | { state: "pairing" }
  | { state: "connected"; detail: { hostName: string; hostVersion: string } }
  | {
      state: "failed";
      detail: { reason: string; needsNewCode: boolean; reasonKey: string | null };
    };

export interface RemoteProfile {
  id: string;
  name: string;
  active: boolean;
}

export interface RemoteClientStatus {
  state: RemoteClientState;
  host: string | null;
  latencyMs: number | null;
  snapshotAgeMs: number | null;
  profiles: RemoteProfile[];
}

// ---------------------------------------------------------------------------------------------
// Application shell

/** The rejection value of a command that failed in its own code. */
export interface CommandError {
  message: string;
  remedy: string | null;
  detail: string | null;
}

export type AppUpdateStatus =
  | { state: "upToDate"; detail: { current: string } }
  | {
      state: "available";
      detail: { current: string; version: string; notes: string | null; date: string | null };
    }
  | { state: "unavailable"; detail: { reason: string } };

export type FirmwareChip =
  | "esp32"
  | "esp32s2"
  | "esp32c3"
  | "esp32s3"
  | "esp32c2"
  | "esp32c6"
  | "esp32h2"
  | "unknown";

export interface FirmwareFileInfo {
  path: string;
  chip: FirmwareChip;
  sizeBytes: number;
  sha256: string;
  version: string | null;
  project: string | null;
  complete: boolean;
  kindLabel: string;
}

export interface HeartbeatController {
  id: string;
  firmwareVersion: string;
  hardwareVersion: string;
  fanChannels: number;
  transport: TransportKind;
}

export interface HeartbeatPayload {
  schemaVersion: number;
  installationId: string;
  appVersion: string;
  platform: string;
  controllers: HeartbeatController[];
}

export type HeartbeatDelivery = "disabled" | "localOnly" | "waiting" | "sent" | "error" | "removing";

export interface HeartbeatStatus {
  enabled: boolean;
  delivery: HeartbeatDelivery;
  endpoint: string | null;
  lastSuccessMs: number | null;
  payload: HeartbeatPayload | null;
}

// ---------------------------------------------------------------------------------------------
// Event payloads

/**
 * Payload of `bv://notice`; `remedy` comes only with the automatic-update notices, `parts` only
 * with the settings file's notices that list names (each part one name as the message has it).
 */
export interface NoticePayload {
  level?: "warning" | "info";
  message: string;
  remedy?: string;
  parts?: string[];
}

/** Download progress of a firmware image or an application update. */
export interface DownloadProgress {
  phase: "downloading";
  detail: { written: number; total: number };
}

/** Payload of `bv://progress`. */
export type ProgressPayload = FlashProgress | DownloadProgress;
