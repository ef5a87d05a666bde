import { useEffect, useState } from "preact/hooks";
import { backendApi, type HeartbeatStatus, isInsideShell } from "../api";
import { appSettingsView, useStore } from "../store";
import { currentLanguage, type TextKey, translate } from "../texts";
import { Field } from "../widgets/Field";
import { classes } from "../widgets/classes";
import { MISSING } from "../widgets/format";
import { Panel } from "../widgets/Panel";
import { Toggle } from "../widgets/Toggle";
import { useAppStore } from "./storeContext";

export const HEARTBEAT_POLL_MS = 3000;

const deliveryKeys: Partial<Record<string, TextKey>> = {
  disabled: "heartbeat.disabled",
  localOnly: "heartbeat.localOnly",
  waiting: "heartbeat.waiting",
  sent: "heartbeat.sent",
  error: "heartbeat.error",
  removing: "heartbeat.removing",
};

function lastSent(ms: number | null | undefined): string {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms === 0) return MISSING;
  return new Date(ms).toLocaleString(currentLanguage());
}

/** While on screen, polls the heartbeat status at once and every 3 s; restarts when the switch changes. */
function useHeartbeatStatus(enabled: boolean | undefined) {
  const [status, setStatus] = useState<HeartbeatStatus | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (enabled === undefined || !isInsideShell()) return;
    let live = true;
    const poll = () => {
      backendApi.heartbeatStatus().then(
        (s) => {
          if (!live) return;
          setStatus(s);
          setFailed(false);
        },
        () => {
          if (live) setFailed(true);
        },
      );
    };
    poll();
    const timer = setInterval(poll, HEARTBEAT_POLL_MS);
    return () => {
      // Answers to this round's polls arrive after it has ended and are dropped.
      live = false;
      clearInterval(timer);
    };
  }, [enabled]);
  return { status, failed };
}

/** The heartbeat settings panel that the Settings page places among its panels. */
export function HeartbeatPanel() {
  const store = useAppStore();
  const app = useStore(appSettingsView, store);
  const { status, failed } = useHeartbeatStatus(app?.heartbeatEnabled);
  if (!app) return null;
  const delivery = status?.delivery ?? "waiting";
  const lit = delivery === "sent" && app.heartbeatEnabled;
  const statusText = failed
    ? translate("heartbeat.statusUnavailable")
    : translate(deliveryKeys[delivery] ?? "heartbeat.waiting");
  return (
    <Panel label={translate("heartbeat.section")} title={translate("heartbeat.title")}>
      <Field label={translate("heartbeat.participate")} description={translate("heartbeat.description")}>
        <Toggle
          checked={app.heartbeatEnabled}
          aria-label={translate("heartbeat.participate")}
          onChange={(on) => void store.updateApp((old) => ({ ...old, heartbeatEnabled: on, heartbeatNoticeSeen: true }))}
        />
      </Field>
      <div class="heartbeat-status" role="status">
        <span class={classes("status-dot", lit && "status-dot--live")} aria-hidden="true" />
        <span>{statusText}</span>
      </div>
      <dl class="heartbeat-facts">
        <dt>{translate("heartbeat.lastSent")}</dt>
        <dd>{lastSent(status?.lastSuccessMs)}</dd>
        <dt>{translate("heartbeat.interval")}</dt>
        <dd>{translate("heartbeat.intervalValue")}</dd>
      </dl>
      <p class="panel__hint heartbeat-explanation">{translate("heartbeat.dataExplanation")}</p>
      <details class="disclosure">
        <summary>{translate("heartbeat.showData")}</summary>
        <pre class="disclosure__details heartbeat-data">
          {status?.endpoint ?? translate("heartbeat.noEndpoint")}
          {"\n\n"}
          {status?.payload ? JSON.stringify(status.payload, null, 2) : translate("heartbeat.noPayload")}
        </pre>
      </details>
    </Panel>
  );
}
