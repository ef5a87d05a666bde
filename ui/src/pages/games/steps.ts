import type { SetupStep } from "../../api/types";
import { translateBackendMessage, translateOr } from "../../texts";

// The set-up steps the text tables know, with whether they have a text of their own once done.
const knownSteps: ReadonlyMap<string, { done: boolean }> = new Map([
  ["install", { done: false }],
  ["dll", { done: true }],
  ["enabled", { done: true }],
  ["restart", { done: false }],
]);

/** The step's title: the table's text for a known step, else the back end's own, translated. */
export function stepTitle(step: Pick<SetupStep, "id" | "title">): string {
  const fallback = translateBackendMessage(step.title);
  return knownSteps.has(step.id) ? translateOr(`lmu.step.${step.id}.title`, fallback) : fallback;
}

/** The text under a step: what to do, or for a satisfied step that has one, that it is done. */
export function stepDetailText(id: string, satisfied: boolean, detail: string): string {
  const fallback = translateBackendMessage(detail);
  const known = knownSteps.get(id);
  if (known === undefined) return fallback;
  const base = translateOr(`lmu.step.${id}.detail`, fallback);
  return satisfied && known.done ? translateOr(`lmu.step.${id}.detailDone`, base) : base;
}
