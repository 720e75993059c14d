// The main window's page in the real program: sessions seeded in its real
// database, then selected, searched, renamed, deleted, read and played.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App, screenshot, sql, waitFor, writeWav } = require('./harness.cjs');

let app;
let page;

// The page's text of the first element matching `selector` (null when none).
const text = (selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const texts = (selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), selector);
const waitText = (selector, want, what = `${selector} to read ${want}`) =>
  waitFor(async () => {
    const got = await text(selector);
    return want instanceof RegExp ? want.test(got ?? '') : got === want;
  }, { what });
const rowTitles = () => texts('.session-row .title');
const row = (title) => `.session-row:has(.title[title="${title}"])`;
// A row's hover action (Rename, Delete), once hovering has shown it.
async function rowAction(title, action) {
  const button = `${row(title)} button[aria-label="${action}"]`;
  await page.hover(row(title));
  await page.waitForSelector(button, { visible: true });
  await page.click(button);
}

// Asks every window's page to reload its session list, as the back end does after a change.
const announce = (id = 0) => app.invoke('main', 'plugin:event|emit', { event: 'session-changed', payload: id });

async function seed() {
  const segments = [];
  for (let i = 0; i < 250; i++) segments.push(`(2, ${i * 4000}, ${i * 4000 + 3500}, 'Line ${i + 1} of the design review.')`);
  writeWav(path.join(app.appDataDir, 'recordings', 'recording_weekly.wav'), 4);
  await sql(app, `
    INSERT INTO sessions (id, title, status, duration_seconds, audio_file_path, created_at) VALUES
      (1, 'Weekly sync', 'completed', 4, 'recording_weekly.wav', '2026-03-02 09:15:00'),
      (2, 'Design review', 'completed', 3725, NULL, '2026-03-03 14:30:00'),
      (3, 'Budget planning', 'error', NULL, NULL, '2026-03-04 17:45:00');
    INSERT INTO segments (session_id, start_time_ms, end_time_ms, text) VALUES
      (1, 0, 1400, 'Good morning everyone.'), (1, 1500, 2900, 'First item on the agenda.'),
      (1, 3000, 3900, 'That is all.');
    INSERT INTO segments (session_id, start_time_ms, end_time_ms, text) VALUES ${segments.join(',')};`);
  await announce();
}

before(async () => {
  // Dates are shown in local time: the test's zone is fixed.
  app = await App.start({ setupDone: true, env: { TZ: 'UTC' } });
  page = app.page('main');
  await page.setViewport(null);
});

after(async () => {
  await app?.stop();
  if (app) fs.rmSync(app.dataHome, { recursive: true, force: true });
});

test('with nothing recorded the page says so, in its own look', async () => {
  await waitText('.session-list .empty', 'No recordings yet');
  assert.equal(await text('.content h1'), 'Select a session');
  assert.equal(await text('.content p'), 'Choose a recording from the sidebar to view its transcript and summary.');
  assert.equal(await text('.sidebar-head h2'), 'Sessions');
  assert.equal(await page.$eval('.search input', (e) => e.placeholder), 'Search...');
  assert.match(await text('.rec-compact'), /Start Recording/);
  const look = await page.evaluate(() => {
    const body = getComputedStyle(document.body);
    const card = getComputedStyle(document.querySelector('.sidebar'));
    return { bg: body.backgroundColor, font: body.fontFamily, border: card.borderRightStyle,
             fonts: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family) };
  });
  assert.equal(look.bg, 'rgb(245, 237, 225)');
  assert.match(look.font, /^"Geist Variable"/);
  assert.equal(look.border, 'dashed');
  assert.ok(look.fonts.includes('Geist Variable'), `fonts loaded: ${look.fonts}`);
  await screenshot(app, 'main', 'main-empty');
});

