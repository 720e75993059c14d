// The four windows as the X server sees them, and what closing each one does.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { App, waitFor } = require('./harness.cjs');

let app;

before(async () => {
  app = await App.start();
});

after(async () => {
  await app?.stop();
});

// WM_NORMAL_HINTS as { min: [w, h], max: [w, h] } (absent parts undefined).
async function sizeHints(label) {
  const text = await app.xprop(label, 'WM_NORMAL_HINTS');
  const pair = (re) => { const m = text.match(re); return m ? [Number(m[1]), Number(m[2])] : undefined; };
  return { min: pair(/minimum size: (\d+) by (\d+)/), max: pair(/maximum size: (\d+) by (\d+)/) };
}

async function geometry(label) {
  const info = await require('./harness.cjs').xtool(app.display, 'xwininfo', ['-id', await app.xwindow(label)]);
  const n = (re) => Number(info.match(re)[1]);
  return { x: n(/Absolute upper-left X:\s+(-?\d+)/), y: n(/Absolute upper-left Y:\s+(-?\d+)/),
           width: n(/Width:\s+(\d+)/), height: n(/Height:\s+(\d+)/) };
}

const decorated = async (label) => {
  const m = (await app.xprop(label, '_MOTIF_WM_HINTS')).match(/= (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+)/);
  return !m || (Number(m[1]) & 2) === 0 || Number(m[3]) !== 0;
};

test('the window table: titles, sizes, frames and what shows at start', async () => {
  const expected = {
    main: { title: 'Quorvane', size: [1000, 700], min: [800, 500], max: undefined, frame: true, centred: true },
    overlay: { size: [440, 90], min: [440, 90], max: [440, 90], frame: false, centred: false },
    update: { title: 'Quorvane', size: [500, 420], min: [500, 420], max: [500, 420], frame: true, centred: true },
    setup: { title: 'Quorvane Setup', size: [680, 500], min: [680, 500], max: [680, 500], frame: true, centred: true },
  };
  // The setup wizard's and the update window's pages fit the window's height to
  // their content, fixed again at the new size. The update window is not shown
  // yet, so it has no X window to tell it: its new size shows once it is shown.
  const fit = async (label, width, height, least) => {
    await waitFor(async () => (await sizeHints(label)).min?.[1] !== height, { what: `${label} to fit its window` });
    const fitted = (await sizeHints(label)).min[1];
    assert.ok(fitted >= least && fitted < height, `${label} height ${fitted}`);
    Object.assign(expected[label], { size: [width, fitted], min: [width, fitted], max: [width, fitted] });
  };
  await fit('setup', 680, 500, 300);
  const check = async (label) => {
    const want = expected[label];
    const g = await geometry(label);
    if (want.size) assert.deepEqual([g.width, g.height], want.size, `${label} size`);
    assert.deepEqual(await sizeHints(label), { min: want.min, max: want.max }, `${label} size hints`);
    assert.equal(await decorated(label), want.frame, `${label} frame`);
    if (want.title) assert.match(await app.xprop(label, 'WM_NAME'), new RegExp(`= "${want.title}"$`, 'm'), label);
    if (want.centred && label !== 'setup' && label !== 'update') {
      // The Xvfb screen is 1600 × 1000.
      assert.deepEqual([g.x, g.y], [(1600 - want.size[0]) / 2, (1000 - want.size[1]) / 2], `${label} centred`);
    }
  };
  // A first start asks for the setup wizard instead of the main window; the
  // hidden windows' pages run all the same.
  assert.equal(await app.mapped('setup'), true);
  for (const label of ['main', 'overlay', 'update']) {
    assert.equal(await app.mapped(label), false, label);
    assert.equal(await app.page(label).evaluate(() => window.__QUORVANE__.currentWindow.label), label);
  }
  await check('setup');
  // The hidden ones take their place in the table once shown.
  for (const label of ['overlay', 'update']) {
    assert.deepEqual(await app.invoke('setup', 'plugin:window|show', { label }), { ok: true, value: null });
    await waitFor(() => app.mapped(label), { what: `${label} to show` });
    if (label === 'update') await fit('update', 500, 420, 150);
    await check(label);
    await app.invoke('setup', 'plugin:window|hide', { label });
    await waitFor(async () => !(await app.mapped(label)), { what: `${label} to hide` });
  }
  assert.deepEqual(await app.invoke('setup', 'complete_setup'), { ok: true, value: null });
  await waitFor(() => app.mapped('main'), { what: 'main to show after setup' });
  await check('main');
});

