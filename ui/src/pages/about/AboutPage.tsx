import { Fragment } from "preact";
import type { PageProps } from "../../frame/pageContract";
import { translate } from "../../texts";
import { useLanguage } from "../../texts/useLanguage";
import { Panel } from "../../widgets/Panel";
import { StatCell } from "../../widgets/StatCell";
import { credits } from "./credits";

/** The build this page describes; fixed, whatever the connected controller reports. */
export const ABOUT_APP_VERSION = "0.6.0";
export const ABOUT_PROTOCOL_VERSION = "1";
export const DEVELOPER_NAME = "Borvane";
export const WEBSITE_URL = "https://borvane.com/";

function platformText(): string {
  const platform = typeof navigator === "undefined" ? "" : navigator.platform;
  return typeof platform === "string" && platform !== "" ? platform : "—";
}

/** The build, how telemetry becomes airflow, and the outside components the product relies on. */
export function AboutPage(_props: PageProps) {
  useLanguage();
  return (
    <div class="page about stagger">
      <header class="page__head">
        <div>
          <h1 class="page__title">{translate("about.title")}</h1>
          <p class="page__sub">{translate("about.tagline")}</p>
        </div>
      </header>
      <Panel label={translate("about.build")} title={translate("settings.version")} ticks>
        <div class="devgrid">
          <StatCell label={translate("about.application")} value={ABOUT_APP_VERSION} />
          <StatCell label={translate("controller.field.protocol")} value={ABOUT_PROTOCOL_VERSION} />
          <StatCell label={translate("about.platform")} value={platformText()} />
          <StatCell label={translate("settings.developer")} value={DEVELOPER_NAME} />
        </div>
        <div class="rule" />
        <div class="about__website">
          <span class="label">{translate("settings.website")}</span>
          <a href={WEBSITE_URL} target="_blank" rel="noreferrer">
            {new URL(WEBSITE_URL).host}
          </a>
        </div>
      </Panel>
      <Panel label={translate("about.howItWorks")} title={translate("about.fromTelemetry")}>
        <p class="about__explain">{translate("about.explain")}</p>
      </Panel>
      <Panel label={translate("about.credits")} title={translate("about.thirdParty")}>
        <div class="about__credits">
          <table class="table">
            <thead>
              <tr>
                <th scope="col">{translate("about.component")}</th>
                <th scope="col">{translate("about.usedFor")}</th>
                <th scope="col">{translate("about.licence")}</th>
              </tr>
            </thead>
            <tbody>
              {credits.map((credit) => (
                <tr key={credit.component}>
                  <td class="about__component">{credit.component}</td>
                  <td>{translate(credit.usedFor)}</td>
                  <td class="mono about__licence">
                    {credit.licence.split(" ").map((token, i) => (
                      // An identifier is never broken at its hyphens; the line may break at the
                      // blanks between them, which stay outside the unbreakable spans.
                      <Fragment key={i}>
                        {i > 0 && " "}
                        <span class="about__token">{token}</span>
                      </Fragment>
                    ))}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <p class="panel__hint about__note">{translate("about.lmuNote")}</p>
      </Panel>
    </div>
  );
}
