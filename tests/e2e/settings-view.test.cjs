// The Settings view in the real program: its cards in order, every switch
// stored, the microphone test on a private sound server (restarted on another
// device), a model downloaded, used and deleted from its card, the template
// editor, the local HTTP API with its token and its port field, and a shortcut
// recorded and grabbed.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const crypto = require('node:crypto');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { promisify } = require('node:util');
const { App, screenshot, sql, startHttpsServer, startPulse, startXvfb, waitFor, xtool } = require('./harness.cjs');

const TINY_MODEL = path.join(process.env.QV_FIXTURE_DIR, 'whisper-test-model.bin');

let x;
let pulse;
let models;
let app;
let page;

before(async () => {
  // The shortcut's key grab is display-wide: this test owns a display.
  x = await startXvfb();
  pulse = await startPulse();
  // A second input that only ever hears silence, for the device change.
  await promisify(execFile)('pactl', ['load-module', 'module-null-source', 'source_name=qv_silence', 'description=Silence'],
    { env: { ...process.env, PULSE_SERVER: pulse.server } });
  // The generated recogniser stands in for a catalogue model, sent slowly so its progress shows.
  models = await startHttpsServer({ '/ggml-tiny.en.bin': { path: TINY_MODEL, pieces: 10 } });
  app = await App.start({
    display: x.display, setupDone: true, env: { PULSE_SERVER: pulse.server, QV_TEST_LOOPBACK_CA: models.caFile },
  });
  await sql(app, `UPDATE models SET download_url = '${models.base}/ggml-tiny.en.bin', sha256_hash = '${
    crypto.createHash('sha256').update(fs.readFileSync(TINY_MODEL)).digest('hex')}' WHERE id = 'whisper-tiny-en';`);
  page = app.page('main');
  await page.waitForSelector('.sidebar');
  await page.evaluate(() => [...document.querySelectorAll('.sidebar button')]
    .find((b) => b.textContent.trim() === 'Settings').click());
  await page.waitForSelector('.settings-view .card-about');
});

after(async () => {
  await app?.stop();
  models?.close();
  await pulse?.stop();
  await x?.stop();
  if (app) fs.rmSync(app.dataHome, { recursive: true, force: true });
});

const setting = async (key) => (await sql(app, `SELECT value FROM settings WHERE key = '${key}';`)).trim();
const card = (name) => `.settings-view .card-${name}`;
const clickText = (scope, text) => page.evaluate((s, t) => {
  const button = [...document.querySelectorAll(`${s} button`)].find((b) => b.textContent.trim() === t);
  if (!button) throw new Error(`no button ${t} in ${s}`);
  button.click();
}, scope, text);

test('the cards stand in order', async () => {
  assert.deepEqual(await page.$$eval('.settings-view .card-head h2', (hs) => hs.map((h) => h.textContent)), [
    'Audio', 'Transcription Models', 'Summarization Models', 'Inference Engine', 'Summary Templates', 'General',
    'Local HTTP API', 'Updates', 'About',
  ]);
  await page.waitForFunction(() => document.querySelector('.card-engine .badge')?.textContent === 'Installed');
  assert.equal(await page.$eval(`${card('transcription-models')} [data-model="whisper-small-en"] .model-name`, (e) => e.textContent),
    'Small (English)466 MB');
  for (const name of ['audio', 'transcription-models', 'summarization-models', 'engine', 'templates', 'general', 'api', 'updates', 'about']) {
    await page.$eval(card(name), (e) => e.scrollIntoView());
    await screenshot(app, 'main', `settings-${name}`);
  }
});

test('every switch is stored at once', async () => {
  for (const [key, off] of [
    ['auto_transcribe', 'false'], ['auto_summary', 'false'], ['keep_audio_files', 'false'], ['time_format', '12h'],
    ['show_recorder_on_start', 'false'], ['record_system_audio', 'false'],
  ]) {
    await page.click(`[data-setting="${key}"] .switch input`);
    await waitFor(async () => (await setting(key)) === off, { what: `${key} stored as ${off}` });
  }
  assert.match(await page.$eval('[data-setting="time_format"] .setting-hint', (e) => e.textContent), /month\/day\/year/);
  // Auto-summarize back on shows its template choice; an unknown slug is named as missing.
  await sql(app, "UPDATE settings SET value = 'gone' WHERE key = 'auto_summary_template';");
  await page.click('[data-setting="auto_summary"] .switch input');
  await waitFor(async () => (await setting('auto_summary')) === 'true', { what: 'auto_summary back on' });
  await page.waitForSelector('#auto-summary-template');
});

