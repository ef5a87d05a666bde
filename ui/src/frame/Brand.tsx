import { version } from "../../package.json";
import { BrandMark } from "../widgets/icons";

export const appVersion: string = version;

/** The mark, the name and the version above the side navigation. */
export function Brand() {
  return (
    <div class="brand">
      <BrandMark class="brand__mark" />
      <span class="brand__name">BORVANE</span>
      <span class="brand__version">v{appVersion}</span>
    </div>
  );
}
