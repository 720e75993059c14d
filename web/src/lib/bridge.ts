// Typed access to the shell's page bridge, the one way pages reach the back end.
// @ts-expect-error the shell serves this module beside the pages; it is no part of the bundle
import * as shellBridge from '/bridge.js';

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export interface WindowApi {
  label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  close(): Promise<void>;
  setFocus(): Promise<void>;
  isVisible(): Promise<boolean>;
  setSize(width: number, height: number): Promise<void>;
  startDragging(): Promise<void>;
  onCloseRequested(handler: (request: { preventDefault(): void }) => void | Promise<void>): Promise<() => void>;
}

interface Bridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(target: string, event: string, payload?: unknown): Promise<void>;
  currentWindow: WindowApi;
  getWindow(label: string): WindowApi;
  // Makes a window of the fixed set again after it was destroyed, and shows it.
  recreateWindow(label: string): Promise<void>;
  openUrl(url: string): Promise<void>;
  // Ends the program and starts it again.
  relaunch(): Promise<void>;
  getVersion(): Promise<string>;
  convertFileSrc(path: string): string;
}

const bridge = shellBridge as unknown as Bridge;

export const { invoke, listen, emit, emitTo, currentWindow, getWindow, recreateWindow, openUrl, relaunch, getVersion, convertFileSrc } = bridge;
