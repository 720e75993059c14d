// The first-run setup wizard in the real program: the catalogue's addresses and
// the server program's archive point at a loopback HTTPS server holding the
// generated models and an archive of the system's llama-server. A model and the
// server fail at first and are retried; later a failing server alone still
// lets the wizard finish, and "Change Selection" goes back to the pickers.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { App, pathWithout, screenshot, sql, startHttpsServer, tempDir, waitFor } = require('./harness.cjs');

const ARCHIVE = '/llama-b8122-bin-ubuntu-x64.tar.gz';
let app;
let server;
let work;
let archive;

const clickButton = (page, text) => page.evaluate((t) => {
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(t));
  if (!button) throw new Error(`no button ${t}`);
  button.click();
}, text);

const itemState = (page, id) => page.$eval(`.dl-item[data-item="${id}"]`, (el) => ({
  state: el.querySelector('.dl-state').textContent.trim(),
  bar: !!el.querySelector('.progress'),
  error: el.querySelector('.dl-error-text')?.textContent ?? null,
}));

const retryLine = (page) => page.waitForFunction(() => document.body.textContent
  .includes('Some downloads failed. You can retry or change your model selection.'), { timeout: 60000 });
const countdown = (page) => page.waitForFunction(() => [...document.querySelectorAll('button')]
  .some((b) => /^Opening in [1-5]\.\.\.$/.test(b.textContent.trim())), { timeout: 60000 });
const models = (...parts) => path.join(app.appDataDir, 'models', ...parts);
// What a failed install may not leave behind: a program, the archive or its unpacked files.
const noServerLeftovers = () => {
  for (const name of ['llama-server', 'llama-server.tar.gz', '_llama_server_extract']) {
    assert.equal(fs.existsSync(models(name)), false, name);
  }
};

before(async () => {
  work = tempDir();
  // The system's server program in the release's archive form; its first half
  // stands for a broken download that the server still called complete.
  const system = execFileSync('sh', ['-c', 'command -v llama-server']).toString().trim();
  fs.mkdirSync(path.join(work, 'release'));
  fs.copyFileSync(system, path.join(work, 'release', 'llama-server'));
  execFileSync('tar', ['-czf', path.join(work, 'release.tar.gz'), '-C', path.join(work, 'release'), 'llama-server']);
  archive = fs.readFileSync(path.join(work, 'release.tar.gz'));
  const bin = pathWithout(work, ['llama-server']);
  const fixtures = process.env.QV_FIXTURE_DIR;
  server = await startHttpsServer({
    '/ggml-small.en.bin': { path: path.join(fixtures, 'whisper-test-model.bin'), pieces: 12 },
    '/Qwen3-4B-Q4_K_M.gguf': { path: path.join(fixtures, 'tiny-llama.gguf'), pieces: 8 },
    [ARCHIVE]: { body: archive.subarray(0, archive.length >> 1) },
  });
  app = await App.start({ env: {
    QV_TEST_LOOPBACK_CA: server.caFile, QV_TEST_LLAMA_SERVER_BASE_URL: `${server.base}/`, PATH: bin,
  } });
});

