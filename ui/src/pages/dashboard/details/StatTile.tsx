import { translate } from "../../../texts";
import { useLanguage } from "../../../texts/useLanguage";
import { MISSING } from "../../../widgets/format";
import { memoized } from "../../../widgets/memo";

export interface StatTileProps {
  label: string;
  /** The value as text; none (or "—") shows a dash without the unit. */
  value?: string | null;
  unit?: string;
  /** The source does not provide this value: a badge in its place. */
  unavailable?: boolean;
}

function StatTileView({ label, value, unit, unavailable = false }: StatTileProps) {
  // Memoized on its inputs, so it follows a change of language itself (the badge and its tooltip).
  useLanguage();
  // A dash is no value: it takes no unit.
  const shown = value === undefined || value === null || value === "" || value === MISSING ? null : value;
  return (
    <div class="stat">
      <span class="label">{label}</span>
      {unavailable ? (
        <span class="unavailable" title={translate("dashboard.notProvided")}>
          {translate("common.na")}
        </span>
      ) : (
        <span class="stat__value num">
          {shown ?? MISSING}
          {unit !== undefined && unit !== "" && shown !== null && <span class="stat__unit">{unit}</span>}
        </span>
      )}
    </div>
  );
}

/**
 * A small statistic: a label over a value with its unit, or a badge when the game sends none.
 * Drawn again only when one of its inputs changes, so one moving value leaves its neighbours alone.
 */
export const StatTile = memoized(StatTileView);
