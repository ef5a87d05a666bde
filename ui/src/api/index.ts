export * from "./types";
export * from "./bridge";
export { IpcError, genericMessage } from "./ipcError";
export {
  backendEvents,
  isInsideShell,
  openFileDialog,
  readTextFile,
  saveFileDialog,
  sendCommand,
  subscribeEvent,
  writeTextFile,
  type BackendEventName,
  type BackendEventPayloads,
  type StopSubscription,
} from "./client";
export { backendApi, type BackendApi } from "./backendApi";
