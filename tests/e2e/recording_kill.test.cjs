// A recording killed outright (kill -9) loses at most the pass under way: the
// writer hands every pass to the kernel, and the next start mends the file.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App, waitFor } = require('./harness.cjs');
const { startPulseAudio, readWav } = require('./sound_servers.cjs');

let sound;
let app;

after(async () => {
  await app?.stop();
  await sound?.stop();
  if (app) fs.rmSync(app.dataHome, { recursive: true, force: true });
});

test('a killed recording keeps all but the pass under way', { timeout: 180000 }, async () => {
  sound = await startPulseAudio();
  app = await App.start({ setupDone: true, env: { PULSE_SERVER: sound.server } });
  const started = await app.invoke('main', 'start_recording');
  assert.equal(started.ok, true, `start_recording: ${started.value}\n${app.output}`);
  const counted = await waitFor(async () => {
    const s = (await app.invoke('main', 'get_recording_status')).value;
    return s.duration_seconds >= 3 ? s.duration_seconds : null;
  }, { what: '3 s recorded', timeout: 60000 });
  app.proc.kill('SIGKILL');
  // stop() of a killed program only lets go of what the test holds for it (its display).
  await app.stop();

  // The next start mends the file and completes the session with what it holds.
  const { dataHome } = app;
  app = await App.start({ dataHome, env: { PULSE_SERVER: sound.server } });
  const [session] = (await app.invoke('main', 'get_sessions')).value;
  assert.equal(session.status, 'completed');
  const wav = readWav(path.join(app.appDataDir, 'recordings', session.audio_file_path));
  const kept = wav.data.length / 4 / wav.rate;
  assert.ok(kept >= counted - 0.2, `${kept} s kept of ${counted} s counted`);
  assert.ok(Math.abs(session.duration_seconds - kept) < 0.01, `${session.duration_seconds} s stored, ${kept} s in the file`);
  assert.match(app.output, new RegExp(`Recovered interrupted recording of session ${session.id}: \\d+\\.\\d s kept`));
});
