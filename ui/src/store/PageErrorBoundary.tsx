import { Component, type ComponentChildren } from "preact";
import { onLanguageChange, translate } from "../texts";

interface Props {
  /** The current page id: a new one clears a caught error. */
  resetKey: string;
  children?: ComponentChildren;
}

interface State {
  /** Wrapped, since a page may throw any value, null and undefined included. */
  caught: { error: unknown } | null;
  resetKey: string;
}

function describe(error: unknown): string {
  if (error instanceof Error) {
    const head = `${error.name}: ${error.message}`;
    return error.stack ? `${head}\n\n${error.stack}` : head;
  }
  return String(error);
}

/**
 * Shows the page, or, when drawing it fails, a panel that says so and offers to draw it again or
 * to reload. The frame, the navigation and the notices around it keep running.
 */
export class PageErrorBoundary extends Component<Props, State> {
  private stopLanguage: (() => void) | null = null;

  constructor(props: Props) {
    super(props);
    this.state = { caught: null, resetKey: props.resetKey };
  }

  static override getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return props.resetKey !== state.resetKey ? { caught: null, resetKey: props.resetKey } : null;
  }

  static override getDerivedStateFromError(error: unknown): Partial<State> {
    return { caught: { error } };
  }

  override componentDidCatch(error: unknown, info: { componentStack?: string } | undefined): void {
    console.error("page crashed:", error, info?.componentStack ?? "");
  }

  override componentDidMount(): void {
    this.stopLanguage = onLanguageChange(() => this.forceUpdate());
  }

  override componentWillUnmount(): void {
    this.stopLanguage?.();
  }

  private readonly retry = () => this.setState({ caught: null });

  render() {
    const { caught } = this.state;
    if (caught === null) return this.props.children;
    return (
      <div class="page">
        <div class="page__head">
          <h1 class="page__title">{translate("boundary.title")}</h1>
        </div>
        <section class="panel">
          <div class="panel__body">
            <p class="panel__hint">{translate("boundary.body")}</p>
            <div class="row" style={{ marginTop: "16px", gap: "8px", display: "flex" }}>
              <button type="button" class="btn btn--primary" onClick={this.retry}>
                {translate("common.retry")}
              </button>
              <button type="button" class="btn" onClick={() => window.location.reload()}>
                {translate("boundary.reload")}
              </button>
            </div>
            <details class="disclosure" style={{ marginTop: "16px" }}>
              <summary>{translate("boundary.details")}</summary>
              <pre>{describe(caught.error)}</pre>
            </details>
          </div>
        </section>
      </div>
    );
  }
}
