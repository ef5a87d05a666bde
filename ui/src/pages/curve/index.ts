export { CurvePage, liveCurveView, liveSpeedView } from "./CurvePage";
export { CurveEditor, type CurveEditorProps } from "./CurveEditor";
export { StepsTable, type StepsTableProps } from "./StepsTable";
export { curvePath, interpolateCurve } from "./curveMath";
