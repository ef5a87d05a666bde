import { appSettingsView, useStore } from "../store";
import { translate } from "../texts";
import { groupOfPage, type Navigate, type PageId, visiblePages } from "./navigation";
import { useAppStore } from "./storeContext";

/** Above the page in the narrow layout: the other pages of the current page's group. */
export function ContextTabs({ page, navigate }: { page: PageId; navigate: Navigate }) {
  const store = useAppStore();
  const app = useStore(appSettingsView, store);
  const group = groupOfPage(page);
  if (group.pages.length <= 1) return null;
  const pages = visiblePages(group, app?.advancedMode === true);
  return (
    <nav class="context-tabs" aria-label={translate(group.titleKey)}>
      {pages.map((p) => (
        <button
          key={p.id}
          type="button"
          aria-current={p.id === page ? "page" : undefined}
          onClick={() => navigate(p.id)}
        >
          {translate(p.labelKey)}
        </button>
      ))}
    </nav>
  );
}
