import type { ComponentType } from "preact";
import type { Navigate } from "./navigation";

/** What every page is given by the frame that draws it. */
export interface PageProps {
  navigate: Navigate;
}

export type PageComponent = ComponentType<PageProps>;
