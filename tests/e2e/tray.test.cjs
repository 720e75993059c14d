// The tray icon under an XEmbed tray host: a left click shows the main window,
// the right button opens the menu, and the menu's items do their work.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { App, startXvfb, waitFor, xtool } = require('./harness.cjs');

let x;
let host;
let app;
let icon; // the icon's centre on the screen

before(async () => {
  // One tray host per display: this test owns a display. The host sits at the
  // left edge, where no window of the app covers it and the menu opens to the
  // lower right of the pointer, so the click's release never lands on an item.
  x = await startXvfb();
  host = spawn('stalonetray', ['--geometry', '1x1+0+300', '--icon-size', '32', '--no-shrink'], {
    env: { ...process.env, DISPLAY: x.display },
    stdio: 'ignore',
  });
  const hostWindow = await waitFor(
    async () => (await xtool(x.display, 'xdotool', ['search', '--class', 'stalonetray'])).trim().split('\n')[0],
    { what: 'the tray host' },
  );
  app = await App.start({ display: x.display, setupDone: true });
  // The icon is embedded below the host's window.
  await waitFor(async () => /"Quorvane"/.test(await xtool(x.display, 'xwininfo', ['-tree', '-id', hostWindow])),
    { what: 'the tray icon to be embedded' });
  const info = await xtool(x.display, 'xwininfo', ['-id', hostWindow]);
  const n = (re) => Number(info.match(re)[1]);
  icon = { x: n(/Absolute upper-left X:\s+(-?\d+)/) + n(/Width:\s+(\d+)/) / 2,
           y: n(/Absolute upper-left Y:\s+(-?\d+)/) + n(/Height:\s+(\d+)/) / 2 };
});

after(async () => {
  await app?.stop();
  // SIGKILL: stalonetray's own SIGTERM handler can deadlock, and a host left
  // running keeps this test process from ever ending.
  if (host && host.exitCode === null && host.signalCode === null) {
    host.kill('SIGKILL');
    await new Promise((r) => host.once('exit', r));
  }
  await x?.stop();
});

// Successive clicks land a few pixels apart, so two quick ones are never taken
// for a double click.
let side = 1;
const click = (button) => {
  side = -side;
  return xtool(x.display, 'xdotool', ['mousemove', String(icon.x + 8 * side), String(icon.y), 'click', String(button)]);
};
const keys = (...k) => xtool(x.display, 'xdotool', ['key', '--delay', '50', ...k]);
const shows = (label, shown = true) =>
  waitFor(async () => (await app.mapped(label)) === shown, { what: `${label} ${shown ? 'shown' : 'hidden'}` });

// Whether the tray menu (the app's popup-menu window) is on screen.
async function menuShown() {
  const ids = (await xtool(x.display, 'xdotool', ['search', '--onlyvisible', '--pid', String(app.proc.pid)]).catch(() => ''))
    .trim().split('\n').filter(Boolean);
  for (const id of ids) {
    if (/_NET_WM_WINDOW_TYPE_POPUP_MENU/.test(await xtool(x.display, 'xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']))) return true;
  }
  return false;
}

// Opens the menu with the right button. On a loaded machine a right click now
// and then brings no menu up, so one more click is allowed when none came;
// a menu that never opens still fails.
async function openMenu() {
  for (let attempt = 1; ; attempt++) {
    await click(3);
    try {
      return await waitFor(menuShown, { what: 'the tray menu', timeout: 10000 });
    } catch (e) {
      if (attempt === 2) throw e;
    }
  }
}

// Opens the menu, then picks an item by keys.
async function pick(...k) {
  await openMenu();
  await keys(...k);
  await waitFor(async () => !(await menuShown()), { what: 'the tray menu to close' });
}

test('a left click shows the hidden main window, on the release', async () => {
  await app.invoke('setup', 'plugin:window|hide', { label: 'main' });
  await shows('main', false);
  await click(1);
  await shows('main');

  await app.invoke('setup', 'plugin:window|hide', { label: 'main' });
  await shows('main', false);
  // A key typed into another window after the press is the sign that the
  // press has been handled: X delivers both to the program in order.
  await app.invoke('setup', 'plugin:window|show', { label: 'update' });
  await shows('update');
  await xtool(x.display, 'xdotool', ['windowfocus', '--sync', await app.xwindow('update')]);
  await app.page('update').evaluate(() => {
    window.__keys = [];
    window.addEventListener('keydown', (e) => window.__keys.push(e.key), true);
  });
  await xtool(x.display, 'xdotool', ['mousemove', String(icon.x), String(icon.y), 'mousedown', '1', 'key', 'a']);
  await waitFor(() => app.page('update').evaluate(() => window.__keys.includes('a')), { what: 'the key in update' });
  assert.deepEqual(await app.invoke('setup', 'plugin:window|is_visible', { label: 'main' }), { ok: true, value: false });
  assert.equal(await app.mapped('main'), false);
  await xtool(x.display, 'xdotool', ['mouseup', '1']);
  await shows('main');
  await app.invoke('setup', 'plugin:window|hide', { label: 'update' });
  await shows('update', false);
});

test('the right button opens the menu, not the main window', async () => {
  await app.invoke('setup', 'plugin:window|hide', { label: 'main' });
  await shows('main', false);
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
  await openMenu();
  await keys('Up', 'Return');
  assert.deepEqual(await app.exited, { code: 0, signal: null });
});
