// The page bridge, events, the content-security policy and the navigation
// rules, inside the real windows.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App, sql, tempDir, waitFor } = require('./harness.cjs');

let app;
let opened; // what the stand-in for xdg-open was asked to open

before(async () => {
  // xdg-open would start a real browser; this stand-in records its arguments.
  const fakeBin = tempDir('quorvane-fake-xdg-open-');
  opened = path.join(fakeBin, 'opened.txt');
  fs.writeFileSync(path.join(fakeBin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
  // Clicks need the main window on screen.
  app = await App.start({ pathPrefix: fakeBin, setupDone: true });
});

after(async () => {
  await app?.stop();
});

test('invoke resolves with the reply and rejects with the error text', async () => {
  assert.deepEqual(await app.invoke('main', 'get_setting', { key: 'global_shortcut_key' }),
    { ok: true, value: 'CmdOrCtrl+Shift+R' });
  assert.deepEqual(await app.invoke('setup', 'update_setting', { key: 'time_format', value: '12h' }), { ok: true, value: null });
  assert.deepEqual(await app.invoke('overlay', 'get_setting', { key: 'time_format', extra: 1 }), { ok: true, value: '12h' });
  assert.deepEqual(await app.invoke('main', 'get_setting', {}), {
    ok: false,
    value: 'invalid args `key` for command `get_setting`: command get_setting missing required key key',
  });
  assert.deepEqual(await app.invoke('main', 'rename_session', { id: '7', title: 'x' }), {
    ok: false,
    value: 'invalid args `id` for command `rename_session`: invalid type: string "7", expected a signed 64-bit integer',
  });
  // Raw bytes reach commands as a byte payload.
  const bytes = await app.page('main').evaluate(async () => {
    const call = (name) => window.__QUORVANE__.invoke(name, new Uint8Array([1, 2, 3]))
      .then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }));
    return [await call('is_dev_mode'), await call('request_permission')];
  });
  assert.deepEqual(bytes, [
    { ok: true, value: false },
    { ok: false, value: 'invalid args `permissionType` for command `request_permission`: command request_permission expected a value for key permissionType but the IPC call used a bytes payload' },
  ]);
  assert.deepEqual(await app.invoke('main', 'plugin:app|version'), { ok: true, value: '1.5.1' });
  assert.deepEqual(await app.invoke('overlay', 'plugin:app|name'), { ok: true, value: 'Quorvane' });
  for (const name of ['no_such_command', 'Get_setting', 'get_setting ', 'plugin:window|fly']) {
    assert.deepEqual(await app.invoke('main', name, {}), { ok: false, value: `Command ${name} not found` });
  }
  const bad = await app.invoke('main', 'plugin:window|set_size', { width: 'wide', height: 300 });
  assert.equal(bad.ok, false);
  assert.match(bad.value, /invalid args `width`/);
});

test('an emitted event reaches every window, including hidden ones', async () => {
  for (const label of ['main', 'overlay', 'setup', 'update']) {
    await app.page(label).evaluate(() => {
      window.__received = [];
      return window.__QUORVANE__.listen('e2e-ping', (e) => window.__received.push(e));
    });
  }
  assert.deepEqual(await app.invoke('setup', 'plugin:event|emit', { event: 'e2e-ping', payload: { n: 1, s: 'ä' } }),
    { ok: true, value: null });
  for (const label of ['main', 'overlay', 'setup', 'update']) {
    const received = await waitFor(
      () => app.page(label).evaluate(() => (window.__received.length ? window.__received : null)),
      { what: `the event in ${label}` },
    );
    assert.deepEqual(received, [{ event: 'e2e-ping', payload: { n: 1, s: 'ä' } }]);
  }
  // emitTo reaches only its target.
  await app.invoke('main', 'plugin:event|emit_to', { target: 'update', event: 'e2e-ping', payload: 2 });
  await waitFor(() => app.page('update').evaluate(() => window.__received.length === 2), { what: 'emit_to' });
  assert.equal(await app.page('overlay').evaluate(() => window.__received.length), 1);
});

