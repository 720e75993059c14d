// The whole recording path through the real program: a recording from a
// private sound server, stopped, written to disk and transcribed by the real
// recogniser on the generated model, with every window hearing of it.
'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { App, installModels, waitFor } = require('./harness.cjs');
const { startPulseAudio, startPipeWire, readWav, crossingsPerSecond } = require('./sound_servers.cjs');

// Most desktops run PipeWire's PulseAudio server; the tests' own PulseAudio
// has no hardware and delivers in large blocks.
for (const [name, startServer] of [['PulseAudio', startPulseAudio], ['PipeWire', startPipeWire]]) {
  describe(name, () => {
    let sound;
    let app;

    before(async () => {
      sound = await startServer();
      app = await App.start({ setupDone: true, env: { PULSE_SERVER: sound.server } });
      await installModels(app);
    });

    after(async () => {
      await app?.stop();
      await sound?.stop();
      if (app) fs.rmSync(app.dataHome, { recursive: true, force: true });
    });

    test('a recording is captured, stored, transcribed and announced to every window', { timeout: 240000 }, async () => {
      const events = ['recording-status', 'transcription-estimate', 'transcription-complete', 'transcription-error',
        'session-changed'];
      for (const label of ['main', 'overlay']) {
        await app.page(label).evaluate((names) => {
          window.__events = [];
          return Promise.all(names.map((n) => window.__QUORVANE__.listen(n, (e) => window.__events.push(e))));
        }, events);
      }
      const eventsOf = (label, name) =>
        app.page(label).evaluate((n) => window.__events.filter((e) => e.event === n).map((e) => e.payload), name);

      const started = await app.invoke('main', 'start_recording');
      assert.equal(started.ok, true, `start_recording: ${started.value}\n${app.output}`);
      assert.equal(started.value.is_recording, true);
      const sessionId = started.value.session_id;
      assert.equal(typeof sessionId, 'number');

      // The overlay comes up with the recording.
      await waitFor(() => app.mapped('overlay'), { what: 'the overlay', timeout: 60000 });

      // Wait on the recorded time, not the clock: a loaded machine delivers late.
      await waitFor(async () => (await eventsOf('main', 'recording-status'))
        .some((s) => s.is_recording && s.session_id === sessionId && s.duration_seconds >= 2.5),
      { what: '2.5 s recorded', timeout: 90000 });

      const stopped = await app.invoke('main', 'stop_recording');
      assert.equal(stopped.ok, true, `stop_recording: ${stopped.value}`);
      assert.equal(stopped.value.is_recording, false);
      const duration = stopped.value.duration_seconds;
      assert.ok(duration >= 2.5, `stopped at ${duration} s`);

      const outcome = await waitFor(async () => {
        const done = await eventsOf('main', 'transcription-complete');
        const failed = await eventsOf('main', 'transcription-error');
        return done.length || failed.length ? { done, failed } : null;
      }, { what: 'the transcription', timeout: 180000 });
      assert.deepEqual(outcome, { done: [sessionId], failed: [] }, app.output);

      // The session, its file and its transcript.
      const sessions = (await app.invoke('main', 'get_sessions')).value;
      assert.equal(sessions.length, 1);
      const [session] = sessions;
      assert.equal(session.id, sessionId);
      assert.equal(session.status, 'completed');
      assert.equal(session.duration_seconds, duration);
      // The English model imposes its language: nothing was detected to store.
      assert.equal(session.language, null);
      assert.match(session.audio_file_path, /^[^/\\]+\.wav$/);
      const wav = readWav(path.join(app.appDataDir, 'recordings', session.audio_file_path));
      assert.deepEqual({ tag: wav.tag, channels: wav.channels, rate: wav.rate, bits: wav.bits },
        { tag: 1, channels: 2, rate: 16000, bits: 16 });
      const seconds = wav.data.length / 4 / wav.rate;
      assert.ok(seconds >= duration - 0.5 && seconds <= duration + 1.5, `${seconds} s in the file, ${duration} s recorded`);
      // Left is the microphone's 440 Hz, right the speakers' 1 kHz.
      const left = crossingsPerSecond(wav, 0, { minSounding: 1 });
      const right = crossingsPerSecond(wav, 1, { minSounding: 1 });
      assert.ok(left > 700 && left < 1100, `left channel: ${left} sign changes per second`);
      assert.ok(right > 1700 && right < 2300, `right channel: ${right} sign changes per second`);

      const transcript = await app.invoke('main', 'get_transcript', { sessionId });
      assert.equal(transcript.ok, true, transcript.value);
      assert.ok(Array.isArray(transcript.value));
      // The generated model makes segments of any two tones; an empty transcript
      // means the recognition's output never reached the session.
      assert.ok(transcript.value.length > 0, 'no segments stored');
      for (const segment of transcript.value) {
        assert.equal(segment.session_id, sessionId);
        // Random weights place their time stamps anywhere in the padded window:
        // only the order of the two is a property of the program.
        assert.ok(segment.start_time_ms >= 0 && segment.start_time_ms <= segment.end_time_ms, JSON.stringify(segment));
        assert.ok(segment.text.length > 0 && segment.text === segment.text.trim(), JSON.stringify(segment));
      }

      assert.equal((await app.invoke('main', 'get_recording_status')).value.is_recording, false);

      // The other window heard the same story: the live status, the return to
      // idle, the session's changes and the transcription's end.
      for (const label of ['main', 'overlay']) {
        const status = await waitFor(async () => {
          const s = await eventsOf(label, 'recording-status');
          return s.length && !s.at(-1).is_recording ? s : null;
        }, { what: `the idle status in ${label}` });
        const live = status.filter((s) => s.is_recording);
        assert.ok(live.length > 0, label);
        assert.ok(live.every((s) => s.session_id === sessionId), label);
        assert.ok(live.some((s) => s.audio_level > 0), `${label}: no level reported`);
        assert.deepEqual(status.at(-1), { is_recording: false, is_paused: false, duration_seconds: 0, audio_level: 0,
                                          session_id: null });
        assert.ok((await eventsOf(label, 'session-changed')).includes(sessionId), label);
        const [estimate] = await eventsOf(label, 'transcription-estimate');
        assert.equal(estimate?.session_id, sessionId, label);
        assert.ok(estimate.estimate_ms > 0, label);
        assert.deepEqual(await eventsOf(label, 'transcription-complete'), [sessionId], label);
      }
    });
  });
}
