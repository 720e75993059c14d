// Recording through the pages: started from the main window's sidebar, driven
// from the recorder overlay, stopped, and transcribed by the real recogniser on
// the generated model, with the activity card and the transcript on the page.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { App, installModels, screenshot, sql, startPulse, waitFor } = require('./harness.cjs');

let pulse;
let app;
let main;
let overlay;

const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent?.trim() ?? null, selector);
const status = async () => (await app.invoke('main', 'get_recording_status')).value;

before(async () => {
  pulse = await startPulse();
  app = await App.start({ setupDone: true, env: { PULSE_SERVER: pulse.server } });
  await installModels(app);
  main = app.page('main');
  overlay = app.page('overlay');
  await main.waitForSelector('.rec-compact .rec-start');
});

after(async () => {
  await app?.stop();
  await pulse?.stop();
  if (app) fs.rmSync(app.dataHome, { recursive: true, force: true });
});

let sessionId;

test('Start Recording in the sidebar records, and both windows show it', { timeout: 120000 }, async () => {
  await main.click('.rec-compact .rec-start');
  await waitFor(async () => (await text(main, '.rec-compact .rec-badge')) === 'REC', { what: 'REC in the sidebar' });
  sessionId = Number((await sql(app, 'SELECT id FROM sessions ORDER BY id DESC LIMIT 1')).trim());
  assert.ok(sessionId > 0);
  await waitFor(() => app.mapped('overlay'), { what: 'the overlay', timeout: 60000 });
  // The microphone's tone lights the level bars of the overlay (the sidebar has none).
  await overlay.waitForSelector('.pill .level.live', { timeout: 60000 });
  assert.equal(await main.$('.rec-compact .level'), null);
  await waitFor(async () => /^00:0[1-9]$/.test(await text(overlay, '.pill .rec-time')), { what: 'the time to run' });
  // The new session shows in the list as "recording".
  await waitFor(async () => (await text(main, `.session-row[data-session-id="${sessionId}"] .title`))?.startsWith('Recording '),
    { what: 'the new session in the list' });
  await main.click(`.session-row[data-session-id="${sessionId}"]`);
  await waitFor(async () => /Recording in progress\. Transcript will be available after the recording is stopped\./
    .test(await text(main, '.session-view') ?? ''), { what: 'the recording notice' });
  await screenshot(app, 'main', 'main-recording');
  await screenshot(app, 'overlay', 'overlay-recording');
});

test('the overlay pauses and resumes, and the sidebar follows', async () => {
  await overlay.click('.pill button[aria-label="Pause"]');
  await waitFor(async () => (await text(overlay, '.pill .rec-badge')) === 'Paused', { what: 'Paused in the overlay' });
  await waitFor(async () => (await text(main, '.rec-compact .rec-badge')) === 'Paused', { what: 'Paused in the sidebar' });
  assert.equal((await status()).is_paused, true);
  assert.equal(await overlay.$('.pill .level.live'), null, 'the bars rest while paused');
  await overlay.click('.pill button[aria-label="Resume"]');
  await waitFor(async () => (await text(main, '.rec-compact .rec-badge')) === 'REC', { what: 'REC again' });
  assert.equal((await status()).is_paused, false);
});

test('closing the overlay only hides it; the recording goes on and it comes back', async () => {
  await overlay.click('.pill-close');
  await waitFor(async () => !(await app.mapped('overlay')), { what: 'the overlay to hide' });
  assert.equal((await status()).is_recording, true);
  // A close request from the window manager hides it as well, for good measure twice.
  await app.invoke('main', 'plugin:window|show', { label: 'overlay' });
  await waitFor(() => app.mapped('overlay'), { what: 'the overlay again' });
  assert.deepEqual(await app.invoke('main', 'plugin:window|close', { label: 'overlay' }), { ok: true, value: null });
  await waitFor(async () => !(await app.mapped('overlay')), { what: 'the overlay to hide on close' });
  assert.deepEqual(await app.invoke('main', 'plugin:window|is_visible', { label: 'overlay' }), { ok: true, value: false });
  await app.invoke('main', 'plugin:window|show', { label: 'overlay' });
  await waitFor(() => app.mapped('overlay'), { what: 'the overlay after its close request' });
  // It catches up with the live state.
  await waitFor(async () => (await text(overlay, '.pill .rec-badge')) === 'REC', { what: 'REC in the shown overlay' });
});

test('Stop recording: the transcription card runs and ends, and the transcript appears', { timeout: 240000 }, async () => {
  await waitFor(async () => (await status()).duration_seconds >= 2.5, { what: '2.5 s recorded', timeout: 90000 });
  // Every state a transcription card passes through, as the page shows it.
  await main.evaluate((id) => {
    window.__cardSeen = [];
    const note = () => {
      const card = document.querySelector(`.activity[data-id="transcribe-${id}"]`);
      if (!card) return;
      const seen = { status: card.dataset.status, label: card.querySelector('.label')?.textContent ?? '' };
      const last = window.__cardSeen.at(-1);
      if (!last || last.status !== seen.status || last.label !== seen.label) window.__cardSeen.push(seen);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  }, sessionId);
  await main.click('.rec-compact button[aria-label="Stop recording"]');
  await waitFor(async () => (await text(main, '.rec-compact .rec-start')) === 'Start Recording', { what: 'the sidebar idle' });
  await waitFor(async () => (await text(overlay, '.pill .rec-start')) === 'Start Recording', { what: 'the overlay idle' });

  const seen = await waitFor(async () => {
    const s = await main.evaluate(() => window.__cardSeen);
    return s.some((c) => c.status !== 'running') ? s : null;
  }, { what: 'the transcription card to end', timeout: 180000 }).catch((e) => {
    throw new Error(`${e.message}\n--- program output ---\n${app.output.slice(-4000)}`);
  });
  assert.equal(seen[0].status, 'running');
  assert.match(seen[0].label, /^Transcribing audio\.\.\.(Estimated|Usually takes) (less than a minute|about a minute|about \d+ minutes)$/);
  assert.equal(seen.at(-1).status, 'complete', JSON.stringify(seen));

  const transcript = (await app.invoke('main', 'get_transcript', { sessionId })).value;
  await waitFor(async () => (await text(main, '.session-header .badge')) === 'completed', { what: 'the completed badge' });
  if (transcript.length) {
    await waitFor(async () => (await main.$$('.segment')).length === Math.min(100, transcript.length), { what: 'the segments' });
    assert.equal(await text(main, '.segment .text'), transcript[0].text);
  } else {
    // Random weights may hear nothing at all.
    await waitFor(async () => (await text(main, '.empty-transcript h2')) === 'No transcript yet', { what: 'the empty transcript' });
  }
  // The player opened on the finished file, not on the one being written while recording.
  await waitFor(() => main.evaluate(() => (document.querySelector('.player audio')?.readyState ?? 0) >= 1),
    { what: 'the player to load' });
  const [, minutes, seconds] = (await text(main, '.player .time')).match(/^0:00 \/ (\d+):(\d\d)$/);
  assert.ok(Number(minutes) * 60 + Number(seconds) >= 2, 'the player knows the recorded length');
});
