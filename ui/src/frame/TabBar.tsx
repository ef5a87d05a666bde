import { translate } from "../texts";
import { groupOfPage, type Navigate, navGroups, type PageId } from "./navigation";

/** The narrow layout's bottom bar: one button per navigation group. */
export function TabBar({ page, navigate }: { page: PageId; navigate: Navigate }) {
  const current = groupOfPage(page).id;
  return (
    <nav class="tabs" aria-label={translate("nav.sections")}>
      {navGroups.map((group) => {
        const Icon = group.icon;
        return (
          <button
            key={group.id}
            type="button"
            class="tabs__item"
            aria-current={group.id === current ? "page" : undefined}
            onClick={() => navigate(group.id)}
          >
            <Icon class="tabs__icon" size={19} />
            <span class="tabs__label">{translate(group.titleKey)}</span>
          </button>
        );
      })}
    </nav>
  );
}
