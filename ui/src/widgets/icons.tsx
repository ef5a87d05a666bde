// Line icons on a 16 × 16 grid, drawn in the current text colour, and the brand mark.
import type { ComponentChildren, FunctionComponent } from "preact";

export interface IconProps {
  class?: string;
  size?: number;
}

function LineIcon({ class: cls, size = 16, children }: IconProps & { children: ComponentChildren }) {
  return (
    <svg
      class={cls}
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      stroke-width={1.4}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

type Icon = FunctionComponent<IconProps>;

export const GaugeIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M2.6 12.2A6.2 6.2 0 1 1 13.4 12.2" />
    <path d="M8 9.6 10.9 6" />
    <circle cx="8" cy="9.6" r="1" />
  </LineIcon>
);

export const WindIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M1.8 5.6h7.7a2.1 2.1 0 1 0-2.1-2.1" />
    <path d="M1.8 8.5h10.3a2.1 2.1 0 1 1-2.1 2.1" />
    <path d="M1.8 11.4h4.6" />
  </LineIcon>
);

export const CurveIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M2.5 2.5v11h11" />
    <path d="M4.6 11.2C7.6 11.2 8.6 4.8 13 4" />
  </LineIcon>
);

export const SunIcon: Icon = (p) => (
  <LineIcon {...p}>
    <circle cx="8" cy="8" r="2.6" />
    <path d="M8 1.8v1.6M8 12.6v1.6M1.8 8h1.6M12.6 8h1.6M3.6 3.6l1.1 1.1M11.3 11.3l1.1 1.1M3.6 12.4l1.1-1.1M11.3 4.7l1.1-1.1" />
  </LineIcon>
);

export const StackIcon: Icon = (p) => (
  <LineIcon {...p}>
    <rect x="2.5" y="2.6" width="11" height="2.6" rx="1" />
    <rect x="2.5" y="6.7" width="11" height="2.6" rx="1" />
    <rect x="2.5" y="10.8" width="11" height="2.6" rx="1" />
  </LineIcon>
);

export const RigIcon: Icon = (p) => (
  <LineIcon {...p}>
    <rect x="1.8" y="4" width="12.4" height="8" rx="1.6" />
    <path d="M5 6.8v2.4M8 6.8v2.4M11 6.8v2.4" />
  </LineIcon>
);

export const SignalIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M2 13.5h12" />
    <path d="M3.5 11V9.5M6.5 11V7M9.5 11V5M12.5 11V2.8" />
  </LineIcon>
);

export const ChipIcon: Icon = (p) => (
  <LineIcon {...p}>
    <rect x="4" y="4" width="8" height="8" rx="1.2" />
    <rect x="6.4" y="6.4" width="3.2" height="3.2" rx=".4" />
    <path d="M6.2 1.8V4M9.8 1.8V4M6.2 12v2.2M9.8 12v2.2M1.8 6.2H4M1.8 9.8H4M12 6.2h2.2M12 9.8h2.2" />
  </LineIcon>
);

export const GamepadIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M5 4.8h6a3.4 3.4 0 0 1 3.3 4.3l-.7 2.3a1.7 1.7 0 0 1-2.9.7l-1.2-1.3H6.5l-1.2 1.3a1.7 1.7 0 0 1-2.9-.7l-.7-2.3A3.4 3.4 0 0 1 5 4.8Z" />
    <path d="M5.2 6.9v2M4.2 7.9h2" />
    <path d="M10.4 7.2h.01M11.8 8.6h.01" />
  </LineIcon>
);

export const ScreenIcon: Icon = (p) => (
  <LineIcon {...p}>
    <rect x="1.8" y="2.6" width="12.4" height="8.8" rx="1.6" />
    <path d="M4 8.8 6 6.4l2 1.6 2.4-3 1.6 1.6" />
    <path d="M5.8 13.8h4.4" />
  </LineIcon>
);

export const PhoneIcon: Icon = (p) => (
  <LineIcon {...p}>
    <rect x="2.6" y="2" width="6.2" height="12" rx="1.6" />
    <path d="M5.1 11.6h1.2" />
    <path d="M11 6.1a2.6 2.6 0 0 1 0 3.8" />
    <path d="M12.8 4.3a5.1 5.1 0 0 1 0 7.4" />
  </LineIcon>
);

export const PulseIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M1.5 8.5h2.8L6 4l2.6 8.4 2-6.2 1.1 2.3h2.8" />
  </LineIcon>
);

