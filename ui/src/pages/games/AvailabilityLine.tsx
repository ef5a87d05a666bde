import type { ProviderAvailability } from "../../api/types";
import { translate, translateBackendMessage, translateOr } from "../../texts";
import { CheckIcon, InfoIcon, WarningIcon } from "../../widgets/icons";

/** Whether the game can deliver telemetry now, in words; nothing when its availability is not known. */
export function AvailabilityLine({ availability }: { availability: ProviderAvailability | undefined }) {
  if (availability === undefined) return null;
  switch (availability.status) {
    case "ready":
      return (
        <div class="availability availability--ready">
          <CheckIcon />
          <span>{translate("games.running")}</span>
        </div>
      );
    case "gameNotRunning":
      return (
        <div class="availability">
          <span class="pill__dot" aria-hidden="true" />
          <span>{translate("games.notRunning")}</span>
        </div>
      );
    case "setupIncomplete":
      return (
        <div class="notice notice--warn" role="status">
          <WarningIcon class="notice__icon" />
          <div class="notice__content">
            <div class="notice__title">{translate("games.oneMoreStep")}</div>
            <div class="notice__body">
              {translateOr(availability.detail.reasonKey, translateBackendMessage(availability.detail.reason))}
            </div>
          </div>
        </div>
      );
    case "unsupported":
      return (
        <div class="notice availability__unsupported" role="status">
          <InfoIcon class="notice__icon" />
          <div class="notice__content">
            <div class="notice__title">{translate("games.notOnThisComputer")}</div>
            <div class="notice__body">{translateBackendMessage(availability.detail.reason)}</div>
          </div>
        </div>
      );
    default:
      return null;
  }
}
