// A small WebDriver (W3C) client over plain fetch, enough for the window's end-to-end test. Every
// request has a deadline, generous for a busy machine: a script may run up to SCRIPT_TIMEOUT_MS.

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(condition, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  let lastError = null;
  while (Date.now() < deadline) {
    try {
      if (await condition()) return;
    } catch (error) {
      lastError = error;
    }
    await sleep(100);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${lastError ? `: ${lastError.message}` : ""}`);
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
// WebDriver's values of the keys that are not characters.
export const KEY = { Tab: "\uE004", ArrowLeft: "\uE012", ArrowUp: "\uE013", ArrowRight: "\uE014", ArrowDown: "\uE015" };
export const SCRIPT_TIMEOUT_MS = 180000;

async function call(url, method, body, timeoutMs = SCRIPT_TIMEOUT_MS + 30000) {
  const response = await fetch(url, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await response.text();
  let reply;
  try {
    reply = JSON.parse(text);
  } catch {
    throw new Error(`${method} ${url}: ${response.status} ${text.slice(0, 200)}`);
  }
  if (!response.ok || (reply.value && reply.value.error)) {
    const error = reply.value ?? {};
    throw new Error(`${method} ${url}: ${error.error ?? response.status}: ${error.message ?? text.slice(0, 200)}`);
  }
  return reply.value;
}

export class WebDriverSession {
  constructor(driver, id) {
    this.base = `${driver}/session/${id}`;
  }

  static async create(driver, capabilities) {
    const withTimeouts = {
      ...capabilities,
      capabilities: {
        ...capabilities.capabilities,
        alwaysMatch: { timeouts: { script: SCRIPT_TIMEOUT_MS, pageLoad: 120000 }, ...capabilities.capabilities?.alwaysMatch },
      },
    };
    const value = await call(`${driver}/session`, "POST", withTimeouts, 180000);
    return new WebDriverSession(driver, value.sessionId);
  }

  execute(script, args = []) {
    return call(`${this.base}/execute/sync`, "POST", { script, args });
  }

  executeAsync(script, args = []) {
    return call(`${this.base}/execute/async`, "POST", { script, args });
  }

  async find(selector) {
    const value = await call(`${this.base}/element`, "POST", { using: "css selector", value: selector });
    return value[ELEMENT];
  }

  async findAll(selector) {
    const value = await call(`${this.base}/elements`, "POST", { using: "css selector", value: selector });
    return value.map((element) => element[ELEMENT]);
  }

  click(element) {
    return call(`${this.base}/element/${element}/click`, "POST", {});
  }

  // Later calls act in the frame `element` (an iframe of the current document), or in the top
  // frame again with null.
  switchToFrame(element) {
    return call(`${this.base}/frame`, "POST", { id: element === null ? null : { [ELEMENT]: element } });
  }

  // Presses and releases each key in turn, as a keyboard does: a character, or one of KEY.
  pressKeys(keys) {
    const actions = keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
    return call(`${this.base}/actions`, "POST", { actions: [{ type: "key", id: "keyboard", actions }] });
  }

  setWindowRect(rect) {
    return call(`${this.base}/window/rect`, "POST", rect);
  }

  windowHandles() {
    return call(`${this.base}/window/handles`, "GET");
  }

  screenshot() {
    return call(`${this.base}/screenshot`, "GET");
  }

  close() {
    return call(this.base, "DELETE", undefined, 60000).catch(() => undefined);
  }
}
