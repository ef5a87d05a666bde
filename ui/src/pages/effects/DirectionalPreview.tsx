import { useAppStore } from "../../frame/storeContext";
import { useStore } from "../../store";
import { translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { clamp, formatInteger } from "../../widgets/format";
import { memoized } from "../../widgets/memo";
import { numberDisplay } from "../../widgets/NumberInput";
import { directionalLiveView, LIVE_BIAS } from "./views";

export interface DirectionalPreviewProps {
  /** The setting's strength in percent. */
  strength: number;
  /** The snapshot's directional bias, −1 to 1 (0 when missing). */
  bias: number;
  /** The snapshot's fan levels in percent. */
  left: number;
  right: number;
}

export interface PreviewSide {
  /** The bar's fill in percent of its height. */
  fill: number;
  /** The value under the bar, without its "%". */
  text: string;
}

export interface PreviewModel {
  live: boolean;
  left: PreviewSide;
  right: PreviewSide;
  /** Rotation of the car's pointer in degrees, clockwise for a right-hander. */
  angle: number;
}

/**
 * What the preview shows: while cornering the fans as they run; straight ahead the split that the
 * strength gives at full cornering load, at half height so that both sides fit.
 */
export function previewModel({ strength, bias, left, right }: DirectionalPreviewProps): PreviewModel {
  const live = Math.abs(bias) > LIVE_BIAS;
  const k = strength / 100;
  const side = (value: number): PreviewSide => {
    const shown = live ? value : value / 2;
    return { fill: clamp(Math.min(100, shown), 0, 100), text: formatInteger(shown) };
  };
  return {
    live,
    left: side(live ? left : 100 * (1 + k)),
    right: side(live ? right : 100 * (1 - k)),
    // Hundredths of a degree: finer than any screen shows, and free of floating-point dust.
    angle: Math.round((live ? bias : 0) * 1800) / 100,
  };
}

function Bar({ label, side }: { label: string; side: PreviewSide }) {
  return (
    <div class="dirpreview__side">
      <span class="label">{label}</span>
      <div class="dirpreview__bar">
        <div class="dirpreview__fill" style={{ height: `${side.fill}%` }} />
      </div>
      <span class="dirpreview__value mono">{`${side.text}%`}</span>
    </div>
  );
}

// The car seen from above: the body, the windscreen and the rear axle never move.
const CarBody = memoized(function CarBody() {
  return (
    <g class="dirpreview__body">
      <path d="M30 4C39 4 45 9 46 18L48 70C48 80 41 86 30 86C19 86 12 80 12 70L14 18C15 9 21 4 30 4Z" />
      <path d="M15 27H45" />
      <path d="M13 66H47" />
    </g>
  );
});

/** The two fans beside a car whose pointer leans into the corner. */
export function DirectionalPreview(props: DirectionalPreviewProps) {
  useLanguage();
  const model = previewModel(props);
  let caption = translate("fx.atStrength", { strength: numberDisplay(props.strength) });
  if (model.live && props.bias > 0) caption = translate("fx.rightHander");
  else if (model.live && props.bias < 0) caption = translate("fx.leftHander");
  return (
    <div class="dirpreview" data-live={model.live ? "true" : "false"}>
      <div class="dirpreview__inner">
        <Bar label={translate("common.left")} side={model.left} />
        <div class="dirpreview__car">
          <svg class="dirpreview__drawing" viewBox="0 0 60 90" aria-hidden="true">
            <CarBody />
            <g class="dirpreview__pointer" style={{ transform: `rotate(${model.angle}deg)` }}>
              <path d="M30 40V54" />
              <circle cx={30} cy={44} r={2.6} />
            </g>
          </svg>
          <span class="dirpreview__caption">{caption}</span>
        </div>
        <Bar label={translate("common.right")} side={model.right} />
      </div>
    </div>
  );
}

/** The preview fed from the tick; straight ahead it is not drawn again until the car corners. */
export function LiveDirectionalPreview({ strength }: { strength: number }) {
  const live = useStore(directionalLiveView, useAppStore());
  return <DirectionalPreview strength={strength} bias={live.bias} left={live.left} right={live.right} />;
}
