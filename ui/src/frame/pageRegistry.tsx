import type { ComponentType } from "preact";
import { CockpitPage } from "../pages/dashboard";
import { type TextKey, translate } from "../texts";
import type { Navigate, PageId } from "./navigation";
import { PageUnavailable } from "./PageUnavailable";

export interface PageProps {
  navigate: Navigate;
}

export type PageComponent = ComponentType<PageProps>;

/** A stand-in page for one that is not built yet: its title, and the placeholder of missing data. */
function pending(titleKey: TextKey, whatKey: TextKey): PageComponent {
  const Pending = () => <PageUnavailable title={translate(titleKey)} what={translate(whatKey)} />;
  return Pending;
}

/**
 * The page drawn for each page id. A page that is built replaces its entry here; the others show
 * the placeholder with their own title.
 */
export const pageRegistry: Record<PageId, PageComponent> = {
  dashboard: CockpitPage,
  wind: pending("wind.title", "wind.what"),
  fans: pending("fans.title", "wind.what"),
  curve: pending("curve.title", "wind.what"),
  effects: pending("fx.title", "wind.what"),
  profiles: pending("profiles.title", "profiles.what"),
  controller: pending("controller.title", "nav.controller"),
  calibration: pending("calib.title", "wind.what"),
  firmware: pending("firmware.title", "nav.firmware"),
  games: pending("games.title", "nav.games"),
  simulator: pending("sim.title", "nav.telemetry"),
  remote: pending("nav.remote", "nav.remote"),
  diagnostics: pending("diag.title", "nav.diagnostics"),
  settings: pending("settings.title", "settings.title"),
  developer: pending("devpage.title", "nav.developer"),
  about: pending("about.title", "nav.about"),
};

/**
 * The first-run wizard, drawn instead of the frame until onboarding is complete. None yet: until it
 * is built the frame shows, so that a new installation is not locked out of the interface.
 */
export const onboardingPage: PageComponent | null = null;
