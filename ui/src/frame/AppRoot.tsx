import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { appSettingsView, NoticeList, PageErrorBoundary, readyView, useStore } from "../store";
import { useLanguage } from "../texts/useLanguage";
import { isPageId, type Navigate, type PageId } from "./navigation";
import { onboardingPage, pageRegistry } from "./pageRegistry";
import { Shell } from "./Shell";
import { readStorage, writeStorage } from "./storage";
import { useAppStore } from "./storeContext";

export const LAST_PAGE_KEY = "borvane.lastPage";

function firstPage(): PageId {
  const stored = readStorage(LAST_PAGE_KEY);
  return isPageId(stored) ? stored : "dashboard";
}

/** The interface: the current page, remembered across restarts, inside the frame or the first-run wizard. */
export function AppRoot() {
  const store = useAppStore();
  const [page, setPage] = useState<PageId>(firstPage);
  const navigate: Navigate = useCallback((next: PageId) => setPage(next), []);
  const ready = useStore(readyView, store);
  const app = useStore(appSettingsView, store);
  // A change of language draws the whole interface again.
  useLanguage();

  useEffect(() => {
    writeStorage(LAST_PAGE_KEY, page);
  }, [page]);

  const Wizard = onboardingPage;
  const showWizard = Wizard !== null && ready && app !== null && !app.onboardingComplete;

  // The event feed runs from the first drawing until the interface goes away, wizard or not: a
  // notice sent at start-up (a settings file that had to be set aside) must reach the user even
  // while the first-run wizard shows.
  const stopEvents = useRef<(() => void) | null>(null);
  useEffect(() => {
    if (stopEvents.current === null) stopEvents.current = store.subscribeBackendEvents();
  }, [store]);
  useEffect(
    () => () => {
      stopEvents.current?.();
      stopEvents.current = null;
    },
    [],
  );

  // The notices stand above the wizard, so the wizard never pushes them out of the window.
  if (showWizard && Wizard)
    return (
      <div class="first-run">
        <NoticeList store={store} />
        <Wizard navigate={navigate} />
      </div>
    );
  const Page = pageRegistry[page];
  return (
    <Shell
      page={page}
      navigate={navigate}
      content={
        <PageErrorBoundary resetKey={page}>
          <Page navigate={navigate} />
        </PageErrorBoundary>
      }
    />
  );
}
