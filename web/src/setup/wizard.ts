// The setup wizard's state: the two chosen models, the three downloads and the
// closing countdown. The back end is passed in, so the whole flow runs the same
// under the page and under tests.
import { batch, signal } from '@preact/signals';
import type { ModelDownloadProgress, ModelInfo } from '../lib/types';

export const SERVER_ITEM = 'llama-server';
export const COUNTDOWN_START = 5;

export type ItemStatus = 'pending' | 'downloading' | 'complete' | 'error';

export interface DownloadItem {
  id: string;
  name: string;
  progress: number;
  downloaded: number;
  total: number | null;
  status: ItemStatus;
  error: string | null;
}

export interface WizardBackend {
  downloadModel(modelId: string): Promise<unknown>;
  downloadServer(): Promise<unknown>;
  selectModel(modelId: string, modelType: 'transcription' | 'summarization'): Promise<unknown>;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class SetupWizard {
  readonly transcriptionId = signal('whisper-small-en');
  readonly summarizationId = signal('qwen3-4b-q4');
  readonly transcriptionModels = signal<ModelInfo[]>([]);
  readonly summarizationModels = signal<ModelInfo[]>([]);
  readonly started = signal(false);
  readonly finished = signal(false);
  readonly items = signal<DownloadItem[]>([]);
  readonly countingDown = signal(false);
  readonly countdown = signal(COUNTDOWN_START);
  // Bumped by "Change Selection": answers of dropped downloads change nothing.
  private round = 0;

  constructor(private readonly backend: WizardBackend) {}

  get running() {
    return this.started.value && !this.finished.value;
  }

  get anyFailed() {
    return this.items.value.some((i) => i.status === 'error');
  }

  private model(id: string): ModelInfo | undefined {
    return [...this.transcriptionModels.value, ...this.summarizationModels.value].find((m) => m.id === id);
  }

  private update(id: string, change: Partial<DownloadItem>) {
    this.items.value = this.items.value.map((i) => (i.id === id ? { ...i, ...change } : i));
  }

  private async runItem(id: string, round: number): Promise<boolean> {
    if (round !== this.round) return false;
    this.update(id, { status: 'downloading' });
    try {
      await (id === SERVER_ITEM ? this.backend.downloadServer() : this.backend.downloadModel(id));
      if (round === this.round) this.update(id, { status: 'complete', progress: 1 });
      return true;
    } catch (e) {
      if (round === this.round) this.update(id, { status: 'error', error: errorText(e) });
      return false;
    }
  }

  private async runAll(ids: string[]) {
    const round = this.round;
    await Promise.all(ids.map((id) => this.runItem(id, round)));
    if (round !== this.round) return;
    this.finished.value = true;
    const modelsDone = this.items.value.filter((i) => i.id !== SERVER_ITEM).every((i) => i.status === 'complete');
    if (!modelsDone) return;
    await this.selectBoth();
    if (round !== this.round) return;
    this.countdown.value = COUNTDOWN_START;
    this.countingDown.value = true;
  }

  private async selectBoth() {
    try {
      await this.backend.selectModel(this.transcriptionId.value, 'transcription');
      await this.backend.selectModel(this.summarizationId.value, 'summarization');
    } catch (e) {
      console.error('Failed to select models:', e);
    }
  }

  // "Download & Get Started": the chosen models and the server program, all at once.
  start(): Promise<void> {
    if (this.running) return Promise.resolve();
    const item = (id: string, name: string, total: number | null): DownloadItem => ({
      id, name, total, progress: 0, downloaded: 0, status: 'pending', error: null,
    });
    const entry = (id: string) => {
      const m = this.model(id);
      return item(id, m?.display_name ?? id, m?.file_size_bytes ?? null);
    };
    batch(() => {
      this.items.value = [
        entry(this.transcriptionId.value),
        entry(this.summarizationId.value),
        item(SERVER_ITEM, 'Inference Engine', null),
      ];
      this.started.value = true;
      this.finished.value = false;
      this.countingDown.value = false;
    });
    return this.runAll(this.items.value.map((i) => i.id));
  }

  // "Retry Failed Downloads": only the failed items run again.
  retry(): Promise<void> {
    if (!this.finished.value) return Promise.resolve();
    const failed = this.items.value.filter((i) => i.status === 'error').map((i) => i.id);
    if (failed.length === 0) return Promise.resolve();
    batch(() => {
      for (const id of failed) this.update(id, { status: 'pending', error: null, progress: 0, downloaded: 0 });
      this.finished.value = false;
    });
    return this.runAll(failed);
  }

  // "Change Selection": back to the pickers with the downloads dropped.
  changeSelection() {
    this.round += 1;
    batch(() => {
      this.items.value = [];
      this.started.value = false;
      this.finished.value = false;
      this.countingDown.value = false;
      this.countdown.value = COUNTDOWN_START;
    });
  }

  onProgress(p: ModelDownloadProgress) {
    // A report that arrives after its download has ended changes nothing.
    const item = this.items.value.find((i) => i.id === p.model_id);
    if (!item || item.status === 'complete' || item.status === 'error') return;
    this.update(p.model_id, {
      status: 'downloading',
      progress: typeof p.progress === 'number' && Number.isFinite(p.progress) ? p.progress : 0,
      downloaded: p.downloaded_bytes,
      total: p.total_bytes ?? null,
    });
  }

  // One second of the countdown; true once it has reached 0.
  tick(): boolean {
    if (!this.countingDown.value) return false;
    this.countdown.value = Math.max(0, this.countdown.value - 1);
    return this.countdown.value === 0;
  }
}
