import type { ComponentChildren } from "preact";
import type { Navigate } from "../../frame/navigation";
import { useAppStore } from "../../frame/storeContext";
import { useStore } from "../../store";
import { translate } from "../../texts";
import { formatCount, formatDuration, formatGear, formatInteger, humanizeId, MISSING } from "../../widgets/format";
import { classes } from "../../widgets/classes";
import { Panel } from "../../widgets/Panel";
import { activeProfileNameView, healthView, sessionIdentityView, sessionNumbersView } from "./views";


/** One read-out under the speed; a `wrap` value (a name) takes more lines rather than being cut. */
function Metric({ caption, wrap = false, children }: { caption: string; wrap?: boolean; children: ComponentChildren }) {
  return (
    <div class="session-metrics__item">
      <span class="session-metrics__caption">{caption}</span>
      <span class={classes("session-metrics__value", wrap && "session-metrics__value--wrap")}>{children}</span>
    </div>
  );
}

/** Speed, gear and rpm: the part of the session panel that moves with every tick. */
function SessionLive({ profileName }: { profileName: string }) {
  const store = useAppStore();
  const { speed, gear, rpm } = useStore(sessionNumbersView, store);
  return (
    <>
      <div class={classes("session-speed", speed === null && "session-speed--idle")}>
        <span class="session-speed__value num">{formatInteger(speed)}</span>
        <span class="session-speed__unit">km/h</span>
      </div>
      <div class="session-metrics">
        <Metric caption={translate("cockpit.gear")}>{formatGear(gear)}</Metric>
        <Metric caption="RPM">{rpm === null ? MISSING : formatCount(rpm)}</Metric>
        <Metric caption={translate("nav.profiles")} wrap>
          <span title={profileName}>{profileName}</span>
        </Metric>
      </div>
    </>
  );
}

/** The car, track, speed, gear and RPM of the current session, and the active profile. */
export function SessionPanel() {
  const store = useAppStore();
  const { carModel, track } = useStore(sessionIdentityView, store);
  const profile = useStore(activeProfileNameView, store);
  return (
    <Panel
      className="session-card"
      label={translate("cockpit.session")}
      title={carModel ? humanizeId(carModel) : translate("cockpit.noSession")}
    >
      <p class="session-card__track">{track ? humanizeId(track) : translate("cockpit.sessionHint")}</p>
      <SessionLive profileName={profile ?? translate("cockpit.defaultProfile")} />
    </Panel>
  );
}

/** Latency, uptime and fail-safe of the connected controller. */
export function HealthPanel({ navigate }: { navigate: Navigate }) {
  const store = useAppStore();
  const health = useStore(healthView, store);
  let failsafe = MISSING;
  if (health.connected) failsafe = translate(health.failsafeActive ? "cockpit.active" : "cockpit.standby");
  return (
    <Panel label={translate("cockpit.health")} title={translate("cockpit.controllerHealth")}>
      <dl class="health-list">
        <div class="health-list__row">
          <dt>{translate("controller.field.latency")}</dt>
          <dd class="mono">{health.latency}</dd>
        </div>
        <div class="health-list__row">
          <dt>{translate("controller.field.uptime")}</dt>
          <dd class="mono">{health.uptimeS === null ? MISSING : formatDuration(health.uptimeS * 1000)}</dd>
        </div>
        <div class="health-list__row">
          <dt>{translate("cockpit.failsafe")}</dt>
          <dd class="mono">{failsafe}</dd>
        </div>
      </dl>
      <button type="button" class="text-action" onClick={() => navigate("diagnostics")}>
        {`${translate("cockpit.openDiagnostics")} →`}
      </button>
    </Panel>
  );
}
