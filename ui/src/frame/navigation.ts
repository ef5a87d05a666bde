import type { FunctionComponent } from "preact";
import type { TextKey } from "../texts";
import {
  ChipIcon, CodeIcon, CurveIcon, GamepadIcon, GaugeIcon, GearIcon, InfoIcon, type IconProps, PhoneIcon,
  PulseIcon, RigIcon, ScreenIcon, SignalIcon, StackIcon, SunIcon, WindIcon,
} from "../widgets/icons";

export const pageIds = [
  "dashboard", "wind", "fans", "curve", "effects", "profiles", "controller", "calibration", "firmware",
  "games", "simulator", "remote", "diagnostics", "settings", "developer", "about",
] as const;

export type PageId = (typeof pageIds)[number];

export type Navigate = (page: PageId) => void;

export function isPageId(value: unknown): value is PageId {
  return typeof value === "string" && (pageIds as readonly string[]).includes(value);
}

type Icon = FunctionComponent<IconProps>;

export interface NavPage {
  id: PageId;
  labelKey: TextKey;
  icon: Icon;
}

export interface NavGroup {
  /** Also the id of the group's first page. */
  id: PageId;
  titleKey: TextKey;
  icon: Icon;
  pages: readonly NavPage[];
}

export const navGroups: readonly NavGroup[] = [
  {
    id: "dashboard", titleKey: "nav.cockpit", icon: GaugeIcon,
    pages: [{ id: "dashboard", labelKey: "nav.cockpit", icon: GaugeIcon }],
  },
  {
    id: "wind", titleKey: "nav.group.wind", icon: WindIcon,
    pages: [
      { id: "wind", labelKey: "nav.wind", icon: WindIcon },
      { id: "curve", labelKey: "nav.curve", icon: CurveIcon },
      { id: "effects", labelKey: "nav.effects", icon: SunIcon },
      { id: "profiles", labelKey: "nav.profiles", icon: StackIcon },
    ],
  },
  {
    id: "controller", titleKey: "nav.rig", icon: RigIcon,
    pages: [
      { id: "controller", labelKey: "nav.controller", icon: RigIcon },
      { id: "fans", labelKey: "nav.fans", icon: WindIcon },
      { id: "calibration", labelKey: "nav.calibration", icon: SignalIcon },
      { id: "firmware", labelKey: "nav.firmware", icon: ChipIcon },
    ],
  },
  {
    id: "games", titleKey: "nav.connections", icon: GamepadIcon,
    pages: [
      { id: "games", labelKey: "nav.games", icon: GamepadIcon },
      { id: "simulator", labelKey: "nav.telemetry", icon: ScreenIcon },
      { id: "remote", labelKey: "nav.remote", icon: PhoneIcon },
      { id: "diagnostics", labelKey: "nav.diagnostics", icon: PulseIcon },
    ],
  },
  {
    id: "settings", titleKey: "nav.settings", icon: GearIcon,
    pages: [
      { id: "settings", labelKey: "nav.settings", icon: GearIcon },
      { id: "about", labelKey: "nav.about", icon: InfoIcon },
      { id: "developer", labelKey: "nav.developer", icon: CodeIcon },
    ],
  },
];

/** The group that holds the page, or the first group when none does. */
export function groupOfPage(pageId: string): NavGroup {
  return navGroups.find((g) => g.pages.some((p) => p.id === pageId)) ?? (navGroups[0] as NavGroup);
}

/** The pages the navigation shows: the developer page only in advanced mode. */
export function visiblePages(group: NavGroup, advancedMode: boolean): readonly NavPage[] {
  return advancedMode ? group.pages : group.pages.filter((p) => p.id !== "developer");
}

/** The label key of a page, for titles of pages that have none of their own yet. */
export function pageLabelKey(pageId: PageId): TextKey {
  for (const g of navGroups) {
    const page = g.pages.find((p) => p.id === pageId);
    if (page) return page.labelKey;
  }
  return "nav.cockpit";
}
