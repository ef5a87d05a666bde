import { useLayoutEffect, useReducer, useRef } from "preact/hooks";
import { appStore, type AppStore } from "./appStore";
import type { View } from "./views";

/**
 * The value of `view` in the store, redrawing the component only when that value changes by
 * identity. Pass a view defined once (at module level), not a new function on every draw.
 */
export function useStore<T>(view: View<T>, store: AppStore = appStore): T {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const value = view(store.getState());
  const shown = useRef(value);
  shown.current = value;

  useLayoutEffect(() => {
    const check = () => {
      if (!Object.is(view(store.getState()), shown.current)) redraw(0);
    };
    const unsubscribe = store.subscribe(check);
    // A change between this draw and the subscription would otherwise go unseen.
    check();
    return unsubscribe;
  }, [store, view]);

  return value;
}
