import { useState } from "preact/hooks";
import type { PageProps } from "../../frame/pageContract";
import { translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { CockpitHeader } from "./CockpitHeader";
import { TelemetryDetails } from "./details/TelemetryDetails";
import { RigPanel } from "./RigPanel";
import { SetupCards } from "./SetupCards";
import { HealthPanel, SessionPanel } from "./SidePanels";

/**
 * The home page: whether the rig is ready, the set-up cards, the live output of every fan with its
 * recent history, the session and the controller's health, and on request the telemetry details.
 * Each part reads its own slice of the store, so a tick redraws only the parts whose values moved.
 */
export function CockpitPage({ navigate }: PageProps) {
  // A change of language redraws the page and every part of it.
  useLanguage();
  const [details, setDetails] = useState(false);
  return (
    <div class="page cockpit stagger">
      <CockpitHeader />
      <SetupCards navigate={navigate} />
      <div class="cockpit-grid">
        <RigPanel navigate={navigate} />
        <div class="cockpit-side">
          <SessionPanel />
          <HealthPanel navigate={navigate} />
        </div>
      </div>
      <div class="cockpit-footer">
        <span>{translate("cockpit.moreHint")}</span>
        <button
          type="button"
          class="btn btn--sm"
          aria-expanded={details ? "true" : "false"}
          aria-controls={details ? "telemetry-details" : undefined}
          onClick={() => setDetails((open) => !open)}
        >
          {translate(details ? "cockpit.hideDetails" : "cockpit.showDetails")}
        </button>
      </div>
      {details && <TelemetryDetails />}
    </div>
  );
}
