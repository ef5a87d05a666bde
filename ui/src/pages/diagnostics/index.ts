export { DiagnosticsPage } from "./DiagnosticsPage";
export { diagnosticsFileName, diagnosticsWarnings } from "./rules";
