// How wide a level bar's fill (or ghost) is drawn, as a share of its track ("25%"): the fill is a
// full-width bar scaled from its left edge.
export function drawnWidth(fill: Element | null | undefined): string | undefined {
  if (!(fill instanceof HTMLElement)) return undefined;
  const scale = /scaleX\(([^)]+)\)/.exec(fill.style.transform);
  return scale ? `${Math.round(Number(scale[1]) * 1000) / 10}%` : undefined;
}
