import type { ComponentChildren } from "preact";
import type { TransportKind } from "../../api/types";
import { useAppStore } from "../../frame/storeContext";
import type { Navigate } from "../../frame/navigation";
import { detectionView, useStore } from "../../store";
import { translate, translateBackendMessage, translateCount, transportLabel } from "../../texts";
import { MISSING } from "../../widgets/format";
import { CheckIcon, ChipIcon, FanIcon, GamepadIcon, WindIcon } from "../../widgets/icons";
import { activeProfileNameView, controllerCardView, enabledPositions, fanLayoutView, strengthView } from "./views";

/** The connection's name on the controller card, as every other page names it; Bluetooth when unknown. */
export function cardTransportLabel(transport: TransportKind | null | undefined): string {
  return transportLabel(transport === "tcp" || transport === "serial" ? transport : "ble");
}

interface CardProps {
  icon: ComponentChildren;
  small: string;
  strong: string;
  emphasis: string;
  /** A check mark when done; otherwise an arrow when the card only leads somewhere, else nothing. */
  end: "check" | "arrow" | null;
  onClick: () => void;
}

function SetupCard({ icon, small, strong, emphasis, end, onClick }: CardProps) {
  return (
    <button type="button" class="setup-card" onClick={onClick}>
      <span class="setup-card__icon">{icon}</span>
      <span class="setup-card__text">
        <small class="setup-card__small">{small}</small>
        <strong class="setup-card__strong" title={strong}>{strong}</strong>
        <em class="setup-card__emphasis">{emphasis}</em>
      </span>
      {end === "check" && (
        <span class="setup-card__check">
          <CheckIcon size={17} />
        </span>
      )}
      {end === "arrow" && (
        <span class="setup-card__arrow" aria-hidden="true">
          ↗
        </span>
      )}
    </button>
  );
}

function ControllerCard({ navigate }: { navigate: Navigate }) {
  const store = useAppStore();
  const { connected, transport, deviceId, firmwareVersion } = useStore(controllerCardView, store);
  return (
    <SetupCard
      icon={<ChipIcon size={24} />}
      small={translate("nav.controller")}
      strong={connected ? deviceId || MISSING : translate("cockpit.connectAction")}
      emphasis={
        connected
          ? `${cardTransportLabel(transport)} · ${firmwareVersion || MISSING}`
          : translate("cockpit.connectionOptions")
      }
      end={connected ? "check" : null}
      onClick={() => navigate("controller")}
    />
  );
}

function RigCard({ navigate }: { navigate: Navigate }) {
  const store = useAppStore();
  const count = enabledPositions(useStore(fanLayoutView, store)).length;
  return (
    <SetupCard
      icon={<FanIcon size={24} />}
      small={translate("nav.rig")}
      strong={translateCount("cockpit.fanCount", count)}
      emphasis={translate("cockpit.fanSetup")}
      end="arrow"
      onClick={() => navigate("fans")}
    />
  );
}

function GamesCard({ navigate }: { navigate: Navigate }) {
  const store = useAppStore();
  const { detection } = useStore(detectionView, store);
  const live = detection.state === "connected";
  return (
    <SetupCard
      icon={<GamepadIcon size={24} />}
      small={translate("nav.games")}
      strong={live ? translateBackendMessage(detection.detail.gameName) : translate("cockpit.waiting")}
      emphasis={translate(live ? "topbar.telemetry" : "cockpit.autoDetect")}
      end={live ? "check" : null}
      onClick={() => navigate("games")}
    />
  );
}

function WindCard({ navigate }: { navigate: Navigate }) {
  const store = useAppStore();
  const profile = useStore(activeProfileNameView, store);
  const strength = useStore(strengthView, store);
  return (
    <SetupCard
      icon={<WindIcon size={24} />}
      small={translate("cockpit.windCard")}
      strong={profile ?? translate("cockpit.defaultProfile")}
      emphasis={translate("cockpit.windSummary", { strength })}
      end="arrow"
      onClick={() => navigate("wind")}
    />
  );
}

/** Four cards that lead to the controller, fans, games and wind pages with what each one has set. */
export function SetupCards({ navigate }: { navigate: Navigate }) {
  return (
    <div class="setup-cards">
      <ControllerCard navigate={navigate} />
      <RigCard navigate={navigate} />
      <GamesCard navigate={navigate} />
      <WindCard navigate={navigate} />
    </div>
  );
}
