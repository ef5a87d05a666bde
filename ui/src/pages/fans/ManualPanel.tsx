import { useEffect, useRef, useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import { useAppStore } from "../../frame/storeContext";
import { sendControlMode } from "../../frame/windControl";
import { useStore } from "../../store";
import { translate } from "../../texts";
import { formatInteger } from "../../widgets/format";
import { Panel } from "../../widgets/Panel";
import { Slider } from "../../widgets/Slider";
import { Toggle } from "../../widgets/Toggle";
import { ManualModeClaim } from "./manualClaim";
import { modeNameView } from "./views";

const presets = [0, 25, 50, 75, 100] as const;

/**
 * Driving the left and right fans by hand. Manual mode the panel switched on ends with it; manual
 * mode set elsewhere stays when the page is left.
 */
export function ManualPanel({ connected }: { connected: boolean }) {
  const store = useAppStore();
  const mode = useStore(modeNameView, store);
  const manual = mode === "manual";
  const [linked, setLinked] = useState(true);
  const [left, setLeft] = useState(0);
  const [right, setRight] = useState(0);
  const claimRef = useRef<ManualModeClaim | null>(null);
  if (claimRef.current === null) claimRef.current = new ManualModeClaim();
  const claim = claimRef.current;

  useEffect(() => claim.observe(mode), [claim, mode]);
  useEffect(() => () => {
    if (!claim.owns(store.getState().snapshot?.controlMode?.mode)) return;
    backendApi.setControlMode({ mode: { mode: "telemetry" } }).catch(() => {
      // The page is gone; a failed give-back has nobody left to tell.
    });
  }, [claim, store]);

  const setLevels = (l: number, r: number, link: boolean) => {
    const shownRight = link ? l : r;
    setLeft(l);
    setRight(shownRight);
    claim.levelsSent(store.getState().snapshot?.controlMode?.mode);
    backendApi
      .setManualOutput({ left: l, right: shownRight, linked: link })
      .catch((failure: unknown) => {
        claim.released();
        store.reportError(failure);
      });
  };

  const switchManual = (on: boolean) => {
    if (on) {
      setLevels(left, right, linked);
    } else {
      claim.released();
      sendControlMode(store, { mode: "telemetry" });
    }
  };

  const off = !manual;
  return (
    <Panel
      label={translate("manual.section")}
      title={translate("manual.title")}
      ticks
      className="manual-panel"
      actions={<Toggle checked={manual} aria-label={translate("manual.title")} onChange={switchManual} />}
    >
      <p class="panel__hint">{translate("manual.intro")}</p>
      <div class="manual" data-disabled={off ? "true" : "false"}>
        <div class="manual__main">
          <div class="manual__row">
            <span class="label">{translate(linked ? "controller.bothFans" : "dashboard.leftFan")}</span>
            <span class="manual__value num">{formatInteger(left)}%</span>
          </div>
          <Slider
            large
            value={left}
            disabled={off}
            aria-label={translate(linked ? "controller.bothFans" : "dashboard.leftFan")}
            onChange={(v) => setLevels(v, right, linked)}
          />
        </div>
        {!linked && (
          <div class="manual__main">
            <div class="manual__row">
              <span class="label">{translate("dashboard.rightFan")}</span>
              <span class="manual__value num">{formatInteger(right)}%</span>
            </div>
            <Slider
              large
              value={right}
              disabled={off}
              aria-label={translate("dashboard.rightFan")}
              onChange={(v) => setLevels(left, v, false)}
            />
          </div>
        )}
        <div class="row manual__controls">
          <span class="label">{translate("manual.linkFans")}</span>
          <Toggle
            checked={linked}
            disabled={off}
            aria-label={translate("manual.linkFans")}
            onChange={(link) => {
              setLinked(link);
              setLevels(left, link ? left : right, link);
            }}
          />
        </div>
        <div class="row manual__presets">
          {presets.map((p) => (
            <button key={p} type="button" class="btn btn--sm" disabled={off} onClick={() => setLevels(p, p, linked)}>
              {p}%
            </button>
          ))}
        </div>
      </div>
      {!connected && <p class="panel__hint manual__hint">{translate("manual.noControllerHint")}</p>}
    </Panel>
  );
}
