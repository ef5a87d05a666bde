import { fanChannelName, translate } from "../texts";
import { type FanLayout, fanPosition } from "./fanLayout";
import { useLanguage } from "../texts/useLanguage";
import { formatInteger } from "./format";
import { memoized } from "./memo";

export interface FanRigProps {
  layout: FanLayout;
  /** Percent per channel index; a missing entry counts as 0. */
  outputs: readonly number[];
  /** The highlighted channel index. */
  selected?: number | null;
  /** When given, each channel is a button that selects it. */
  onSelect?: (index: number) => void;
}

const CENTRE = { x: 180, y: 165 };

// The circle, the front label and the driver stay as they are while the outputs change.
const RigBackdrop = memoized(function RigBackdrop() {
  useLanguage();
  return (
    <>
      <circle
        cx={CENTRE.x} cy={CENTRE.y} r={110}
        style={{ fill: "none", stroke: "var(--edge)", strokeDasharray: "4 7" }}
      />
      <text class="fan-rig__label" x={180} y={19} text-anchor="middle">{translate("fans.front")}</text>
      <g class="fan-rig__driver" aria-hidden="true">
        <rect x={153} y={144} width={54} height={69} rx={16}
          style={{ fill: "var(--bg-inset)", stroke: "var(--ink-tertiary)" }} />
        <circle cx={180} cy={152} r={15} style={{ fill: "var(--bg-panel)", stroke: "var(--ink-tertiary)" }} />
        <path d="M150 125 Q180 102 210 125"
          style={{ fill: "none", stroke: "var(--ink-tertiary)", strokeWidth: 4, strokeLinecap: "round" }} />
      </g>
    </>
  );
});

/** The fans drawn around the driver, each at its mounting angle, with its live output. */
export function FanRig({ layout, outputs, selected, onSelect }: FanRigProps) {
  const selectable = onSelect !== undefined;
  return (
    <svg
      class="fan-rig"
      viewBox="0 0 360 330"
      role={selectable ? "group" : "img"}
      aria-label={translate("fans.diagram")}
    >
      <RigBackdrop />
      {layout.channels.map((channel, i) => {
        const p = fanPosition(channel.angleDeg);
        const output = formatInteger(outputs[i] ?? 0);
        const isSelected = selected === i;
        const select = () => onSelect?.(i);
        return (
          <g
            key={i}
            class="fan-rig__channel"
            opacity={channel.enabled ? undefined : 0.35}
            {...(selectable
              ? {
                  role: "button",
                  tabindex: 0,
                  "aria-label": `${fanChannelName(channel.name)}, ${output}%`,
                  "aria-pressed": isSelected ? "true" : "false",
                  style: { cursor: "pointer" },
                  onClick: select,
                  onKeyDown: (e: KeyboardEvent) => {
                    if (e.key === "Enter" || e.key === " " || e.key === "Spacebar") {
                      e.preventDefault();
                      select();
                    }
                  },
                }
              : {})}
          >
            <line x1={p.x} y1={p.y} x2={CENTRE.x} y2={CENTRE.y}
              style={{ stroke: "var(--aqua)", strokeOpacity: 0.2 }} />
            <circle
              class="fan-rig__disc" cx={p.x} cy={p.y} r={25}
              style={{
                fill: "var(--bg-inset)",
                stroke: isSelected ? "var(--aqua)" : "var(--ink-tertiary)",
                strokeWidth: isSelected ? 2 : 1,
              }}
            />
            <text class="fan-rig__number" x={p.x} y={p.y + 5} text-anchor="middle" font-size={14}
              style={{ fill: "var(--ink)" }}>
              {i + 1}
            </text>
            <text class="fan-rig__label" x={p.x} y={p.y + 43} text-anchor="middle">{output}%</text>
          </g>
        );
      })}
    </svg>
  );
}
