export { AppRoot, LAST_PAGE_KEY } from "./AppRoot";
export { Shell, type ShellProps } from "./Shell";
export { TopBar, StatusPill, type StatusPillProps } from "./TopBar";
export { SideNav } from "./SideNav";
export { TabBar } from "./TabBar";
export { ContextTabs } from "./ContextTabs";
export { HeartbeatNotice } from "./HeartbeatNotice";
export { HeartbeatPanel } from "./HeartbeatPanel";
export { PageUnavailable, type PageUnavailableProps } from "./PageUnavailable";
export { Brand, appVersion } from "./Brand";
export {
  groupOfPage, isPageId, navGroups, pageIds, visiblePages, type Navigate, type NavGroup, type NavPage, type PageId,
} from "./navigation";
export { pageRegistry, onboardingPage } from "./pageRegistry";
export type { PageComponent, PageProps } from "./pageContract";
export { readStorage, writeStorage } from "./storage";
export { StoreContext, useAppStore } from "./storeContext";
export { NARROW_BELOW_PX, useNarrow } from "./useNarrow";
