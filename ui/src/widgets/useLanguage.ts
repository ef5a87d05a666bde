import { useEffect, useReducer } from "preact/hooks";
import { currentLanguage, onLanguageChange } from "../texts";

/** The interface language; the component is drawn again whenever it changes. */
export function useLanguage(): string {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => onLanguageChange(() => redraw(0)), []);
  return currentLanguage();
}
