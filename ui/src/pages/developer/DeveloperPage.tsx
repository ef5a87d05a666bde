import type { UiSnapshot } from "../../api/types";
import type { PageProps } from "../../frame/pageContract";
import { useAppStore } from "../../frame/storeContext";
import { snapshotView, useStore } from "../../store";
import { type TextKey, translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { formatDecimal, MISSING } from "../../widgets/format";
import { Panel } from "../../widgets/Panel";

function isNumber(x: unknown): x is number {
  return typeof x === "number" && Number.isFinite(x);
}

/** A number with fixed decimals and its unit; a missing number is a dash, still followed by the unit. */
export function devValue(x: number | null | undefined, decimals: number, unit?: string): string {
  const digits = isNumber(x) ? formatDecimal(x, decimals) : MISSING;
  return unit === undefined ? digits : `${digits} ${unit}`;
}

/** A whole number or a name as received; a missing one is a dash. */
function asReceived(x: unknown, unit?: string): string {
  const text = isNumber(x) || (typeof x === "string" && x !== "") ? String(x) : MISSING;
  return unit === undefined ? text : `${text} ${unit}`;
}

/** The four effect contributions added up; an absent one counts 0. */
export function effectsTotal(snapshot: UiSnapshot | null): number {
  if (snapshot === null) return 0;
  const parts = [snapshot.effectAcceleration, snapshot.effectBraking, snapshot.effectGearShift, snapshot.effectDrs];
  return parts.reduce<number>((sum, x) => sum + (isNumber(x) ? x : 0), 0);
}

type Row = readonly [TextKey, string];

function ValueTable({ rows }: { rows: readonly Row[] }) {
  return (
    <table class="table devtable">
      <tbody>
        {rows.map(([key, value]) => (
          <tr key={key}>
            <th scope="row" class="devtable__name">
              {translate(key)}
            </th>
            <td class="num mono">{value}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function RawJson({ value, emptyKey }: { value: unknown; emptyKey: TextKey }) {
  if (value === null || value === undefined) {
    return (
      <div class="empty">
        <div class="empty__body">{translate(emptyKey)}</div>
      </div>
    );
  }
  return <pre class="rawjson">{JSON.stringify(value, null, 2)}</pre>;
}

/** A live window into the wind path: the raw frame, the engine's working values and the link. */
export function DeveloperPage(_props: PageProps) {
  useLanguage();
  const store = useAppStore();
  const s = useStore(snapshotView, store);
  const telemetry = s?.telemetry ?? null;
  const link = s?.link ?? null;

  const fanRows: Row[] = [
    ["devpage.speedIn", devValue(telemetry?.speedKmh, 2, "km/h")],
    ["devpage.afterMap", devValue(s?.basePercent, 3, "%")],
    ["devpage.effectsTotal", translate("fx.points", { value: formatDecimal(effectsTotal(s), 3) })],
    ["devpage.acceleration", devValue(s?.effectAcceleration, 3)],
    ["devpage.brakingItem", devValue(s?.effectBraking, 3)],
    ["devpage.gearShift", devValue(s?.effectGearShift, 3)],
    ["devpage.drsItem", devValue(s?.effectDrs, 3)],
    ["devpage.demand", devValue(s?.demandPercent, 3, "%")],
    ["devpage.bias", devValue(s?.directionalBias, 4)],
    ["devpage.leftOutput", devValue(s?.fanLeftPercent, 3, "%")],
    ["devpage.rightOutput", devValue(s?.fanRightPercent, 3, "%")],
    ["devpage.engineMode", asReceived(s?.engineMode)],
  ];
  const timingRows: Row[] = [
    ["devpage.engineLoop", devValue(s?.engineHz, 1, "Hz")],
    ["devpage.deviceTx", devValue(link?.txRateHz, 1, "Hz")],
    ["devpage.deviceRx", devValue(link?.rxRateHz, 1, "Hz")],
    ["controller.field.latency", devValue(link?.latencyMs, 2, "ms")],
    ["dashboard.telemetryAge", asReceived(s?.telemetryAgeMs, "ms")],
    ["devpage.packetId", asReceived(telemetry?.packetId)],
    ["devpage.snapshotTick", asReceived(s?.tick)],
    ["diag.crcErrors", asReceived(link?.crcErrors)],
    ["diag.framingErrors", asReceived(link?.framingErrors)],
    ["devpage.droppedFrames", asReceived(link?.packetsDropped)],
  ];

  return (
    <div class="page devpage stagger">
      <header class="page__head">
        <div>
          <h1 class="page__title">{translate("devpage.title")}</h1>
          <p class="page__sub">{translate("devpage.subtitle")}</p>
        </div>
      </header>
      <div class="grid grid--2">
        <Panel label={translate("devpage.input")} title={translate("devpage.rawFrame")}>
          <RawJson value={telemetry} emptyKey="devpage.noTelemetry" />
        </Panel>
        <div class="devpage__stack">
          <Panel label={translate("devpage.working")} title={translate("devpage.fanCalc")}>
            <ValueTable rows={fanRows} />
          </Panel>
          <Panel label={translate("devpage.timing")} title={translate("devpage.ratesLink")}>
            <ValueTable rows={timingRows} />
          </Panel>
        </div>
      </div>
      <Panel label={translate("topbar.output")} title={translate("devpage.deviceStatus")}>
        <RawJson value={s?.deviceStatus ?? null} emptyKey="devpage.noController" />
      </Panel>
    </div>
  );
}
