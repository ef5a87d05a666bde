import { connectionStateView, useStore } from "../../store";
import { type TextKey, translate } from "../../texts";
import { useAppStore } from "../../frame/storeContext";
import { classes } from "../../widgets/classes";
import { liveView, pausedView } from "./views";

export interface HeaderState {
  title: TextKey;
  subtitle: TextKey;
  chip: TextKey;
  /** Connected and not paused: the chip lights up. */
  live: boolean;
}

/** What the header says, from whether a controller is connected, the wind paused and a game live. */
export function headerState(connected: boolean, paused: boolean, live: boolean): HeaderState {
  if (!connected) {
    return { title: "cockpit.connectTitle", subtitle: "cockpit.connectHint", chip: "cockpit.offline", live: false };
  }
  if (paused) {
    return { title: "cockpit.paused", subtitle: "cockpit.pausedHint", chip: "cockpit.pausedShort", live: false };
  }
  return {
    title: live ? "cockpit.liveTitle" : "cockpit.readyTitle",
    subtitle: "cockpit.readyHint",
    chip: "cockpit.ready",
    live: true,
  };
}

export function CockpitHeader() {
  const store = useAppStore();
  const connected = useStore(connectionStateView, store) === "connected";
  const paused = useStore(pausedView, store);
  const live = useStore(liveView, store);
  const head = headerState(connected, paused, live);
  return (
    <header class="page__head cockpit__head">
      <div class="cockpit__heading">
        <span class="eyebrow">{`BORVANE / ${translate("nav.cockpit")}`}</span>
        <h1 class="page__title">{translate(head.title)}</h1>
        <p class="page__sub">{translate(head.subtitle)}</p>
      </div>
      <span class={classes("status-chip", head.live && "status-chip--live")}>
        <span class={classes("pill__dot", head.live && "pill__dot--live")} aria-hidden="true" />
        {translate(head.chip)}
      </span>
    </header>
  );
}
