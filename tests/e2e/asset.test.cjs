// The asset protocol: recordings play and seek (range requests); nothing
// outside the recordings folder is served.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App, writeWav } = require('./harness.cjs');

let app;
let recordings;

before(async () => {
  app = await App.start({ setupDone: true });
  recordings = path.join(app.appDataDir, 'recordings');
  writeWav(path.join(recordings, 'recording_2026-01-02T03-04-05.wav'), 3);
  writeWav(path.join(recordings, 'nested', 'deeper.wav'), 1);
  writeWav(path.join(app.appDataDir, 'outside.wav'), 1);
  fs.symlinkSync(path.join(app.appDataDir, 'outside.wav'), path.join(recordings, 'link-out.wav'));
  fs.symlinkSync(app.appDataDir, path.join(recordings, 'dir-out'));
});

after(async () => {
  await app?.stop();
});

// Loads `file` into an audio element of the main page; resolves with its
// duration, or with "error" when the element could not load it.
function load(file) {
  return app.page('main').evaluate((p) => new Promise((resolve) => {
    const audio = new Audio(window.__QUORVANE__.convertFileSrc(p));
    audio.preload = 'auto';
    audio.addEventListener('loadedmetadata', () => resolve(audio.duration), { once: true });
    audio.addEventListener('error', () => resolve('error'), { once: true });
  }), file);
}

test('a recording plays and seeks through range requests', async () => {
  const file = path.join(recordings, 'recording_2026-01-02T03-04-05.wav');
  const statuses = [];
  const onResponse = (r) => {
    if (r.url().startsWith('asset://')) statuses.push({ status: r.status(), range: r.headers()['content-range'] });
  };
  app.page('main').on('response', onResponse);
  const result = await app.page('main').evaluate((src) => new Promise((resolve, reject) => {
    const audio = new Audio(src);
    audio.muted = true;
    window.__audio = audio;
    audio.addEventListener('error', () => reject(new Error(`media error ${audio.error && audio.error.code}`)));
    audio.addEventListener('loadedmetadata', async () => {
      const duration = audio.duration;
      await audio.play();
      await new Promise((r) => { const t = () => { if (audio.currentTime > 0.1) { audio.removeEventListener('timeupdate', t); r(); } }; audio.addEventListener('timeupdate', t); });
      audio.pause();
      const seeked = new Promise((r) => audio.addEventListener('seeked', r, { once: true }));
      audio.currentTime = 2.5;
      await seeked;
      resolve({ duration, position: audio.currentTime, seekable: audio.seekable.length ? audio.seekable.end(0) : 0 });
    }, { once: true });
  }), await app.page('main').evaluate((p) => window.__QUORVANE__.convertFileSrc(p), file));
  app.page('main').off('response', onResponse);
  assert.ok(Math.abs(result.duration - 3) < 0.01, `duration ${result.duration}`);
  assert.ok(Math.abs(result.position - 2.5) < 0.05, `position ${result.position}`);
  assert.ok(result.seekable > 2.9, `seekable to ${result.seekable}`);
  assert.ok(statuses.some((s) => s.status === 206 && /^bytes \d+-\d+\/192044$/.test(s.range)),
    `range responses: ${JSON.stringify(statuses)}`);
});

test('files below the recordings folder load; anything else is refused', async () => {
  assert.ok(Math.abs((await load(path.join(recordings, 'nested', 'deeper.wav'))) - 1) < 0.01);
  const refused = [
    path.join(app.appDataDir, 'outside.wav'),
    `${recordings}/../outside.wav`,
    `${recordings}/nested/../../outside.wav`,
    path.join(recordings, 'link-out.wav'),
    path.join(recordings, 'dir-out', 'outside.wav'),
    path.join(recordings, 'missing.wav'),
    recordings,
    '/etc/passwd',
    'recording_2026-01-02T03-04-05.wav',
  ];
  for (const file of refused) assert.equal(await load(file), 'error', file);
  await app.waitForOutput(/Refused asset request .*: outside scope/);
});
