// The asset protocol: recordings play and seek (range requests) with exactly
// the bytes asked for; nothing outside the recordings folder is served.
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

// A seek near the end of a long recording makes the audio element ask from an
// offset (the page itself may not read the asset scheme; DevTools sees the
// answers). Each answer starts where its request asked, and every body that
// was read to its end is exactly the file's bytes there.
test('a seek far into a recording is answered with the bytes from the offset asked', async () => {
  const file = path.join(recordings, 'long.wav');
  writeWav(file, 120);
  const bytes = fs.readFileSync(file);
  const answers = [];
  const onResponse = (r) => {
    if (!r.url().startsWith('asset://')) return;
    answers.push({
      asked: r.request().headers().range,
      status: r.status(),
      range: r.headers()['content-range'],
      body: r.buffer().catch(() => null), // a request the element cancelled keeps no body
    });
  };
  const page = app.page('main');
  page.on('response', onResponse);
  const src = await page.evaluate((p) => window.__QUORVANE__.convertFileSrc(p), file);
  const ended = await page.evaluate((s) => new Promise((resolve, reject) => {
    const audio = new Audio(s);
    audio.preload = 'metadata';
    audio.muted = true;
    audio.addEventListener('error', () => reject(new Error(`media error ${audio.error && audio.error.code}`)));
    audio.addEventListener('loadedmetadata', () => {
      audio.addEventListener('seeked', () => audio.play(), { once: true });
      audio.addEventListener('ended', () => resolve(audio.currentTime), { once: true });
      audio.currentTime = 118.5;
    }, { once: true });
  }), src);
  page.off('response', onResponse);
  assert.equal(ended, 120);

  let checked = 0;
  for (const a of answers) {
    const asked = /^bytes=(\d+)-$/.exec(a.asked);
    const answered = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(a.range);
    assert.ok(asked && answered && a.status === 206, JSON.stringify(a));
    assert.equal(answered[1], asked[1], `answer ${a.range} to ${a.asked}`);
    assert.equal(Number(answered[2]), bytes.length - 1);
    assert.equal(Number(answered[3]), bytes.length);
    const body = await a.body;
    if (!body || Number(asked[1]) === 0) continue;
    assert.ok(body.equals(bytes.subarray(Number(asked[1]))), `the bytes from ${asked[1]}`);
    checked++;
  }
  assert.ok(checked >= 1, `a body from an offset: ${JSON.stringify(answers.map((a) => a.range))}`);
});