test('the microphone test follows the tone and stops', async () => {
  await clickText(card('audio'), 'Test Microphone');
  await page.waitForFunction(() => Number(document.querySelector('.mic-level')?.getAttribute('aria-valuenow')) > 0,
    { timeout: 20000 });
  await page.$eval(card('audio'), (e) => e.scrollIntoView());
  await screenshot(app, 'main', 'settings-mic-test');
  await clickText(card('audio'), 'Stop Test');
  await page.waitForFunction(() => !document.querySelector('.mic-level'));
});

test('choosing another device while the microphone test runs restarts it there', async () => {
  const level = () => page.$eval('.mic-level', (e) => Number(e.getAttribute('aria-valuenow')));
  const steadyLevel = async (hears) => {
    // Several readings in a row: one late level of the previous device is no answer.
    let run = 0;
    await waitFor(async () => {
      run = (hears ? (await level()) > 0 : (await level()) === 0) ? run + 1 : 0;
      return run >= 5;
    }, { what: hears ? 'the tone' : 'silence', interval: 200, timeout: 20000 });
  };
  await clickText(card('audio'), 'Test Microphone');
  await steadyLevel(true);

  // Devices go by the names the sound server shows.
  assert.deepEqual(await page.$$eval('#input-device option', (os) => os.map((o) => o.value)),
    ['default', 'Test Microphone', 'Silence']);
  await page.select('#input-device', 'Silence');
  await waitFor(async () => (await setting('input_device')) === 'Silence', { what: 'input_device stored' });
  await steadyLevel(false);
  assert.ok(await page.evaluate(() => [...document.querySelectorAll('.card-audio button')]
    .some((b) => b.textContent.trim() === 'Stop Test')), 'the test still runs');

  await page.select('#input-device', 'default');
  await waitFor(async () => (await setting('input_device')) === 'default', { what: 'input_device back to default' });
  await steadyLevel(true);
  await clickText(card('audio'), 'Stop Test');
  await page.waitForFunction(() => !document.querySelector('.mic-level'));
});

test('a model is downloaded, used and deleted from its card', async () => {
  const row = `${card('transcription-models')} [data-model="whisper-tiny-en"]`;
  const buttons = () => page.$$eval(`${row} .model-actions button`, (bs) => bs.map((b) => `${b.textContent.trim()}${b.disabled ? ' (disabled)' : ''}`));
  const stored = async () => (await sql(app, "SELECT status, is_selected, coalesce(file_path, '') FROM models WHERE id = 'whisper-tiny-en';")).trim();
  const file = path.join(app.appDataDir, 'models', 'whisper', 'ggml-tiny.en.bin');
  assert.deepEqual(await buttons(), ['Download']);

  await clickText(row, 'Download');
  await page.waitForSelector(`${row} .progress`);
  assert.deepEqual(await buttons(), ['Downloading (disabled)']);
  await page.$eval(card('transcription-models'), (e) => e.scrollIntoView());
  await screenshot(app, 'main', 'settings-model-download');
  await waitFor(async () => JSON.stringify(await buttons()) === '["Use","Delete"]', { what: 'the download to end' });
  assert.equal(await page.$(`${row} .progress`), null);
  assert.equal(await stored(), 'ready|0|whisper/ggml-tiny.en.bin');
  assert.ok(fs.readFileSync(file).equals(fs.readFileSync(TINY_MODEL)));

  await clickText(row, 'Use');
  await page.waitForFunction((r) => document.querySelector(`${r} .model-name`)?.textContent.includes('Active'), {}, row);
  assert.equal(await stored(), 'ready|1|whisper/ggml-tiny.en.bin');
  assert.deepEqual(await buttons(), ['Delete']);

  await clickText(row, 'Delete');
  await waitFor(async () => JSON.stringify(await buttons()) === '["Download"]', { what: 'Download to come back' });
  assert.match(await stored(), /^available\|/);
  assert.equal(fs.existsSync(file), false);
});

test('a template is created, edited and deleted', async () => {
  const editor = `${card('templates')} .template-editor`;
  await clickText(card('templates'), 'Add Template');
  await page.type(`${editor} input[placeholder="Template name"]`, 'Standup');
  await page.type(`${editor} textarea`, '   ');
  const saveDisabled = () => page.evaluate((s) => [...document.querySelectorAll(`${s} button`)]
    .find((b) => b.textContent.trim() === 'Save').disabled, editor);
  assert.equal(await saveDisabled(), true);
  await page.type(`${editor} textarea`, 'List blockers from {transcript}');
  assert.equal(await saveDisabled(), false);
  await clickText(editor, 'Save');
  await page.waitForSelector(`${card('templates')} [data-template="standup"]`);
  assert.equal((await sql(app, "SELECT description IS NULL, system_prompt FROM summary_templates WHERE slug = 'standup';")).trim(),
    '1|   List blockers from {transcript}');

  await page.click(`[data-template="standup"] button[title="Edit"]`);
  await page.type(`${editor} input[placeholder="Optional description"]`, 'Daily');
  await clickText(editor, 'Save');
  await page.waitForFunction(() => document.querySelector('[data-template="standup"] .template-desc')?.textContent === 'Daily');
  await page.click(`[data-template="standup"] button[title="Delete"]`);
  await page.waitForFunction(() => !document.querySelector('[data-template="standup"]'));
  assert.equal((await sql(app, "SELECT count(*) FROM summary_templates WHERE slug = 'standup';")).trim(), '0');
});

