import { appSettingsView, useStore } from "../store";
import { translate } from "../texts";
import { useAppStore } from "./storeContext";

/** Tells a new user once that the community heartbeat is on by default, with a way to switch it off. */
export function HeartbeatNotice() {
  const store = useAppStore();
  const app = useStore(appSettingsView, store);
  if (!app || app.heartbeatNoticeSeen) return null;
  return (
    <div class="notice heartbeat-notice" role="status">
      <div class="notice__content">
        <div class="notice__title">{translate("heartbeat.noticeTitle")}</div>
        <div class="notice__body">{translate("heartbeat.noticeBody")}</div>
        <div class="notice__actions">
          <button
            type="button"
            class="btn btn--sm"
            onClick={() => void store.updateApp((old) => ({ ...old, heartbeatNoticeSeen: true }))}
          >
            {translate("heartbeat.understood")}
          </button>
          <button
            type="button"
            class="btn btn--sm"
            onClick={() =>
              void store.updateApp((old) => ({ ...old, heartbeatEnabled: false, heartbeatNoticeSeen: true }))
            }
          >
            {translate("heartbeat.disableAction")}
          </button>
        </div>
      </div>
    </div>
  );
}
