import type { AppSettings, ChannelLimits, FanChannel, FanLayout, WindSettings } from "../../api/types";
import { defaultFanLayout, resizeFanLayout } from "../../widgets/fanLayout";

/** The layout in force: the application settings' one, else the default two fans. */
export function layoutOf(app: AppSettings | null | undefined): FanLayout {
  const layout = app?.fanLayout;
  return layout && Array.isArray(layout.channels) && layout.channels.length > 0 ? layout : defaultFanLayout();
}

/** The settings with the channel at `index` changed by `patch`; every other value as it was. */
export function withChannelEdit(app: AppSettings, index: number, patch: Partial<FanChannel>): AppSettings {
  const layout = layoutOf(app);
  if (index < 0 || index >= layout.channels.length) return app;
  const channels = layout.channels.map((c, i) => (i === index ? { ...c, ...patch } : c));
  return { ...app, fanLayout: { ...layout, channels } };
}

/** The settings with a layout of `count` channels. */
export function withChannelCount(app: AppSettings, count: number): AppSettings {
  return { ...app, fanLayout: resizeFanLayout(layoutOf(app), count) };
}

/**
 * The limits that apply to a channel: its own, else those of the wind settings it inherits
 * (channel 2 the right limits when the sides are not linked, every other channel the left ones).
 */
export function inheritedLimits(index: number, wind: WindSettings): ChannelLimits {
  return index === 1 && !wind.limits.linked ? wind.limits.right : wind.limits.left;
}

export function effectiveLimits(channel: FanChannel, index: number, wind: WindSettings): ChannelLimits {
  return channel.limits ?? inheritedLimits(index, wind);
}
