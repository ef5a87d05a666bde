export { EffectsPage } from "./EffectsPage";
export { ContributionReadout, contributionText, contributes } from "./ContributionReadout";
export { DirectionalPreview, previewModel } from "./DirectionalPreview";
