import { describe, expect, test } from 'vitest';
import { type DownloadProgress, NO_PROGRESS, nextProgress, UpdateWindow, type UpdaterBackend } from '../src/update/updateWindow';
import type { DownloadEvent, UpdateOffer } from '../src/lib/updater';

const started = (contentLength: number | null): DownloadEvent => ({ event: 'Started', contentLength });
const chunk = (chunkLength: number): DownloadEvent => ({ event: 'Progress', chunkLength });
const finished: DownloadEvent = { event: 'Finished' };

describe('download percentage', () => {
  const run = (events: DownloadEvent[]) => {
    const seen: number[] = [];
    let p: DownloadProgress = NO_PROGRESS;
    for (const e of events) {
      p = nextProgress(p, e);
      seen.push(p.percent);
    }
    return seen;
  };

  test.each<[string, DownloadEvent[], number[]]>([
    ['with a total', [started(1000), chunk(250), chunk(250), chunk(499), chunk(1), finished], [0, 25, 50, 100, 100, 100]],
    ['rounded to whole numbers', [started(3), chunk(1), chunk(1), chunk(1), finished], [0, 33, 67, 100, 100]],
    ['halves round up', [started(200), chunk(1), chunk(2)], [0, 1, 2]],
    ['without a total the bar waits for the end', [started(null), chunk(500), chunk(500), finished], [0, 0, 0, 100]],
    ['a zero total counts as none', [started(0), chunk(10), finished], [0, 0, 100]],
    ['more bytes than announced stay at 100', [started(100), chunk(150)], [0, 100]],
    ['the end without any report', [finished], [100]],
    ['a nonsense chunk length adds nothing', [started(100), chunk(-50), chunk(Number.NaN), chunk(10)], [0, 0, 0, 10]],
  ])('%s', (_name, events, want) => {
    expect(run(events)).toEqual(want);
  });
});

const offer = (version: string, notes: string | null = null): UpdateOffer => ({
  version, currentVersion: '1.5.1', notes, date: null,
});

// Answers from a script, taken in call order. A check answers with an offer, null (no update) or an
// Error (failure); a download plays its reports, then succeeds or fails.
// holdNext(kind) keeps the next call of that kind waiting until released, to interleave calls.
type CallKind = 'check' | 'download';
function fakeUpdater() {
  const checks: (UpdateOffer | null | Error)[] = [];
  const downloads: { events: DownloadEvent[]; error?: string }[] = [];
  const held: (() => void)[] = [];
  let hold: CallKind | null = null;
  const wait = async (kind: CallKind) => {
    if (hold !== kind) return;
    hold = null;
    await new Promise<void>((r) => held.push(r));
  };
  const calls: string[] = [];
  const backend: UpdaterBackend = {
    async check() {
      calls.push('check');
      const next = checks.shift();
      await wait('check');
      if (next instanceof Error) throw next.message;
      return next ?? null;
    },
    async downloadAndInstall(onEvent) {
      calls.push('download');
      const d = downloads.shift() ?? { events: [] };
      await wait('download');
      for (const e of d.events) onEvent(e);
      if (d.error) throw d.error;
    },
  };
  return {
    backend, checks, downloads, calls,
    holdNext(kind: CallKind = 'check') { hold = kind; },
    release() { held.shift()?.(); },
  };
}

const snapshot = (w: UpdateWindow) => ({
  state: w.state.value, version: w.version.value, notes: w.notes.value, percent: w.percent.value, message: w.message.value,
});

