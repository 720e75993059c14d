import { describe, expect, test } from 'vitest';
import { formatModelSize, formatTransferSize, modelExtras, sizeLine, tierBadge } from '../src/lib/models';
import type { ModelInfo } from '../src/lib/types';
import { SERVER_ITEM, SetupWizard, type WizardBackend } from '../src/setup/wizard';

describe('size texts', () => {
  test.each([
    [0, '0 B', '0 B'],
    [999, '999 B', '999 B'],
    [1_000, '1000 B', '1 KB'],
    [999_499, '999499 B', '999 KB'],
    [1_000_000, '1 MB', '1 MB'],
    [466_000_000, '466 MB', '466 MB'],
    [999_999_999, '1000 MB', '1000 MB'],
    [1_000_000_000, '1.0 GB', '1.0 GB'],
    [2_500_000_000, '2.5 GB', '2.5 GB'],
    [-5, '0 B', '0 B'],
    [Number.NaN, '0 B', '0 B'],
  ])('%d bytes', (bytes, catalogue, transfer) => {
    expect(formatModelSize(bytes)).toBe(catalogue);
    expect(formatTransferSize(bytes)).toBe(transfer);
  });
});

describe('tier badges', () => {
  test.each([
    ['lite', 'Lightweight', 'neutral'],
    ['standard', 'Recommended', 'success'],
    ['default', 'Recommended', 'success'],
    ['pro', 'High Quality', 'warning'],
    ['quality', 'High Quality', 'warning'],
    ['multilingual', 'Multilingual', 'neutral'],
    ['long_context', 'Long Meetings', 'neutral'],
    ['experimental', 'experimental', 'neutral'],
    ['constructor', 'constructor', 'neutral'],
  ])('%s', (tier, text, tone) => {
    expect(tierBadge(tier)).toEqual({ text, tone });
  });
});

const model = (id: string, type: string, size: number | null, metadata: string | null): ModelInfo => ({
  id, model_type: type, display_name: `Name of ${id}`, file_path: null, file_size_bytes: size,
  download_url: `https://example.invalid/${id}`, sha256_hash: null, status: 'not_downloaded', is_selected: false, metadata,
});

describe('model lines', () => {
  test.each([
    [2_500_000_000, '{"tier":"default","ram":"4.5 GB"}', '2.5 GB · 4.5 GB RAM'],
    [466_000_000, '{"tier":"standard"}', '466 MB'],
    [466_000_000, 'not json', '466 MB'],
    [466_000_000, '["ram"]', '466 MB'],
    [null, '{"ram":"3 GB"}', '3 GB RAM'],
  ])('%s bytes with %s', (size, metadata, want) => {
    expect(sizeLine(model('m', 'summarization', size, metadata))).toBe(want);
  });

  test('extras keep only text fields', () => {
    expect(modelExtras({ metadata: '{"tier":7,"ram":"","description":"Fast"}' })).toEqual({ description: 'Fast' });
  });
});

// Downloads answer from a script: per id, one outcome per call (an error text or ok).
function fakeBackend(script: Record<string, (string | null)[]>) {
  const calls: string[] = [];
  const selected: [string, string][] = [];
  const run = (id: string) => {
    calls.push(id);
    const outcome = script[id]?.shift() ?? null;
    return outcome === null ? Promise.resolve(null) : Promise.reject(outcome);
  };
  const backend: WizardBackend = {
    downloadModel: (id) => run(id),
    downloadServer: () => run(SERVER_ITEM),
    selectModel: async (id, type) => { selected.push([id, type]); },
  };
  return { backend, calls, selected };
}

function wizardWith(script: Record<string, (string | null)[]>) {
  const fake = fakeBackend(script);
  const wizard = new SetupWizard(fake.backend);
  wizard.transcriptionModels.value = [model('whisper-small-en', 'transcription', 466_000_000, null)];
  wizard.summarizationModels.value = [model('qwen3-4b-q4', 'summarization', 2_500_000_000, null)];
  return { wizard, ...fake };
}

const statuses = (w: SetupWizard) => w.items.value.map((i) => `${i.id}:${i.status}${i.error ? `(${i.error})` : ''}`);
const BOTH = [['whisper-small-en', 'transcription'], ['qwen3-4b-q4', 'summarization']];

