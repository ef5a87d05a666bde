import { appSettingsView, connectionStateView, useStore } from "../store";
import { translate } from "../texts";
import { classes } from "../widgets/classes";
import { type NavPage, type Navigate, navGroups, type PageId, visiblePages } from "./navigation";
import { useAppStore } from "./storeContext";

function NavItem({ item, current, nested, badge, navigate }: {
  item: NavPage;
  current: boolean;
  nested: boolean;
  badge: boolean;
  navigate: Navigate;
}) {
  const Icon = item.icon;
  return (
    <button
      type="button"
      class={classes("nav__item", nested && "nav__item--nested")}
      aria-current={current ? "page" : undefined}
      onClick={() => navigate(item.id)}
    >
      <Icon class="nav__icon" />
      <span class="nav__label">{translate(item.labelKey)}</span>
      {badge && <span class="nav__badge">!</span>}
    </button>
  );
}

/** The wide layout's navigation: the groups with their pages, and the controller status at the foot. */
export function SideNav({ page, navigate }: { page: PageId; navigate: Navigate }) {
  const store = useAppStore();
  const app = useStore(appSettingsView, store);
  const state = useStore(connectionStateView, store);
  const advanced = app?.advancedMode === true;
  const noController = state === "disconnected" || state === "failed";
  const connected = state === "connected";
  const item = (p: NavPage, nested: boolean) => (
    <NavItem
      key={p.id}
      item={p}
      current={p.id === page}
      nested={nested}
      badge={p.id === "controller" && noController}
      navigate={navigate}
    />
  );
  return (
    <nav class="nav" aria-label={translate("nav.sections")}>
      <div class="nav__caption">{translate("nav.workspace")}</div>
      {navGroups.map((group) => {
        const pages = visiblePages(group, advanced);
        if (pages.length === 1) {
          return (
            <div key={group.id} class="nav__group">
              {pages.map((p) => item(p, false))}
            </div>
          );
        }
        const titleId = `nav-group-${group.id}`;
        return (
          <div key={group.id} class="nav__group" role="group" aria-labelledby={titleId}>
            <div class="nav__group-title" id={titleId}>{translate(group.titleKey)}</div>
            {pages.map((p) => item(p, true))}
          </div>
        );
      })}
      <div class="nav__footer">
        <span class={classes("status-dot", connected && "status-dot--live")} aria-hidden="true" />
        <span>{translate(connected ? "controller.connected" : "topbar.noController")}</span>
        <span class="nav__footer-note">{translate("nav.localControl")}</span>
      </div>
    </nav>
  );
}
