// The update window's state: a check, the offered version with its notes, the
// download with its percentage, and the installed update waiting for a restart.
// The self-updater is passed in, so the whole flow runs the same under the page
// and under tests.
import { batch, signal } from '@preact/signals';
import type { DownloadEvent, UpdateOffer } from '../lib/updater';

export type UpdateState = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';

export interface UpdaterBackend {
  check(): Promise<UpdateOffer | null>;
  downloadAndInstall(onEvent: (e: DownloadEvent) => void): Promise<void>;
}

export interface DownloadProgress {
  total: number | null;
  received: number;
  percent: number;
}

export const NO_PROGRESS: DownloadProgress = { total: null, received: 0, percent: 0 };

const count = (n: unknown): number | null => (typeof n === 'number' && Number.isFinite(n) && n >= 0 ? n : null);

// The percentage after one report: the start gives the total when it has one,
// each chunk adds to the running sum (the percentage moves only with a total
// above 0), the end is 100. A sum past the announced total stays at 100.
export function nextProgress(p: DownloadProgress, e: DownloadEvent): DownloadProgress {
  switch (e?.event) {
    case 'Started':
      return { ...p, total: count(e.contentLength) };
    case 'Progress': {
      const received = p.received + (count(e.chunkLength) ?? 0);
      const percent = p.total != null && p.total > 0 ? Math.min(100, Math.round((received / p.total) * 100)) : p.percent;
      return { ...p, received, percent };
    }
    case 'Finished':
      return { ...p, percent: 100 };
    default:
      return p;
  }
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class UpdateWindow {
  readonly state = signal<UpdateState>('idle');
  readonly version = signal<string | null>(null);
  readonly notes = signal<string | null>(null);
  readonly percent = signal(0);
  readonly message = signal<string | null>(null);
  // Bumped by every new check: what an older check or download answers later changes nothing.
  private round = 0;

  constructor(private readonly backend: UpdaterBackend) {}

  private offer(o: UpdateOffer) {
    const notes = typeof o.notes === 'string' && o.notes.trim() !== '' ? o.notes : null;
    batch(() => {
      this.version.value = o.version;
      this.notes.value = notes;
      this.state.value = 'available';
    });
  }

  // A fresh step: no percentage and no message carried over from the last one.
  private begin(state: 'checking' | 'downloading') {
    batch(() => {
      this.state.value = state;
      this.percent.value = 0;
      this.message.value = null;
    });
  }

  private fail(message: string) {
    batch(() => {
      this.message.value = message;
      this.state.value = 'error';
    });
  }

  // "check-update": from any state.
  async check(): Promise<void> {
    const round = ++this.round;
    this.begin('checking');
    try {
      const found = await this.backend.check();
      if (round !== this.round) return;
      if (found) this.offer(found);
      else this.fail('No update available.');
    } catch (e) {
      if (round === this.round) this.fail(`Update check failed: ${errorText(e)}`);
    }
  }

  // "Download & Install": a fresh check first, as the offer may have gone away.
  async install(): Promise<void> {
    if (this.state.value !== 'available') return;
    const round = this.round;
    this.begin('downloading');
    try {
      const found = await this.backend.check();
      if (round !== this.round) return;
      if (!found) {
        this.fail('Update is no longer available.');
        return;
      }
      this.version.value = found.version;
      let progress = NO_PROGRESS;
      await this.backend.downloadAndInstall((e) => {
        if (round !== this.round) return;
        progress = nextProgress(progress, e);
        this.percent.value = progress.percent;
      });
      if (round === this.round) this.state.value = 'ready';
    } catch (e) {
      if (round === this.round) this.fail(`Download failed: ${errorText(e)}`);
    }
  }
}