export const GearIcon: Icon = (p) => (
  <LineIcon {...p}>
    <circle cx="8" cy="8" r="2" />
    <path d="M6.9 1.8h2.2l.4 1.8 1.2.6 1.6-1 1.5 1.5-1 1.6.6 1.2 1.8.4v2.2l-1.8.4-.6 1.2 1 1.6-1.5 1.5-1.6-1-1.2.6-.4 1.8H6.9l-.4-1.8-1.2-.6-1.6 1-1.5-1.5 1-1.6-.6-1.2-1.8-.4V6.9l1.8-.4.6-1.2-1-1.6 1.5-1.5 1.6 1 1.2-.6Z" />
  </LineIcon>
);

export const InfoIcon: Icon = (p) => (
  <LineIcon {...p}>
    <circle cx="8" cy="8" r="6.2" />
    <path d="M8 7.2v4.2" />
    <path d="M8 4.8h.01" />
  </LineIcon>
);

export const CodeIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M5.4 4.4 1.8 8l3.6 3.6" />
    <path d="M10.6 4.4 14.2 8l-3.6 3.6" />
  </LineIcon>
);

export const WarningIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M8 2.2 14.4 13.4H1.6Z" />
    <path d="M8 6.6v3.2" />
    <path d="M8 11.6h.01" />
  </LineIcon>
);

/** An arrow rising out of a tray: bringing a file in. */
export const ImportIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M8 10.4V2.6" />
    <path d="M4.9 5.6 8 2.6l3.1 3" />
    <path d="M2.6 10.2v2.6c0 .4.3.7.7.7h9.4c.4 0 .7-.3.7-.7v-2.6" />
  </LineIcon>
);

/** An arrow going down into a tray: writing a file out. */
export const ExportIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M8 2.6v7.8" />
    <path d="M4.9 7.4 8 10.4l3.1-3" />
    <path d="M2.6 10.2v2.6c0 .4.3.7.7.7h9.4c.4 0 .7-.3.7-.7v-2.6" />
  </LineIcon>
);

/** An arrow down into a tray: fetch and install. */
export const DownloadIcon: Icon = ImportIcon;

/** A circular arrow: load again. */
export const RefreshIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M13 8a5 5 0 1 1-1.5-3.6" />
    <path d="M11.9 1.9v2.8H9.1" />
  </LineIcon>
);

export const PlayIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M5 3.2v9.6l7.6-4.8Z" />
  </LineIcon>
);

export const StopIcon: Icon = (p) => (
  <LineIcon {...p}>
    <rect x="4" y="4" width="8" height="8" rx="1.2" />
  </LineIcon>
);

/** A fan seen from the front: a hub and three blades inside its frame. */
export const FanIcon: Icon = (p) => (
  <LineIcon {...p}>
    <circle cx="8" cy="8" r="6.2" />
    <circle cx="8" cy="8" r="1.1" />
    <path d="M8 6.9C7.2 5.2 7.6 3.4 9.4 3.2c1 .6.6 2.4-1.4 3.7" />
    <path d="M9 8.6c1.9-.2 3.4.9 3 2.6-1 .6-2.4-.6-3-2.6" />
    <path d="M7 8.6c-1 1.6-2.8 2.2-3.8.8.1-1.2 1.9-1.6 3.8-.8" />
  </LineIcon>
);

export const CheckIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M3.2 8.4 6.5 11.6 12.8 4.6" />
  </LineIcon>
);

export const PlusIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M8 3v10M3 8h10" />
  </LineIcon>
);

/** A waste bin: lid with its handle, and the can with two grooves. */
export const BinIcon: Icon = (p) => (
  <LineIcon {...p}>
    <path d="M2.8 4.4h10.4" />
    <path d="M6.2 4.4V2.8h3.6v1.6" />
    <path d="M4.1 4.4l.7 8.8h6.4l.7-8.8" />
    <path d="M6.8 6.8v4M9.2 6.8v4" />
  </LineIcon>
);

/** Three airflow strokes curling at their ends, in the accent colour. */
export function BrandMark({ class: cls, size = 27, strokeWidth = 2.2 }: IconProps & { strokeWidth?: number }) {
  return (
    <svg
      class={cls}
      width={size}
      height={size}
      viewBox="0 0 28 28"
      fill="none"
      stroke-width={strokeWidth}
      stroke-linecap="round"
      aria-hidden="true"
      focusable="false"
      style={{ stroke: "var(--aqua)" }}
    >
      <path d="M3 8.5h14.5a3.6 3.6 0 1 0-3.6-3.6" />
      <path d="M3 14h19a3.6 3.6 0 1 1-3.6 3.6" style={{ opacity: 0.72 }} />
      <path d="M3 19.5h9a3 3 0 1 1-3 3" style={{ opacity: 0.42 }} />
    </svg>
  );
}
