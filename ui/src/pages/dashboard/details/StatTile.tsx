import { translate } from "../../../texts";
import { MISSING } from "../../../widgets/format";

export interface StatTileProps {
  label: string;
  /** The value as text; none (or "—") shows a dash without the unit. */
  value?: string | null;
  unit?: string;
  /** The source does not provide this value: a badge in its place. */
  unavailable?: boolean;
}

/** A small statistic: a label over a value with its unit, or a badge when the game sends none. */
export function StatTile({ label, value, unit, unavailable = false }: StatTileProps) {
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
