export { WindPage, advancedModeView } from "./WindPage";
export { fastResponse } from "./fastResponse";
