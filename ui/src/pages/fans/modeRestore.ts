import type { ControlMode } from "../../api/types";
import { resumeModeFor } from "../../widgets/fanLayout";

/**
 * The mode a page gives back after driving the fans with a "fans" mode, taken when it starts:
 * `resumeModeFor` the current mode. A "fans" mode in the snapshot when the page already recorded
 * one is the page's own, still shown after it gave the mode back (the snapshot lags behind the
 * command) or left standing by a give-back that failed; the mode recorded then still holds,
 * where reading it again would turn a muted wind on.
 */
export function modeToGiveBack(current: ControlMode | null | undefined, recorded: ControlMode | null): ControlMode {
  if (current?.mode === "fans" && recorded !== null) return recorded;
  return resumeModeFor(current);
}

/** Six outputs in percent: all 0 except `index`. */
export function singleChannelOutputs(index: number, percent: number): [number, number, number, number, number, number] {
  const outputs: [number, number, number, number, number, number] = [0, 0, 0, 0, 0, 0];
  if (index >= 0 && index < outputs.length) outputs[index] = percent;
  return outputs;
}