async function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

test('the API starts with the shown port, answers the shown token and refuses it once regenerated', async () => {
  const port = await freePort();
  await page.$eval(`${card('api')} .port-input`, (e) => { e.value = ''; });
  await page.type(`${card('api')} .port-input`, String(port));
  await page.click(`${card('api')} .card-head .switch input`);
  await page.waitForSelector(`${card('api')} .token`);
  assert.equal(await page.$eval(`${card('api')} .api-address a`, (a) => a.textContent), `http://127.0.0.1:${port}`);
  assert.equal(await page.$eval(`${card('api')} .port-input`, (e) => e.disabled), true);
  const token = await page.$eval(`${card('api')} .token`, (e) => e.textContent);
  const status = (t) => fetch(`http://127.0.0.1:${port}/api/recording/status`, { headers: { Authorization: `Bearer ${t}` } })
    .then((r) => r.status);
  assert.notEqual(await status(token), 401);
  await page.$eval(card('api'), (e) => e.scrollIntoView());
  await screenshot(app, 'main', 'settings-api-running');

  await clickText(card('api'), 'Regenerate');
  await page.waitForFunction((old) => document.querySelector('.card-api .token').textContent !== old, {}, token);
  const fresh = await page.$eval(`${card('api')} .token`, (e) => e.textContent);
  assert.equal(await status(token), 401);
  assert.notEqual(await status(fresh), 401);

  await page.click(`${card('api')} .card-head .switch input`);
  await page.waitForFunction(() => !document.querySelector('.card-api .token'));
});

test('a port field that is no number falls back to 9876', async () => {
  // The server tries the port asked for and the ten above it. With all eleven
  // held (here, or already by someone else), the error names the range the
  // fallback started from.
  const held = [];
  for (let port = 9876; port <= 9886; port++) {
    const listener = net.createServer();
    const ok = await new Promise((resolve) => {
      listener.once('error', () => resolve(false));
      listener.listen(port, '127.0.0.1', () => resolve(true));
    });
    if (ok) held.push(listener);
  }
  const input = `${card('api')} .port-input`;
  try {
    await page.$eval(input, (e) => { e.value = ''; });
    await page.type(input, 'abc');
    await page.click(`${card('api')} .card-head .switch input`);
    await page.waitForSelector(`${card('api')} .error-box`);
    assert.equal(await page.$eval(`${card('api')} .error-box`, (e) => e.textContent),
      'Failed to bind to ports 9876-9886: Address already in use');
    assert.equal(await page.$(`${card('api')} .token`), null);
    assert.equal(await page.$eval(`${card('api')} .card-head .switch input`, (e) => e.checked), false);
    await page.$eval(card('api'), (e) => e.scrollIntoView());
    await screenshot(app, 'main', 'settings-api-error');
  } finally {
    await Promise.all(held.map((l) => new Promise((r) => l.close(r))));
  }
});

test('a shortcut recorded with Super is stored and grabbed as Super', async () => {
  const id = await app.xwindow('main');
  await xtool(x.display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
  await xtool(x.display, 'xdotool', ['windowfocus', '--sync', id]);
  await page.$eval(card('general'), (e) => e.scrollIntoView());
  await page.click('.shortcut');
  await page.waitForFunction(() => document.querySelector('.shortcut').textContent === 'Press shortcut...');
  // A key alone is no shortcut: capture goes on.
  await xtool(x.display, 'xdotool', ['key', 'k']);
  await xtool(x.display, 'xdotool', ['key', 'super+shift+k']);
  await waitFor(async () => (await setting('global_shortcut_key')) === 'Shift+Super+K', { what: 'the recorded shortcut' });
  assert.equal(await page.$eval('.shortcut', (e) => [...e.querySelectorAll('kbd')].map((k) => k.textContent).join(' ')),
    'Shift Super K');
  await screenshot(app, 'main', 'settings-shortcut');
  // The grab: Super+Shift+K toggles the overlay, Ctrl+Shift+K does not.
  await xtool(x.display, 'xdotool', ['key', 'ctrl+shift+k']);
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(await app.mapped('overlay'), false);
  await xtool(x.display, 'xdotool', ['key', 'super+shift+k']);
  await waitFor(() => app.mapped('overlay'), { what: 'the overlay shown by the shortcut' });
});
