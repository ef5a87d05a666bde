export {
  appStore,
  createAppStore,
  infoNoticeMs,
  initialState,
  noticeFromBackend,
  type AppStore,
  type NewNotice,
  type Notice,
  type NoticeAction,
  type NoticeLevel,
  type StoreState,
} from "./appStore";
export * from "./views";
export { useStore } from "./useStore";
export { NoticeBox, NoticeList } from "./NoticeList";
export { PageErrorBoundary } from "./PageErrorBoundary";
export { onPageVisibilityChange, pageHidden, usePageVisible } from "./pageVisibility";
export type { SpeedMapMemory } from "./speedMapMemory";
