import { useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import { isInsideShell } from "../../api/client";
import type { RemoteClientStatus } from "../../api/types";
import type { PageProps } from "../../frame/pageContract";
import { useAppStore } from "../../frame/storeContext";
import { useMounted, usePolling } from "../../frame/usePolling";
import { translate, translateBackendMessage } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { Field } from "../../widgets/Field";
import { formatMs, MISSING } from "../../widgets/format";
import { InlineNotice } from "../../widgets/InlineNotice";
import { NumberInput } from "../../widgets/NumberInput";
import { Panel } from "../../widgets/Panel";
import { clientDeviceName, pairingCodeDigits } from "./clientDeviceName";
import { remotePortRange } from "./PhoneRemotePanel";

export const REMOTE_CLIENT_POLL_MS = 1500;
export const DEFAULT_REMOTE_PORT = 3412;

/** A small tile: a caption over a monospace value. */
export function RemoteStat({ label, value }: { label: string; value: string }) {
  return (
    <div class="stat remote-stat">
      <span class="label">{label}</span>
      <span class="stat__value mono">{value}</span>
    </div>
  );
}

function ConnectedPanel({
  status, hostName, hostVersion, onDisconnect,
}: {
  status: RemoteClientStatus;
  hostName: string;
  hostVersion: string;
  onDisconnect: () => void;
}) {
  return (
    <Panel label={translate("remote.connected")} title={hostName} ticks>
      <div class="remote-stats">
        <RemoteStat label={translate("remote.address")} value={status.host ?? MISSING} />
        <RemoteStat label={translate("remote.hostVersion")} value={hostVersion} />
        <RemoteStat label={translate("remote.latency")} value={formatMs(status.latencyMs)} />
        <RemoteStat
          label={translate("remote.lastUpdate")}
          value={
            typeof status.snapshotAgeMs === "number"
              ? translate("common.msAgo", { ms: Math.round(status.snapshotAgeMs) })
              : MISSING
          }
        />
      </div>
      <div class="rule" />
      <p class="panel__hint">{translate("remote.connectedBody")}</p>
      <div class="rule" />
      <button type="button" class="btn btn--danger" onClick={onDisconnect}>
        {translate("common.disconnect")}
      </button>
    </Panel>
  );
}

/** Makes this computer a client of another computer's phone-remote server. */
export function RemotePage(_props: PageProps) {
  useLanguage();
  const store = useAppStore();
  const mounted = useMounted();
  const [status, setStatus] = useState<RemoteClientStatus | null>(null);
  const [host, setHost] = useState("");
  const [port, setPort] = useState(DEFAULT_REMOTE_PORT);
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);

  const refresh = async () => {
    try {
      const next = await backendApi.remoteClientStatus();
      if (mounted.current) setStatus(next);
    } catch {
      // The view keeps the last status it had.
    }
  };
  usePolling(() => void refresh(), REMOTE_CLIENT_POLL_MS);

  const trimmedHost = host.trim();
  const canConnect = !busy && trimmedHost !== "" && /^\d{6}$/.test(code);

  const connect = async () => {
    if (!isInsideShell()) {
      // Nothing to pair through: the user gets the plain "something went wrong", not the
      // platform's text about a missing bridge.
      store.reportError("the page runs outside the Borvane shell");
      return;
    }
    setBusy(true);
    try {
      const next = await backendApi.remoteConnect({ host: trimmedHost, port, code, clientName: clientDeviceName() });
      if (mounted.current) setStatus(next);
      store.notify({
        level: "info",
        message: translate("remote.connectedNotice"),
        remedy: translate("remote.connectedNoticeBody"),
      });
    } catch (failure) {
      store.reportError(failure);
      await refresh();
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const disconnect = async () => {
    try {
      await backendApi.remoteDisconnect();
    } catch (failure) {
      store.reportError(failure);
    }
    await refresh();
  };

  const state = status?.state;
  return (
    <div class="page stagger remote">
      <header class="page__head">
        <div>
          <h1 class="page__title">{translate("remote.connectTo")}</h1>
          <p class="page__sub">{translate("remote.subtitle")}</p>
        </div>
      </header>

      {status !== null && state?.state === "connected" ? (
        <ConnectedPanel
          status={status}
          hostName={state.detail.hostName}
          hostVersion={state.detail.hostVersion}
          onDisconnect={() => void disconnect()}
        />
      ) : (
        <Panel label={translate("remote.pairing")} title={translate("remote.findComputer")} ticks>
          <p class="panel__hint">{translate("remote.pairingIntro", { path: translate("remote.settingsPath") })}</p>
          {state?.state === "failed" && (
            <InlineNotice
              level="error"
              className="remote__failure"
              title={
                state.detail.reasonKey === "self"
                  ? translate("remote.selfPair")
                  : translateBackendMessage(state.detail.reason)
              }
              body={state.detail.needsNewCode ? translate("remote.codeChanges") : null}
            />
          )}
          <div class="rule" />
          <form
            class="remote__form"
            onSubmit={(e) => {
              e.preventDefault();
              if (canConnect) void connect();
            }}
          >
            <Field label={translate("remote.address")} description={translate("remote.hostAddressHint")}>
              <input
                type="text"
                class="textbox remote__host"
                placeholder="192.168.1.24"
                inputMode="decimal"
                autocapitalize="off"
                autocorrect="off"
                autoComplete="off"
                spellcheck={false}
                aria-label={translate("remote.hostAddress")}
                value={host}
                onInput={(e) => setHost(e.currentTarget.value)}
              />
            </Field>
            <Field label={translate("remote.port")} description={translate("remote.portHint")}>
              <NumberInput
                wide
                aria-label={translate("remote.port")}
                value={port}
                {...remotePortRange}
                onChange={(p) => setPort(Math.round(p))}
              />
            </Field>
            <Field label={translate("remote.code")} description={translate("remote.codeHint")}>
              <input
                type="text"
                class="numinput pairing__input"
                placeholder="000000"
                inputMode="numeric"
                autoComplete="off"
                spellcheck={false}
                aria-label={translate("remote.code")}
                value={code}
                onInput={(e) => {
                  const digits = pairingCodeDigits(e.currentTarget.value);
                  // Set on the element too: a rejected character would otherwise stay visible.
                  e.currentTarget.value = digits;
                  setCode(digits);
                }}
              />
            </Field>
            <div class="rule" />
            <button type="submit" class="btn btn--primary btn--block" disabled={!canConnect}>
              {translate(busy ? "remote.connecting" : "common.connect")}
            </button>
          </form>
        </Panel>
      )}

      <Panel label={translate("remote.why")} title={translate("remote.whatFor")}>
        <p class="remote__why">{translate("remote.whyBody")}</p>
      </Panel>
    </div>
  );
}
