// The main page's session list over a long history in the real program: it
// draws only the rows in view, and every row can still be reached, selected,
// renamed and deleted, by pointer or keyboard.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { App, sql, waitFor } = require('./harness.cjs');

const COUNT = 400;
// Far more than a window of the program's height shows, far fewer than the list holds.
const MOST_DRAWN = 80;

let app;
let page;

// The drawn rows: session id, title, place in the list and the list's length.
const drawn = () => page.evaluate(() => [...document.querySelectorAll('.session-row')].map((r) => ({
  id: Number(r.dataset.sessionId),
  title: r.querySelector('.title')?.textContent ?? null,
  position: Number(r.getAttribute('aria-posinset')),
  size: Number(r.getAttribute('aria-setsize')),
})));
const scrollList = (to) => page.$eval('.session-list', (e, at) => { e.scrollTop = at === 'end' ? e.scrollHeight : at; }, to);
const drawnOnceScrolled = (to, check, what) => scrollList(to).then(() => waitFor(async () => {
  const rows = await drawn();
  return check(rows) ? rows : null;
}, { what }));
const focusedInRow = () => page.evaluate(() => document.activeElement?.closest('.session-row')?.dataset.sessionId ?? null);

before(async () => {
  app = await App.start({ setupDone: true });
  page = app.page('main');
  // Session i was made i minutes into the year: the newest, COUNT, comes first.
  const rows = [];
  for (let i = 1; i <= COUNT; i++) {
    const at = new Date(Date.UTC(2026, 0, 1) + i * 60000).toISOString().replace('T', ' ').slice(0, 19);
    rows.push(`(${i}, 'Meeting ${i}', 'completed', 60, '${at}')`);
  }
  await sql(app, `INSERT INTO sessions (id, title, status, duration_seconds, created_at) VALUES ${rows.join(',')};`);
  await app.invoke('main', 'plugin:event|emit', { event: 'session-changed', payload: 0 });
});

after(async () => {
  await app?.stop();
  if (app) fs.rmSync(app.dataHome, { recursive: true, force: true });
});

test('the rows in view are drawn, in order, and scrolling reaches and selects the last', async () => {
  const top = await waitFor(async () => {
    const rows = await drawn();
    return rows[0]?.size === COUNT ? rows : null;
  }, { what: 'the long list' });
  assert.ok(top.length < MOST_DRAWN, `${top.length} rows drawn`);
  assert.deepEqual(top.map((r) => [r.position, r.title]), top.map((_, i) => [i + 1, `Meeting ${COUNT - i}`]));
  // Spacers keep the list as tall as every row would make it, so the scroll bar tells the truth.
  const { height, row } = await page.$eval('.session-list', (e) => ({
    height: e.scrollHeight, row: e.querySelector('.session-row').getBoundingClientRect().height,
  }));
  assert.ok(Math.abs(height - COUNT * row) <= row, `list ${height} px for ${COUNT} rows of ${row} px`);

  const middle = await drawnOnceScrolled(height / 2, (rows) => rows.some((r) => r.title === `Meeting ${COUNT / 2}`),
    'the middle of the list');
  assert.ok(middle.length < MOST_DRAWN, `${middle.length} rows drawn`);
  assert.ok(middle.every((r, i) => i === 0 || r.position === middle[i - 1].position + 1), 'one run of rows');
  assert.ok(!middle.some((r) => r.position === 1), 'the top row is no longer drawn');

  const end = await drawnOnceScrolled('end', (rows) => rows.at(-1)?.title === 'Meeting 1', 'the end of the list');
  assert.equal(end.at(-1).position, COUNT);
  await page.click('.session-row[data-session-id="1"]');
  await waitFor(async () => (await page.$eval('.session-header h1', (e) => e.textContent).catch(() => null)) === 'Meeting 1',
    { what: 'the last session opened' });
  // The selection shows again when its row is drawn again.
  await drawnOnceScrolled(0, (rows) => rows[0]?.position === 1, 'the top of the list');
  await drawnOnceScrolled('end', (rows) => rows.at(-1)?.title === 'Meeting 1', 'the end again');
  assert.equal(await page.$eval('.session-row[data-session-id="1"]', (e) => e.classList.contains('selected')), true);
});

test('a row being renamed keeps its field and what was typed while the list scrolls away and back', async () => {
  await drawnOnceScrolled(0, (rows) => rows[0]?.position === 1, 'the top of the list');
  const target = `.session-row[data-session-id="${COUNT}"]`;
  await page.hover(target);
  await page.click(`${target} button[aria-label="Rename"]`);
  await waitFor(() => page.evaluate(() => document.activeElement?.matches('.session-row input')), { what: 'the title field' });
  await page.keyboard.type('Renamed at the top');

  const end = await drawnOnceScrolled('end', (rows) => rows.at(-1)?.title === 'Meeting 1', 'the end of the list');
  // Only the edited row is drawn beside the view's rows, ahead of them as in the list.
  assert.deepEqual(end[0], { id: COUNT, title: null, position: 1, size: COUNT });
  assert.ok(end.length < MOST_DRAWN, `${end.length} rows drawn`);
  assert.equal(await focusedInRow(), String(COUNT));

  await drawnOnceScrolled(0, (rows) => rows[1]?.position === 2, 'the top again');
  assert.equal(await page.$eval(`${target} input`, (e) => e.value), 'Renamed at the top');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await sql(app, `SELECT title FROM sessions WHERE id = ${COUNT}`)).trim() === 'Renamed at the top',
    { what: 'the new title stored' });
  await waitFor(async () => (await drawn())[0]?.title === 'Renamed at the top', { what: 'the new title shown' });
});

test('the keyboard focus keeps its row drawn, and a delete asked for far down finishes', async () => {
  // The focus on a row's action, then the list scrolled away under it.
  await drawnOnceScrolled(0, (rows) => rows[0]?.position === 1, 'the top of the list');
  const top = `.session-row[data-session-id="${COUNT}"]`;
  await page.hover(top);
  await page.focus(`${top} button[aria-label="Delete"]`);
  await drawnOnceScrolled('end', (rows) => rows.at(-1)?.title === 'Meeting 1', 'the end of the list');
  assert.equal(await focusedInRow(), String(COUNT), 'the focus stays in its row');
  // Asked from the keyboard, the question stays with its row too.
  await page.keyboard.press('Enter');
  await page.waitForSelector(`.session-row.confirming[data-session-id="${COUNT}"]`);
  await drawnOnceScrolled(0, (rows) => rows[1]?.position === 2, 'the top again');
  await page.click(`${top} .confirm .btn-secondary`);
  await waitFor(async () => !(await page.$('.session-row.confirming')), { what: 'the question withdrawn' });

  await scrollList('end');
  await page.waitForSelector('.session-row[data-session-id="2"]');
  await page.hover('.session-row[data-session-id="2"]');
  await page.click('.session-row[data-session-id="2"] button[aria-label="Delete"]');
  await page.waitForSelector('.session-row.confirming[data-session-id="2"]');
  await page.click('.session-row.confirming .btn-danger');
  await waitFor(async () => (await drawn())[0]?.size === COUNT - 1, { what: 'the shorter list' });
  assert.equal((await sql(app, 'SELECT COUNT(*) FROM sessions WHERE id = 2')).trim(), '0');
  const end = await drawnOnceScrolled('end', (rows) => rows.at(-1)?.title === 'Meeting 1', 'the end of the shorter list');
  assert.equal(end.at(-1).position, COUNT - 1);
  assert.equal(end.at(-2).title, 'Meeting 3');
});
