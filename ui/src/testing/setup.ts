// Each test starts on an empty document: unmount whatever the previous test rendered.
import { cleanup } from "@testing-library/preact";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
});