test('a payload nested past the limit is refused at the bridge; one at the limit reaches the other windows', async () => {
  await app.page('overlay').evaluate(() => {
    window.__deep = [];
    return window.__QUORVANE__.listen('e2e-deep', (e) => window.__deep.push(e.payload));
  });
  // The request body is the arguments object around the payload: one level more.
  for (const depth of [511, 512]) {
    const reply = await app.page('main').evaluate((d) => {
      let value = 'core';
      for (let i = 0; i < d; i++) value = i % 2 ? [value] : { k: value };
      return window.__QUORVANE__.invoke('plugin:event|emit', { event: 'e2e-deep', payload: value })
        .then((v) => ({ ok: true, value: v }), (v) => ({ ok: false, value: v }));
    }, depth);
    if (depth === 511) assert.deepEqual(reply, { ok: true, value: null });
    else assert.deepEqual(reply, { ok: false, value: 'Serialization error: JSON nested deeper than 512 levels' });
  }
  // What arrived: how deep, and what lies at the bottom.
  await waitFor(() => app.page('overlay').evaluate(() => window.__deep.length > 0), { what: 'the deep event' });
  const received = await app.page('overlay').evaluate(() => {
    let depth = 0;
    let value = window.__deep[0];
    while (typeof value === 'object') {
      value = Array.isArray(value) ? value[0] : value.k;
      depth++;
    }
    return { count: window.__deep.length, depth, value };
  });
  assert.deepEqual(received, { count: 1, depth: 511, value: 'core' });
});