test('the overlay stays on top once shown', async () => {
  assert.deepEqual(await app.invoke('main', 'plugin:window|show', { label: 'overlay' }), { ok: true, value: null });
  await waitFor(() => app.mapped('overlay'), { what: 'the overlay to map' });
  assert.match(await app.xprop('overlay', '_NET_WM_STATE'), /_NET_WM_STATE_ABOVE/);
  // A visual with an alpha channel: what its page leaves transparent shows what lies beneath.
  const info = await require('./harness.cjs').xtool(app.display, 'xwininfo', ['-id', await app.xwindow('overlay')]);
  assert.match(info, /Depth: 32\b/);
  assert.equal(await app.page('overlay').evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
  assert.deepEqual(await app.invoke('main', 'plugin:window|is_visible', { label: 'overlay' }), { ok: true, value: true });
  await app.invoke('overlay', 'plugin:window|hide');
  await waitFor(async () => !(await app.mapped('overlay')), { what: 'the overlay to unmap' });
});

test('closing main hides it; closing setup ends it; update decides itself', async () => {
  await app.invoke('main', 'plugin:window|close');
  await waitFor(async () => !(await app.mapped('main')), { what: 'main to hide' });
  assert.deepEqual(await app.invoke('setup', 'plugin:window|is_visible', { label: 'main' }), { ok: true, value: false });
  await app.invoke('setup', 'plugin:window|show', { label: 'main' });
  await waitFor(() => app.mapped('main'), { what: 'main to show again' });

  // The update page takes over its close request and only hides.
  await app.page('update').evaluate(() => window.__QUORVANE__.currentWindow.onCloseRequested(async (request) => {
    request.preventDefault();
    await window.__QUORVANE__.currentWindow.hide();
  }));
  await app.invoke('main', 'plugin:window|show', { label: 'update' });
  await waitFor(() => app.mapped('update'), { what: 'update to show' });
  await app.invoke('main', 'plugin:window|close', { label: 'update' });
  await waitFor(async () => !(await app.mapped('update')), { what: 'update to hide' });
  assert.deepEqual(await app.invoke('main', 'plugin:window|is_visible', { label: 'update' }), { ok: true, value: false });

  await app.invoke('main', 'plugin:window|close', { label: 'setup' });
  assert.deepEqual(
    await waitFor(async () => {
      const r = await app.invoke('main', 'plugin:window|is_visible', { label: 'setup' });
      return r.ok ? null : r;
    }, { what: 'setup to be gone' }),
    { ok: false, value: 'window not found: setup' },
  );
});

test('setSize resizes a fixed-size window to the new fixed size', async () => {
  await app.invoke('update', 'plugin:window|set_size', { width: 500, height: 300 });
  // The reply may reach the page before the X server has the new hints.
  const want = { min: [500, 300], max: [500, 300] };
  await waitFor(async () => JSON.stringify(await sizeHints('update')) === JSON.stringify(want), { what: 'the new size hints' });
});

// Last: it ends the program, whose data folder a second instance then starts on
// (two instances never share one web profile at once).
test('with setup completed, a new start shows the main window only', async () => {
  assert.deepEqual(await app.stop(), { code: 0, signal: null });
  const again = await App.start({ dataHome: app.dataHome });
  try {
    assert.equal(await again.mapped('main'), true);
    for (const label of ['setup', 'overlay', 'update']) assert.equal(await again.mapped(label), false, label);
    // The hidden windows' pages start loading once the main page has loaded: they share its renderer process.
    const loaded = (label) => again.page(label).evaluate(() => ({
      began: performance.timeOrigin,
      ended: performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventEnd,
    }));
    const main = await loaded('main');
    for (const label of ['setup', 'overlay', 'update']) {
      const { began } = await loaded(label);
      assert.ok(began >= main.ended - 1, `${label} began ${began - main.ended} ms after main's load`);
    }
  } finally {
    // A termination signal ends the program in order.
    assert.deepEqual(await again.stop(), { code: 0, signal: null });
    assert.match(again.output, /Termination signal received; quitting/);
  }
});
