export { DeveloperPage, devValue, effectsTotal } from "./DeveloperPage";
