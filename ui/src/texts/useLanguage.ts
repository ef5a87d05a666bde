import { useEffect, useState } from "preact/hooks";
import { currentLanguage, onLanguageChange, type LanguageId } from "./index";

/**
 * The current interface language; the calling component draws itself again when it changes, so
 * a change of language takes effect at once on everything that is on screen.
 */
export function useLanguage(): LanguageId {
  const [language, setLanguageState] = useState<LanguageId>(currentLanguage);
  useEffect(() => {
    // The language may have changed between the first drawing and this registration.
    setLanguageState(currentLanguage());
    return onLanguageChange(setLanguageState);
  }, []);
  return language;
}
