import { useState } from "preact/hooks";
import { backendApi } from "../../api/backendApi";
import type { ProviderAvailability, ProviderInfo } from "../../api/types";
import { useAppStore } from "../../frame/storeContext";
import { useMounted, usePolling } from "../../frame/usePolling";

/** How often the games are asked again which are there and whether they can deliver. */
export const providerPollMs = 4000;

export interface Providers {
  /** The games, without the simulator, which has a page of its own. */
  providers: readonly ProviderInfo[];
  availability: ReadonlyMap<string, ProviderAvailability>;
  /** Asks again now. */
  load: () => void;
}

/**
 * The games Borvane can read and whether each can deliver here, asked together once the caller is
 * shown and then every few seconds until it is left; a failure becomes an error notice.
 */
export function useProviders(): Providers {
  const store = useAppStore();
  const mounted = useMounted();
  const [providers, setProviders] = useState<readonly ProviderInfo[]>([]);
  const [availability, setAvailability] = useState<ReadonlyMap<string, ProviderAvailability>>(new Map());

  const load = () => {
    Promise.all([backendApi.listProviders(), backendApi.providerAvailability()])
      .then(([list, pairs]) => {
        if (!mounted.current) return;
        setProviders(list.filter((p) => p.id !== "simulator"));
        setAvailability(new Map(pairs));
      })
      .catch((failure: unknown) => {
        if (mounted.current) store.reportError(failure);
      });
  };
  usePolling(load, providerPollMs);
  return { providers, availability, load };
}
