import { ConditionsPanel } from "./ConditionsPanel";
import { FansPanel } from "./FansPanel";
import { ForcesPanel } from "./ForcesPanel";
import { HeroPanel } from "./HeroPanel";
import { InputsPanel } from "./InputsPanel";
import { LinkPanel } from "./LinkPanel";

/**
 * The detailed telemetry under the cockpit: car and session, driver inputs, link and conditions
 * on the left; the fan turbines and the g-forces on the right. It keeps no state of its own.
 */
export function TelemetryDetails() {
  return (
    <section class="page stagger telemetry-details" id="telemetry-details">
      <div class="dash">
        <div class="dash__col">
          <HeroPanel />
          <InputsPanel />
          <LinkPanel />
          <ConditionsPanel />
        </div>
        <div class="dash__col">
          <FansPanel />
          <ForcesPanel />
        </div>
      </div>
    </section>
  );
}
