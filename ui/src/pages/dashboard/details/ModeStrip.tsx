import type { EngineModeDto } from "../../../api/types";
import { useAppStore } from "../../../frame/storeContext";
import { useStore } from "../../../store";
import { type TextKey, translate } from "../../../texts";
import { classes } from "../../../widgets/classes";
import { modeView } from "./views";

export type ModeTone = "normal" | "warn" | "error";

export interface ModeText {
  text: TextKey;
  tone: ModeTone;
}

/** What drives the fans now, in words and tone. */
export function modeText(mode: EngineModeDto, paused: boolean, waiting: boolean): ModeText {
  switch (mode) {
    case "telemetry":
      return { text: "mode.telemetry", tone: "normal" };
    case "manual":
      return { text: "mode.manual", tone: "warn" };
    case "failsafe":
      return { text: "mode.failsafe", tone: "error" };
    default:
      if (paused) return { text: "mode.windOff", tone: "normal" };
      return { text: waiting ? "mode.standbyWaiting" : "mode.standbyPits", tone: "normal" };
  }
}

export function ModeStrip() {
  const store = useAppStore();
  const { mode, paused, waiting } = useStore(modeView, store);
  const { text, tone } = modeText(mode, paused, waiting);
  const dot = tone === "normal" ? "live" : tone;
  return (
    <div class={classes("modestrip", tone !== "normal" && `modestrip--${tone}`)}>
      <span class={`pill__dot pill__dot--${dot}`} aria-hidden="true" />
      <span>{translate(text)}</span>
    </div>
  );
}
