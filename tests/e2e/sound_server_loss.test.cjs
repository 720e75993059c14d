// The sound server goes away during a recording: when it comes back the
// recording goes on across the gap; when it stays away the recording ends as
// a stop would, with what was captured kept and the pages told.
'use strict';
const { test, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App, waitFor } = require('./harness.cjs');
const { startPulseAudio, readWav, crossingsPerSecond } = require('./sound_servers.cjs');

let sound;
let app;

beforeEach(async () => {
  sound = await startPulseAudio();
  app = await App.start({ setupDone: true, env: { PULSE_SERVER: sound.server } });
  await app.invoke('main', 'update_setting', { key: 'auto_transcribe', value: 'false' });
});

afterEach(async () => {
  await app?.stop();
  await sound?.stop();
  if (app) fs.rmSync(app.dataHome, { recursive: true, force: true });
});

async function status() {
  return (await app.invoke('main', 'get_recording_status')).value;
}

async function recordedAtLeast(seconds) {
  return waitFor(async () => {
    const s = await status();
    return s.is_recording && s.duration_seconds >= seconds ? s.duration_seconds : null;
  }, { what: `${seconds} s recorded`, timeout: 60000 });
}

test('a sound server restarted mid-recording: the recording goes on, the gap kept as silence', { timeout: 120000 }, async () => {
  const started = await app.invoke('main', 'start_recording');
  assert.equal(started.ok, true, `start_recording: ${started.value}\n${app.output}`);
  await recordedAtLeast(2);

  await sound.kill();
  const killedAt = (await status()).duration_seconds;
  await new Promise((r) => setTimeout(r, 1000));
  await sound.start();
  await app.waitForOutput(/The microphone stream is open again/);
  // Recorded time goes on from where the gap ends, not frozen.
  await recordedAtLeast(killedAt + 3);

  const stopped = await app.invoke('main', 'stop_recording');
  assert.equal(stopped.ok, true, `stop_recording: ${stopped.value}`);
  const [session] = (await app.invoke('main', 'get_sessions')).value;
  assert.equal(session.status, 'completed');
  const wav = readWav(path.join(app.appDataDir, 'recordings', session.audio_file_path));
  const seconds = wav.data.length / 4 / wav.rate;
  // Both tones before the gap, silence in it, both tones after it.
  const before = [crossingsPerSecond(wav, 0, { from: 0.5, to: killedAt - 0.5 }), crossingsPerSecond(wav, 1, { from: 0.5, to: killedAt - 0.5 })];
  const after = [crossingsPerSecond(wav, 0, { from: seconds - 1.5, to: seconds - 0.2 }), crossingsPerSecond(wav, 1, { from: seconds - 1.5, to: seconds - 0.2 })];
  const gap = [crossingsPerSecond(wav, 0, { from: killedAt + 0.3, to: killedAt + 0.9 }), crossingsPerSecond(wav, 1, { from: killedAt + 0.3, to: killedAt + 0.9 })];
  // What the program said about its streams, for a failure's message.
  const streams = () => app.output.split('\n').filter((l) => /audio::(recorder|loopback)/.test(l)).join('\n');
  for (const [when, [left, right]] of [['before the gap', before], ['after the gap', after]]) {
    assert.ok(left > 700 && left < 1100, `left channel ${when}: ${left} sign changes per second; `
      + `gap at ${killedAt} s of ${seconds} s\n${streams()}`);
    assert.ok(right > 1700 && right < 2300, `right channel ${when}: ${right} sign changes per second; `
      + `gap at ${killedAt} s of ${seconds} s\n${streams()}`);
  }
  assert.deepEqual(gap, [0, 0], 'the gap is silent on both channels');
});

test('a sound server that stays away ends the recording as a stop would', { timeout: 120000 }, async () => {
  await app.page('main').evaluate(() => {
    window.__status = [];
    return window.__QUORVANE__.listen('recording-status', (e) => window.__status.push(e.payload));
  });
  const started = await app.invoke('main', 'start_recording');
  assert.equal(started.ok, true, `start_recording: ${started.value}\n${app.output}`);
  const sessionId = started.value.session_id;
  await recordedAtLeast(2);

  await sound.kill();
  const ended = await waitFor(async () => {
    const s = await status();
    return s.is_recording ? null : s;
  }, { what: 'the recording to end', timeout: 30000 });
  assert.equal(ended.is_recording, false);
  assert.match(app.output, /ERROR .*The microphone stream failed and could not be opened again/);
  // The pages hear of it as of a stop.
  await waitFor(() => app.page('main').evaluate(() => window.__status.at(-1)?.is_recording === false),
    { what: 'the idle status event' });

  const [session] = (await app.invoke('main', 'get_sessions')).value;
  assert.equal(session.id, sessionId);
  assert.equal(session.status, 'completed');
  assert.ok(session.duration_seconds >= 2, `${session.duration_seconds} s kept`);
  const wav = readWav(path.join(app.appDataDir, 'recordings', session.audio_file_path));
  const seconds = wav.data.length / 4 / wav.rate;
  assert.ok(Math.abs(seconds - session.duration_seconds) < 0.5, `${seconds} s in the file, ${session.duration_seconds} s kept`);
  // The tray and the commands are free for the next recording.
  assert.deepEqual((await app.invoke('main', 'stop_recording')).ok, false);
});
