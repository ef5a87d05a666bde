import type { ControlMode } from "../../api/types";

type ModeName = ControlMode["mode"] | null | undefined;

/**
 * Whether the manual mode in force is the panel's own: the panel sent levels while another mode
 * was in force, and no snapshot since showed the mode leave manual. Manual mode set elsewhere (the
 * tray, the top bar, a phone) never is, even when the panel moves its levels, so leaving the page
 * ends only what the page started.
 */
export class ManualModeClaim {
  private state: "none" | "asked" | "held" = "none";

  /** Levels are sent while the snapshot shows `mode`. */
  levelsSent(mode: ModeName): void {
    if (this.state === "none" && mode !== "manual") this.state = "asked";
  }

  /** The panel switched manual mode off, or its levels were refused. */
  released(): void {
    this.state = "none";
  }

  /** A snapshot shows `mode`. */
  observe(mode: ModeName): void {
    if (mode === "manual") {
      if (this.state === "asked") this.state = "held";
    } else if (this.state === "held") {
      this.state = "none";
    }
  }

  /** The mode `mode` in force is manual mode the panel started. */
  owns(mode: ModeName): boolean {
    return this.state !== "none" && mode === "manual";
  }
}