test('sessions list newest first, filter by search and open in the session view', async () => {
  await seed();
  await waitFor(async () => (await rowTitles()).length === 3, { what: 'three sessions' });
  assert.deepEqual(await rowTitles(), ['Budget planning', 'Design review', 'Weekly sync']);
  assert.deepEqual(await texts('.session-row .date'), ['04/03/2026', '03/03/2026', '02/03/2026']);

  await page.type('.search input', 'DESIGN');
  await waitFor(async () => (await rowTitles()).join() === 'Design review', { what: 'the filtered list' });
  await page.type('.search input', 'x');
  await waitText('.session-list .empty', 'No matching sessions');
  await page.$eval('.search input', (e) => { e.value = ''; e.dispatchEvent(new Event('input', { bubbles: true })); });
  await waitFor(async () => (await rowTitles()).length === 3, { what: 'the whole list again' });

  await page.click(row('Design review'));
  await waitText('.session-header h1', 'Design review');
  assert.equal(await text('.session-header .when'), '03/03/2026, 14:30 · 01:02:05');
  assert.equal(await text('.session-header .badge'), 'completed');
  assert.match(await page.$eval('.session-header .badge', (e) => e.className), /badge-success/);
  assert.equal(await page.$('.player'), null, 'no recording, no player');
});

test('a long transcript grows 100 at a time as it is scrolled to its end', async () => {
  await waitFor(async () => (await texts('.segment')).length === 100, { what: '100 segments' });
  assert.equal(await text('.transcript .more'), 'Showing 100 of 250 segments...');
  assert.deepEqual((await texts('.segment'))[1], '0:04Line 2 of the design review.');
  const scrollToEnd = () => page.$eval('.transcript', (e) => { e.scrollTop = e.scrollHeight; });
  await scrollToEnd();
  await waitText('.transcript .more', 'Showing 200 of 250 segments...');
  assert.equal((await texts('.segment')).length, 200);
  await scrollToEnd();
  await waitFor(async () => (await texts('.segment')).length === 250, { what: 'all 250 segments' });
  assert.equal(await page.$('.transcript .more'), null);
  assert.equal((await texts('.segment .at')).at(-1), '16:36');
});

test('rename saves on Enter, Escape keeps the title, and an unchanged title is not sent', async () => {
  const rename = async (from) => {
    await rowAction(from, 'Rename');
    await waitFor(() => page.evaluate(() => document.activeElement?.matches('.session-row input')), { what: 'the title field' });
  };
  await rename('Budget planning');
  // The whole title is selected, so typing replaces it.
  await page.keyboard.type('  Budget 2027  ');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await rowTitles()).includes('Budget 2027'), { what: 'the new title' });
  assert.equal((await sql(app, 'SELECT title FROM sessions WHERE id = 3')).trim(), 'Budget 2027');

  await rename('Budget 2027');
  await page.keyboard.type('Thrown away');
  await page.keyboard.press('Escape');
  await waitFor(async () => !(await page.$('.session-row input')), { what: 'the field to close' });
  assert.equal((await sql(app, 'SELECT title FROM sessions WHERE id = 3')).trim(), 'Budget 2027');

  // A blank title is refused the same way.
  await rename('Budget 2027');
  await page.keyboard.press('Backspace');
  await page.click('.content');
  await waitFor(async () => !(await page.$('.session-row input')), { what: 'the field to close' });
  assert.deepEqual(await rowTitles(), ['Budget 2027', 'Design review', 'Weekly sync']);
});

test('a session without transcript offers Transcribe, and its failure reaches the user', async () => {
  await page.click(row('Budget 2027'));
  await waitText('.empty-transcript h2', 'No transcript yet');
  assert.match(await text('.empty-transcript'), /Transcribe this recording to see the text here\./);
  assert.match(await page.$eval('.session-header .badge', (e) => e.className), /badge-danger/);
  await page.click('.empty-transcript button');
  // The real command fails: the session has no recording to read.
  await waitText('.card-error h2', 'Error');
  const error = await text('.card-error p');
  assert.match(error, /\S/);
  assert.equal(await text('.notice-error .text'), error);
  await waitFor(() => page.evaluate(() => document.querySelector('.activity[data-id="transcribe-3"]')?.dataset.status === 'error'),
    { what: 'the failed activity card' });
  assert.match(await text('.activity[data-id="transcribe-3"] .label'), /^Transcribing audio\.\.\./);
  // Failures are logged under the page's own target.
  await app.waitForOutput(/frontend: Failed to transcribe session:/);
  // A failed, closed card leaves by itself.
  await waitFor(async () => !(await page.$('.activity[data-id="transcribe-3"]')), { what: 'the card to leave', timeout: 10000 });
});

