// Store views of the telemetry details, each reduced to what one panel draws.
import type { CarLocation, EngineModeDto, SessionState } from "../../../api/types";
import { recordView, type View } from "../../../store";
import { finiteOrNull, wholeOrNull } from "../views";
import { rpmLit } from "./RpmStrip";

export interface HeroInfo {
  /** The connected game's name, else null. */
  game: string | null;
  hasFrame: boolean;
  carModel: string | null;
  carClass: string | null;
  track: string | null;
  trackConfig: string | null;
  /** Whole km/h; 0 without a frame. */
  speed: number;
  gear: number | null;
  /** Lit segments of the RPM strip. */
  lit: number;
  /** Whole rpm; 0 without a frame. */
  rpm: number;
  waiting: boolean;
}

export const heroView: View<HeroInfo> = recordView((s) => {
  const snapshot = s.snapshot;
  const frame = snapshot?.telemetry ?? null;
  const detection = snapshot?.detection;
  const game = detection?.state === "connected" ? detection.detail.gameName : null;
  const waiting = (detection === undefined || detection.state === "waitingForSimulator") && frame === null;
  const identity = frame?.identity;
  const rpm = finiteOrNull(frame?.rpm) ?? 0;
  const maxRpm = finiteOrNull(frame?.maxRpm) ?? 0;
  return {
    game,
    hasFrame: frame !== null,
    carModel: identity?.carModel || null,
    carClass: identity?.carClass || null,
    track: identity?.track || null,
    trackConfig: identity?.trackConfig || null,
    speed: wholeOrNull(frame?.speedKmh) ?? 0,
    gear: frame === null ? null : finiteOrNull(frame.gear),
    lit: rpmLit(rpm, maxRpm),
    rpm: Math.round(rpm) || 0,
    waiting,
  };
});

export interface DriverInputs {
  throttle: number;
  brake: number;
  steering: number;
}

export const inputsView: View<DriverInputs> = recordView((s) => {
  const frame = s.snapshot?.telemetry ?? null;
  return {
    throttle: finiteOrNull(frame?.throttle) ?? 0,
    brake: finiteOrNull(frame?.brake) ?? 0,
    steering: finiteOrNull(frame?.steering) ?? 0,
  };
});

export interface LinkInfo {
  hasSnapshot: boolean;
  latencyMs: number | null;
  txRateHz: number | null;
  engineHz: number | null;
  telemetryAgeMs: number | null;
  rssi: number | null;
  errors: number | null;
}

export const linkView: View<LinkInfo> = recordView((s) => {
  const snapshot = s.snapshot;
  if (snapshot === null) {
    return {
      hasSnapshot: false, latencyMs: null, txRateHz: null, engineHz: null, telemetryAgeMs: null, rssi: null,
      errors: null,
    };
  }
  const link = snapshot.link;
  const crc = finiteOrNull(link?.crcErrors) ?? 0;
  const framing = finiteOrNull(link?.framingErrors) ?? 0;
  return {
    hasSnapshot: true,
    latencyMs: finiteOrNull(link?.latencyMs),
    // Whole numbers as shown, so that a jitter below one hertz draws nothing new.
    txRateHz: wholeOrNull(link?.txRateHz),
    engineHz: wholeOrNull(snapshot.engineHz),
    telemetryAgeMs: finiteOrNull(snapshot.telemetryAgeMs),
    rssi: finiteOrNull(link?.rssi),
    errors: crc + framing,
  };
});

export interface ConditionsInfo {
  hasFrame: boolean;
  ambientTempC: number | null;
  trackTempC: number | null;
  rain: number | null;
  session: SessionState | string | null;
  location: CarLocation | string | null;
  drsActive: boolean | null;
}

export const conditionsView: View<ConditionsInfo> = recordView((s) => {
  const frame = s.snapshot?.telemetry ?? null;
  const environment = frame?.environment;
  return {
    hasFrame: frame !== null,
    ambientTempC: finiteOrNull(environment?.ambientTempC),
    trackTempC: finiteOrNull(environment?.trackTempC),
    rain: finiteOrNull(environment?.rain),
    session: typeof frame?.session === "string" ? frame.session : null,
    location: typeof frame?.location === "string" ? frame.location : null,
    drsActive: typeof frame?.drsActive === "boolean" ? frame.drsActive : null,
  };
});

export interface FanState {
  /** No snapshot, or the engine idles or winds down. */
  inactive: boolean;
  rpmLeft: number | null;
  rpmRight: number | null;
  reducedMotion: boolean;
  /** The directional bias when it is worth showing (more than 2 %), else null. */
  bias: number | null;
}

export const fanStateView: View<FanState> = recordView((s) => {
  const snapshot = s.snapshot;
  const mode = snapshot?.engineMode;
  const bias = finiteOrNull(snapshot?.directionalBias);
  return {
    inactive: snapshot === null || mode === "idle" || mode === "failsafe",
    rpmLeft: finiteOrNull(snapshot?.deviceStatus?.rpmLeft),
    rpmRight: finiteOrNull(snapshot?.deviceStatus?.rpmRight),
    reducedMotion: s.app?.reducedMotion === true,
    bias: snapshot !== null && bias !== null && Math.abs(bias) > 0.02 ? bias : null,
  };
});

export interface ModeInfo {
  mode: EngineModeDto;
  paused: boolean;
  waiting: boolean;
}

const engineModes: readonly string[] = ["telemetry", "manual", "failsafe", "idle"];

export const modeView: View<ModeInfo> = recordView((s) => {
  const snapshot = s.snapshot;
  const mode = snapshot?.engineMode;
  const detection = snapshot?.detection;
  return {
    mode: typeof mode === "string" && engineModes.includes(mode) ? mode : "idle",
    paused: snapshot?.controlMode?.mode === "disabled",
    waiting: (detection === undefined || detection.state === "waitingForSimulator") && !snapshot?.telemetry,
  };
});

export interface ForcesInfo {
  hasFrame: boolean;
  latG: number;
  longG: number;
  vertG: number | null;
}

export const forcesView: View<ForcesInfo> = recordView((s) => {
  const frame = s.snapshot?.telemetry ?? null;
  return {
    hasFrame: frame !== null,
    latG: finiteOrNull(frame?.latG) ?? 0,
    longG: finiteOrNull(frame?.longG) ?? 0,
    vertG: finiteOrNull(frame?.vertG),
  };
});
