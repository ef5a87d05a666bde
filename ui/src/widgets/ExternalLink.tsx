import type { ComponentChildren } from "preact";

/** The address when it is an absolute https URL, else null. */
export function httpsUrl(address: string | null | undefined): string | null {
  if (typeof address !== "string" || address === "") return null;
  try {
    const url = new URL(address);
    return url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

export interface ExternalLinkProps {
  /** Where the link leads; anything but an https address shows nothing. */
  href: string | null | undefined;
  class?: string;
  children?: ComponentChildren;
}

/**
 * A link to a web page outside the application. The shell opens it in the default browser; the
 * address comes from outside, so only https addresses become links.
 */
export function ExternalLink({ href, class: cls, children }: ExternalLinkProps) {
  const url = httpsUrl(href);
  if (url === null) return null;
  return (
    <a class={cls} href={url} target="_blank" rel="noreferrer">
      {children}
    </a>
  );
}
