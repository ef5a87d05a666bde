import { useRef } from "preact/hooks";
import { isInsideShell } from "../api";
import { connectionView, detectionView, fanLevelsView, recordView, useStore } from "../store";
import { translate, translateBackendMessage } from "../texts";
import { classes } from "../widgets/classes";
import { defaultFanLayout, fanOutputsOf } from "../widgets/fanLayout";
import { formatInteger, humanizeId, MISSING, shortenLabel } from "../widgets/format";
import type { Navigate } from "./navigation";
import { useOutputFit } from "./outputFit";
import { useAppStore } from "./storeContext";
import { sendControlMode, windButtons, windControlView } from "./windControl";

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

// The back end names its built-in simulator in English; the page shows it in the user's language.
function gameNameText(name: string): string {
  return translateBackendMessage(humanizeId(name));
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
      text = gameNameText(detection.detail.gameName);
      value = translate("topbar.telemetry");
      break;
    case "gameDetected":
      dot = "pending";
      text = gameNameText(detection.detail.gameName);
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
  const outputs = fanOutputsOf(s.snapshot).slice(0, count);
  const { mode } = fanLevelsView(s);
  return {
    numbers: outputs.map(formatInteger).join(" / "),
    range: outputRange(outputs),
    idle: mode === "idle" || mode === "failsafe",
  };
});

function Output() {
  const store = useAppStore();
  const { numbers, range, idle } = useStore(outputView, store);
  const nums = classes("topbar__nums", idle && "topbar__nums--idle");
  // Both forms are drawn; the bar's fit shows one of them (the other stays measurable).
  return (
    <div class="topbar__output">
      <span class="label">{translate("topbar.output")}</span>
      <span class={`${nums} topbar__nums--all`}>
        {numbers}
        <span class="topbar__pct">%</span>
      </span>
      <span class={`${nums} topbar__nums--range`}>
        {range}
        <span class="topbar__pct">%</span>
      </span>
    </div>
  );
}

/** The lowest and highest channel output as the read-out shows them ("12–100"), one number when equal. */
function outputRange(outputs: readonly number[]): string {
  if (outputs.length === 0) return MISSING;
  // Rounding keeps the order, so these are the lowest and highest of the shown numbers.
  const low = formatInteger(Math.min(...outputs));
  const high = formatInteger(Math.max(...outputs));
  return low === high ? high : `${low}–${high}`;
}

function MuteButton() {
  const store = useAppStore();
  // The control mode alone: the fan levels beside it move with nearly every tick.
  const control = useStore(windControlView, store);
  const button = windButtons[control];
  return (
    <button
      type="button"
      class={classes("btn btn--sm topbar__mute", control !== "running" && `topbar__mute--${control}`)}
      title={translate(button.hint)}
      disabled={!isInsideShell()}
      onClick={() => sendControlMode(store, button.next)}
    >
      {translate(button.label)}
    </button>
  );
}

/**
 * Game and controller status, the live fan output and the mute button. Where the bar is short of
 * room the output read-out gives way first (to its range, with the pills' values, then to
 * nothing), then the pills shorten; the mute button always stays whole.
 */
export function TopBar({ navigate }: { navigate: Navigate }) {
  const bar = useRef<HTMLElement>(null);
  const fit = useOutputFit(bar);
  return (
    <header class="topbar" data-output={fit} ref={bar}>
      <GamePill navigate={navigate} />
      <ControllerPill navigate={navigate} />
      <div class="topbar__gap" />
      <Output />
      <MuteButton />
    </header>
  );
}
