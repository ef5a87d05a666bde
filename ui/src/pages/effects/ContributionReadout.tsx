import { useAppStore } from "../../frame/storeContext";
import { useStore, type View } from "../../store";
import { localDecimal, translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { classes } from "../../widgets/classes";
import { memoized } from "../../widgets/memo";

const MINUS = "\u2212";

/** A contribution in output points: a sign, one decimal and the unit (*+2.4 pts*, German *−6,0 Pkt.*). */
export function contributionText(value: number): string {
  const magnitude = Number.isFinite(value) ? Math.abs(value) : 0;
  const digits = magnitude.toFixed(1);
  // A value that reads as 0.0 gets no minus sign, as every other read-out.
  const negative = Number.isFinite(value) && value < 0 && digits !== "0.0";
  return translate("fx.points", { value: `${negative ? MINUS : "+"}${localDecimal(digits)}` });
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
