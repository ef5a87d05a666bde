import { useAppStore } from "../../frame/storeContext";
import { useStore, type View } from "../../store";
import { translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { classes } from "../../widgets/classes";
import { formatDecimal, MINUS } from "../../widgets/format";
import { memoized } from "../../widgets/memo";

/** A contribution in output points: a sign, one decimal and the unit (*+2.4 pts*, German *−6,0 Pkt.*). */
export function contributionText(value: number): string {
  // Always signed; a value that is no number reads as nothing added (+0.0), not as missing.
  const decimal = formatDecimal(Number.isFinite(value) ? value : 0, 1);
  return translate("fx.points", { value: decimal.startsWith(MINUS) ? decimal : `+${decimal}` });
}

/** The effect adds or takes away enough to notice. */
export function contributes(value: number): boolean {
  return Number.isFinite(value) && Math.abs(value) > 0.05;
}

/** How many output points an effect adds at the moment. */
export const ContributionReadout = memoized(function ContributionReadout({ value }: { value: number }) {
  useLanguage();
  return (
    <div class="contribution">
      <span class="label">{translate("fx.contributing")}</span>
      <span class={classes("contribution__value", "mono", contributes(value) && "contribution__value--on")}>
        {contributionText(value)}
      </span>
    </div>
  );
});

/** The readout fed from the tick; the only part of an effect panel that a tick redraws. */
export function LiveContribution({ view }: { view: View<number> }) {
  const value = useStore(view, useAppStore());
  return <ContributionReadout value={value} />;
}
