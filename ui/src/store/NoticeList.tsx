import { useEffect, useReducer } from "preact/hooks";
import { onLanguageChange, translate, translateBackendMessage } from "../texts";
import { appStore, type AppStore, type Notice } from "./appStore";
import { useStore } from "./useStore";
import { noticesView } from "./views";

function levelClass(level: Notice["level"]): string {
  return level === "warning" ? "warn" : level;
}

function InfoIcon() {
  return (
    <svg class="notice__icon" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
      <circle cx="8" cy="8" r="6.3" fill="none" stroke="currentColor" stroke-width="1.4" />
      <path d="M8 7.2v4M8 4.8v.1" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" />
    </svg>
  );
}

function WarningIcon() {
  return (
    <svg class="notice__icon" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
      <path
        d="M8 2.2 14.3 13.3H1.7Z"
        fill="none"
        stroke="currentColor"
        stroke-width="1.4"
        stroke-linejoin="round"
      />
      <path d="M8 6.6v3.2M8 11.6v.1" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" />
    </svg>
  );
}

/** One notice with its dismiss button: the notice list's, and a page's own where it shows one in place. */
export function NoticeBox({ notice, onDismiss }: { notice: Notice; onDismiss: () => void }) {
  return (
    <div
      class={`notice notice--${levelClass(notice.level)}`}
      role={notice.level === "error" ? "alert" : "status"}
    >
      {notice.level === "info" ? <InfoIcon /> : <WarningIcon />}
      <div class="notice__content">
        <div class="notice__title">{translateBackendMessage(notice.message, notice.parts)}</div>
        {notice.remedy !== undefined && (
          <div class="notice__body">{translateBackendMessage(notice.remedy)}</div>
        )}
        {notice.detail !== undefined && (
          <details class="disclosure">
            <summary>{translate("boundary.details")}</summary>
            <pre>{notice.detail}</pre>
          </details>
        )}
        {notice.action !== undefined && (
          <div class="notice__actions">
            <button type="button" class="btn btn--sm" onClick={notice.action.run}>
              {notice.action.label}
            </button>
          </div>
        )}
      </div>
      <button
        type="button"
        class="btn btn--sm btn--ghost notice__dismiss"
        aria-label={translate("notice.dismiss")}
        onClick={onDismiss}
      >
        ✕
      </button>
    </div>
  );
}

/** The notices on screen, oldest first; nothing while there are none. */
export function NoticeList({ store = appStore }: { store?: AppStore }) {
  const notices = useStore(noticesView, store);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => onLanguageChange(() => redraw(0)), []);
  if (notices.length === 0) return null;
  return (
    <div class="notices">
      {notices.map((notice) => (
        <NoticeBox key={notice.id} notice={notice} onDismiss={() => store.dismiss(notice.id)} />
      ))}
    </div>
  );
}
