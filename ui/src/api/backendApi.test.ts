import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { backendApi } from "./backendApi";
import { installFakeBridge, removeBridge, type FakeBridge } from "./testing/fakeBridge";
import {
  appSettingsFixture,
  deviceIdentityFixture,
  windSettingsFixture,
} from "./testing/fixtures";
import type { DiscoveredDevice, SimulatorInputs } from "./types";

// The back end's command table, as its command layer names them.
const commandNames = [
  "get_snapshot", "get_app_settings", "set_app_settings", "set_ui_language", "get_wind_settings",
  "set_wind_settings", "get_fan_output", "get_control_mode", "set_control_mode",
  "set_manual_output", "get_profiles", "create_profile", "duplicate_profile", "rename_profile",
  "delete_profile", "reset_profile", "pin_profile", "apply_preset", "list_presets",
  "export_profiles", "import_profiles", "discover_devices", "list_flashable_ports",
  "connect_device", "disconnect_device", "get_device_config", "set_device_config",
  "run_device_self_test", "reboot_device", "scan_controller_wifi", "set_controller_wifi",
  "forget_controller_wifi", "refresh_controller_wifi", "inspect_firmware_file", "flash_firmware",
  "firmware_recovery_steps", "check_firmware_update", "download_firmware_update",
  "install_firmware_ota", "check_app_update", "install_app_update", "heartbeat_status",
  "get_diagnostics", "export_diagnostics", "clear_diagnostics", "list_providers",
  "provider_availability", "use_auto_detection", "use_simulator", "set_game_enabled",
  "list_scenarios", "play_scenario", "stop_scenario", "get_simulator_inputs",
  "set_simulator_inputs", "lmu_plugin_status", "lmu_install_plugin", "lmu_enable_plugin",
  "start_remote", "stop_remote", "remote_status", "remote_connect", "remote_disconnect",
  "remote_client_status",
];

const device: DiscoveredDevice = {
  address: "/dev/ttyUSB0",
  transport: "serial",
  label: "Borvane Controller",
  likelyBorvane: true,
  identity: deviceIdentityFixture(),
  rssi: null,
};

const inputs: SimulatorInputs = {
  speedKmh: 0, rpm: 0, throttle: 0, brake: 0, steering: 0, latG: 0, longG: 0, gear: 0,
  drsActive: false, session: "practice", location: "track", carModel: null, track: null,
};

// One call of every method with the arguments it needs.
const everyCall: (() => Promise<unknown>)[] = [
  () => backendApi.heartbeatStatus(),
  () => backendApi.getSnapshot(),
  () => backendApi.getAppSettings(),
  () => backendApi.setAppSettings({ settings: appSettingsFixture() }),
  () => backendApi.setUiLanguage({ language: "de" }),
  () => backendApi.getWindSettings(),
  () => backendApi.setWindSettings({ settings: windSettingsFixture() }),
  () => backendApi.listPresets(),
  () => backendApi.applyPreset({ presetId: "balanced" }),
  () => backendApi.getProfiles(),
  () => backendApi.createProfile({ name: "Wet", scope: { kind: "global" } }),
  () => backendApi.duplicateProfile({ profileId: "global" }),
  () => backendApi.renameProfile({ profileId: "p", name: "n" }),
  () => backendApi.deleteProfile({ profileId: "p" }),
  () => backendApi.resetProfile({ profileId: "p" }),
  () => backendApi.pinProfile({ profileId: null }),
  () => backendApi.exportProfiles({ profileIds: ["global"] }),
  () => backendApi.importProfiles({ json: "{}" }),
  () => backendApi.setControlMode({ mode: { mode: "disabled" } }),
  () => backendApi.getControlMode(),
  () => backendApi.setManualOutput({ left: 10, right: 20, linked: false }),
  () => backendApi.discoverDevices(),
  () => backendApi.connectDevice({ device }),
  () => backendApi.disconnectDevice(),
  () => backendApi.getDeviceConfig(),
  () => backendApi.setDeviceConfig({ config: appSettingsFixture().deviceConfig }),
  () => backendApi.runDeviceSelfTest(),
  () => backendApi.rebootDevice(),
  () => backendApi.scanControllerWifi(),
  () => backendApi.setControllerWifi({ ssid: "Garage", password: "secret" }),
  () => backendApi.forgetControllerWifi(),
  () => backendApi.refreshControllerWifi(),
  () => backendApi.listProviders(),
  () => backendApi.providerAvailability(),
  () => backendApi.setGameEnabled({ gameId: "acc", enabled: false }),
  () => backendApi.useSimulator(),
  () => backendApi.useAutoDetection(),
  () => backendApi.getSimulatorInputs(),
  () => backendApi.setSimulatorInputs({ inputs }),
  () => backendApi.listScenarios(),
  () => backendApi.playScenario({ scenarioId: "braking" }),
  () => backendApi.stopScenario(),
  () => backendApi.lmuPluginStatus(),
  () => backendApi.lmuEnablePlugin({ installPath: "/g" }),
  () => backendApi.lmuInstallPlugin({ installPath: "/g", sourceDll: "/d.dll" }),
  () => backendApi.firmwareRecoverySteps(),
  () => backendApi.inspectFirmwareFile({ path: "/fw.bin" }),
  () => backendApi.flashFirmware({ path: "/fw.bin", port: "/dev/ttyUSB0", eraseAll: false }),
  () => backendApi.listFlashablePorts(),
  () => backendApi.remoteStatus(),
  () => backendApi.startRemote(),
  () => backendApi.stopRemote(),
  () => backendApi.remoteClientStatus(),
  () => backendApi.remoteConnect({ host: "192.0.2.4", port: 3412, code: "123456" }),
  () => backendApi.remoteDisconnect(),
  () => backendApi.checkAppUpdate(),
  () => backendApi.installAppUpdate(),
  () => backendApi.checkFirmwareUpdate(),
  () => backendApi.downloadFirmwareUpdate({ url: "https://x/fw.bin", sha256: "ab", sizeBytes: 9 }),
  () => backendApi.installFirmwareOta({ path: "/fw.bin" }),
  () => backendApi.getDiagnostics(),
  () => backendApi.exportDiagnostics(),
  () => backendApi.clearDiagnostics(),
  () => backendApi.getFanOutput(),
];

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  for (const name of commandNames) bridge.answer(name, null);
});
afterEach(removeBridge);

