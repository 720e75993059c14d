// A session being recorded refuses, through the page bridge, what would break
// it: transcribing it, deleting its audio, deleting it. After the stop it is
// whole: completed, with its duration and its file.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App, waitFor } = require('./harness.cjs');
const { startPulseAudio, readWav } = require('./sound_servers.cjs');

let sound;
let app;

before(async () => {
  sound = await startPulseAudio();
  app = await App.start({ setupDone: true, env: { PULSE_SERVER: sound.server } });
  await app.invoke('main', 'update_setting', { key: 'auto_transcribe', value: 'false' });
});

after(async () => {
  await app?.stop();
  await sound?.stop();
  if (app) fs.rmSync(app.dataHome, { recursive: true, force: true });
});

test('a session being recorded refuses transcription and deletion', { timeout: 120000 }, async () => {
  const started = await app.invoke('main', 'start_recording');
  assert.equal(started.ok, true, `start_recording: ${started.value}\n${app.output}`);
  const sessionId = started.value.session_id;
  await waitFor(async () => (await app.invoke('main', 'get_recording_status')).value.duration_seconds >= 1,
    { what: '1 s recorded', timeout: 60000 });

  for (const [command, args] of [['transcribe_session', { sessionId }], ['delete_session_audio', { sessionId }],
    ['delete_session', { id: sessionId }]]) {
    assert.deepEqual(await app.invoke('overlay', command, args), { ok: false, value: 'Session is currently recording' },
      command);
  }

  const stopped = await app.invoke('main', 'stop_recording');
  assert.equal(stopped.ok, true, `stop_recording: ${stopped.value}`);
  const [session] = (await app.invoke('main', 'get_sessions')).value;
  assert.equal(session.id, sessionId);
  assert.equal(session.status, 'completed');
  assert.equal(session.duration_seconds, stopped.value.duration_seconds);
  assert.ok(session.duration_seconds >= 1);
  const wav = readWav(path.join(app.appDataDir, 'recordings', session.audio_file_path));
  assert.ok(wav.data.length / 4 / wav.rate >= 1);
});
