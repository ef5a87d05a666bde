// Store views of the telemetry details, each reduced to what one panel draws.
import type { CarLocation, EngineModeDto, SessionState } from "../../../api/types";
import { recordView, type View } from "../../../store";
import { formatMs } from "../../../widgets/format";
import { finiteOrNull, wholeOrNull } from "../views";
import { rpmLit } from "./RpmStrip";

export interface HeroIdentity {
  /** The connected game's name, else null. */
  game: string | null;
  /** Identifiers as the game sends them, or null. */
  carModel: string | null;
  track: string | null;
  trackConfig: string | null;
  /** As the game sends it. */
  carClass: string | null;
}

// Views run on every tick; making the names readable waits for a redraw.
export const heroIdentityView: View<HeroIdentity> = recordView((s) => {
  const detection = s.snapshot?.detection;
  const identity = s.snapshot?.telemetry?.identity;
  return {
    game: detection?.state === "connected" ? detection.detail.gameName : null,
    carModel: identity?.carModel || null,
    track: identity?.track || null,
    trackConfig: identity?.trackConfig || null,
    carClass: identity?.carClass || null,
  };
});

export interface HeroNumbers {
  hasFrame: boolean;
  /** Whole km/h; 0 without a frame. */
  speed: number;
  gear: number | null;
  /** Lit segments of the RPM strip. */
  lit: number;
  /** Whole rpm; 0 without a frame. */
  rpm: number;
}

export const heroNumbersView: View<HeroNumbers> = recordView((s) => {
  const frame = s.snapshot?.telemetry ?? null;
  const rpm = finiteOrNull(frame?.rpm) ?? 0;
  const maxRpm = finiteOrNull(frame?.maxRpm) ?? 0;
  return {
    hasFrame: frame !== null,
    speed: wholeOrNull(frame?.speedKmh) ?? 0,
    gear: frame === null ? null : finiteOrNull(frame.gear),
    lit: rpmLit(rpm, maxRpm),
    rpm: Math.round(rpm) || 0,
  };
});

/** No game detected and no frame: the details say they are waiting for a simulator. */
export const waitingView: View<boolean> = (s) => {
  const detection = s.snapshot?.detection;
  return (detection === undefined || detection.state === "waitingForSimulator") && !s.snapshot?.telemetry;
};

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
  /** As shown ("4.2 ms"), so that a change below the shown precision draws nothing new. */
  latency: string | null;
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
      hasSnapshot: false, latency: null, txRateHz: null, engineHz: null, telemetryAgeMs: null, rssi: null,
      errors: null,
    };
  }
  const link = snapshot.link;
  const crc = finiteOrNull(link?.crcErrors) ?? 0;
  const framing = finiteOrNull(link?.framingErrors) ?? 0;
  return {
    hasSnapshot: true,
    latency: finiteOrNull(link?.latencyMs) === null ? null : formatMs(link?.latencyMs),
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
  return {
    mode: typeof mode === "string" && engineModes.includes(mode) ? mode : "idle",
    paused: snapshot?.controlMode?.mode === "disabled",
    waiting: waitingView(s),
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
