// What a new user does, start to end, in the real program on a display of its
// own with a tray host: the setup wizard downloads both models and the server
// program from a loopback HTTPS server, a recording of the private sound
// server's tones is transcribed by the real recogniser and summarised by the
// real llama-server, plays back, is read through the local API, and is all
// still there after quitting from the tray and starting again.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const {
  App, freePort, pathWithout, screenshot, sql, startHttpsServer, startPulse, startXvfb, tempDir, waitFor,
  writeServerWrapper,
} = require('./harness.cjs');
const { startTrayHost } = require('./tray_host.cjs');
const { readWav, crossingsPerSecond } = require('./sound_servers.cjs');

const ARCHIVE = '/llama-b8122-bin-ubuntu-x64.tar.gz';
const RECORD_SECONDS = 20;

let x;
let tray;
let pulse;
let server;
let work;
let dataHome;
let env;
let app;

// What one step left behind for the next.
const journey = {};

const main = () => app.page('main');
const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent?.trim() ?? null, selector);
const clickButton = (page, scope, label) => page.evaluate((s, t) => {
  const button = [...document.querySelectorAll(`${s} button`)].find((b) => b.textContent.trim().startsWith(t));
  if (!button) throw new Error(`no button ${t} in ${s}`);
  button.click();
}, scope, label);
const shot = (label, name) => screenshot(app, label, `journey-${name}`);
const withOutput = (e) => new Error(`${e.message}\n--- program output ---\n${app.output.slice(-6000)}`);

// The local API as any client reaches it.
async function curl(route, token) {
  const { stdout } = await promisify(execFile)('curl', ['-sS', '--fail-with-body', '--max-time', '30',
    '-H', `Authorization: Bearer ${token}`, `http://127.0.0.1:${journey.port}${route}`]);
  return stdout;
}

// The session as the main window lists it and as the API gives it.
const listedTitle = () => text(main(), `.session-row[data-session-id="${journey.sessionId}"] .title`);

before(async () => {
  work = tempDir();
  dataHome = path.join(work, 'data');
  fs.mkdirSync(dataHome);
  // The release archive stands in as a zip (the installer goes by content, not
  // by name) holding the system's server behind a script that always writes
  // the whole answer, so the random-weight model's summary streams in pieces.
  const release = path.join(work, 'release');
  fs.mkdirSync(release);
  writeServerWrapper(path.join(release, 'llama-server'));
  execFileSync('bsdtar', ['--format', 'zip', '-cf', path.join(work, 'release.zip'), '-C', release, 'llama-server']);
  const fixtures = process.env.QV_FIXTURE_DIR;
  server = await startHttpsServer({
    '/ggml-small.en.bin': { path: path.join(fixtures, 'whisper-test-model.bin'), pieces: 12 },
    '/Qwen3-4B-Q4_K_M.gguf': { path: path.join(fixtures, 'tiny-llama.gguf'), pieces: 12 },
    [ARCHIVE]: { path: path.join(work, 'release.zip'), pieces: 6 },
  });
  pulse = await startPulse();
  x = await startXvfb('1600x1000x24');
  tray = await startTrayHost(x.display);
  env = {
    PULSE_SERVER: pulse.server,
    QV_TEST_LOOPBACK_CA: server.caFile,
    QV_TEST_LLAMA_SERVER_BASE_URL: `${server.base}/`,
    // The system's llama-server on PATH would count as installed.
    PATH: pathWithout(work, ['llama-server']),
  };
  app = await App.start({ display: x.display, dataHome, env });
  await tray.attach(app);
});

