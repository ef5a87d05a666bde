import { backendApi, type ControlMode, isInsideShell } from "../api";
import { connectionView, detectionView, fanLevelsView, recordView, useStore, type View } from "../store";
import { translate } from "../texts";
import { classes } from "../widgets/classes";
import { defaultFanLayout, fanOutputsOf } from "../widgets/fanLayout";
import { formatInteger, humanizeId, shortenLabel } from "../widgets/format";
import type { Navigate } from "./navigation";
import { useAppStore } from "./storeContext";

export type PillDot = "live" | "pending" | "warn" | "error" | null;

export interface StatusPillProps {
  dot: PillDot;
  text: string;
  value?: string | null;
  /** The full text for the tooltip, where `text` was shortened. */
  fullText?: string;
  hint: string;
  onClick: () => void;
}

/** A capsule with a status dot, a text and an optional value; it opens the page it reports on. */
export function StatusPill({ dot, text, value, fullText, hint, onClick }: StatusPillProps) {
  return (
    <button type="button" class="pill pill--link" title={`${fullText ?? text} — ${hint}`} onClick={onClick}>
      <span class={classes("pill__dot", dot !== null && `pill__dot--${dot}`)} aria-hidden="true" />
      <span class="pill__text">{text}</span>
      {value !== undefined && value !== null && value !== "" && <span class="pill__value">{value}</span>}
    </button>
  );
}

function GamePill({ navigate }: { navigate: Navigate }) {
  const store = useAppStore();
  const { detection } = useStore(detectionView, store);
  let dot: PillDot = null;
  let text: string;
  let value: string | null = null;
  switch (detection.state) {
    case "connected":
      dot = "live";
      text = humanizeId(detection.detail.gameName);
      value = translate("topbar.telemetry");
      break;
    case "gameDetected":
      dot = "pending";
      text = humanizeId(detection.detail.gameName);
      value = translate("topbar.connectingShort");
      break;
    case "idle":
      text = translate("topbar.detectionOff");
      break;
    default:
      text = translate("topbar.waitingForSimulator");
  }
  return (
    <StatusPill
      dot={dot}
      text={text}
      value={value}
      hint={translate("topbar.openGames")}
      onClick={() => navigate("games")}
    />
  );
}

// Without the link statistics and device status, which change on nearly every tick.
const controllerPillView = recordView((s) => {
  const { state, device, error } = connectionView(s);
  return { state, device, error };
});

function ControllerPill({ navigate }: { navigate: Navigate }) {
  const store = useAppStore();
  const { state, device, error } = useStore(controllerPillView, store);
  let dot: PillDot = null;
  let text: string;
  let value: string | null = null;
  switch (state) {
    case "connected":
      dot = "live";
      text = device?.deviceId ? device.deviceId : translate("nav.controller");
      if (device?.firmwareVersion) value = `fw ${device.firmwareVersion}`;
      break;
    case "connecting":
    case "handshaking":
      dot = "pending";
      text = translate("topbar.connecting");
      break;
    case "reconnecting":
      dot = "warn";
      text = translate("topbar.reconnecting");
      break;
    case "failed":
      dot = "error";
      text = error ?? translate("topbar.controllerError");
      break;
    case "discovering":
      dot = "pending";
      text = translate("topbar.searching");
      break;
    default:
      text = translate("topbar.noController");
  }
  return (
    <StatusPill
      dot={dot}
      text={shortenLabel(text, 38)}
      fullText={text}
      value={value}
      hint={translate("topbar.openController")}
      onClick={() => navigate("controller")}
    />
  );
}

// The read-out as shown: a tick that moves no whole percent draws nothing again.
const outputView = recordView((s) => {
  const channels = s.app?.fanLayout?.channels;
  const count = channels && channels.length > 0 ? channels.length : defaultFanLayout().channels.length;
  const { mode } = fanLevelsView(s);
  return {
    numbers: fanOutputsOf(s.snapshot).slice(0, count).map(formatInteger).join(" / "),
    idle: mode === "idle" || mode === "failsafe",
  };
});

function Output() {
  const store = useAppStore();
  const { numbers, idle } = useStore(outputView, store);
  return (
    <div class="topbar__output">
      <span class="label">{translate("topbar.output")}</span>
      <span class={classes("topbar__nums", idle && "topbar__nums--idle")}>
        {numbers}
        <span class="topbar__pct">%</span>
      </span>
    </div>
  );
}

// The control mode alone: the fan levels beside it move with nearly every tick.
const mutedView: View<boolean> = (s) => fanLevelsView(s).muted;

function MuteButton() {
  const store = useAppStore();
  const muted = useStore(mutedView, store);
  const inside = isInsideShell();
  const next: ControlMode = muted ? { mode: "telemetry" } : { mode: "disabled" };
  const send = () => {
    // The new mode shows with the next snapshot; the store is not changed here.
    backendApi.setControlMode({ mode: next }).catch((e: unknown) => store.reportError(e));
  };
  return (
    <button
      type="button"
      class={classes("btn btn--sm topbar__mute", muted && "topbar__mute--muted")}
      title={translate(muted ? "topbar.enableHint" : "topbar.muteHint")}
      disabled={!inside}
      onClick={send}
    >
      {translate(muted ? "topbar.enableWind" : "topbar.muteFans")}
    </button>
  );
}

/** Game and controller status, the live fan output and the mute button. */
export function TopBar({ navigate }: { navigate: Navigate }) {
  return (
    <header class="topbar">
      <GamePill navigate={navigate} />
      <ControllerPill navigate={navigate} />
      <div class="topbar__gap" />
      <Output />
      <MuteButton />
    </header>
  );
}
