import { useAppStore } from "../../../frame/storeContext";
import { useStore } from "../../../store";
import { translate, translateBackendMessage } from "../../../texts";
import { classes } from "../../../widgets/classes";
import { formatGear, formatInteger, humanizeId } from "../../../widgets/format";
import { Panel } from "../../../widgets/Panel";
import { RpmStrip } from "./RpmStrip";
import { heroIdentityView, heroNumbersView, waitingView } from "./views";

/** Speed, gear and the RPM strip: the part of the hero that moves with every tick. */
function HeroLive() {
  const store = useAppStore();
  const { hasFrame, speed, gear, lit, rpm } = useStore(heroNumbersView, store);
  return (
    <>
      <div class={classes("hero__speed", !hasFrame && "hero__speed--idle")}>
        <span class="hero__speed-value num">{formatInteger(speed)}</span>
        <span class="hero__unit">km/h</span>
      </div>
      <div class="hero__engine">
        <span class={classes("hero__gear num", !hasFrame && "hero__gear--none")}>
          {hasFrame ? formatGear(gear) : "N"}
        </span>
        <RpmStrip lit={lit} rpm={rpm} />
      </div>
    </>
  );
}

function WaitingHint() {
  const store = useAppStore();
  if (!useStore(waitingView, store)) return null;
  return (
    <div class="hero__waiting">
      <span class="pill__dot pill__dot--pending" aria-hidden="true" />
      <span>{translate("dashboard.waitingHint")}</span>
    </div>
  );
}

/** The game, car and track with the speed, the gear and the RPM strip. */
export function HeroPanel() {
  const store = useAppStore();
  const { game, carModel, track, trackConfig, carClass } = useStore(heroIdentityView, store);
  const trackName = track ? humanizeId(track) : translate("dashboard.noTrack");
  return (
    <Panel className="dash__hero" ticks>
      <div class="hero">
        <div class="hero__identity">
          <span class="label">{game !== null ? translateBackendMessage(game) : translate("dashboard.noSimulator")}</span>
          <span class={classes("hero__car", carModel === null && "hero__car--none")}>
            {carModel ? humanizeId(carModel) : translate("dashboard.noCar")}
          </span>
          <span class="hero__track">{trackConfig ? `${trackName} · ${humanizeId(trackConfig)}` : trackName}</span>
          {carClass && <span class="hero__class">{carClass}</span>}
        </div>
        <HeroLive />
      </div>
      <WaitingHint />
    </Panel>
  );
}
