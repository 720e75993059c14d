// Summaries on the main page: Generate with the real llama-server on the
// generated GGUF model, the answer streaming into the activity card, and stored
// summaries rendered as sanitised Markdown.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { App, installModels, screenshot, sql, waitFor } = require('./harness.cjs');

let app;
let page;

const text = (selector) => page.evaluate((s) => document.querySelector(s)?.textContent?.trim() ?? null, selector);

before(async () => {
  app = await App.start({ setupDone: true });
  page = app.page('main');
  await installModels(app, { whisper: false, llm: true });
  await sql(app, `
    INSERT INTO sessions (id, title, status, duration_seconds, created_at)
      VALUES (7, 'Planning call', 'completed', 30, '2026-05-01 08:00:00');
    INSERT INTO segments (session_id, start_time_ms, end_time_ms, text) VALUES
      (7, 0, 4000, 'We agreed to ship the beta on Friday.'),
      (7, 4000, 9000, 'Anna will write the release notes.');`);
  await app.invoke('main', 'plugin:event|emit', { event: 'session-changed', payload: 0 });
  await page.waitForSelector('.session-row[data-session-id="7"]');
  await page.click('.session-row[data-session-id="7"]');
  await page.waitForSelector('.summary-card select option:nth-child(2)');
});

after(async () => {
  await app?.stop();
  if (app) fs.rmSync(app.dataHome, { recursive: true, force: true });
});

test('Generate streams the answer into the activity card, then lists the stored summary', { timeout: 240000 }, async () => {
  assert.equal(await text('.summary-card p'), 'No summaries yet. Select a template and click Generate.');
  assert.equal(await page.$eval('.summary-card .btn-primary', (b) => b.disabled), true, 'no template, no Generate');
  const [value, name] = await page.$eval('.summary-card select option:nth-child(2)', (o) => [o.value, o.textContent]);
  await page.select('.summary-card select', value);
  // What the card's detail held, each time it changed while the card ran. The
  // card is opened the moment it appears (its detail shows only while open):
  // opened from the test, a quick answer could be whole before the click.
  await page.evaluate(() => {
    window.__details = [];
    new MutationObserver(() => {
      const card = document.querySelector('.activity[data-id="summary-7"]');
      if (card && !card.dataset.opened) {
        card.dataset.opened = 'yes';
        card.querySelector('.activity-head').click();
      }
      const detail = card?.querySelector('.activity-detail')?.textContent ?? '';
      if (card?.dataset.status === 'running' && detail && window.__details.at(-1) !== detail) window.__details.push(detail);
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.click('.summary-card .btn-primary');
  await page.waitForSelector('.activity[data-id="summary-7"][data-status="running"]');
  assert.match(await text('.activity[data-id="summary-7"] .label'), /^Generating summary\.\.\.$/);
  assert.equal(await page.$eval('.summary-card .btn-primary', (b) => b.getAttribute('aria-busy')), 'true');
  await page.waitForSelector('.activity[data-id="summary-7"][data-status="complete"]', { timeout: 200000 });
  const details = await page.evaluate(() => window.__details);
  // Rendered Markdown of a half-written answer may re-flow as it grows, so only the steps are counted.
  assert.ok(details.length >= 2, `the answer grew in steps: ${JSON.stringify(details)}`);

  await page.waitForSelector('.summary-card .summary');
  const stored = (await app.invoke('main', 'get_summaries', { sessionId: 7 })).value;
  assert.equal(stored.length, 1);
  assert.equal(await text('.summary .summary-head .name'), stored[0].model_used ? `${name} · ${stored[0].model_used}` : name);
  assert.equal(await page.$eval('.summary-card .btn-primary', (b) => b.getAttribute('aria-busy')), null);
  await screenshot(app, 'main', 'main-summary');
});

test('stored summaries are sanitised Markdown: no script, no handlers, no unsafe links', async () => {
  await sql(app, `INSERT INTO summaries (session_id, template_name, content, created_at) VALUES (7, 'Hostile',
    '## Notes' || char(10) || '<script>window.__pwned = 1</script>' || char(10) ||
    '<img src=x onerror="window.__pwned = 2">' || char(10) || char(10) ||
    '[click](javascript:window.__pwned=3) [site](https://example.com/x) [mail](mailto:a@example.com)',
    '2030-01-01 00:00:00');`);
  // Stored summaries are read when the session view opens.
  await page.click('.nav-entry');
  await page.click('.session-row[data-session-id="7"]');
  await waitFor(async () => (await text('.summary .summary-head .name')) === 'Hostile', { what: 'the hostile summary first' });
  const found = await page.$eval('.summary .prose', (p) => ({
    tags: [...p.querySelectorAll('script, img, iframe')].length,
    handlers: [...p.querySelectorAll('*')].flatMap((e) => e.getAttributeNames()).filter((a) => a.startsWith('on')),
    links: [...p.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href'), a.target]),
    heading: p.querySelector('h2')?.textContent,
    text: p.textContent,
  }));
  assert.deepEqual(found.tags, 0);
  assert.deepEqual(found.handlers, []);
  assert.equal(found.heading, 'Notes');
  assert.deepEqual(found.links, [['click', null, '_blank'], ['site', 'https://example.com/x', '_blank'],
    ['mail', 'mailto:a@example.com', '_blank']]);
  assert.match(found.text, /<script>window.__pwned = 1<\/script>/, 'raw HTML shows as text');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});