test('the recording plays, the heard segment is highlighted, and a click seeks', async () => {
  await page.click(row('Weekly sync'));
  await waitFor(() => page.evaluate(() => {
    const audio = document.querySelector('.player audio');
    return audio && audio.readyState >= 1;
  }), { what: 'the player to load' });
  assert.equal(await text('.player .time'), '0:00 / 0:04');
  assert.match(await page.$eval('.player audio', (a) => a.src), /^asset:\/\/localhost\//);
  await page.$eval('.player audio', (a) => { a.muted = true; });
  await page.click('.player button[aria-label="Play"]');
  const activeSeen = new Set();
  await waitFor(async () => {
    const active = await page.evaluate(() => [...document.querySelectorAll('.segment.active')].map((e) => e.dataset.index));
    assert.ok(active.length <= 1, 'one highlighted segment at most');
    if (active.length) activeSeen.add(active[0]);
    return activeSeen.has('2');
  }, { what: 'the highlight to reach the last segment', interval: 50, timeout: 20000 });
  assert.ok(activeSeen.has('1'), `highlight went ${[...activeSeen]}`);
  await screenshot(app, 'main', 'main-session');
  // At the end the position returns to the start.
  await waitFor(async () => (await text('.player .time')) === '0:00 / 0:04'
    && (await page.$('.player button[aria-label="Play"]')), { what: 'the end of playback', timeout: 20000 });

  // Enter on a segment seeks there and plays.
  await page.focus('.segment[data-index="1"]');
  await page.keyboard.press('Enter');
  const at = await waitFor(() => page.$eval('.player audio', (a) => (!a.paused && a.currentTime >= 1.5 ? a.currentTime : 0)),
    { what: 'playback from the second segment' });
  assert.ok(at < 3.9, `played from ${at}`);
  await page.waitForSelector('.player button[aria-label="Pause"]');
  await page.click('.player button[aria-label="Pause"]');
});

test('the copy button puts the transcript on the clipboard', async () => {
  // The system clipboard needs a focused window, which a bare X server does not give.
  await page.evaluate(() => {
    window.__copied = null;
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t) => { window.__copied = t; } } });
  });
  await page.click('.transcript-card .card-head button');
  await waitText('.transcript-card .card-head button', /^\s*Copied$/);
  assert.equal(await page.evaluate(() => window.__copied),
    '[0:00] Good morning everyone.\n[0:01] First item on the agenda.\n[0:03] That is all.');
});

test('Delete audio asks first, then removes the file and the player', async () => {
  await page.click('.player .btn-ghost');
  await waitText('.player .confirm span', 'Delete audio?');
  await page.click('.player .confirm .btn-secondary');
  await waitFor(async () => !(await page.$('.player .confirm')), { what: 'cancel' });
  assert.ok(fs.existsSync(path.join(app.appDataDir, 'recordings', 'recording_weekly.wav')));
  await page.click('.player .btn-ghost');
  await page.click('.player .confirm .btn-danger');
  await waitFor(async () => !(await page.$('.player')), { what: 'the player to go' });
  assert.equal((await sql(app, 'SELECT audio_file_path IS NULL FROM sessions WHERE id = 1')).trim(), '1');
});

