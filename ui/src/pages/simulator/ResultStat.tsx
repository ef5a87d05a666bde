import { StatTile } from "../dashboard/details/StatTile";

/** A small read-out of what the wind engine made of the inputs. */
export function ResultStat({ label, value, unit }: { label: string; value: string; unit: string }) {
  return <StatTile label={label} value={value} unit={unit} />;
}
