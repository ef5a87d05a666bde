import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { appSettingsView, NoticeList, useStore } from "../store";
import { classes } from "../widgets/classes";
import { Brand } from "./Brand";
import { ContextTabs } from "./ContextTabs";
import { HeartbeatNotice } from "./HeartbeatNotice";
import type { Navigate, PageId } from "./navigation";
import { SideNav } from "./SideNav";
import { useAppStore } from "./storeContext";
import { TabBar } from "./TabBar";
import { TopBar } from "./TopBar";
import { useNarrow } from "./useNarrow";

export interface ShellProps {
  page: PageId;
  navigate: Navigate;
  content: ComponentChildren;
}

function platformText(): string {
  return typeof navigator !== "undefined" && typeof navigator.platform === "string" ? navigator.platform : "";
}

/** The frame around the page: wide with brand and side navigation, narrow with a bottom tab bar. */
export function Shell({ page, navigate, content }: ShellProps) {
  const store = useAppStore();
  const app = useStore(appSettingsView, store);
  const narrow = useNarrow();
  const main = useRef<HTMLElement>(null);
  const reducedMotion = app?.reducedMotion === true;

  // Each showing of the frame loads everything: at start and again after the first-run wizard.
  useEffect(() => {
    void store.loadAll();
  }, [store]);

  useEffect(() => {
    // The window buttons float over the brand on a Mac; the brand makes room for them.
    if (platformText().includes("Mac")) document.documentElement.setAttribute("data-platform", "macos");
  }, []);

  useEffect(() => {
    document.documentElement.setAttribute("data-reduced-motion", reducedMotion ? "true" : "false");
  }, [reducedMotion]);

  useEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [page]);

  return (
    <div class={classes("shell", narrow && "shell--mobile")}>
      {!narrow && <Brand />}
      <TopBar navigate={navigate} />
      {!narrow && <SideNav page={page} navigate={navigate} />}
      <main class="main" ref={main}>
        {/* Over the page, not in its flow: a notice that comes or goes moves nothing under the mouse. */}
        <div class="main__notices">
          <NoticeList store={store} />
        </div>
        <HeartbeatNotice />
        {narrow && <ContextTabs page={page} navigate={navigate} />}
        {content}
      </main>
      {narrow && <TabBar page={page} navigate={navigate} />}
    </div>
  );
}
