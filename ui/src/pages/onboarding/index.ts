export { OnboardingWizard, finishOnboarding, onboardingGames, onboardingPresets, withGame } from "./OnboardingWizard";
export { ControllerSearch } from "./ControllerSearch";
