// The self-updater in the real program, from the Settings view's "Updates" card
// through the update window: a loopback HTTPS manifest signed with a throwaway
// minisign key made here, a refused package (bad signature) that leaves the
// program file as it was, then an accepted one that replaces it, and
// "Restart Now" starting the replaced file, which brings the program up again.
//
// Installing replaces the file beside the running executable, so the program
// runs as a copy in a folder of this test's own.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { App, screenshot, startHttpsServer, tempDir, waitFor, xtool } = require('./harness.cjs');

let work;
let server;
let app;
let main;
let update;
let program;
let marker;
let restartedPid;
let packageBytes;
let goodSignature;
let badSignature;

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const minisign = (...args) => execFileSync('minisign', args, { stdio: ['ignore', 'ignore', 'pipe'] });
const base64File = (file) => fs.readFileSync(file).toString('base64');

// `pieces` sends the manifest slowly, so the check itself can be seen.
function serveManifest(version, signature, pieces = 1) {
  server.files['/updates/latest.json'] = {
    pieces,
    body: Buffer.from(JSON.stringify({
      version,
      notes: "## What's new\n\n- Meetings start **faster**",
      pub_date: '2026-12-01T00:00:00Z',
      platforms: { 'linux-x86_64': { url: `${server.base}/quorvane-${version}.tar.gz`, signature } },
    })),
  };
  // Slow pieces, so the page's progress has something to show.
  server.files[`/quorvane-${version}.tar.gz`] = { body: packageBytes, pieces: 12 };
}

before(async () => {
  work = tempDir('quorvane-e2e-update-');
  const keys = path.join(work, 'keys');
  fs.mkdirSync(keys);
  minisign('-G', '-W', '-p', path.join(keys, 'test.pub'), '-s', path.join(keys, 'test.key'));

  // The program's copy, in a folder it may write.
  const installed = path.join(work, 'installed');
  fs.mkdirSync(installed);
  program = path.join(installed, 'quorvane');
  fs.copyFileSync(process.env.QV_BINARY, program);
  fs.chmodSync(program, 0o755);

  // The new "version": leaves a marker of its start (its process id), then
  // becomes the program itself. Padded past a few kilobytes of data that does
  // not compress, so the download takes several reports.
  marker = path.join(work, 'restarted');
  const staging = path.join(work, 'package');
  fs.mkdirSync(staging);
  const script = `#!/bin/sh\necho "$$" > '${marker}'\nexec '${process.env.QV_BINARY}' "$@"\n`
    + `# ${crypto.randomBytes(48 * 1024).toString('base64')}\n`;
  fs.writeFileSync(path.join(staging, 'quorvane'), script, { mode: 0o755 });
  const tarball = path.join(work, 'package.tar.gz');
  execFileSync('tar', ['-czf', tarball, '-C', staging, 'quorvane']);
  packageBytes = fs.readFileSync(tarball);
  minisign('-S', '-s', path.join(keys, 'test.key'), '-m', tarball, '-x', `${tarball}.minisig`, '-t', 'quorvane 99.0.0');
  goodSignature = base64File(`${tarball}.minisig`);
  // The same key over other bytes: the key id matches, the signature does not.
  const other = path.join(work, 'other.bin');
  fs.writeFileSync(other, 'something else');
  minisign('-S', '-s', path.join(keys, 'test.key'), '-m', other, '-x', `${other}.minisig`);
  badSignature = base64File(`${other}.minisig`);

  server = await startHttpsServer({});
  app = await App.start({
    binary: program,
    setupDone: true,
    env: {
      QV_TEST_LOOPBACK_CA: server.caFile,
      QV_TEST_UPDATE_MANIFEST_URL: `${server.base}/updates/latest.json`,
      QV_TEST_UPDATE_PUBLIC_KEY: base64File(path.join(keys, 'test.pub')),
    },
  });
  main = app.page('main');
  update = app.page('update');
  await main.waitForSelector('.sidebar');
  await main.evaluate(() => [...document.querySelectorAll('.sidebar button')]
    .find((b) => b.textContent.trim() === 'Settings').click());
  await main.waitForSelector('.settings-view .card-updates');
});

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

