import { useRef, useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import type { RemoteStatus } from "../../api/types";
import { PageUnavailable } from "../../frame/PageUnavailable";
import { useAppStore } from "../../frame/storeContext";
import { useMounted, usePolling } from "../../frame/usePolling";
import { appSettingsView, useStore } from "../../store";
import { translate } from "../../texts";
import { Field } from "../../widgets/Field";
import { NumberInput } from "../../widgets/NumberInput";
import { Panel } from "../../widgets/Panel";
import { Toggle } from "../../widgets/Toggle";

export const REMOTE_STATUS_POLL_MS = 3000;

/** The ports a user may give the remote server: above the privileged ones. */
export const remotePortRange = { min: 1024, max: 65535 } as const;

/** Shown in place of the pairing code while the server has none. */
export const NO_CODE = "——————";

/**
 * This computer's phone-remote server: on and off, its pairing code and addresses, the paired
 * clients, and the port it listens on.
 */
export function PhoneRemotePanel() {
  const store = useAppStore();
  const mounted = useMounted();
  const app = useStore(appSettingsView, store);
  const [status, setStatus] = useState<RemoteStatus | null>(null);
  const [switching, setSwitching] = useState(false);
  const firstPoll = useRef(true);

  usePolling(() => {
    const reportFailure = firstPoll.current;
    firstPoll.current = false;
    backendApi.remoteStatus().then(
      (s) => {
        if (mounted.current) setStatus(s);
      },
      (failure: unknown) => {
        // Only the first ask is reported; the repeats keep the last status silently.
        if (reportFailure) store.reportError(failure);
      },
    );
  }, REMOTE_STATUS_POLL_MS);

  if (app === null) {
    return <PageUnavailable title={translate("settings.title")} what={translate("settings.title")} />;
  }

  const enabled = status?.enabled ?? app.remoteEnabled;

  const switchTo = async (on: boolean) => {
    setSwitching(true);
    try {
      let next: RemoteStatus;
      if (on) {
        next = await backendApi.startRemote();
      } else {
        await backendApi.stopRemote();
        next = await backendApi.remoteStatus();
      }
      if (mounted.current) setStatus(next);
      await store.updateApp((old) => ({ ...old, remoteEnabled: on }));
    } catch (failure) {
      store.reportError(failure);
    } finally {
      if (mounted.current) setSwitching(false);
    }
  };

  const running = status?.enabled === true;
  return (
    <Panel label={translate("settings.remote")} title={translate("settings.phoneRemote")} ticks>
      <Field label={translate("settings.allowPhone")} description={translate("settings.allowPhoneHint")}>
        <Toggle
          checked={enabled}
          disabled={switching}
          aria-label={translate("settings.phoneRemote")}
          onChange={(on) => void switchTo(on)}
        />
      </Field>
      {running && status !== null && (
        <>
          <div class="rule" />
          <div class="pairing">
            <div class="pairing__side">
              <span class="label">{translate("settings.pairingCode")}</span>
              <div class="pairing__code num">{status.pairingCode ?? NO_CODE}</div>
              <p class="panel__hint">{translate("settings.pairingCodeHint")}</p>
              {status.pairingSlowed !== null && (
                <p class="pairing__slowed" role="alert">
                  {translate(
                    status.pairingSlowed.newSourcesSlowed ? "settings.pairingSlowedEveryAddress" : "settings.pairingSlowed",
                    { codes: status.pairingSlowed.wrongCodes, sources: status.pairingSlowed.sources },
                  )}
                </p>
              )}
            </div>
            <div class="pairing__side">
              <span class="label">{translate("settings.thisComputer")}</span>
              {status.addresses.length === 0 ? (
                <div class="mono faint">{translate("settings.noLocalNetwork")}</div>
              ) : (
                <ul class="pairing__addresses">
                  {status.addresses.map((address) => (
                    <li key={address} class="mono">
                      {`${address}:${status.port}`}
                    </li>
                  ))}
                </ul>
              )}
            </div>
          </div>
          {status.connectedClients.length > 0 && (
            <>
              <div class="rule" />
              <span class="label">{translate("settings.connected")}</span>
              <ul class="pairing__clients">
                {status.connectedClients.map((client, i) => (
                  <li key={i} class="row">
                    <span class="pill__dot pill__dot--live" aria-hidden="true" />
                    <span>{client}</span>
                  </li>
                ))}
              </ul>
            </>
          )}
        </>
      )}
      <div class="rule" />
      <Field label={translate("settings.port")} description={translate("settings.portHint")}>
        <NumberInput
          wide
          aria-label={translate("settings.remotePort")}
          value={app.remotePort}
          {...remotePortRange}
          disabled={running}
          onChange={(typed) => {
            const port = Math.round(typed);
            if (port !== app.remotePort) void store.updateApp((old) => ({ ...old, remotePort: port }));
          }}
        />
      </Field>
    </Panel>
  );
}
