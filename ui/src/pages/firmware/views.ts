import type { DeviceIdentity, OtaProgress, TransportKind } from "../../api/types";
import { recordView, type View } from "../../store";

export interface FirmwareInfo {
  connected: boolean;
  transport: TransportKind | null;
  device: DeviceIdentity | null;
  otaProgress: OtaProgress | null;
}

/** What the firmware page reads of the snapshot; the same record while none of it changes. */
export const firmwareView: View<FirmwareInfo> = recordView((s) => ({
  connected: s.snapshot?.connection === "connected",
  transport: s.snapshot?.transport ?? null,
  device: s.snapshot?.device ?? null,
  otaProgress: s.snapshot?.otaProgress ?? null,
}));

/** Advanced mode of the application settings (off until they are loaded). */
export const advancedModeView: View<boolean> = (s) => s.app?.advancedMode === true;
