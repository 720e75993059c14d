// The shell's self-updater, as the pages call it.
import { invoke, listen } from './bridge';

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

export type DownloadEvent =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

// null when the running version is the newest; rejects with the error text.
export function checkForUpdate(): Promise<UpdateOffer | null> {
  return invoke<UpdateOffer | null>('plugin:updater|check', {});
}

// Installs the offer of the most recent successful check; `onEvent` receives
// the download's reports while it runs. Rejects with the error text.
export async function downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void> {
  const unlisten = await listen<DownloadEvent>('updater-download-progress', (e) => onEvent(e.payload));
  try {
    await invoke<null>('plugin:updater|download_and_install', {});
  } finally {
    unlisten();
  }
}