after(async () => {
  await app?.stop();
  await tray?.stop();
  await x?.stop();
  await pulse?.stop();
  server?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('first start: the wizard downloads both models and the server program, with progress', { timeout: 180000 }, async () => {
  const { base } = server;
  assert.equal(fs.readdirSync(app.appDataDir).includes('recordings'), false, 'a fresh data folder');
  // The catalogue's release addresses point at the loopback server; the
  // random-weight model gets a small context and a short answer.
  await sql(app, `UPDATE models SET download_url = '${base}/ggml-small.en.bin' WHERE id = 'whisper-small-en';
    UPDATE models SET download_url = '${base}/Qwen3-4B-Q4_K_M.gguf',
      metadata = json_set(metadata, '$.context_size', 2048, '$.max_tokens', 48) WHERE id = 'qwen3-4b-q4';`);
  const setup = app.page('setup');
  await waitFor(() => app.mapped('setup'), { what: 'the setup window', timeout: 60000 });
  assert.equal(await app.mapped('main'), false);
  await setup.waitForFunction(() => document.querySelectorAll('.picker-name')[1]?.textContent === 'Qwen3 4B (Default)',
    { timeout: 60000 });
  await shot('setup', '01-wizard');

  // Every state each item's line shows, in order.
  await setup.evaluate(() => {
    window.__states = {};
    new MutationObserver(() => {
      for (const item of document.querySelectorAll('.dl-item')) {
        const seen = (window.__states[item.dataset.item] ??= []);
        const state = item.querySelector('.dl-state')?.textContent.trim() ?? '';
        if (seen.at(-1) !== state) seen.push(state);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await clickButton(setup, 'body', 'Download & Get Started');
  await waitFor(async () => (await setup.$$('.dl-item .progress')).length === 3, { what: 'three progress bars' });
  await shot('setup', '02-downloads');
  await setup.waitForFunction(() => [...document.querySelectorAll('button')]
    .some((b) => /^Opening in [1-5]\.\.\.$/.test(b.textContent.trim())), { timeout: 120000 }).catch((e) => {
    throw withOutput(e);
  });
  await shot('setup', '03-countdown');
  const states = await setup.evaluate(() => window.__states);
  assert.deepEqual(Object.keys(states).sort(), ['llama-server', 'qwen3-4b-q4', 'whisper-small-en']);
  for (const [id, seen] of Object.entries(states)) {
    // Bytes and total while it ran, then done: each arrived in several pieces.
    const running = seen.filter((s) => /^\d+(\.\d+)? (B|KB|MB) \/ \d+(\.\d+)? (B|KB|MB)$/.test(s));
    assert.ok(running.length >= 2, `${id} showed its progress: ${JSON.stringify(seen)}`);
    assert.equal(seen.at(-1), 'Complete', `${id}: ${JSON.stringify(seen)}`);
  }
  assert.deepEqual([...server.requests].sort(), [ARCHIVE, '/Qwen3-4B-Q4_K_M.gguf', '/ggml-small.en.bin'].sort());

  const models = (...parts) => path.join(app.appDataDir, 'models', ...parts);
  fs.accessSync(models('llama-server'), fs.constants.X_OK);
  assert.deepEqual(fs.readFileSync(models('llama-server')), fs.readFileSync(path.join(work, 'release', 'llama-server')));
  for (const [file, fixture] of [['whisper/ggml-small.en.bin', 'whisper-test-model.bin'],
    ['llm/Qwen3-4B-Q4_K_M.gguf', 'tiny-llama.gguf']]) {
    assert.equal(fs.statSync(models(file)).size, fs.statSync(path.join(process.env.QV_FIXTURE_DIR, fixture)).size, file);
  }
  assert.equal((await sql(app, 'SELECT id FROM models WHERE is_selected = 1 ORDER BY id;')).trim(),
    'qwen3-4b-q4\nwhisper-small-en');

  await waitFor(() => app.mapped('main'), { what: 'the main window', timeout: 30000 });
  await main().waitForSelector('.sidebar .rec-compact .rec-start');
  await waitFor(() => app.page('setup').isClosed(), { what: 'the wizard to close', timeout: 30000 });
  assert.equal(await text(main(), '.session-list .empty'), 'No recordings yet');
  await shot('main', '04-main');
});

test(`a ${RECORD_SECONDS} s recording from the sidebar is transcribed, summarised and retitled`, { timeout: 420000 },
  async () => {
    const page = main();
    await page.evaluate((names) => {
      window.__events = [];
      return Promise.all(names.map((n) => window.__QUORVANE__.listen(n, (e) => window.__events.push(e))));
    }, ['transcription-complete', 'transcription-error', 'summary-progress', 'summary-token']);
    const eventsOf = (name) => page.evaluate((n) => window.__events.filter((e) => e.event === n).map((e) => e.payload), name);

    await page.click('.rec-compact .rec-start');
    await waitFor(async () => (await text(page, '.rec-compact .rec-badge')) === 'REC',
      { what: 'REC in the sidebar', timeout: 60000 });
    journey.sessionId = Number((await sql(app, 'SELECT id FROM sessions ORDER BY id DESC LIMIT 1')).trim());
    assert.ok(journey.sessionId > 0);
    const row = `.session-row[data-session-id="${journey.sessionId}"]`;
    await page.waitForSelector(row, { timeout: 30000 });
    journey.firstTitle = await listedTitle();
    assert.match(journey.firstTitle, /^Recording /);
    await page.click(row);
    // Recorded time, not the clock: a loaded machine delivers late.
    await waitFor(async () => (await app.invoke('main', 'get_recording_status')).value.duration_seconds >= RECORD_SECONDS,
      { what: `${RECORD_SECONDS} s recorded`, timeout: 180000, interval: 250 });
    await shot('main', '05-recording');
    await page.click('.rec-compact button[aria-label="Stop recording"]');
    await waitFor(async () => (await text(page, '.rec-compact .rec-start')) === 'Start Recording',
      { what: 'the sidebar idle', timeout: 60000 });

    const transcribed = await waitFor(async () => {
      const done = await eventsOf('transcription-complete');
      const failed = await eventsOf('transcription-error');
      return done.length || failed.length ? { done, failed } : null;
    }, { what: 'the transcription', timeout: 240000 }).catch((e) => { throw withOutput(e); });
    assert.deepEqual(transcribed, { done: [journey.sessionId], failed: [] }, app.output);

    // The file holds both sources: the microphone's 440 Hz left, the speakers' 1 kHz right.
    const [session] = (await app.invoke('main', 'get_sessions')).value;
    assert.equal(session.id, journey.sessionId);
    assert.equal(session.status, 'completed');
    assert.ok(session.duration_seconds >= RECORD_SECONDS, `${session.duration_seconds} s`);
    const wav = readWav(path.join(app.appDataDir, 'recordings', session.audio_file_path));
    assert.ok(wav.data.length / 4 / wav.rate >= RECORD_SECONDS - 0.5, 'the file holds the recorded time');
    const left = crossingsPerSecond(wav, 0, { minSounding: 1 });
    const right = crossingsPerSecond(wav, 1, { minSounding: 1 });
    assert.ok(left > 700 && left < 1100, `left channel: ${left} sign changes per second`);
    assert.ok(right > 1700 && right < 2300, `right channel: ${right} sign changes per second`);

    journey.transcript = (await app.invoke('main', 'get_transcript', { sessionId: journey.sessionId })).value;
    assert.ok(journey.transcript.length > 0, 'the recogniser wrote segments');
    assert.ok(journey.transcript.every((s) => s.text.trim().length > 0), JSON.stringify(journey.transcript));
    await waitFor(async () => (await page.$$('.segment')).length === Math.min(100, journey.transcript.length),
      { what: 'the segments on the page', timeout: 30000 });
    assert.equal(await text(page, '.segment .text'), journey.transcript[0].text);
    await shot('main', '06-transcribed');

    // The summary follows by itself, streamed from the server, and names the session.
    const progress = await waitFor(async () => {
      const p = (await eventsOf('summary-progress')).filter((e) => e.session_id === journey.sessionId);
      return p.some((e) => e.status === 'complete' || e.status === 'error') ? p : null;
    }, { what: 'the automatic summary', timeout: 300000 }).catch((e) => { throw withOutput(e); });
    assert.deepEqual(progress.map((e) => e.status), ['generating', 'complete'], app.output.slice(-4000));
    const tokens = (await eventsOf('summary-token')).filter((e) => e.session_id === journey.sessionId);
    assert.ok(tokens.length >= 2, `the answer came in ${tokens.length} pieces`);
    const summaries = (await app.invoke('main', 'get_summaries', { sessionId: journey.sessionId })).value;
    assert.equal(summaries.length, 1);
    journey.summary = summaries[0];
    assert.ok(journey.summary.content.trim().length > 0, 'a summary with content');
    const streamed = tokens.map((t) => t.token).join('');
    assert.ok(streamed.includes(journey.summary.content.trim()), `stored ${JSON.stringify(journey.summary.content)}, `
      + `streamed ${JSON.stringify(streamed)}`);
    await page.waitForSelector('.summary-card .summary', { timeout: 30000 });

    journey.title = await waitFor(async () => {
      const title = await listedTitle();
      return title && title !== journey.firstTitle ? title : null;
    }, { what: 'the session retitled', timeout: 120000 }).catch((e) => { throw withOutput(e); });
    assert.ok(!journey.title.startsWith('Recording '), journey.title);
    await waitFor(async () => (await text(page, '.session-header h1')) === journey.title, { what: 'the new title in the view' });
    await shot('main', '07-summary');
  });

test('the recording plays back in the page', { timeout: 90000 }, async () => {
  const page = main();
  await waitFor(() => page.evaluate(() => (document.querySelector('.player audio')?.readyState ?? 0) >= 1),
    { what: 'the player to load', timeout: 30000 });
  assert.match(await text(page, '.player .time'), /^0:00 \/ 0:2\d$/);
  await page.$eval('.player audio', (a) => { a.muted = true; });
  await page.click('.player button[aria-label="Play"]');
  await waitFor(() => page.$eval('.player audio', (a) => !a.paused && a.currentTime >= 1),
    { what: 'a second played', timeout: 30000 });
  await waitFor(async () => /^0:0[1-9] \/ 0:2\d$/.test(await text(page, '.player .time')), { what: 'the position shown' });
  await shot('main', '08-playback');
  await page.click('.player button[aria-label="Pause"]');
  await page.waitForSelector('.player button[aria-label="Play"]');
});

test('the local API, switched on in Settings, reads the session with the shown token', { timeout: 90000 }, async () => {
  const page = main();
  await page.click('.nav-entry');
  const card = '.settings-view .card-api';
  await page.waitForSelector(`${card} .port-input`, { timeout: 30000 });
  journey.port = await freePort();
  await page.$eval(`${card} .port-input`, (e) => { e.value = ''; });
  await page.type(`${card} .port-input`, String(journey.port));
  await page.click(`${card} .card-head .switch input`);
  await page.waitForSelector(`${card} .token`, { timeout: 30000 });
  assert.equal(await page.$eval(`${card} .api-address a`, (a) => a.textContent), `http://127.0.0.1:${journey.port}`);
  journey.token = await page.$eval(`${card} .token`, (e) => e.textContent);
  await page.$eval(card, (e) => e.scrollIntoView());
  await shot('main', '09-api');
  await readThroughApi();
});

// Everything the journey stored, read as a client of the API.
async function readThroughApi() {
  const { sessionId, token } = journey;
  const session = JSON.parse(await curl(`/api/sessions/${sessionId}`, token));
  assert.equal(session.id, sessionId);
  assert.equal(session.title, journey.title);
  assert.equal(session.status, 'completed');
  const transcript = await curl(`/api/sessions/${sessionId}/transcript/text`, token);
  for (const segment of journey.transcript) assert.ok(transcript.includes(segment.text), `${segment.text} in ${transcript}`);
  const summaries = JSON.parse(await curl(`/api/sessions/${sessionId}/summaries`, token));
  const list = Array.isArray(summaries) ? summaries : summaries.summaries;
  assert.deepEqual(list.map((s) => [s.id, s.content]), [[journey.summary.id, journey.summary.content]]);
  await assert.rejects(curl(`/api/sessions/${sessionId}`, 'not-the-token'), /401/);
}

test('Quit from the tray, start again: everything is still there', { timeout: 240000 }, async () => {
  assert.deepEqual(await tray.quit(), { code: 0, signal: null });
  await app.stop();
  app = await App.start({ display: x.display, dataHome, env });
  await tray.attach(app);
  await waitFor(() => app.mapped('main'), { what: 'the main window', timeout: 60000 });
  assert.equal(await app.mapped('setup'), false, 'no wizard the second time');
  const page = main();
  const row = `.session-row[data-session-id="${journey.sessionId}"]`;
  await page.waitForSelector(row, { timeout: 30000 });
  assert.equal(await listedTitle(), journey.title);
  await page.click(row);
  await waitFor(async () => (await page.$$('.segment')).length === Math.min(100, journey.transcript.length),
    { what: 'the segments after the restart', timeout: 30000 });
  await page.waitForSelector('.summary-card .summary', { timeout: 30000 });
  await waitFor(() => page.evaluate(() => (document.querySelector('.player audio')?.readyState ?? 0) >= 1),
    { what: 'the player to load', timeout: 30000 });
  await shot('main', '10-restarted');
  // The API came back by itself, on its port, with the same token.
  await waitFor(() => curl('/api/info', journey.token).then(() => true), { what: 'the API again', timeout: 30000 });
  await readThroughApi();
});
