import { classes } from "../../widgets/classes";

/** One telemetry channel: lit when the game publishes it, dim and struck through when not. */
export function ChannelChip({ label, lit }: { label: string; lit: boolean }) {
  return (
    <li class={classes("channel", lit && "channel--on")}>
      <span class="channel__dot" aria-hidden="true" />
      <span class="channel__label" title={label}>{label}</span>
    </li>
  );
}