after(async () => {
  await app?.stop();
  server?.close();
  if (app) fs.rmSync(app.dataHome, { recursive: true, force: true });
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('a first start downloads the chosen models, retries the failed model and server, and opens the program', async () => {
  const { base, requests } = server;
  // The summarizer's address answers 404 until the retry.
  await sql(app, `UPDATE models SET download_url = '${base}/ggml-small.en.bin' WHERE id = 'whisper-small-en';
    UPDATE models SET download_url = '${base}/missing/Qwen3-4B-Q4_K_M.gguf' WHERE id = 'qwen3-4b-q4';`);

  const page = app.page('setup');
  await waitFor(() => app.mapped('setup'), { what: 'the setup window' });
  assert.equal(await app.mapped('main'), false);
  await page.waitForFunction(() => document.querySelectorAll('.picker-name')[1]?.textContent === 'Qwen3 4B (Default)');
  assert.equal(await page.$eval('h1', (h) => h.textContent), "Let's get you set up");
  assert.deepEqual(await page.$$eval('.picker', (ps) => ps.map((p) => [
    p.querySelector('.picker-title').textContent, p.querySelector('.picker-hint').textContent,
    p.querySelector('.picker-name').textContent, p.querySelector('.badge').textContent,
    p.querySelector('.picker-size').textContent])), [
    ['Transcription', 'Converts speech to text', 'Small (English)', 'Recommended', '466 MB'],
    ['Summarization', 'Generates meeting summaries', 'Qwen3 4B (Default)', 'Recommended', '2.5 GB · 4.5 GB RAM'],
  ]);
  await waitFor(() => page.evaluate(() => window.innerWidth === 680), { what: 'the wizard at its width' });

  // The list: every model of the type, the chosen one checked; a press outside closes it.
  await page.click('.picker:nth-child(2) .picker-button');
  const options = await page.$$eval('.picker-list li', (lis) => lis.map((li) => [
    li.querySelector('.picker-name').textContent, li.querySelector('.badge')?.textContent,
    !!li.querySelector('.picker-check')]));
  assert.equal(options.length, 4);
  assert.deepEqual(options.find((o) => o[0] === 'Qwen3 8B (Quality)'), ['Qwen3 8B (Quality)', 'High Quality', false]);
  assert.deepEqual(options.find((o) => o[0] === 'Qwen3 4B (Default)'), ['Qwen3 4B (Default)', 'Recommended', true]);
  await screenshot(app, 'setup', 'setup-pickers');
  await page.mouse.click(5, 5);
  await page.waitForFunction(() => !document.querySelector('.picker-list'));

  await clickButton(page, 'Download & Get Started');
  await page.waitForFunction(() => [...document.querySelectorAll('button')]
    .some((b) => b.disabled && b.textContent.trim() === 'Downloading models...'));
  assert.equal(await page.$eval('.downloads h2', (h) => h.textContent), 'Downloading models...');
  // The recogniser's bytes arrive in slow pieces: its line shows them with the total.
  const running = await waitFor(async () => {
    const s = await itemState(page, 'whisper-small-en');
    return s.bar && / \/ /.test(s.state) ? s : null;
  }, { what: 'download progress' });
  assert.match(running.state, /^\d+ (B|KB|MB) \/ \d+ (KB|MB)$/);
  await screenshot(app, 'setup', 'setup-downloads');

  await retryLine(page);
  assert.deepEqual(await itemState(page, 'whisper-small-en'), { state: 'Complete', bar: true, error: null });
  const failedModel = await itemState(page, 'qwen3-4b-q4');
  assert.equal(failedModel.state, 'Error');
  assert.match(failedModel.error, /404 Not Found/);
  const failedServer = await itemState(page, 'llama-server');
  assert.equal(failedServer.state, 'Error');
  assert.match(failedServer.error, /^Failed to extract llama-server: /);
  noServerLeftovers();
  assert.equal((await sql(app, 'SELECT count(*) FROM models WHERE is_selected = 1;')).trim(), '0');
  await screenshot(app, 'setup', 'setup-failed');

  // Only the failed items run again: the model and, through its own command, the server.
  await sql(app, `UPDATE models SET download_url = '${base}/Qwen3-4B-Q4_K_M.gguf' WHERE id = 'qwen3-4b-q4';`);
  server.files[ARCHIVE] = { body: archive };
  requests.length = 0;
  await clickButton(page, 'Retry Failed Downloads');
  await waitFor(async () => (await itemState(page, 'qwen3-4b-q4')).bar, { what: 'the retried model running' });
  assert.deepEqual(await itemState(page, 'whisper-small-en'), { state: 'Complete', bar: true, error: null });
  await screenshot(app, 'setup', 'setup-retry');
  await countdown(page);
  assert.deepEqual(requests.sort(), ['/Qwen3-4B-Q4_K_M.gguf', ARCHIVE]);
  await screenshot(app, 'setup', 'setup-countdown');
  assert.equal((await sql(app, 'SELECT id FROM models WHERE is_selected = 1 ORDER BY id;')).trim(),
    'qwen3-4b-q4\nwhisper-small-en');
  // The unpacked program is installed where the program looks first, runnable.
  fs.accessSync(models('llama-server'), fs.constants.X_OK);
  assert.equal(fs.existsSync(models('llama-server.tar.gz')), false);

  // After the countdown: the main window without its gate, the wizard gone.
  await waitFor(() => app.mapped('main'), { what: 'the main window', timeout: 20000 });
  await app.page('main').waitForSelector('.sidebar');
  await waitFor(() => page.isClosed(), { what: 'the wizard to close', timeout: 20000 });
  assert.equal((await sql(app, "SELECT value FROM settings WHERE key = 'setup_completed';")).trim(), 'true');
  for (const file of ['whisper/ggml-small.en.bin', 'llm/Qwen3-4B-Q4_K_M.gguf']) assert.ok(fs.existsSync(models(file)), file);
});

test('"Re-run Setup Wizard" brings the closed wizard back', async () => {
  const main = app.page('main');
  await main.evaluate(() => [...document.querySelectorAll('.sidebar button')]
    .find((b) => b.textContent.trim() === 'Settings').click());
  await main.waitForSelector('.card-about');
  await main.evaluate(() => [...document.querySelectorAll('.card-about button')]
    .find((b) => b.textContent.trim() === 'Re-run Setup Wizard').click());
  await waitFor(() => app.mapped('setup'), { what: 'the setup window again' });
  assert.equal((await sql(app, "SELECT value FROM settings WHERE key = 'setup_completed';")).trim(), 'false');
  app.pages.delete('setup');
  await waitFor(async () => (await app.collectPages()) === 4, { what: 'the new setup page' });
  await app.page('setup').waitForFunction(() => document.querySelector('h1')?.textContent === "Let's get you set up");
  // Only windows of the fixed set can be made again.
  assert.deepEqual(await app.invoke('main', 'plugin:window|recreate', { label: 'elsewhere' }),
    { ok: false, value: 'window not found: elsewhere' });
});

test('"Change Selection" returns to the pickers, and a failing server alone does not stop the wizard', async () => {
  const page = app.page('setup');
  const { base, requests } = server;
  // The server program is gone and its archive broken again; the tiny recogniser's address answers 404.
  fs.rmSync(models('llama-server'));
  server.files[ARCHIVE] = { body: archive.subarray(0, archive.length >> 1) };
  await sql(app, `UPDATE models SET download_url = '${base}/missing/ggml-tiny.en.bin' WHERE id = 'whisper-tiny-en';
    UPDATE models SET is_selected = 0;`);
  const tiny = (await sql(app, "SELECT display_name FROM models WHERE id = 'whisper-tiny-en';")).trim();
  const choose = async (name) => {
    await page.click('.picker:nth-child(1) .picker-button');
    await page.evaluate((n) => [...document.querySelectorAll('.picker-list li')]
      .find((li) => li.querySelector('.picker-name').textContent === n).click(), name);
    await page.waitForFunction((n) => document.querySelector('.picker-name').textContent === n, {}, name);
  };
  await page.waitForFunction(() => document.querySelectorAll('.picker-name')[1]?.textContent === 'Qwen3 4B (Default)');
  await choose(tiny);
  await clickButton(page, 'Download & Get Started');
  await retryLine(page);
  assert.equal((await itemState(page, 'whisper-tiny-en')).state, 'Error');
  assert.equal((await itemState(page, 'llama-server')).state, 'Error');

  await clickButton(page, 'Change Selection');
  await page.waitForFunction(() => !document.querySelector('.downloads')
    && !document.querySelector('.picker-button').disabled
    && [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Download & Get Started'));
  await choose('Small (English)');

  // All three run again; the models are ready at once, the server fails: the
  // models are still selected and the countdown closes the wizard.
  requests.length = 0;
  await clickButton(page, 'Download & Get Started');
  await countdown(page);
  assert.deepEqual(requests, [ARCHIVE]);
  const failedServer = await itemState(page, 'llama-server');
  assert.equal(failedServer.state, 'Error');
  assert.match(failedServer.error, /^Failed to extract llama-server: /);
  assert.equal(await page.evaluate(() => document.body.textContent.includes('Retry Failed Downloads')), false);
  noServerLeftovers();
  assert.equal((await sql(app, 'SELECT id FROM models WHERE is_selected = 1 ORDER BY id;')).trim(),
    'qwen3-4b-q4\nwhisper-small-en');
  await screenshot(app, 'setup', 'setup-server-failed');
  await waitFor(() => page.isClosed(), { what: 'the wizard to close after its countdown', timeout: 20000 });
  assert.equal((await sql(app, "SELECT value FROM settings WHERE key = 'setup_completed';")).trim(), 'true');
});