test('deleting the selected session asks first and clears the selection', async () => {
  await rowAction('Weekly sync', 'Delete');
  await waitText('.session-row.confirming .confirm span', 'Delete?');
  await page.click('.session-row.confirming .btn-danger');
  await waitFor(async () => (await rowTitles()).join() === 'Budget 2027,Design review', { what: 'the shorter list' });
  await waitText('.content h1', 'Select a session');
  assert.equal((await sql(app, 'SELECT COUNT(*) FROM sessions WHERE id = 1')).trim(), '0');
});

test('the 12-hour form and the Settings entry', async () => {
  assert.deepEqual(await app.invoke('main', 'update_setting', { key: 'time_format', value: '12h' }).then((r) => r.ok), true);
  await page.reload();
  await waitFor(() => page.evaluate(() => !!window.__QUORVANE__), { what: 'the bridge after reload' });
  await waitFor(async () => (await rowTitles()).length === 2, { what: 'the list after reload' });
  await page.click(row('Design review'));
  await waitText('.session-header .when', '03/03/2026, 02:30 PM · 01:02:05');
  assert.deepEqual(await texts('.session-row .date'), ['03/04/2026', '03/03/2026']);
  await page.click('.nav-entry');
  await waitText('.content h1', 'Settings');
});

test('activity cards follow the back end\'s events: estimates, failures, progress and streamed tokens', async () => {
  const emit = (event, payload) => app.invoke('main', 'plugin:event|emit', { event, payload });
  const card = (id) => page.evaluate((i) => {
    const el = document.querySelector(`.activity[data-id="${i}"]`);
    return el && { status: el.dataset.status, label: el.querySelector('.label').textContent,
                   detail: el.querySelector('.activity-detail')?.textContent.replace(/\s+/g, ' ').trim() ?? null };
  }, id);

  // An automatic transcription of another session: its estimate, then its failure.
  await emit('transcription-estimate', { session_id: 99, estimate_ms: 90000, based_on_history: true });
  await waitFor(async () => (await card('transcribe-99'))?.label === 'Transcribing audio...Usually takes about 2 minutes',
    { what: 'the estimate card' });
  await emit('transcription-error', { session_id: 99, error: 'Transcription failed: model broken' });
  await waitFor(async () => (await card('transcribe-99'))?.status === 'error', { what: 'the failed card' });
  await page.click('.activity[data-id="transcribe-99"] .activity-head');
  await waitFor(async () => (await card('transcribe-99'))?.detail === 'Transcription failed: model broken', { what: 'the error text' });


  // A long summary of the selected session (Design review): parts, then the streamed answer.
  await page.click(row('Design review'));
  await waitText('.session-header h1', 'Design review');
  await emit('summary-progress', { session_id: 2, status: 'chunked', detail: 'Summarizing part 1 of 2...' });
  await waitFor(async () => (await card('summary-2'))?.label === 'Summarizing part 1 of 2...', { what: 'the part card' });
  await emit('summary-progress', { session_id: 2, status: 'generating', detail: null });
  await emit('summary-token', { session_id: 2, token: '## Decisions' });
  await emit('summary-token', { session_id: 2, token: '\n- ship it' });
  // Tokens of a session that is not selected go nowhere.
  await emit('summary-token', { session_id: 3, token: 'elsewhere' });
  await page.click('.activity[data-id="summary-2"] .activity-head');
  await waitFor(async () => (await card('summary-2'))?.detail === 'Decisions ship it', { what: 'the streamed Markdown' });
  assert.equal(await page.$eval('.activity[data-id="summary-2"] .activity-detail h2', (h) => h.textContent), 'Decisions');
  assert.equal(await card('summary-3'), null);
  await emit('summary-progress', { session_id: 2, status: 'complete', detail: null });
  await waitFor(async () => (await card('summary-2'))?.status === 'complete', { what: 'the completed card' });
  // Open cards stay until closed.
  await page.click('.activity[data-id="summary-2"] button[aria-label="Close"]');
  await waitFor(async () => (await card('summary-2')) === null, { what: 'the closed card' });
});
