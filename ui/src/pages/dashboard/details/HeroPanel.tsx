import { useAppStore } from "../../../frame/storeContext";
import { useStore } from "../../../store";
import { translate } from "../../../texts";
import { classes } from "../../../widgets/classes";
import { formatGear, formatInteger, humanizeId } from "../../../widgets/format";
import { Panel } from "../../../widgets/Panel";
import { RpmStrip } from "./RpmStrip";
import { heroView } from "./views";

/** The game, car and track with the speed, the gear and the RPM strip. */
export function HeroPanel() {
  const store = useAppStore();
  const hero = useStore(heroView, store);
  const track = hero.track ? humanizeId(hero.track) : translate("dashboard.noTrack");
  const trackLine = hero.trackConfig ? `${track} · ${humanizeId(hero.trackConfig)}` : track;
  return (
    <Panel className="dash__hero" ticks>
      <div class="hero">
        <div class="hero__identity">
          <span class="label">{hero.game ?? translate("dashboard.noSimulator")}</span>
          <span class={classes("hero__car", !hero.carModel && "hero__car--none")}>
            {hero.carModel ? humanizeId(hero.carModel) : translate("dashboard.noCar")}
          </span>
          <span class="hero__track">{trackLine}</span>
          {hero.carClass && <span class="hero__class">{hero.carClass}</span>}
        </div>
        <div class={classes("hero__speed", !hero.hasFrame && "hero__speed--idle")}>
          <span class="hero__speed-value num">{formatInteger(hero.speed)}</span>
          <span class="hero__unit">km/h</span>
        </div>
        <div class="hero__engine">
          <span class={classes("hero__gear num", !hero.hasFrame && "hero__gear--none")}>
            {hero.hasFrame ? formatGear(hero.gear) : "N"}
          </span>
          <RpmStrip lit={hero.lit} rpm={hero.rpm} />
        </div>
      </div>
      {hero.waiting && (
        <div class="hero__waiting">
          <span class="pill__dot pill__dot--pending" aria-hidden="true" />
          <span>{translate("dashboard.waitingHint")}</span>
        </div>
      )}
    </Panel>
  );
}
