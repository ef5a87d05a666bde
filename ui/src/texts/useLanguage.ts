import { useEffect, useState } from "preact/hooks";
import { currentLanguage, onLanguageChange, type Language } from "./index";

/**
 * The current interface language; the calling component draws itself again when it changes, so
 * a change of language takes effect at once on everything that is on screen.
 */
export function useLanguage(): Language {
  const [language, setLanguageState] = useState<Language>(currentLanguage);
  useEffect(() => {
    // The language may have changed between the first drawing and this registration.
    setLanguageState(currentLanguage());
    return onLanguageChange(setLanguageState);
  }, []);
  return language;
}
