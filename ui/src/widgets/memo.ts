import { Component, h, type FunctionComponent } from "preact";

function sameProps(a: object, b: object): boolean {
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    if (!Object.is((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}

/** A component drawn again only when one of its props changes (compared one by one, by identity). */
export function memoized<P extends object>(view: FunctionComponent<P>): FunctionComponent<P> {
  class Memo extends Component<P> {
    override shouldComponentUpdate(next: P): boolean {
      return !sameProps(this.props, next);
    }
    override render(props: P) {
      return h(view, props);
    }
  }
  (Memo as unknown as { displayName: string }).displayName = `memoized(${view.displayName ?? view.name})`;
  return Memo as unknown as FunctionComponent<P>;
}