describe('setup wizard', () => {
  test.each([
    ['all succeed', {}, ['whisper-small-en:complete', 'qwen3-4b-q4:complete', 'llama-server:complete'], BOTH, true],
    ['the server fails', { 'llama-server': ['no network'] },
      ['whisper-small-en:complete', 'qwen3-4b-q4:complete', 'llama-server:error(no network)'], BOTH, true],
    ['a model fails', { 'qwen3-4b-q4': ['Download failed with status: 404 Not Found'] },
      ['whisper-small-en:complete', 'qwen3-4b-q4:error(Download failed with status: 404 Not Found)', 'llama-server:complete'],
      [], false],
  ])('%s', async (_, script, items, selected, counting) => {
    const { wizard, calls, selected: got } = wizardWith(script);
    const running = wizard.start();
    expect(wizard.running).toBe(true);
    await running;
    expect(calls).toEqual(['whisper-small-en', 'qwen3-4b-q4', SERVER_ITEM]);
    expect(statuses(wizard)).toEqual(items);
    expect(wizard.finished.value).toBe(true);
    expect(got).toEqual(selected);
    expect(wizard.countingDown.value).toBe(counting);
    expect(wizard.anyFailed).toBe(items.some((i) => i.includes(':error')));
  });

  test('items start with catalogue names and sizes, the id for unknown models', () => {
    const { wizard } = wizardWith({});
    wizard.summarizationId.value = 'gone-model';
    void wizard.start();
    expect(wizard.items.value.map((i) => [i.name, i.total])).toEqual([
      ['Name of whisper-small-en', 466_000_000], ['gone-model', null], ['Inference Engine', null],
    ]);
  });

  test('a retry runs only the failed items, the server through its own download', async () => {
    const { wizard, calls, selected } = wizardWith({ 'whisper-small-en': ['timeout'], 'llama-server': ['bad archive'] });
    await wizard.start();
    expect(selected).toEqual([]);
    calls.length = 0;
    const again = wizard.retry();
    expect(statuses(wizard)).toEqual(['whisper-small-en:downloading', 'qwen3-4b-q4:complete', 'llama-server:downloading']);
    await again;
    expect(calls).toEqual(['whisper-small-en', SERVER_ITEM]);
    expect(statuses(wizard)).toEqual(['whisper-small-en:complete', 'qwen3-4b-q4:complete', 'llama-server:complete']);
    expect(selected).toEqual(BOTH);
    expect(wizard.countingDown.value).toBe(true);
  });

  test('a failed retry keeps the retry line; the next retry can still finish', async () => {
    const { wizard, selected } = wizardWith({ 'qwen3-4b-q4': ['first', 'second'] });
    await wizard.start();
    await wizard.retry();
    expect(statuses(wizard)[1]).toBe('qwen3-4b-q4:error(second)');
    expect([wizard.finished.value, wizard.countingDown.value, selected.length]).toEqual([true, false, 0]);
    await wizard.retry();
    expect(wizard.countingDown.value).toBe(true);
  });

  test('Change Selection drops the downloads; starting again downloads all three', async () => {
    const { wizard, calls } = wizardWith({ 'qwen3-4b-q4': ['failed'] });
    await wizard.start();
    wizard.changeSelection();
    expect([wizard.started.value, wizard.finished.value, wizard.items.value.length]).toEqual([false, false, 0]);
    wizard.summarizationId.value = 'llama-3.2-3b-q4';
    calls.length = 0;
    await wizard.start();
    expect(calls).toEqual(['whisper-small-en', 'llama-3.2-3b-q4', SERVER_ITEM]);
    expect(wizard.countingDown.value).toBe(true);
  });

  test('answers of downloads dropped by Change Selection change nothing', async () => {
    const { wizard, selected } = wizardWith({});
    const first = wizard.start();
    wizard.changeSelection();
    await first;
    expect([wizard.started.value, wizard.items.value.length, wizard.countingDown.value, selected.length])
      .toEqual([false, 0, false, 0]);
  });

  test('progress reports update their own item only while it downloads', async () => {
    let release!: () => void;
    const gate = new Promise<null>((r) => { release = () => r(null); });
    const wizard = new SetupWizard({
      downloadModel: (id) => (id === 'whisper-small-en' ? gate : Promise.resolve(null)),
      downloadServer: async () => null,
      selectModel: async () => null,
    });
    const running = wizard.start();
    wizard.onProgress({ model_id: 'whisper-small-en', downloaded_bytes: 2_000, total_bytes: 8_000, progress: 0.25 });
    wizard.onProgress({ model_id: 'someone-else', downloaded_bytes: 1, total_bytes: 1, progress: 1 });
    await Promise.resolve();
    const item = wizard.items.value[0];
    expect([item.status, item.progress, item.downloaded, item.total]).toEqual(['downloading', 0.25, 2_000, 8_000]);
    release();
    await running;
    wizard.onProgress({ model_id: 'whisper-small-en', downloaded_bytes: 4_000, total_bytes: null, progress: null });
    expect(wizard.items.value[0]).toMatchObject({ status: 'complete', progress: 1, downloaded: 2_000 });
  });

  test('the countdown runs from 5 to 0', async () => {
    const { wizard } = wizardWith({});
    expect(wizard.tick()).toBe(false);
    await wizard.start();
    const seen = [wizard.countdown.value];
    while (!wizard.tick()) seen.push(wizard.countdown.value);
    expect([...seen, wizard.countdown.value]).toEqual([5, 4, 3, 2, 1, 0]);
  });
});
