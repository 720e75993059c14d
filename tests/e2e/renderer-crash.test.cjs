// The four windows' pages share one renderer process; when it dies, every
// window loads its page again, which takes part in the bridge as its own
// window once more.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { App, waitFor } = require('./harness.cjs');
const { childrenByParent } = require('./processes.cjs');

const LABELS = ['main', 'overlay', 'setup', 'update'];
let app;

// The program's renderer processes: started as such, or forked by the
// sandboxed zygote (a fork keeps the zygote's command line).
function renderers(root) {
  const children = childrenByParent();
  const args = (pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    } catch {
      return [];
    }
  };
  const found = [];
  const walk = (pid, parentArgs) => {
    for (const child of children.get(pid) ?? []) {
      const own = args(child);
      const forkedByZygote = parentArgs.includes('--type=zygote') && !parentArgs.includes('--no-zygote-sandbox');
      if (own.includes('--type=renderer') || forkedByZygote) found.push(child);
      walk(child, own);
    }
  };
  walk(root, args(root));
  return found;
}

// What each page says of itself: its window's label, and each event it heard.
const state = (label) => app.page(label).evaluate(() => ({
  label: window.__QUORVANE__?.currentWindow.label ?? null,
  heard: window.__heard ?? null,
}));
const listenInEveryPage = () => Promise.all(LABELS.map((label) => app.page(label).evaluate(() => {
  window.__heard = [];
  return window.__QUORVANE__.listen('qv-test-ping', (e) => window.__heard.push(e.payload));
})));

before(async () => {
  app = await App.start({ setupDone: true });
});

after(async () => {
  await app?.stop();
  if (app) fs.rmSync(app.dataHome, { recursive: true, force: true });
});

test('one renderer serves every window, and its death gives each window its page again, with its own bridge', async () => {
  const before = await waitFor(() => (renderers(app.proc.pid).length === 1 ? renderers(app.proc.pid) : null),
    { what: 'one renderer process' });
  // A call without a label concerns the caller's own window, known by its token.
  const ownVisibility = async () => Object.fromEntries(await Promise.all(
    LABELS.map(async (label) => [label, await app.invoke(label, 'plugin:window|is_visible')])));
  const visibility = await ownVisibility();
  assert.equal(visibility.main.value, true);
  assert.equal(visibility.overlay.value, false);
  await listenInEveryPage();
  await app.invoke('setup', 'plugin:event|emit', { event: 'qv-test-ping', payload: 1 });
  for (const label of LABELS) {
    await waitFor(async () => (await state(label)).heard?.length === 1, { what: `the event in ${label}` });
  }

  process.kill(before[0], 'SIGKILL');
  // Each window takes a new page, which has none of the listeners the test gave the old one.
  await waitFor(() => (app.output.match(/loading its page again/g) ?? []).length === LABELS.length,
    { what: 'every window to take a new page' });
  await app.recollectPages();
  for (const label of LABELS) assert.deepEqual(await state(label), { label, heard: null }, label);
  const after = renderers(app.proc.pid);
  assert.equal(after.length, 1);
  assert.notEqual(after[0], before[0]);

  // Each page's calls still answer as its own window, and events reach them all.
  assert.deepEqual(await ownVisibility(), visibility);
  await listenInEveryPage();
  await app.invoke('main', 'plugin:event|emit', { event: 'qv-test-ping', payload: 2 });
  for (const label of LABELS) {
    await waitFor(async () => (await state(label)).heard?.[0] === 2, { what: `the event in ${label} after the reload` });
  }
  // The main page is whole again: its session list came back.
  await waitFor(() => app.page('main').evaluate(() => !!document.querySelector('.session-list')),
    { what: 'the main page drawn again' });
});
