import type { ComponentType } from "preact";
import { AboutPage } from "../pages/about";
import { CalibrationPage } from "../pages/calibration";
import { ControllerPage } from "../pages/controller";
import { CurvePage } from "../pages/curve";
import { CockpitPage } from "../pages/dashboard";
import { DeveloperPage } from "../pages/developer";
import { DiagnosticsPage } from "../pages/diagnostics";
import { EffectsPage } from "../pages/effects";
import { FansPage } from "../pages/fans";
import { FirmwarePage } from "../pages/firmware";
import { GamesPage } from "../pages/games";
import { ProfilesPage } from "../pages/profiles";
import { SimulatorPage } from "../pages/simulator";
import { WindPage } from "../pages/wind";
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
  wind: WindPage,
  fans: FansPage,
  curve: CurvePage,
  effects: EffectsPage,
  profiles: ProfilesPage,
  controller: ControllerPage,
  calibration: CalibrationPage,
  firmware: FirmwarePage,
  games: GamesPage,
  simulator: SimulatorPage,
  remote: pending("nav.remote", "nav.remote"),
  diagnostics: DiagnosticsPage,
  settings: pending("settings.title", "settings.title"),
  developer: DeveloperPage,
  about: AboutPage,
};

/**
 * The first-run wizard, drawn instead of the frame until onboarding is complete. None yet: until it
 * is built the frame shows, so that a new installation is not locked out of the interface.
 */
export const onboardingPage: PageComponent | null = null;
