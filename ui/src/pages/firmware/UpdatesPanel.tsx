import { useEffect, useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import { isInsideShell } from "../../api/client";
import type { UpdateAvailable, UpdateStatus } from "../../api/types";
import { readStorage, writeStorage } from "../../frame/storage";
import { useAppStore } from "../../frame/storeContext";
import { useMounted } from "../../frame/usePolling";
import { useStore } from "../../store";
import { translate } from "../../texts";
import { httpsUrl } from "../../widgets/ExternalLink";
import { Field } from "../../widgets/Field";
import { RefreshIcon } from "../../widgets/icons";
import { InlineNotice } from "../../widgets/InlineNotice";
import { Panel } from "../../widgets/Panel";
import { DEFAULT_FEED_URL, FEED_URL_KEY } from "./rules";
import { advancedModeView } from "./views";

export interface UpdatesPanelProps {
  busy: boolean;
  downloading: boolean;
  otaRunning: boolean;
  wirelessCapable: boolean;
  /** A serial port is chosen for USB installation. */
  portSelected: boolean;
  /** The name of the link a wireless update would use. */
  transportName: string;
  onInstall: (release: UpdateAvailable) => void;
}

function storedFeedUrl(): string {
  return (readStorage(FEED_URL_KEY) ?? DEFAULT_FEED_URL).trim();
}

/** The release's image address: a link only when it is https, plain text otherwise. */
function ReleaseSource({ url }: { url: string }) {
  const safe = httpsUrl(url);
  return (
    <div class="release__source">
      <span class="label">{translate("firmware.releaseImage")}</span>
      {safe !== null ? (
        <a class="release__url mono" href={safe} target="_blank" rel="noreferrer">
          {url}
        </a>
      ) : (
        <span class="release__url mono">{url}</span>
      )}
    </div>
  );
}

function installHint(wirelessCapable: boolean, portSelected: boolean, transportName: string): string {
  if (wirelessCapable) return translate("firmware.installOverLink", { transport: transportName });
  if (portSelected) return translate("firmware.installOverUsb");
  return translate("firmware.chooseControllerOrPort");
}

/** The release feed: its address, the last check's answer, and the offered release. */
export function FirmwareUpdatesPanel(props: UpdatesPanelProps) {
  const store = useAppStore();
  const advanced = useStore(advancedModeView, store);
  const mounted = useMounted();
  const [feedUrl, setFeedUrl] = useState(storedFeedUrl);
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const blank = feedUrl.trim() === "";

  // The silent check on entering: a controller that is not connected must not raise a notice on
  // every visit.
  useEffect(() => {
    if (!isInsideShell() || blank) return;
    backendApi
      .checkFirmwareUpdate({ manifestUrl: feedUrl })
      .then((answer) => {
        if (mounted.current) setStatus(answer);
      })
      .catch(() => {});
    // Only once, with the address the page was entered with.
  }, []);

  async function checkNow(): Promise<void> {
    // Blanks around a pasted address are no part of it.
    const address = feedUrl.trim();
    setFeedUrl(address);
    if (!address.startsWith("https://")) {
      store.notify({ level: "error", message: translate("firmware.feedNotHttps") });
      return;
    }
    setChecking(true);
    writeStorage(FEED_URL_KEY, address);
    try {
      const answer = await backendApi.checkFirmwareUpdate({ manifestUrl: address });
      if (mounted.current) setStatus(answer);
    } catch (failure) {
      store.reportError(failure);
    } finally {
      if (mounted.current) setChecking(false);
    }
  }

  return (
    <Panel
      label={translate("firmware.updates")}
      title={translate("firmware.available")}
      actions={
        <button type="button" class="btn btn--sm" disabled={checking || blank} onClick={() => void checkNow()}>
          <RefreshIcon />
          {translate(checking ? "common.checking" : "common.checkNow")}
        </button>
      }
    >
      {advanced && (
        <Field label={translate("firmware.releaseFeed")} description={translate("firmware.releaseFeedHint")}>
          <input
            class="textbox firmware__feed"
            type="text"
            value={feedUrl}
            placeholder={DEFAULT_FEED_URL}
            aria-label={translate("firmware.manifestAria")}
            autocapitalize="off"
            autocorrect="off"
            autocomplete="off"
            spellcheck={false}
            onInput={(e) => setFeedUrl(e.currentTarget.value)}
          />
        </Field>
      )}
      {status !== null && <UpdateStatusView status={status} {...props} />}
    </Panel>
  );
}

function UpdateStatusView({ status, ...props }: UpdatesPanelProps & { status: UpdateStatus }) {
  switch (status.state) {
    case "upToDate":
      return (
        <div class="release__line">
          <span class="status-dot status-dot--live" aria-hidden="true" />
          <span>{translate("firmware.upToDate")}</span>
          <span class="faint">({status.detail.current})</span>
        </div>
      );
    case "updateAvailable":
      return <ReleaseView release={status.detail} {...props} />;
    case "ahead":
      return (
        <InlineNotice
          level="info"
          title={translate("firmware.aheadTitle")}
          body={translate("firmware.aheadBody", { current: status.detail.current, latest: status.detail.latest })}
        />
      );
    default:
      return (
        <p class="panel__hint">
          {translate(props.wirelessCapable ? "firmware.unknownConnected" : "firmware.unknownDisconnected")}
        </p>
      );
  }
}

function ReleaseView({ release, ...props }: UpdatesPanelProps & { release: UpdateAvailable }) {
  const { busy, downloading, otaRunning, wirelessCapable, portSelected, transportName, onInstall } = props;
  const changelog = Array.isArray(release.changelog) ? release.changelog : [];
  const disabled = busy || downloading || otaRunning || (!wirelessCapable && !portSelected);
  return (
    <div class="release">
      <div class="versionjump">
        <span class="versionjump__from">{release.current}</span>
        <span class="versionjump__arrow" aria-hidden="true">
          →
        </span>
        <span class="versionjump__to">{release.available}</span>
      </div>
      {release.mandatory && (
        <InlineNotice level="warn" title={translate("firmware.mandatoryTitle")} body={translate("firmware.mandatoryBody")} />
      )}
      {changelog.length > 0 && (
        <ul class="releasenotes">
          {changelog.map((entry, i) => (
            <li key={i}>{String(entry)}</li>
          ))}
        </ul>
      )}
      <ReleaseSource url={String(release.url ?? "")} />
      <div class="release__install">
        <button type="button" class="btn btn--primary" disabled={disabled} onClick={() => onInstall(release)}>
          {downloading || otaRunning
            ? translate("firmware.installing")
            : translate("firmware.install", { version: release.available })}
        </button>
        <span class="panel__hint">{installHint(wirelessCapable, portSelected, transportName)}</span>
      </div>
    </div>
  );
}
