import { afterEach, describe, expect, it, vi } from "vitest";
import type { BorvaneBridge, BridgeEvent } from "./bridge";
import {
  backendEvents,
  isInsideShell,
  openFileDialog,
  readTextFile,
  saveFileDialog,
  sendCommand,
  subscribeEvent,
  writeTextFile,
} from "./client";
import { IpcError } from "./ipcError";
import { installFakeBridge, removeBridge } from "./testing/fakeBridge";

afterEach(removeBridge);

describe("isInsideShell", () => {
  it("follows the bridge's presence on every call", () => {
    expect(isInsideShell()).toBe(false);
    installFakeBridge();
    expect(isInsideShell()).toBe(true);
    removeBridge();
    expect(isInsideShell()).toBe(false);
  });
});

describe("sendCommand", () => {
  it("sends an empty object without arguments and settles with the result unchanged", async () => {
    const bridge = installFakeBridge().answer("get_snapshot", { tick: 7 });
    await expect(sendCommand("get_snapshot")).resolves.toEqual({ tick: 7 });
    expect(bridge.invocations).toEqual([{ command: "get_snapshot", args: {} }]);
  });

  it("rejects with an IpcError carrying the command error", async () => {
    installFakeBridge().reject("reboot_device", {
      message: "Your controller is not connected.",
      remedy: null,
      detail: null,
    });
    const error = await sendCommand("reboot_device").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(IpcError);
    expect(error).toMatchObject({ message: "Your controller is not connected.", generic: false });
    expect((error as IpcError).remedy).toBeUndefined();
  });

  it("rejects with a generic IpcError for a plain-text rejection", async () => {
    installFakeBridge();
    const error = (await sendCommand("no_such_command").catch((e: unknown) => e)) as IpcError;
    expect(error.generic).toBe(true);
    expect(error.detail).toBe("fake bridge: no answer for no_such_command");
  });

  it("rejects, not throws, outside the shell", async () => {
    const pending = sendCommand("get_snapshot");
    const error = (await pending.catch((e: unknown) => e)) as IpcError;
    expect(error).toBeInstanceOf(IpcError);
    expect(error.generic).toBe(false);
    expect(error.message).not.toBe("");
  });

  it("rejects with an IpcError when the bridge itself throws", async () => {
    const bridge = installFakeBridge();
    bridge.bridge.invoke = () => {
      throw "bridge broke";
    };
    const error = (await sendCommand("get_snapshot").catch((e: unknown) => e)) as IpcError;
    expect(error).toMatchObject({ generic: true, detail: "bridge broke" });
  });
});

describe("subscribeEvent", () => {
  it("hands each payload to the handler until stopped, then unlistens exactly once", async () => {
    const bridge = installFakeBridge();
    const payloads: unknown[] = [];
    const stop = await subscribeEvent(backendEvents.notice, (event) => payloads.push(event.payload));
    bridge.emit("bv://notice", { level: "info", message: "a" });
    bridge.emit("bv://tick", { tick: 1 });
    expect(payloads).toEqual([{ level: "info", message: "a" }]);

    await Promise.all([stop(), stop()]);
    await stop();
    bridge.emit("bv://notice", { level: "info", message: "b" });
    expect(payloads).toHaveLength(1);
    expect(bridge.unlistens).toEqual([{ event: "bv://notice", listenerId: 1 }]);
  });

  it("drops an event the shell delivers after the stop has begun", async () => {
    let deliver: ((event: BridgeEvent) => void) | undefined;
    const fake = installFakeBridge();
    const bridge: BorvaneBridge = {
      ...fake.bridge,
      listen: async (_event, handler) => {
        deliver = handler;
        return 9;
      },
      unlisten: () => new Promise(() => {}),
    };
    window.__BORVANE__ = bridge;
    const handler = vi.fn();
    const stop = await subscribeEvent(backendEvents.tick, handler);
    void stop();
    deliver?.({ event: "bv://tick", id: 9, payload: {} });
    expect(handler).not.toHaveBeenCalled();
  });

  it("passes the shell's rejection through unchanged", async () => {
    const fake = installFakeBridge();
    fake.bridge.listen = () => Promise.reject("event bv://tick is not allowed");
    await expect(subscribeEvent(backendEvents.tick, () => {})).rejects.toBe(
      "event bv://tick is not allowed",
    );
  });
});

describe("file services", () => {
  it("returns the chosen path, or null for a cancelled dialog", async () => {
    const bridge = installFakeBridge();
    bridge.openDialogAnswer = "/home/u/borvane-profiles.json";
    const filters = [{ name: "Borvane profiles", extensions: ["json"] }];
    await expect(openFileDialog({ multiple: false, filters })).resolves.toBe(
      "/home/u/borvane-profiles.json",
    );
    expect(bridge.openDialogs).toEqual([{ multiple: false, filters }]);
    await expect(saveFileDialog({ defaultPath: "borvane-profiles.json" })).resolves.toBeNull();
  });

  it("treats anything but a text from a dialog as cancelled", async () => {
    const bridge = installFakeBridge();
    bridge.bridge.dialogOpen = async () => ["/a", "/b"] as unknown as string;
    await expect(openFileDialog({})).resolves.toBeNull();
  });

  it("writes and reads whole text files", async () => {
    const bridge = installFakeBridge();
    await writeTextFile("/tmp/diag.txt", "Borvane Diagnostics\nÄ—ok");
    expect(bridge.files.get("/tmp/diag.txt")).toBe("Borvane Diagnostics\nÄ—ok");
    await expect(readTextFile("/tmp/diag.txt")).resolves.toBe("Borvane Diagnostics\nÄ—ok");
  });

  it("passes the shell's refusal through unchanged", async () => {
    installFakeBridge();
    await expect(readTextFile("/etc/passwd")).rejects.toBe("fake bridge: no file /etc/passwd");
  });

  it("rejects outside the shell", async () => {
    await expect(readTextFile("/x")).rejects.toBeInstanceOf(Error);
  });
});
