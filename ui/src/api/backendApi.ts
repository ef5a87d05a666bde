import { sendCommand } from "./client";
import type {
  AppSettings,
  AppUpdateStatus,
  ControlMode,
  DeviceConfig,
  DiagnosticsReport,
  DiscoveredDevice,
  FanOutput,
  FirmwareFileInfo,
  HeartbeatStatus,
  PluginStatus,
  Preset,
  Profile,
  ProfileScope,
  ProfileStore,
  ProviderAvailabilityEntry,
  ProviderInfo,
  RecoveryStep,
  RemoteClientStatus,
  RemoteStatus,
  Scenario,
  SimulatorInputs,
  UiSnapshot,
  UpdateStatus,
  WindSettings,
} from "./types";

// Every key of a command's arguments is always sent, in the order the back end lists them; an
// optional argument the caller leaves out goes as an explicit null.

const call = sendCommand;

/** One method per back-end command; each is one `sendCommand`. */
export const backendApi = {
  heartbeatStatus: () => call<HeartbeatStatus>("heartbeat_status"),
  getSnapshot: () => call<UiSnapshot>("get_snapshot"),
  getAppSettings: () => call<AppSettings>("get_app_settings"),
  setAppSettings: (a: { settings: AppSettings }) =>
    call<void>("set_app_settings", { settings: a.settings }),
  setUiLanguage: (a: { language: string }) => call<void>("set_ui_language", { language: a.language }),
  getWindSettings: () => call<WindSettings>("get_wind_settings"),
  setWindSettings: (a: { settings: WindSettings; profileId?: string | null }) =>
    call<void>("set_wind_settings", { settings: a.settings, profileId: a.profileId ?? null }),
  listPresets: () => call<Preset[]>("list_presets"),
  applyPreset: (a: { presetId: string; profileId?: string | null }) =>
    call<WindSettings>("apply_preset", { presetId: a.presetId, profileId: a.profileId ?? null }),
  getProfiles: () => call<ProfileStore>("get_profiles"),
  createProfile: (a: { name: string; scope: ProfileScope; basedOnPreset?: string | null }) =>
    call<Profile>("create_profile", {
      name: a.name,
      scope: a.scope,
      basedOnPreset: a.basedOnPreset ?? null,
    }),
  duplicateProfile: (a: { profileId: string }) =>
    call<Profile>("duplicate_profile", { profileId: a.profileId }),
  renameProfile: (a: { profileId: string; name: string }) =>
    call<void>("rename_profile", { profileId: a.profileId, name: a.name }),
  deleteProfile: (a: { profileId: string }) => call<void>("delete_profile", { profileId: a.profileId }),
  resetProfile: (a: { profileId: string }) => call<void>("reset_profile", { profileId: a.profileId }),
  /** null unpins. */
  pinProfile: (a: { profileId: string | null }) =>
    call<void>("pin_profile", { profileId: a.profileId ?? null }),
  /** Settles with the export file's text. */
  exportProfiles: (a: { profileIds: string[] }) =>
    call<string>("export_profiles", { profileIds: a.profileIds }),
  /** Settles with the number of profiles imported. */
  importProfiles: (a: { json: string }) => call<number>("import_profiles", { json: a.json }),
  setControlMode: (a: { mode: ControlMode }) => call<void>("set_control_mode", { mode: a.mode }),
  getControlMode: () => call<ControlMode>("get_control_mode"),
  setManualOutput: (a: { left: number; right: number; linked: boolean }) =>
    call<void>("set_manual_output", { left: a.left, right: a.right, linked: a.linked }),
  /** Without `includeRadios` only USB serial ports are searched. */
  discoverDevices: (a: { durationMs?: number | null; includeRadios?: boolean } = {}) =>
    call<DiscoveredDevice[]>("discover_devices", {
      durationMs: a.durationMs ?? null,
      includeRadios: a.includeRadios ?? false,
    }),
  /** `device` goes back exactly as the discovery gave it. */
  connectDevice: (a: { device: DiscoveredDevice }) => call<void>("connect_device", { device: a.device }),
  disconnectDevice: () => call<void>("disconnect_device"),
  getDeviceConfig: () => call<DeviceConfig | null>("get_device_config"),
  setDeviceConfig: (a: { config: DeviceConfig }) => call<void>("set_device_config", { config: a.config }),
  runDeviceSelfTest: () => call<void>("run_device_self_test"),
  rebootDevice: () => call<void>("reboot_device"),
  scanControllerWifi: () => call<void>("scan_controller_wifi"),
  setControllerWifi: (a: { ssid: string; password: string }) =>
    call<void>("set_controller_wifi", { ssid: a.ssid, password: a.password }),
  forgetControllerWifi: () => call<void>("forget_controller_wifi"),
  refreshControllerWifi: () => call<void>("refresh_controller_wifi"),
  listProviders: () => call<ProviderInfo[]>("list_providers"),
  providerAvailability: () => call<ProviderAvailabilityEntry[]>("provider_availability"),
  setGameEnabled: (a: { gameId: string; enabled: boolean }) =>
    call<void>("set_game_enabled", { gameId: a.gameId, enabled: a.enabled }),
  useSimulator: () => call<void>("use_simulator"),
  useAutoDetection: () => call<void>("use_auto_detection"),
  getSimulatorInputs: () => call<SimulatorInputs>("get_simulator_inputs"),
  setSimulatorInputs: (a: { inputs: SimulatorInputs }) =>
    call<void>("set_simulator_inputs", { inputs: a.inputs }),
  listScenarios: () => call<Scenario[]>("list_scenarios"),
  playScenario: (a: { scenarioId: string }) => call<void>("play_scenario", { scenarioId: a.scenarioId }),
  stopScenario: () => call<void>("stop_scenario"),
  /** Without `installPath` the game folder is looked for. */
  lmuPluginStatus: (a: { installPath?: string | null } = {}) =>
    call<PluginStatus>("lmu_plugin_status", { installPath: a.installPath ?? null }),
  lmuEnablePlugin: (a: { installPath: string }) =>
    call<void>("lmu_enable_plugin", { installPath: a.installPath }),
  lmuInstallPlugin: (a: { installPath: string; sourceDll: string }) =>
    call<void>("lmu_install_plugin", { installPath: a.installPath, sourceDll: a.sourceDll }),
  firmwareRecoverySteps: () => call<RecoveryStep[]>("firmware_recovery_steps"),
  inspectFirmwareFile: (a: { path: string; expectedChip?: string | null }) =>
    call<FirmwareFileInfo>("inspect_firmware_file", {
      path: a.path,
      expectedChip: a.expectedChip ?? null,
    }),
  /** Settles once the flash has finished; progress arrives on `bv://progress`. */
  flashFirmware: (a: { path: string; port: string; eraseAll: boolean }) =>
    call<void>("flash_firmware", { path: a.path, port: a.port, eraseAll: a.eraseAll }),
  listFlashablePorts: () => call<DiscoveredDevice[]>("list_flashable_ports"),
  remoteStatus: () => call<RemoteStatus>("remote_status"),
  startRemote: () => call<RemoteStatus>("start_remote"),
  stopRemote: () => call<void>("stop_remote"),
  remoteClientStatus: () => call<RemoteClientStatus>("remote_client_status"),
  remoteConnect: (a: { host: string; port: number; code: string; clientName?: string | null }) =>
    call<RemoteClientStatus>("remote_connect", {
      host: a.host,
      port: a.port,
      code: a.code,
      clientName: a.clientName ?? null,
    }),
  remoteDisconnect: () => call<void>("remote_disconnect"),
  checkAppUpdate: () => call<AppUpdateStatus>("check_app_update"),
  installAppUpdate: () => call<void>("install_app_update"),
  checkFirmwareUpdate: (a: { manifestUrl?: string | null } = {}) =>
    call<UpdateStatus>("check_firmware_update", { manifestUrl: a.manifestUrl ?? null }),
  /** Settles with the path of the verified image. */
  downloadFirmwareUpdate: (a: { url: string; sha256: string; sizeBytes: number }) =>
    call<string>("download_firmware_update", { url: a.url, sha256: a.sha256, sizeBytes: a.sizeBytes }),
  installFirmwareOta: (a: { path: string }) => call<void>("install_firmware_ota", { path: a.path }),
  getDiagnostics: () => call<DiagnosticsReport>("get_diagnostics"),
  /** Settles with the report as plain text. */
  exportDiagnostics: () => call<string>("export_diagnostics"),
  clearDiagnostics: () => call<void>("clear_diagnostics"),
  getFanOutput: () => call<FanOutput>("get_fan_output"),
};

export type BackendApi = typeof backendApi;
