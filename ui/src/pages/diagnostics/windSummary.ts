// The report's one-line summary of the wind settings, shown in the page's language. The back end
// writes it in English with plain decimals (the exported report keeps that form); the page reads
// its parts back and writes them with its own words and number format.
import { type TextKey, localDecimal, translate, translateCount } from "../../texts";
import { smoothingLabels } from "../wind/SmoothingPanel";

const number = String.raw`(-?\d+(?:\.\d+)?)`;

const summaryPattern = new RegExp(
  `^(.*); limits L ${number}–${number}% R ${number}–${number}%; deadzone ${number} km/h; ` +
    `smoothing (\\w+); directional (on|off); master ${number}%$`,
);
const linearPattern = new RegExp(`^linear to ${number} km/h$`);
const curvePattern = /^curve, (\d+) points, (\w+)$/;
const stepsPattern = /^steps, (\d+) bands$/;

const interpolationKeys: Readonly<Record<string, TextKey>> = {
  Linear: "curve.straight",
  MonotoneCubic: "curve.smooth",
};

function speedMapText(part: string): string | null {
  const linear = linearPattern.exec(part);
  if (linear !== null) return translate("diag.summary.linear", { speed: localDecimal(linear[1] as string) });
  const curve = curvePattern.exec(part);
  const interpolation = curve === null ? undefined : interpolationKeys[curve[2] as string];
  if (curve !== null && interpolation !== undefined) {
    return translateCount("diag.summary.curve", Number(curve[1]), { interpolation: translate(interpolation) });
  }
  const steps = stepsPattern.exec(part);
  if (steps !== null) return translateCount("diag.summary.steps", Number(steps[1]));
  return null;
}

/** The summary in the current language; a line of another form is shown as it came. */
export function windSummaryText(summary: string): string {
  const match = summaryPattern.exec(summary);
  if (match === null) return summary;
  const [, map, leftMin, leftMax, rightMin, rightMax, deadzone, smoothing, directional, master] = match as unknown as string[];
  const mapText = speedMapText(map as string);
  // The back end names a smoothing preset by its id with a capital ("Medium").
  const presetKey = smoothingLabels.find(([id]) => id.charAt(0).toUpperCase() + id.slice(1) === smoothing)?.[1];
  if (mapText === null || presetKey === undefined) return summary;
  return translate("diag.summary.settings", {
    map: mapText,
    leftMin: localDecimal(leftMin as string),
    leftMax: localDecimal(leftMax as string),
    rightMin: localDecimal(rightMin as string),
    rightMax: localDecimal(rightMax as string),
    deadzone: localDecimal(deadzone as string),
    smoothing: translate(presetKey),
    directional: translate(directional === "on" ? "diag.summary.on" : "diag.summary.off"),
    master: localDecimal(master as string),
  });
}
