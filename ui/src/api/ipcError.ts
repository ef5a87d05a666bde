/** The message of a failure that carries nothing meant for the user. */
export const genericMessage = "Something went wrong.";

/**
 * The one error of every failed command. Message and remedy stay in English; they are translated
 * only when shown.
 */
export class IpcError extends Error {
  readonly remedy: string | undefined;
  readonly detail: string | undefined;
  /** True when the rejection was not an object with a message. */
  readonly generic: boolean;

  constructor(message: string, options: { remedy?: string; detail?: string; generic?: boolean } = {}) {
    super(message);
    this.name = "IpcError";
    this.remedy = options.remedy;
    this.detail = options.detail;
    this.generic = options.generic ?? false;
  }

  /** Builds the error from whatever a command rejected with. */
  static from(rejection: unknown): IpcError {
    if (rejection instanceof IpcError) return rejection;
    if (typeof rejection === "object" && rejection !== null && "message" in rejection) {
      const value = rejection as { message: unknown; remedy?: unknown; detail?: unknown };
      return new IpcError(textOf(value.message), {
        remedy: optionalText(value.remedy),
        detail: optionalText(value.detail),
      });
    }
    return new IpcError(genericMessage, { detail: textOf(rejection), generic: true });
  }
}

function optionalText(value: unknown): string | undefined {
  return value === null || value === undefined ? undefined : textOf(value);
}

/** A value as text: strings as they are, plain objects and arrays as JSON. */
function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "object" && value !== null) {
    try {
      const json = JSON.stringify(value);
      if (json !== undefined) return json;
    } catch {
      // A cycle or a value JSON cannot hold: fall back to the platform's text form.
    }
  }
  return String(value);
}
