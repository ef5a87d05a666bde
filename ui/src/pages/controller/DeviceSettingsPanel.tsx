import { useEffect, useRef, useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import { isInsideShell } from "../../api/client";
import type { DeviceConfig } from "../../api/types";
import { useAppStore } from "../../frame/storeContext";
import { translate, type TextKey } from "../../texts";
import { Field } from "../../widgets/Field";
import { NumberInput } from "../../widgets/NumberInput";
import { Panel } from "../../widgets/Panel";
import { Toggle } from "../../widgets/Toggle";

/** Until the controller has reported its settings, they are asked for again this often. */
export const DEVICE_CONFIG_RETRY_MS = 1000;

type NumberKey = "failsafeTimeoutMs" | "pwmFrequencyHz" | "statusIntervalMs";
type FlagKey = "tachEnabled" | "invertLeft" | "invertRight";

interface NumberRow {
  field: NumberKey;
  label: TextKey;
  description: TextKey;
  aria?: TextKey;
  min: number;
  max: number;
  step: number;
  unit: string;
}

export const numberRows: readonly NumberRow[] = [
  {
    field: "failsafeTimeoutMs", label: "dev.safetyCutout", description: "dev.safetyCutoutHint",
    aria: "devsettings.failsafeTimeout", min: 50, max: 10000, step: 50, unit: "ms",
  },
  {
    field: "pwmFrequencyHz", label: "dev.pwmFrequency", description: "dev.pwmFrequencyHint",
    min: 1000, max: 40000, step: 1000, unit: "Hz",
  },
  {
    field: "statusIntervalMs", label: "dev.statusInterval", description: "dev.statusIntervalHint",
    min: 0, max: 5000, step: 10, unit: "ms",
  },
];

interface FlagRow {
  field: FlagKey;
  label: TextKey;
  description?: TextKey;
  aria?: TextKey;
}

const flagRows: readonly FlagRow[] = [
  { field: "tachEnabled", label: "dev.tach", description: "dev.tachHint" },
  { field: "invertLeft", label: "dev.invertLeftLabel", description: "dev.invertHint", aria: "dev.invertLeft" },
  { field: "invertRight", label: "dev.invertRightLabel", aria: "dev.invertRight" },
];

function isDeviceConfig(value: unknown): value is DeviceConfig {
  if (typeof value !== "object" || value === null) return false;
  const c = value as Record<string, unknown>;
  return (
    numberRows.every((row) => typeof c[row.field] === "number") &&
    flagRows.every((row) => typeof c[row.field] === "boolean")
  );
}

/**
 * The settings the controller keeps in its own flash. A number is committed when its field is
 * left or Enter is pressed, never while it is typed: each commit is written to the flash, and
 * "25000" must not pass through 2, 25 and 2500 on the way.
 */
export function DeviceSettingsPanel() {
  const store = useAppStore();
  const [config, setConfig] = useState<DeviceConfig | null>(null);
  // The record the next change is built on, also between a change and its redraw.
  const held = useRef<DeviceConfig | null>(null);

  useEffect(() => {
    if (!isInsideShell()) return;
    let shown = true;
    let retry: ReturnType<typeof setTimeout> | null = null;
    const load = async () => {
      try {
        const answer = await backendApi.getDeviceConfig();
        if (!shown) return;
        if (isDeviceConfig(answer)) {
          held.current = answer;
          setConfig(answer);
        } else {
          // Not reported yet.
          retry = setTimeout(() => void load(), DEVICE_CONFIG_RETRY_MS);
        }
      } catch (failure) {
        if (shown) store.reportError(failure);
      }
    };
    void load();
    return () => {
      shown = false;
      if (retry !== null) clearTimeout(retry);
    };
  }, [store]);

  const commit = async <K extends keyof DeviceConfig>(field: K, value: DeviceConfig[K]) => {
    const base = held.current;
    if (base === null) return;
    const next: DeviceConfig = { ...base, [field]: value };
    held.current = next;
    setConfig(next);
    try {
      await backendApi.setDeviceConfig({ config: next });
      // The back end keeps a copy in the application settings.
      await store.refreshApp();
    } catch (failure) {
      store.reportError(failure);
    }
  };

  return (
    <Panel label={translate("devsettings.section")} title={translate("devsettings.title")} className="devsettings">
      {config === null ? (
        <p class="panel__hint">{translate("devsettings.waiting")}</p>
      ) : (
        <>
          <p class="panel__hint">{translate("dev.intro")}</p>
          <div class="rule" />
          {numberRows.map((row) => (
            <Field key={row.field} label={translate(row.label)} description={translate(row.description)}>
              <NumberInput
                value={config[row.field]}
                min={row.min}
                max={row.max}
                step={row.step}
                unit={row.unit}
                commitOnLeave
                wide
                aria-label={translate(row.aria ?? row.label)}
                onChange={(v) => void commit(row.field, Math.round(v))}
              />
            </Field>
          ))}
          {flagRows.map((row) => (
            <Field
              key={row.field}
              label={translate(row.label)}
              description={row.description === undefined ? undefined : translate(row.description)}
            >
              <Toggle
                checked={config[row.field]}
                aria-label={translate(row.aria ?? row.label)}
                onChange={(on) => void commit(row.field, on)}
              />
            </Field>
          ))}
        </>
      )}
    </Panel>
  );
}
