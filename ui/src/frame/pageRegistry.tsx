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
import { OnboardingWizard } from "../pages/onboarding";
import { ProfilesPage } from "../pages/profiles";
import { RemotePage } from "../pages/remote";
import { SettingsPage } from "../pages/settings";
import { SimulatorPage } from "../pages/simulator";
import { WindPage } from "../pages/wind";
import type { PageId } from "./navigation";
import type { PageComponent } from "./pageContract";

/**
 * The page drawn for each page id.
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
  remote: RemotePage,
  diagnostics: DiagnosticsPage,
  settings: SettingsPage,
  developer: DeveloperPage,
  about: AboutPage,
};

/** The first-run wizard, drawn instead of the frame until onboarding is complete. */
export const onboardingPage: PageComponent | null = OnboardingWizard;
