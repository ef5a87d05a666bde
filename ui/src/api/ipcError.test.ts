import { describe, expect, it } from "vitest";
import { IpcError } from "./ipcError";

describe("IpcError.from", () => {
  it.each([
    {
      what: "a command error with null remedy and detail",
      rejection: { message: "Your controller is not connected.", remedy: null, detail: null },
      message: "Your controller is not connected.",
      remedy: undefined,
      detail: undefined,
      generic: false,
    },
    {
      what: "a command error with remedy and detail",
      rejection: {
        message: "That file could not be imported.",
        remedy: "Choose a file that was exported from Borvane.",
        detail: "could not read the settings file: The export contains no profiles.",
      },
      message: "That file could not be imported.",
      remedy: "Choose a file that was exported from Borvane.",
      detail: "could not read the settings file: The export contains no profiles.",
      generic: false,
    },
    {
      what: "an object with a message alone",
      rejection: { message: "A firmware update is already running." },
      message: "A firmware update is already running.",
      remedy: undefined,
      detail: undefined,
      generic: false,
    },
    {
      what: "a plain text",
      rejection: "command reset_profile is missing required key profileId",
      message: "Something went wrong.",
      remedy: undefined,
      detail: "command reset_profile is missing required key profileId",
      generic: true,
    },
    {
      what: "a number",
      rejection: 42,
      message: "Something went wrong.",
      remedy: undefined,
      detail: "42",
      generic: true,
    },
    {
      what: "null",
      rejection: null,
      message: "Something went wrong.",
      remedy: undefined,
      detail: "null",
      generic: true,
    },
    {
      what: "undefined",
      rejection: undefined,
      message: "Something went wrong.",
      remedy: undefined,
      detail: "undefined",
      generic: true,
    },
    {
      what: "an object without a message",
      rejection: { code: 3 },
      message: "Something went wrong.",
      remedy: undefined,
      detail: '{"code":3}',
      generic: true,
    },
  ])("from $what", ({ rejection, message, remedy, detail, generic }) => {
    const error = IpcError.from(rejection);
    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe("IpcError");
    expect(error.message).toBe(message);
    expect(error.remedy).toBe(remedy);
    expect(error.detail).toBe(detail);
    expect(error.generic).toBe(generic);
  });

  it("keeps a platform error's text as a non-generic message", () => {
    const error = IpcError.from(new TypeError("bridge.invoke is not a function"));
    expect(error.message).toBe("bridge.invoke is not a function");
    expect(error.generic).toBe(false);
  });

  it("returns an IpcError unchanged", () => {
    const original = new IpcError("x", { remedy: "y" });
    expect(IpcError.from(original)).toBe(original);
  });
});
