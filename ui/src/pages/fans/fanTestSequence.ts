// The fixed left/right sequences of the two-channel fan test.

export type FanTestName = "steps" | "rampUp" | "rampDown" | "alternating" | "full";

export const fanTestNames: readonly FanTestName[] = ["steps", "rampUp", "rampDown", "alternating", "full"];

export interface FanTestStep {
  /** Percent. */
  left: number;
  right: number;
  holdMs: number;
}

const step = (left: number, right: number, holdMs: number): FanTestStep => ({ left, right, holdMs });

function stepThrough(): FanTestStep[] {
  return [
    step(0, 0, 400),
    ...[25, 50, 75, 100].map((p) => step(p, p, 900)),
    ...[75, 50, 25].map((p) => step(p, p, 700)),
    step(0, 0, 400),
  ];
}

function rising(): FanTestStep[] {
  return Array.from({ length: 21 }, (_, k) => step(5 * k, 5 * k, 120));
}

function falling(): FanTestStep[] {
  return Array.from({ length: 21 }, (_, k) => step(100 - 5 * k, 100 - 5 * k, 120));
}

function alternating(): FanTestStep[] {
  const round = [step(70, 0, 800), step(0, 0, 200), step(0, 70, 800), step(0, 0, 200)];
  return [...round, ...round, ...round];
}

const closing = (): FanTestStep => step(0, 0, 300);

/** The steps of a test, in order. */
export function fanTestSequence(name: FanTestName): FanTestStep[] {
  switch (name) {
    case "steps":
      return stepThrough();
    case "rampUp":
      return [...rising(), closing()];
    case "rampDown":
      return [...falling(), closing()];
    case "alternating":
      return alternating();
    case "full":
      return [...stepThrough(), ...alternating(), ...rising(), ...falling(), closing()];
  }
}
