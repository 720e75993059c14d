// The tray icon under an XEmbed tray host: a left click shows the main window,
// the right button opens the menu, and the menu's items do their work.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { App, startXvfb, waitFor, xtool } = require('./harness.cjs');
const { startTrayHost } = require('./tray_host.cjs');

let x;
let tray;
let app;

before(async () => {
  // One tray host per display: this test owns a display.
  x = await startXvfb();
  tray = await startTrayHost(x.display);
  app = await App.start({ display: x.display, setupDone: true });
  await tray.attach(app);
});

after(async () => {
  await app?.stop();
  await tray?.stop();
  await x?.stop();
});

const click = (button) => tray.click(button);
const shows = (label, shown = true) =>
  waitFor(async () => (await app.mapped(label)) === shown, { what: `${label} ${shown ? 'shown' : 'hidden'}` });
const pick = (...k) => tray.pick(...k);

// Presses `button` on the icon and holds it until the returned release is
// called. A key typed into another window after the press is the sign that the
// press has been handled: X delivers both to the program in order.
async function holdOnIcon(button, key) {
  await app.invoke('setup', 'plugin:window|show', { label: 'update' });
  await shows('update');
  await xtool(x.display, 'xdotool', ['windowfocus', '--sync', await app.xwindow('update')]);
  await app.page('update').evaluate(() => {
    window.__keys = [];
    window.addEventListener('keydown', (e) => window.__keys.push(e.key), true);
  });
  await xtool(x.display, 'xdotool',
    ['mousemove', String(tray.icon.x), String(tray.icon.y), 'mousedown', String(button), 'key', key]);
  await waitFor(() => app.page('update').evaluate((k) => window.__keys.includes(k), key), { what: `the key ${key} in update` });
  return () => xtool(x.display, 'xdotool', ['mouseup', String(button)]);
}

test('a left click shows the hidden main window, on the release', async () => {
  await app.invoke('setup', 'plugin:window|hide', { label: 'main' });
  await shows('main', false);
  await click(1);
  await shows('main');

  await app.invoke('setup', 'plugin:window|hide', { label: 'main' });
  await shows('main', false);
  const release = await holdOnIcon(1, 'a');
  assert.deepEqual(await app.invoke('setup', 'plugin:window|is_visible', { label: 'main' }), { ok: true, value: false });
  assert.equal(await app.mapped('main'), false);
  await release();
  await shows('main');
  await app.invoke('setup', 'plugin:window|hide', { label: 'update' });
  await shows('update', false);
});

// On the release too: a menu opened on the press could meet that press's own
// release, handled after it by a busy program, and close at once.
test('the right button opens the menu on the release, not the main window', async () => {
  await app.invoke('setup', 'plugin:window|hide', { label: 'main' });
  await shows('main', false);
  const release = await holdOnIcon(3, 'b');
  assert.equal(await tray.menuShown(), false, 'no menu while the button is down');
  await release();
  await waitFor(() => tray.menuShown(), { what: 'the tray menu' });
  await tray.keys('Escape');
  await waitFor(async () => !(await tray.menuShown()), { what: 'the tray menu to close' });
  assert.equal(await app.mapped('main'), false);
  await app.invoke('setup', 'plugin:window|hide', { label: 'update' });
  await shows('update', false);
  await pick('Escape');
  assert.equal(await app.mapped('main'), false);
});

test('menu items: Show Recorder, Show Window', async () => {
  await pick('Down', 'Return');
  await shows('overlay');
  await pick('Down', 'Down', 'Return');
  await shows('main');
});

test('the recording item starts and stops a recording', async () => {
  const recording = async () => (await app.invoke('main', 'get_recording_status')).value.is_recording;
  assert.equal(await recording(), false);
  for (const label of ['main', 'overlay']) {
    await app.page(label).evaluate(() => {
      window.__status = [];
      return window.__QUORVANE__.listen('recording-status', (e) => window.__status.push(e.payload));
    });
  }
  await pick('Down', 'Down', 'Down', 'Return');
  await waitFor(recording, { what: 'the recording to start' });
  // The back end's status reports reach every window.
  for (const label of ['main', 'overlay']) {
    await waitFor(() => app.page(label).evaluate(() => window.__status.some((s) => s.is_recording)),
      { what: `recording-status in ${label}` });
  }
  await pick('Down', 'Down', 'Down', 'Return');
  await waitFor(async () => !(await recording()), { what: 'the recording to stop' });
  const sessions = (await app.invoke('main', 'get_sessions')).value;
  assert.equal(sessions.length, 1);
  assert.equal(sessions[0].status, 'completed');
});

test('Quit ends the program with exit code 0 while main is hidden', async () => {
  await app.invoke('setup', 'plugin:window|hide', { label: 'main' });
  await shows('main', false);
  assert.deepEqual(await tray.quit(), { code: 0, signal: null });
});
