import type { SimulatorInputs } from "../../api/types";
import type { TextKey } from "../../texts";

/** The numeric channels of the simulator's inputs that the page edits with a slider. */
export type NumericChannel = "speedKmh" | "rpm" | "throttle" | "brake" | "steering" | "latG" | "longG";

export interface ChannelSpec {
  field: NumericChannel;
  label: TextKey;
  unit: string;
  min: number;
  max: number;
  step: number;
  /** The shown value is the stored one times this (100 for the 0..1 pedals, shown in percent). */
  scale: number;
}

/** The seven channels in the order the inputs panel shows them. */
export const channelSpecs: readonly ChannelSpec[] = [
  { field: "speedKmh", label: "ch.speed", unit: "km/h", min: 0, max: 360, step: 1, scale: 1 },
  { field: "rpm", label: "ch.rpm", unit: "rpm", min: 0, max: 12000, step: 50, scale: 1 },
  { field: "throttle", label: "ch.throttle", unit: "%", min: 0, max: 100, step: 1, scale: 100 },
  { field: "brake", label: "ch.brake", unit: "%", min: 0, max: 100, step: 1, scale: 100 },
  { field: "steering", label: "ch.steering", unit: "", min: -1, max: 1, step: 0.01, scale: 1 },
  { field: "latG", label: "ch.latG", unit: "g", min: -4, max: 4, step: 0.05, scale: 1 },
  { field: "longG", label: "ch.longG", unit: "g", min: -4, max: 4, step: 0.05, scale: 1 },
];

export const gearRange = { min: -1, max: 9 } as const;

/** The value a channel's controls show. */
export function shownValue(inputs: SimulatorInputs, spec: ChannelSpec): number {
  return inputs[spec.field] * spec.scale;
}

/** The inputs with one channel set from the value its controls report. */
export function withChannel(inputs: SimulatorInputs, spec: ChannelSpec, shown: number): SimulatorInputs {
  return { ...inputs, [spec.field]: spec.scale === 1 ? shown : shown / spec.scale };
}

/** The inputs with the gear set; the simulator takes whole gears only. */
export function withGear(inputs: SimulatorInputs, gear: number): SimulatorInputs {
  return { ...inputs, gear: Math.round(gear) };
}
