// The global shortcut under X11: it shows and hides the overlay, follows its
// settings on reload, and a combination another client holds is refused.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { App, startXvfb, waitFor, xtool } = require('./harness.cjs');

let x;
let app;

before(async () => {
  // Key grabs are display-wide: this test owns a display.
  x = await startXvfb();
  app = await App.start({ display: x.display, setupDone: true });
});

after(async () => {
  await app?.stop();
  await x?.stop();
});

const press = (keys) => xtool(x.display, 'xdotool', ['key', keys]);
const overlayVisible = async () => (await app.invoke('main', 'plugin:window|is_visible', { label: 'overlay' })).value;

// Presses `keys` with the main window focused and waits until its page sees
// the key go down. A key that reaches the page was not grabbed, and X delivers
// in order: once the page has it, anything the press would have set off has
// had its turn.
async function pressIntoMain(keys, expected) {
  const id = await app.xwindow('main');
  await xtool(x.display, 'xdotool', ['windowfocus', '--sync', id]);
  await app.page('main').evaluate(() => {
    window.__keys = [];
    if (!window.__keysWatched) {
      window.__keysWatched = true;
      window.addEventListener('keydown', (e) => window.__keys.push({ key: e.key, ctrl: e.ctrlKey, alt: e.altKey }), true);
    }
  });
  await press(keys);
  await waitFor(() => app.page('main').evaluate(
    (want) => window.__keys.some((k) => k.key.toLowerCase() === want.key && k.ctrl === want.ctrl && k.alt === want.alt),
    expected,
  ), { what: `${keys} in the main page` });
}
const overlayShows = (shown) =>
  waitFor(async () => (await app.mapped('overlay')) === shown, { what: `the overlay ${shown ? 'shown' : 'hidden'}` });

test('the default shortcut toggles the overlay', async () => {
  assert.equal(await app.mapped('overlay'), false);
  await press('ctrl+shift+r');
  await overlayShows(true);
  await press('ctrl+shift+r');
  await overlayShows(false);
  // Caps Lock does not get in the way.
  await press('Caps_Lock');
  await press('ctrl+shift+r');
  await overlayShows(true);
  await press('Caps_Lock');
  await press('ctrl+shift+r');
  await overlayShows(false);
});

test('a combination held by another client is not registered', async () => {
  const second = await App.start({ display: x.display });
  try {
    await second.waitForOutput(
      /WARN quorvane_lib: Failed to register global shortcut: `CmdOrCtrl\+Shift\+R` is already grabbed by another client/);
    assert.deepEqual(await second.invoke('main', 'reload_global_shortcut'), {
      ok: false,
      value: 'Failed to register shortcut: `CmdOrCtrl+Shift+R` is already grabbed by another client',
    });
  } finally {
    await second.stop();
  }
});

test('reload follows the settings', async () => {
  const set = (key, value) => app.invoke('main', 'update_setting', { key, value });
  const reload = () => app.invoke('main', 'reload_global_shortcut');

  await set('global_shortcut_enabled', 'false');
  assert.deepEqual(await reload(), { ok: true, value: null });
  await pressIntoMain('ctrl+shift+r', { key: 'r', ctrl: true, alt: false });
  assert.equal(await overlayVisible(), false);
  assert.equal(await app.mapped('overlay'), false);

  await set('global_shortcut_enabled', 'true');
  await set('global_shortcut_key', 'Alt+F9');
  assert.deepEqual(await reload(), { ok: true, value: null });
  await press('alt+F9');
  await overlayShows(true);
  await press('ctrl+shift+r');
  await press('alt+F9');
  await overlayShows(false);

  await set('global_shortcut_key', 'Alt+Nothing');
  assert.deepEqual(await reload(), { ok: false, value: 'Invalid shortcut "Alt+Nothing": unknown key `Nothing`' });
  await pressIntoMain('alt+F9', { key: 'f9', ctrl: false, alt: true });
  assert.equal(await overlayVisible(), false);
  assert.equal(await app.mapped('overlay'), false);
});