test('large request bodies arrive whole up to the cap; a larger one is refused without being read', { timeout: 120000 }, async () => {
  await sql(app, "INSERT INTO sessions (title, status, created_at) VALUES ('short', 'completed', '2026-03-01T10:00:00+01:00')");
  const [{ id }] = (await app.invoke('main', 'get_sessions')).value;
  const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${app.proc.pid}/status`, 'utf8'))[1]) * 1024;
  for (const size of [16 * 1024 + 1, 1024 * 1024, 10 * 1024 * 1024]) {
    // A title of `size` characters, not one repeated block: a lost or doubled part shows.
    const outcome = await app.page('main').evaluate(async (n, sessionId) => {
      let title = '';
      for (let i = 0; title.length < n; i++) title += `${i},`;
      title = title.slice(0, n);
      const renamed = await window.__QUORVANE__.invoke('rename_session', { id: sessionId, title }).then(() => true, (e) => e);
      const sessions = await window.__QUORVANE__.invoke('get_sessions');
      return { renamed, intact: sessions[0].title === title };
    }, size, id);
    assert.deepEqual(outcome, { renamed: true, intact: true }, `${size} characters`);
  }
  const before = rss();
  const refused = await app.page('main').evaluate(() => window.__QUORVANE__.invoke('log_from_frontend',
    { level: 'info', message: 'x'.repeat(64 * 1024 * 1024) }).then((v) => ({ ok: true, v }), (v) => ({ ok: false, v })));
  assert.deepEqual(refused, { ok: false, v: 'Request body larger than 16 MiB' });
  assert.ok(rss() - before < 48 * 1024 * 1024, `memory grew by ${(rss() - before) >> 20} MiB`);
  assert.deepEqual(await app.invoke('main', 'plugin:app|name'), { ok: true, value: 'Quorvane' });
});

test('the page module exports the bridge', async () => {
  const version = await app.page('main').evaluate(async () => {
    const bridge = await import('/bridge.js');
    return bridge.invoke('plugin:app|version');
  });
  assert.equal(version, '1.5.1');
});

test('inline scripts are blocked by the content-security policy', async () => {
  const result = await app.page('main').evaluate(async () => {
    const violation = new Promise((resolve) =>
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true }));
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(script);
    return { directive: await violation, ran: window.__inlineRan === true };
  });
  assert.equal(result.ran, false);
  assert.match(result.directive, /^script-src/);
  // Inline styles are allowed.
  const colour = await app.page('main').evaluate(() => {
    const style = document.createElement('style');
    style.textContent = '#root { color: rgb(1, 2, 3); }';
    document.head.appendChild(style);
    return getComputedStyle(document.getElementById('root')).color;
  });
  assert.equal(colour, 'rgb(1, 2, 3)');
});

test('navigation away from the app and new windows are refused', async () => {
  const page = app.page('main');
  const pagesBefore = (await app.browser.pages()).length;
  assert.equal(await page.evaluate(() => window.open('https://example.com/')), null);
  assert.equal((await app.browser.pages()).length, pagesBefore);
  await page.evaluate(() => { location.href = 'https://example.com/'; });
  await app.waitForOutput(/Refused navigation to https:\/\/example\.com/);
  assert.equal(page.url(), 'quorvane://localhost/index.html');
  assert.equal(await page.evaluate(() => !!window.__QUORVANE__), true);
});

test('links go to the system handler by the opener rules', async () => {
  const page = app.page('main');
  await page.evaluate(() => {
    const add = (id, href, target) => {
      const a = document.createElement('a');
      a.id = id;
      a.href = href;
      if (target) a.target = target;
      a.textContent = id;
      a.style.display = 'block';
      document.body.appendChild(a);
    };
    add('blank', 'https://example.org/blank', '_blank');
    add('plain', 'https://example.org/plain');
    add('mail', 'mailto:someone@example.org', '_blank');
    add('other', 'ftp://example.org/file');
    add('handled', 'https://example.org/handled', '_blank');
    document.getElementById('handled').addEventListener('click', (e) => e.preventDefault());
  });
  await page.click('#blank');
  await page.click('#mail');
  await page.click('#other');
  await page.click('#handled');
  await page.keyboard.down('Control');
  await page.click('#plain');
  await page.keyboard.up('Control');
  const lines = await waitFor(() => {
    const text = fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8') : '';
    const l = text.trim().split('\n').filter(Boolean);
    return l.length >= 3 ? l : null;
  }, { what: 'xdg-open calls' });
  assert.deepEqual(lines.sort(), ['https://example.org/blank', 'https://example.org/plain', 'mailto:someone@example.org']);
  // A plain click without a modifier stays in the page, where navigation is refused.
  await page.click('#plain');
  await app.waitForOutput(/Refused navigation to https:\/\/example\.org\/plain/);
  const refused = await app.invoke('main', 'plugin:opener|open_url', { url: 'file:///etc/passwd' });
  assert.deepEqual(refused, { ok: false, value: 'Not allowed to open url file:///etc/passwd' });
});

test('revealing an item opens only folders of the application-data folder', async () => {
  const recordings = path.join(app.appDataDir, 'recordings');
  fs.mkdirSync(recordings, { recursive: true });
  const reveal = (p) => app.page('main').evaluate((item) => window.__QUORVANE__.revealItemInDir(item)
    .then((value) => ({ ok: true, value }), (value) => ({ ok: false, value })), p);
  // A folder elsewhere, a file standing where a folder should be, and a way out by "..".
  const dbFile = fs.readdirSync(app.appDataDir).find((f) => f.endsWith('.db'));
  for (const item of ['/etc/passwd', path.join(app.appDataDir, dbFile, 'x'), `${recordings}/../../x`]) {
    assert.deepEqual(await reveal(item), { ok: false, value: `Not allowed to reveal ${item}` }, item);
  }
  assert.deepEqual(await reveal(path.join(recordings, 'a.wav')), { ok: true, value: null });
  const lines = await waitFor(() => {
    const l = fs.readFileSync(opened, 'utf8').trim().split('\n');
    return l.length >= 4 ? l : null;
  }, { what: 'the folder to be opened' });
  assert.deepEqual(lines.slice(3), [fs.realpathSync(recordings)]);
});

test('only pages inside the app windows reach the bridge', async () => {
  // A request without the window token is refused, even from the app's origin.
  const status = await app.page('main').evaluate(async () => {
    try {
      const r = await fetch('/__bridge/plugin%3Aapp%7Cversion', { method: 'POST', body: '{}' });
      return r.status;
    } catch {
      return 'refused';
    }
  });
  assert.equal(status, 403);
  await app.waitForOutput(/WARN quorvane_lib::shell::bridge: Refused a bridge request from quorvane:\/\/localhost/);

  // A frame of another origin is refused even with a window's token: here a
  // sandboxed frame (an opaque origin) that was handed the token.
  const main = app.page('main');
  const token = await main.evaluate(async () => {
    const real = window.fetch;
    let seen;
    window.fetch = (url, init) => { seen = init.headers['X-Quorvane-Window']; return real(url, init); };
    try {
      await window.__QUORVANE__.invoke('plugin:app|version');
    } finally {
      window.fetch = real;
    }
    return seen;
  });
  assert.match(token, /^[0-9a-f]{48}$/);
  await main.evaluate(() => {
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.name = 'sandboxed';
    frame.src = '/overlay.html';
    document.body.appendChild(frame);
  });
  const frame = await waitFor(() => main.frames().find((f) => f.name() === 'sandboxed' && f.url().endsWith('/overlay.html')),
    { what: 'the sandboxed frame' });
  const fromFrame = await frame.evaluate(async (t) => {
    try {
      const r = await fetch('quorvane://localhost/__bridge/plugin%3Aapp%7Cversion',
        { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Quorvane-Window': t }, body: '{}' });
      return r.status;
    } catch {
      return 'refused';
    }
  }, token);
  assert.equal(fromFrame, 'refused');

  // Frames of other origins do not load at all.
  const blocked = await main.evaluate(() => new Promise((resolve) => {
    document.addEventListener('securitypolicyviolation', (e) => resolve([e.violatedDirective]), { once: true });
    const frame = document.createElement('iframe');
    frame.src = 'data:text/html,<p>elsewhere</p>';
    document.body.appendChild(frame);
  }));
  assert.equal(blocked[0], 'frame-src');
});
