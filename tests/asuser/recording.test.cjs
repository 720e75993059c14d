// Run by tests/asuser/run as a freshly made ordinary user, inside the
// environment: the program keeps its data in that user's own home, private to
// them, and a recording's file belongs to them.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { App, startPulse, startXvfb, waitFor } = require('../e2e/harness.cjs');

const RUNTIME = process.env.XDG_RUNTIME_DIR;
if (!RUNTIME) throw new Error('XDG_RUNTIME_DIR must name the user\'s runtime folder');

let xvfb;
let pulse;
let app;

before(async () => {
  xvfb = await startXvfb();
  pulse = await startPulse({ parent: RUNTIME });
  app = await App.start({ display: xvfb.display, dataHome: null, setupDone: true, env: { PULSE_SERVER: pulse.server } });
}, { timeout: 150000 });

after(async () => {
  await app?.stop();
  await pulse?.stop();
  await xvfb?.stop();
}, { timeout: 60000 });

test('the data folder and a recording belong to the user who runs the program', { timeout: 180000 }, async () => {
  assert.notEqual(process.getuid(), 0, 'this test runs as an ordinary user');
  const dataDir = path.join(os.homedir(), '.local', 'share', 'com.quorvane.app');
  assert.equal(app.appDataDir, dataDir);
  const folder = fs.statSync(dataDir);
  assert.equal(folder.mode & 0o777, 0o700, `mode ${(folder.mode & 0o777).toString(8)}`);
  assert.equal(folder.uid, process.getuid());

  const started = await app.invoke('main', 'start_recording');
  assert.equal(started.ok, true, `start_recording: ${started.value}\n${app.output}`);
  await waitFor(async () => (await app.invoke('main', 'get_recording_status')).value.duration_seconds >= 1,
    { what: '1 s recorded', timeout: 60000 });
  const stopped = await app.invoke('main', 'stop_recording');
  assert.equal(stopped.ok, true, `stop_recording: ${stopped.value}`);

  const [session] = (await app.invoke('main', 'get_sessions')).value;
  const wav = path.join(dataDir, 'recordings', session.audio_file_path);
  const stat = fs.statSync(wav);
  assert.equal(stat.uid, process.getuid());
  assert.equal(stat.gid, process.getgid());
  assert.ok(stat.size > 44 + 16000, `${stat.size} bytes`);
});
