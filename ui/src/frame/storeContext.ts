import { createContext } from "preact";
import { useContext } from "preact/hooks";
import { appStore, type AppStore } from "../store";

/** The store the frame works on: the interface's one store, or a test's own. */
export const StoreContext = createContext<AppStore>(appStore);

export function useAppStore(): AppStore {
  return useContext(StoreContext);
}
