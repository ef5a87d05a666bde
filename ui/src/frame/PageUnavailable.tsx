import { readyView, useStore } from "../store";
import { translate } from "../texts";
import { Panel } from "../widgets/Panel";
import { useAppStore } from "./storeContext";

export interface PageUnavailableProps {
  title: string;
  /** The missing data, such as "Your wind settings". */
  what: string;
}

/** A page whose data is loading or missing: loading while the first load runs, then why it is missing. */
export function PageUnavailable({ title, what }: PageUnavailableProps) {
  const store = useAppStore();
  const ready = useStore(readyView, store);
  return (
    <div class="page">
      <div class="page__head">
        <h1 class="page__title">{title}</h1>
      </div>
      <Panel>
        <div class="empty">
          <div class="empty__title">{ready ? `${what} could not be loaded` : translate("loading.title")}</div>
          <div class="empty__body">{translate(ready ? "loading.serviceHint" : "loading.settings")}</div>
        </div>
      </Panel>
    </div>
  );
}