describe("backendApi", () => {
  it("has one method per back-end command, 64 in all", async () => {
    expect(commandNames).toHaveLength(64);
    expect(Object.keys(backendApi)).toHaveLength(64);
    expect(everyCall).toHaveLength(64);
    await Promise.all(everyCall.map((send) => send()));
    const sent = bridge.invocations.map((i) => i.command);
    expect(new Set(sent).size).toBe(64);
    expect([...sent].sort()).toEqual([...commandNames].sort());
  });

  const settings = windSettingsFixture();
  it.each([
    { call: () => backendApi.getSnapshot(), command: "get_snapshot", args: {} },
    {
      call: () => backendApi.setWindSettings({ settings }),
      command: "set_wind_settings",
      args: { settings, profileId: null },
    },
    {
      call: () => backendApi.setWindSettings({ settings, profileId: "p1" }),
      command: "set_wind_settings",
      args: { settings, profileId: "p1" },
    },
    {
      call: () => backendApi.applyPreset({ presetId: "gt" }),
      command: "apply_preset",
      args: { presetId: "gt", profileId: null },
    },
    {
      call: () => backendApi.createProfile({ name: "Spa", scope: { kind: "global" } }),
      command: "create_profile",
      args: { name: "Spa", scope: { kind: "global" }, basedOnPreset: null },
    },
    {
      call: () => backendApi.pinProfile({ profileId: null }),
      command: "pin_profile",
      args: { profileId: null },
    },
    {
      call: () => backendApi.discoverDevices(),
      command: "discover_devices",
      args: { durationMs: null, includeRadios: false },
    },
    {
      call: () => backendApi.discoverDevices({ includeRadios: true }),
      command: "discover_devices",
      args: { durationMs: null, includeRadios: true },
    },
    {
      call: () => backendApi.lmuPluginStatus(),
      command: "lmu_plugin_status",
      args: { installPath: null },
    },
    {
      call: () => backendApi.inspectFirmwareFile({ path: "/fw.bin" }),
      command: "inspect_firmware_file",
      args: { path: "/fw.bin", expectedChip: null },
    },
    {
      call: () => backendApi.remoteConnect({ host: "h", port: 3412, code: "000111" }),
      command: "remote_connect",
      args: { host: "h", port: 3412, code: "000111", clientName: null },
    },
    {
      call: () => backendApi.checkFirmwareUpdate(),
      command: "check_firmware_update",
      args: { manifestUrl: null },
    },
  ])("$command sends every key, optional ones as null: $args", async ({ call, command, args }) => {
    await call();
    expect(bridge.invocations).toHaveLength(1);
    const sent = bridge.invocations[0];
    expect(sent?.command).toBe(command);
    expect(sent?.args).toEqual(args);
    expect(Object.keys(sent?.args ?? {})).toEqual(Object.keys(args));
  });
});
