import { useEffect, useRef, useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import { isInsideShell } from "../../api/client";
import type { WifiNetwork } from "../../api/types";
import { useAppStore } from "../../frame/storeContext";
import { useStore, wifiView } from "../../store";
import { translate } from "../../texts";
import { classes } from "../../widgets/classes";
import { Field } from "../../widgets/Field";
import { formatInteger, signalBars } from "../../widgets/format";
import { RefreshIcon } from "../../widgets/icons";
import { InlineNotice } from "../../widgets/InlineNotice";
import { Panel } from "../../widgets/Panel";
import {
  canSend, isSecure, isSettled, isWeakSignal, passwordToSend, passwordTooShort, ssidToSend, wifiSetupFor,
  wifiStatusLine,
} from "./wifiRules";

/** While the controller is still trying, its state is asked for this often. */
export const WIFI_REFRESH_MS = 2000;
/** A scan's answers arrive in the snapshot; the button stays busy this long. */
export const WIFI_SCAN_MS = 4000;

const typingAids = { autoCapitalize: "off", autoCorrect: "off", spellcheck: false, autoComplete: "off" } as const;

function networkOption(network: WifiNetwork): string {
  const bars = "▮".repeat(signalBars(network.rssi));
  const open = network.secure === false ? ` (${translate("wifi.open")})` : "";
  return `${network.ssid} ${bars}${open}`;
}

function StatusLine() {
  const store = useAppStore();
  const { wifi } = useStore(wifiView, store);
  const line = wifiStatusLine(wifi);
  return (
    <div class="wifi__status" role="status">
      <span class={classes("pill__dot", line.dot !== null && `pill__dot--${line.dot}`)} aria-hidden="true" />
      <span class="wifi__status-text">{line.text}</span>
      {line.sub !== null && line.sub !== "" && <span class="wifi__status-sub mono faint">{line.sub}</span>}
    </div>
  );
}

/** Putting the controller on the user's network, while it is connected. */
export function WifiPanel() {
  const store = useAppStore();
  const { wifi, networks, transport } = useStore(wifiView, store);
  const [scanning, setScanning] = useState(false);
  const [chosen, setChosen] = useState<string | null>(null);
  const [typed, setTyped] = useState("");
  const [password, setPassword] = useState("");
  const [sending, setSending] = useState(false);
  const shown = useRef(true);
  // A second click before the first send has redrawn the button must not send twice.
  const sendingNow = useRef(false);
  const scanTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const state = wifi?.state ?? null;
  const settled = isSettled(state);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
      if (scanTimer.current !== null) clearTimeout(scanTimer.current);
    };
  }, []);

  // Asked once now and on every change of settled; again and again only while still unsettled.
  useEffect(() => {
    if (!isInsideShell()) return;
    const refresh = () => {
      backendApi.refreshControllerWifi().catch(() => {
        // The next snapshot shows the state anyway; a failed refresh is nothing to report.
      });
    };
    refresh();
    if (settled) return;
    const timer = setInterval(refresh, WIFI_REFRESH_MS);
    return () => clearInterval(timer);
  }, [settled]);

  const scan = async () => {
    setScanning(true);
    try {
      await backendApi.scanControllerWifi();
      if (!shown.current) return;
      if (scanTimer.current !== null) clearTimeout(scanTimer.current);
      scanTimer.current = setTimeout(() => {
        scanTimer.current = null;
        setScanning(false);
      }, WIFI_SCAN_MS);
    } catch (failure) {
      if (shown.current) setScanning(false);
      store.reportError(failure);
    }
  };

  const listed = networks.filter((n) => typeof n.ssid === "string" && n.ssid !== "");
  const secure = isSecure(chosen, listed);
  const ssid = ssidToSend(chosen, typed);

  const send = async () => {
    // The link may have changed since the form was drawn: the password goes over USB only.
    if (wifiSetupFor(store.getState().snapshot?.transport) !== "form") return;
    if (sendingNow.current || !canSend(ssid, secure, password, false)) return;
    sendingNow.current = true;
    setSending(true);
    try {
      await backendApi.setControllerWifi({ ssid, password: passwordToSend(secure, password) });
      if (shown.current) setPassword("");
      store.notify({ level: "info", message: translate("wifi.sent", { ssid }), remedy: translate("wifi.sentHint") });
    } catch (failure) {
      store.reportError(failure);
    } finally {
      sendingNow.current = false;
      if (shown.current) setSending(false);
    }
  };

  const forget = () => {
    backendApi.forgetControllerWifi().catch((failure: unknown) => store.reportError(failure));
  };

  const setup = wifiSetupFor(transport);
  const weak = isWeakSignal(wifi);

  return (
    <Panel
      label={translate("wifi.section")}
      title={translate("wifi.title")}
      className="wifi"
      actions={
        state !== "disabled" && (
          <button type="button" class="btn btn--sm" onClick={forget}>
            {translate("wifi.forget")}
          </button>
        )
      }
    >
      <p class="panel__hint">{translate("wifi.intro")}</p>
      <div class="rule" />
      <StatusLine />
      {weak && wifi !== null && (
        <InlineNotice
          level="warn"
          className="wifi__box"
          title={translate("wifi.weakTitle", { rssi: formatInteger(wifi.rssi) })}
          body={translate("wifi.weakBody")}
        />
      )}
      {setup === "alreadyWireless" && (
        <InlineNotice
          level="info"
          className="wifi__box"
          title={translate("wifi.alreadyWireless")}
          body={translate("wifi.alreadyWirelessBody")}
        />
      )}
      {setup === "usbFirst" && (
        <InlineNotice
          level="info"
          className="wifi__box"
          title={translate("wifi.usbFirst")}
          body={translate("wifi.usbFirstBody")}
        />
      )}
      {setup === "form" && (
        <form
          class="wifi__form"
          autoComplete="off"
          onSubmit={(e) => {
            e.preventDefault();
            void send();
          }}
        >
          <div class="rule" />
          <Field label={translate("wifi.network")} description={translate("wifi.networkHint")}>
            <select
              class="select wifi__control"
              aria-label={translate("wifi.networkAria")}
              value={chosen ?? ""}
              onChange={(e) => {
                const value = e.currentTarget.value;
                setChosen(value === "" ? null : value);
              }}
            >
              <option value="">{translate("wifi.typeAName")}</option>
              {chosen !== null && !listed.some((n) => n.ssid === chosen) && <option value={chosen}>{chosen}</option>}
              {listed.map((network) => (
                <option key={network.ssid} value={network.ssid}>
                  {networkOption(network)}
                </option>
              ))}
            </select>
            <button type="button" class="btn btn--sm" disabled={scanning} onClick={() => void scan()}>
              <RefreshIcon />
              {translate(scanning ? "wifi.scanning" : "wifi.scan")}
            </button>
          </Field>
          {chosen === null && (
            <Field label={translate("wifi.hiddenName")} description={translate("wifi.hiddenHint")}>
              <input
                class="textbox wifi__control"
                type="text"
                name="ssid"
                maxLength={32}
                aria-label={translate("wifi.hiddenName")}
                value={typed}
                {...typingAids}
                onInput={(e) => setTyped(e.currentTarget.value)}
              />
            </Field>
          )}
          <Field
            label={translate("wifi.password")}
            description={translate(secure ? "wifi.passwordHint" : "wifi.passwordOpenHint")}
          >
            <input
              class="textbox wifi__control"
              type="password"
              name="password"
              maxLength={63}
              aria-label={translate("wifi.passwordAria")}
              value={password}
              disabled={!secure}
              {...typingAids}
              onInput={(e) => setPassword(e.currentTarget.value)}
            />
          </Field>
          <div class="rule" />
          <div class="row">
            <button type="submit" class="btn btn--sm btn--primary" disabled={!canSend(ssid, secure, password, sending)}>
              {translate(sending ? "wifi.sending" : "wifi.connectController")}
            </button>
            {passwordTooShort(secure, password) && <span class="faint wifi__short">{translate("wifi.passwordTooShort")}</span>}
          </div>
        </form>
      )}
    </Panel>
  );
}
