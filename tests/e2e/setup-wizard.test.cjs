// The first-run setup wizard in the real program: the catalogue's addresses
// point at a loopback HTTPS server holding the generated models, one of them
// missing at first; the failed download is retried, the countdown runs and the
// main window takes over.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const { App, screenshot, sql, tempDir, waitFor } = require('./harness.cjs');

let app;
let server;
let certDir;
const requests = [];

// A self-signed certificate for 127.0.0.1 that the program trusts as its loopback authority.
function makeCertificate(dir) {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'ca.pem'), '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-addext', 'basicConstraints=critical,CA:TRUE'], { stdio: 'ignore' });
}

// Serves the fixtures; the recogniser goes out in slow pieces so its progress shows.
function serve(files) {
  return new Promise((resolve) => {
    const s = https.createServer({
      key: fs.readFileSync(path.join(certDir, 'key.pem')), cert: fs.readFileSync(path.join(certDir, 'ca.pem')),
    }, (req, res) => {
      requests.push(req.url);
      const file = files[req.url];
      if (!file) {
        res.writeHead(404).end();
        return;
      }
      const body = fs.readFileSync(file.path);
      res.writeHead(200, { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' });
      if (!file.pieces) {
        res.end(body);
        return;
      }
      const size = Math.ceil(body.length / file.pieces);
      let at = 0;
      const next = () => {
        if (res.destroyed) return;
        res.write(body.subarray(at, at + size));
        at += size;
        if (at >= body.length) res.end();
        else setTimeout(next, 150);
      };
      next();
    });
    s.listen(0, '127.0.0.1', () => resolve(s));
  });
}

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

before(async () => {
  certDir = tempDir('quorvane-e2e-cert-');
  makeCertificate(certDir);
  const fixtures = process.env.QV_FIXTURE_DIR;
  server = await serve({
    '/ggml-small.en.bin': { path: path.join(fixtures, 'whisper-test-model.bin'), pieces: 12 },
    '/Qwen3-4B-Q4_K_M.gguf': { path: path.join(fixtures, 'tiny-llama.gguf') },
  });
  app = await App.start({ env: { QV_TEST_LOOPBACK_CA: path.join(certDir, 'ca.pem') } });
});

after(async () => {
  await app?.stop();
  server?.close();
  if (app) fs.rmSync(app.dataHome, { recursive: true, force: true });
  if (certDir) fs.rmSync(certDir, { recursive: true, force: true });
});

test('a first start downloads the chosen models, retries the failed one and opens the program', async () => {
  const base = `https://127.0.0.1:${server.address().port}`;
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

  await page.waitForFunction(() => document.body.textContent
    .includes('Some downloads failed. You can retry or change your model selection.'), { timeout: 60000 });
  assert.deepEqual(await itemState(page, 'whisper-small-en'), { state: 'Complete', bar: true, error: null });
  assert.deepEqual(await itemState(page, 'llama-server'), { state: 'Complete', bar: true, error: null });
  const failed = await itemState(page, 'qwen3-4b-q4');
  assert.equal(failed.state, 'Error');
  assert.match(failed.error, /404 Not Found/);
  assert.equal((await sql(app, 'SELECT count(*) FROM models WHERE is_selected = 1;')).trim(), '0');
  await screenshot(app, 'setup', 'setup-failed');

  // Only the failed item runs again.
  await sql(app, `UPDATE models SET download_url = '${base}/Qwen3-4B-Q4_K_M.gguf' WHERE id = 'qwen3-4b-q4';`);
  requests.length = 0;
  await clickButton(page, 'Retry Failed Downloads');
  await page.waitForFunction(() => [...document.querySelectorAll('button')]
    .some((b) => /^Opening in [1-5]\.\.\.$/.test(b.textContent.trim())), { timeout: 60000 });
  assert.deepEqual(requests, ['/Qwen3-4B-Q4_K_M.gguf']);
  await screenshot(app, 'setup', 'setup-countdown');
  assert.equal((await sql(app, 'SELECT id FROM models WHERE is_selected = 1 ORDER BY id;')).trim(),
    'qwen3-4b-q4\nwhisper-small-en');

  // After the countdown: the main window without its gate, the wizard gone.
  await waitFor(() => app.mapped('main'), { what: 'the main window', timeout: 20000 });
  await app.page('main').waitForSelector('.sidebar');
  await waitFor(() => page.isClosed(), { what: 'the wizard to close', timeout: 20000 });
  assert.equal((await sql(app, "SELECT value FROM settings WHERE key = 'setup_completed';")).trim(), 'true');
  for (const file of ['whisper/ggml-small.en.bin', 'llm/Qwen3-4B-Q4_K_M.gguf']) {
    assert.ok(fs.existsSync(path.join(app.appDataDir, 'models', file)), file);
  }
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
