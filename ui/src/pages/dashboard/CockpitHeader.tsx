import { connectionStateView, useStore } from "../../store";
import { type TextKey, translate } from "../../texts";
import { isInsideShell } from "../../api";
import { useAppStore } from "../../frame/storeContext";
import { sendControlMode, windButtons, type WindControl, windControlView } from "../../frame/windControl";
import { classes } from "../../widgets/classes";
import { formatInteger } from "../../widgets/format";
import { liveView, manualLevelsView, type ManualLevels } from "./views";

export interface HeaderState {
  title: TextKey;
  subtitle: TextKey;
  chip: TextKey;
  /** Connected and following telemetry: the chip lights up. */
  live: boolean;
  /** Connected and held by hand: the subtitle names the levels, and the header offers the way back. */
  manual?: true;
}

/** What the header says, from whether a controller is connected, who drives the wind and a game live. */
export function headerState(connected: boolean, control: WindControl, live: boolean): HeaderState {
  if (!connected) {
    return { title: "cockpit.connectTitle", subtitle: "cockpit.connectHint", chip: "cockpit.offline", live: false };
  }
  if (control === "muted") {
    return { title: "cockpit.paused", subtitle: "cockpit.pausedHint", chip: "cockpit.pausedShort", live: false };
  }
  if (control === "manual") {
    return { title: "cockpit.manualTitle", subtitle: "cockpit.manualHint", chip: "cockpit.manualShort", live: false, manual: true };
  }
  return {
    title: live ? "cockpit.liveTitle" : "cockpit.readyTitle",
    subtitle: "cockpit.readyHint",
    chip: "cockpit.ready",
    live: true,
  };
}

/** The manual levels as the subtitle names them: one level when both sides hold the same. */
function manualLevelText({ left, right }: ManualLevels): string {
  if (left === right) return translate("cockpit.manualLevel", { level: formatInteger(left) });
  return translate("cockpit.manualLevels", { left: formatInteger(left), right: formatInteger(right) });
}

export function CockpitHeader() {
  const store = useAppStore();
  const connected = useStore(connectionStateView, store) === "connected";
  const control = useStore(windControlView, store);
  const live = useStore(liveView, store);
  const levels = useStore(manualLevelsView, store);
  const head = headerState(connected, control, live);
  const back = windButtons.manual;
  return (
    <header class="page__head cockpit__head">
      <div class="cockpit__heading">
        <span class="eyebrow">{`BORVANE / ${translate("nav.cockpit")}`}</span>
        <h1 class="page__title">{translate(head.title)}</h1>
        <p class="page__sub">{head.manual ? translate(head.subtitle, { level: manualLevelText(levels) }) : translate(head.subtitle)}</p>
        {head.manual && (
          <button
            type="button"
            class="btn btn--sm btn--primary cockpit__automatic"
            title={translate(back.hint)}
            disabled={!isInsideShell()}
            onClick={() => sendControlMode(store, back.next)}
          >
            {translate(back.label)}
          </button>
        )}
      </div>
      <span class={classes("status-chip", head.live && "status-chip--live")}>
        <span class={classes("pill__dot", head.live && "pill__dot--live")} aria-hidden="true" />
        {translate(head.chip)}
      </span>
    </header>
  );
}