describe('update window', () => {
  test('starts idle', () => {
    expect(snapshot(new UpdateWindow(fakeUpdater().backend))).toEqual({
      state: 'idle', version: null, notes: null, percent: 0, message: null,
    });
  });

  test.each<[string, UpdateOffer | null | Error, Partial<ReturnType<typeof snapshot>>]>([
    ['an offer with notes', offer('1.6.0', '## New\n- faster'), { state: 'available', version: '1.6.0', notes: '## New\n- faster' }],
    ['an offer without notes', offer('1.6.0', null), { state: 'available', version: '1.6.0', notes: null }],
    ['empty notes count as none', offer('1.6.0', '  \n'), { state: 'available', notes: null }],
    ['no newer version', null, { state: 'error', message: 'No update available.' }],
    ['a failed check', new Error('manifest: 404 Not Found'), { state: 'error', message: 'Update check failed: manifest: 404 Not Found' }],
  ])('check: %s', async (_name, answer, want) => {
    const fake = fakeUpdater();
    fake.checks.push(answer);
    const w = new UpdateWindow(fake.backend);
    fake.holdNext();
    const done = w.check();
    expect(snapshot(w)).toMatchObject({ state: 'checking', percent: 0, message: null });
    fake.release();
    await done;
    expect(snapshot(w)).toMatchObject(want);
  });

  test.each<[string, UpdateOffer | null | Error, { events: DownloadEvent[]; error?: string }, Partial<ReturnType<typeof snapshot>>]>([
    ['installed', offer('1.6.0'), { events: [started(4), chunk(1), chunk(3), finished] },
      { state: 'ready', version: '1.6.0', percent: 100, message: null }],
    ['the offer went away', null, { events: [] }, { state: 'error', message: 'Update is no longer available.' }],
    ['the fresh check failed', new Error('timed out'), { events: [] }, { state: 'error', message: 'Download failed: timed out' }],
    ['the package was refused', offer('1.6.0'), { events: [started(4), chunk(4)], error: 'signature verification failed' },
      { state: 'error', message: 'Download failed: signature verification failed', percent: 100 }],
    ['a newer version since the first check', offer('1.7.0'), { events: [finished] }, { state: 'ready', version: '1.7.0' }],
  ])('download: %s', async (_name, fresh, download, want) => {
    const fake = fakeUpdater();
    fake.checks.push(offer('1.6.0', 'notes'), fresh);
    fake.downloads.push(download);
    const w = new UpdateWindow(fake.backend);
    await w.check();
    await w.install();
    expect(snapshot(w)).toMatchObject(want);
    expect(fake.calls).toEqual(fresh instanceof Error || fresh === null ? ['check', 'check'] : ['check', 'check', 'download']);
  });

  test('downloading shows the percentage as reports arrive', async () => {
    const fake = fakeUpdater();
    fake.checks.push(offer('1.6.0'), offer('1.6.0'));
    const seen: [string, number][] = [];
    const w = new UpdateWindow({
      check: fake.backend.check,
      async downloadAndInstall(onEvent) {
        for (const e of [started(10), chunk(5), chunk(5), finished]) {
          onEvent(e);
          seen.push([w.state.value, w.percent.value]);
        }
      },
    });
    await w.check();
    await w.install();
    expect(seen).toEqual([['downloading', 0], ['downloading', 50], ['downloading', 100], ['downloading', 100]]);
    expect(w.state.value).toBe('ready');
  });

  test('Download & Install acts only on an offer', async () => {
    const fake = fakeUpdater();
    fake.checks.push(null);
    const w = new UpdateWindow(fake.backend);
    await w.install();
    await w.check();
    await w.install();
    expect(fake.calls).toEqual(['check']);
    expect(w.message.value).toBe('No update available.');
  });

  // A new "check-update" returns every state to "checking", clearing the message and percentage.
  test.each<[string, (f: ReturnType<typeof fakeUpdater>, w: UpdateWindow) => Promise<void>]>([
    ['idle', async () => {}],
    ['available', async (f, w) => { f.checks.push(offer('1.6.0')); await w.check(); }],
    ['error', async (f, w) => { f.checks.push(new Error('offline')); await w.check(); }],
    ['ready', async (f, w) => {
      f.checks.push(offer('1.6.0'), offer('1.6.0'));
      f.downloads.push({ events: [finished] });
      await w.check();
      await w.install();
    }],
  ])('a new check from %s', async (from, reach) => {
    const fake = fakeUpdater();
    const w = new UpdateWindow(fake.backend);
    await reach(fake, w);
    expect(w.state.value).toBe(from);
    fake.checks.push(offer('2.0.0', 'Two'));
    fake.holdNext();
    const done = w.check();
    expect(snapshot(w)).toMatchObject({ state: 'checking', percent: 0, message: null });
    fake.release();
    await done;
    expect(snapshot(w)).toMatchObject({ state: 'available', version: '2.0.0', notes: 'Two' });
  });

  test('a new check while checking: the older answer changes nothing', async () => {
    const fake = fakeUpdater();
    fake.checks.push(new Error('slow and failed'), offer('1.6.0'));
    const w = new UpdateWindow(fake.backend);
    fake.holdNext();
    const first = w.check();
    const second = w.check();
    await second;
    fake.release();
    await first;
    expect(snapshot(w)).toMatchObject({ state: 'available', version: '1.6.0', message: null });
  });

  test('a new check while downloading: the old download reports and ends unseen', async () => {
    const fake = fakeUpdater();
    fake.checks.push(offer('1.6.0'), offer('1.6.0'), null);
    fake.downloads.push({ events: [started(10), chunk(5)], error: 'connection reset' });
    const w = new UpdateWindow(fake.backend);
    await w.check();
    fake.holdNext('download');
    const installing = w.install();
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.calls).toEqual(['check', 'check', 'download']);
    expect(w.state.value).toBe('downloading');
    await w.check();
    expect(snapshot(w)).toMatchObject({ state: 'error', message: 'No update available.', percent: 0 });
    fake.release();
    await installing;
    expect(snapshot(w)).toMatchObject({ state: 'error', message: 'No update available.', percent: 0 });
  });
});