after(async () => {
  if (restartedPid && alive(restartedPid)) {
    process.kill(restartedPid, 'SIGKILL');
    await waitFor(() => !alive(restartedPid), { what: 'the restarted program to end' }).catch(() => {});
  }
  await app?.stop();
  server?.close();
  if (app) fs.rmSync(app.dataHome, { recursive: true, force: true });
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const clickText = (page, scope, text) => page.evaluate((s, t) => {
  const button = [...document.querySelectorAll(`${s} button`)].find((b) => b.textContent.trim() === t);
  if (!button) throw new Error(`no button ${t} in ${s}`);
  button.click();
}, scope, text);
const checkFromSettings = () => clickText(main, '.card-updates', 'Check for updates');
const updateState = (state) => update.waitForSelector(`.update[data-state="${state}"]`, { timeout: 30000 });
const updateText = () => update.$eval('.update', (e) => e.innerText.trim());
// Only the program file: no staging folder or package left beside it.
const folderHolds = () => fs.readdirSync(path.dirname(program));

const notice = (kind) => main.waitForFunction((k) => [...document.querySelectorAll(`.notice-${k}`)]
  .map((n) => n.textContent).find((t) => t), {}, kind).then((h) => h.jsonValue());

test('the card names the running version; the same version is no update; a failed check says why', async () => {
  assert.equal(await main.$eval('.card-updates .card-text', (e) => e.textContent), 'Current version: v1.5.1');
  serveManifest('1.5.1', goodSignature);
  await checkFromSettings();
  assert.match(await notice('success'), /You're on the latest version\./);

  delete server.files['/updates/latest.json'];
  await checkFromSettings();
  assert.match(await notice('error'), /Update check failed: Update manifest request failed with status: 404 Not Found/);
  assert.equal(await app.mapped('update'), false);
  // No package was asked for.
  assert.deepEqual(server.requests.filter((r) => r.endsWith('.tar.gz')), []);
});

test('a package with a bad signature is refused and the program file stays as it was', async () => {
  const before = sha256(program);
  serveManifest('99.0.0', badSignature);
  await checkFromSettings();
  await waitFor(() => app.mapped('update'), { what: 'the update window to show' });
  await updateState('available');
  assert.match(await updateText(), /^Version v99\.0\.0 is available\./);
  assert.equal(await update.$eval('.update-notes h2', (e) => e.textContent), "What's new");
  // The window fits its content: 500 wide, as high as the page within 150 to 420.
  await update.waitForFunction(() => {
    const content = Math.ceil(document.querySelector('.update').getBoundingClientRect().height);
    return content > 150 && window.innerWidth === 500 && window.innerHeight === Math.min(420, content);
  });
  // It grew about its centre: still in the middle of the 1600 × 1000 screen.
  const info = await xtool(app.display, 'xwininfo', ['-id', await app.xwindow('update')]);
  const at = (re) => Number(info.match(re)[1]);
  assert.equal(at(/Absolute upper-left X:\s+(-?\d+)/), 550);
  assert.ok(Math.abs(at(/Absolute upper-left Y:\s+(-?\d+)/) - (1000 - at(/Height:\s+(\d+)/)) / 2) <= 1, info);
  await screenshot(app, 'update', 'update-available');

  await clickText(update, '.update', 'Download & Install');
  await updateState('error');
  assert.equal(await updateText(), 'Download failed: Update signature does not match the package');
  await screenshot(app, 'update', 'update-error');
  assert.equal(sha256(program), before);
  assert.deepEqual(folderHolds(), ['quorvane']);
});

test('closing the update window only hides it; the next check shows it again', async () => {
  await app.invoke('main', 'plugin:window|close', { label: 'update' });
  await waitFor(async () => !(await app.mapped('update')), { what: 'the update window to hide' });
  // The page lives on with what it showed.
  assert.equal(await update.$eval('.update', (e) => e.dataset.state), 'error');

  serveManifest('99.0.0', goodSignature, 20);
  await checkFromSettings();
  await updateState('checking');
  await waitFor(() => app.mapped('update'), { what: 'the update window to show again' });
  assert.equal(await updateText(), 'Checking for updates...');
  await screenshot(app, 'update', 'update-checking');
  await updateState('available');
});

test('a signed package installs with progress and "Restart Now" starts the new program', async () => {
  const shown = [];
  const watching = update.evaluate(() => new Promise((resolve) => {
    const seen = [];
    const look = () => {
      const root = document.querySelector('.update');
      if (root.dataset.state === 'downloading') seen.push(document.querySelector('.update-percent').textContent);
      if (root.dataset.state === 'ready' || root.dataset.state === 'error') resolve(seen);
      else requestAnimationFrame(look);
    };
    look();
  }));
  await clickText(update, '.update', 'Download & Install');
  await update.waitForFunction(() => /^([1-9]|[1-9][0-9])%$/.test(document.querySelector('.update-percent')?.textContent ?? ''),
    { timeout: 30000 });
  assert.match(await updateText(), /^Version v99\.0\.0\s+Downloading update\.\.\.\s+\d+%$/);
  await screenshot(app, 'update', 'update-downloading');
  shown.push(...await watching);
  const percents = [...new Set(shown)].map((p) => Number(p.replace('%', '')));
  assert.ok(percents.length >= 3, `several percentages shown: ${percents}`);
  assert.deepEqual(percents, [...percents].sort((a, b) => a - b), 'the percentage only grows');

  await updateState('ready');
  assert.match(await updateText(), /^Version v99\.0\.0\s+Update installed\. Restart to apply\.\s+Restart Now$/);
  await screenshot(app, 'update', 'update-ready');
  // The program file is now the package's program, with its mode kept, and nothing else is left.
  assert.equal(fs.readFileSync(program, 'utf8').split('\n')[1], `echo "$$" > '${marker}'`);
  assert.equal(fs.statSync(program).mode & 0o777, 0o755);
  assert.deepEqual(folderHolds(), ['quorvane']);
  assert.equal(fs.existsSync(marker), false);

  // Pressed once this call has its answer: the program ends right after, and on a
  // busy machine it can end before the answer has crossed the DevTools connection,
  // which then reports the page closed. That is the expected end, not a failure.
  await update.evaluate(() => {
    const button = [...document.querySelectorAll('.update button')].find((b) => b.textContent.trim() === 'Restart Now');
    setTimeout(() => button.click(), 0);
  }).catch((e) => {
    if (!['TargetCloseError', 'ConnectionClosedError'].includes(e?.name)) throw e;
  });
  assert.deepEqual(await app.exited, { code: 0, signal: null });
  await waitFor(() => fs.existsSync(marker), { what: 'the new program to start' });
  restartedPid = Number(fs.readFileSync(marker, 'utf8'));
  // It comes up as the program again, on the same data: the main window shows.
  await waitFor(async () => {
    const ids = (await xtool(app.display, 'xdotool', ['search', '--pid', String(restartedPid)]).catch(() => '')).trim().split('\n');
    for (const id of ids.filter(Boolean)) {
      const role = await xtool(app.display, 'xprop', ['-id', id, 'WM_WINDOW_ROLE']).catch(() => '');
      if (!role.includes('= "main"')) continue;
      if (/Map State: IsViewable/.test(await xtool(app.display, 'xwininfo', ['-id', id]))) return true;
    }
    return false;
  }, { what: 'the restarted program\'s main window', timeout: 60000 }).catch((e) => {
    // Its output goes to the pipes the first program had.
    throw new Error(`${e.message} (alive: ${alive(restartedPid)})\n--- output ---\n${app.output.slice(-6000)}`);
  });
  // A termination signal ends it in order.
  process.kill(restartedPid, 'SIGTERM');
  await waitFor(() => !alive(restartedPid), { what: 'the restarted program to end', timeout: 30000 });
  restartedPid = undefined;
});
