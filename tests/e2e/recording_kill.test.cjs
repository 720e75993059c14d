// A recording cut off by the end of the program: a kill -9 loses at most the
// pass under way (the writer hands every pass to the kernel), and the next
// start recovers the session; a SIGTERM (a session end) finishes the file and
// completes the session on the way out, leaving nothing to recover. Either way
// the session ends up completed with exactly what the file holds.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App, waitFor, sql } = require('./harness.cjs');
const { startPulseAudio, readWav } = require('./sound_servers.cjs');

let sound;
let app;

after(async () => {
  await app?.stop();
  await sound?.stop();
});

const cases = [
  // The header still has both lengths at 0; the pass under way may be lost.
  { signal: 'SIGKILL', headerDone: false, lossAllowed: 0.2, recovered: true },
  // The exit hook stops the recording and completes its session before the exit.
  { signal: 'SIGTERM', headerDone: true, lossAllowed: 0, recovered: false },
];

for (const { signal, headerDone, lossAllowed, recovered } of cases) {
  test(`a recording ended by ${signal} ends up completed with what its file holds`, { timeout: 180000 }, async () => {
    sound ??= await startPulseAudio();
    app = await App.start({ setupDone: true, env: { PULSE_SERVER: sound.server } });
    const started = await app.invoke('main', 'start_recording');
    assert.equal(started.ok, true, `start_recording: ${started.value}\n${app.output}`);
    const counted = await waitFor(async () => {
      const s = (await app.invoke('main', 'get_recording_status')).value;
      return s.duration_seconds >= 3 ? s.duration_seconds : null;
    }, { what: '3 s recorded', timeout: 60000 });
    app.proc.kill(signal);
    // stop() of an ended program only lets go of what the test holds for it (its display).
    const exited = await app.stop();
    assert.deepEqual(exited, signal === 'SIGKILL' ? { code: null, signal } : { code: 0, signal: null }, app.output);

    const { dataHome, appDataDir } = app;
    const [name] = fs.readdirSync(path.join(appDataDir, 'recordings'));
    const file = path.join(appDataDir, 'recordings', name);
    const header = fs.readFileSync(file).subarray(0, 44);
    assert.equal(header.readUInt32LE(40), headerDone ? fs.statSync(file).size - 44 : 0, 'data length before the restart');
    const [id, statusAtExit] = (await sql(app, "SELECT id, status FROM sessions")).trim().split('|');
    assert.equal(statusAtExit, recovered ? 'recording' : 'completed', 'the row before the restart');

    app = await App.start({ dataHome, env: { PULSE_SERVER: sound.server } });
    const [session] = (await app.invoke('main', 'get_sessions')).value;
    assert.equal(session.status, 'completed');
    assert.equal(session.audio_file_path, name);
    const wav = readWav(file);
    const kept = wav.data.length / 4 / wav.rate;
    assert.ok(kept >= counted - lossAllowed, `${kept} s kept of ${counted} s counted`);
    assert.equal(session.duration_seconds, kept, 'the stored duration is the frames in the file');
    assert.equal(String(session.id), id);
    const recovery = new RegExp(`Recovered interrupted recording of session ${session.id}: \\d+\\.\\d s kept`);
    if (recovered) assert.match(app.output, recovery);
    else assert.doesNotMatch(app.output, /Recovered interrupted recording/);
    await app.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
  });
}
