// Private sound servers for the end-to-end tests, and readers of what the
// program recorded. Each server has "Speakers" (the default output) playing
// 1 kHz and "Test Microphone" (the default input, a remapped monitor of
// another sink) playing 440 Hz, on a socket of its own.
'use strict';
const { spawn, execFile } = require('node:child_process');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Readable } = require('node:stream');
const { promisify } = require('node:util');
const { tempDir, waitFor } = require('./harness.cjs');

const run = promisify(execFile);

// A child process whose standard error is kept for failure messages.
function child(cmd, args, env) {
  const proc = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  proc.log = '';
  proc.stdout.on('data', (d) => { proc.log += d; });
  proc.stderr.on('data', (d) => { proc.log += d; });
  proc.ended = new Promise((resolve) => proc.once('exit', resolve));
  return proc;
}

async function end(proc, signal = 'SIGTERM') {
  if (proc && proc.exitCode === null && proc.signalCode === null) {
    proc.kill(signal);
    await proc.ended;
  }
}

function privateDirs(prefix, parent) {
  const dir = tempDir(prefix, parent);
  const runtime = path.join(dir, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  for (const sub of ['home', 'config', 'state']) fs.mkdirSync(path.join(dir, sub));
  const env = {
    ...process.env, HOME: path.join(dir, 'home'), XDG_RUNTIME_DIR: runtime, PULSE_RUNTIME_PATH: runtime,
    XDG_CONFIG_HOME: path.join(dir, 'config'), XDG_STATE_HOME: path.join(dir, 'state'),
  };
  delete env.PULSE_SERVER;
  return { dir, runtime, env };
}

async function waitForDefaults(server, procs) {
  await waitFor(async () => {
    for (const p of procs) if (p.exitCode !== null) throw new Error(`${p.spawnfile} ended: ${p.log}`);
    const { stdout } = await run('pactl', ['info'], { env: { ...process.env, PULSE_SERVER: server } });
    return /Default Source: qv_mic$/m.test(stdout) && /Default Sink: qv_speakers$/m.test(stdout);
  }, { what: 'the sound server', timeout: 60000 });
}

// PulseAudio with tones from module-sine. kill() ends it at once (as a crash
// would) and start() brings it back on the same socket. `parent`: the folder
// its files go in (the system's temporary folder by default).
async function startPulseAudio({ parent } = {}) {
  const { dir, runtime, env } = privateDirs('quorvane-e2e-pulse-', parent);
  const socket = path.join(runtime, 'native');
  fs.writeFileSync(path.join(dir, 'server.pa'), [
    `load-module module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    'load-module module-null-sink sink_name=qv_speakers sink_properties=device.description=Speakers',
    'load-module module-null-sink sink_name=qv_mic_feed sink_properties=device.description=MicFeed',
    'load-module module-remap-source source_name=qv_mic master=qv_mic_feed.monitor '
      + 'source_properties=\'device.description="Test Microphone"\'',
    'load-module module-sine sink=qv_mic_feed frequency=440',
    'load-module module-sine sink=qv_speakers frequency=1000',
    'set-default-sink qv_speakers',
    'set-default-source qv_mic',
    '',
  ].join('\n'));
  const server = `unix:${socket}`;
  let proc;
  const sound = {
    server,
    async start() {
      proc = child('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit',
        '--system=false', '--use-pid-file=false', '--log-target=stderr', '-F', path.join(dir, 'server.pa')], env);
      await waitForDefaults(server, [proc]);
    },
    kill: () => end(proc, 'SIGKILL'),
    async stop() {
      await end(proc);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  try {
    await sound.start();
  } catch (e) {
    await sound.stop();
    throw e;
  }
  return sound;
}

// An endless 16-bit mono 48 kHz tone for pacat's standard input.
function toneStream(frequency) {
  const rate = 48000;
  const second = Buffer.alloc(rate * 2);
  for (let i = 0; i < rate; i++) second.writeInt16LE(Math.round(Math.sin((2 * Math.PI * frequency * i) / rate) * 12000), i * 2);
  return new Readable({ read() { this.push(second); } });
}

// PipeWire with WirePlumber and its PulseAudio server on a private session
// bus; it has no module-sine, so pacat plays the tones.
async function startPipeWire() {
  const { dir, runtime, env } = privateDirs('quorvane-e2e-pipewire-');
  // pipewire-pulse would put its socket there instead of in runtime/pulse.
  delete env.PULSE_RUNTIME_PATH;
  const procs = [];
  const server = `unix:${path.join(runtime, 'pulse', 'native')}`;
  const stop = async () => {
    for (const p of procs.reverse()) await end(p);
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    const bus = child('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], env);
    procs.push(bus);
    env.DBUS_SESSION_BUS_ADDRESS = await waitFor(() => bus.log.split('\n').find((l) => l.startsWith('unix:')),
      { what: 'the session bus' });
    const alive = () => {
      for (const p of procs) if (p.exitCode !== null) throw new Error(`${p.spawnfile} ended: ${p.log}`);
      return true;
    };
    // The session manager and the PulseAudio server connect to PipeWire once it listens.
    procs.push(child('pipewire', [], env));
    await waitFor(() => alive() && fs.existsSync(path.join(runtime, 'pipewire-0')), { what: 'pipewire', timeout: 60000 });
    procs.push(child('wireplumber', [], env));
    procs.push(child('pipewire-pulse', [], env));
    const pactl = (...args) => run('pactl', args, { env: { ...env, PULSE_SERVER: server } });
    await waitFor(async () => alive() && (await pactl('info')).stdout.includes('PipeWire'),
      { what: 'pipewire-pulse', timeout: 60000 });
    await pactl('load-module', 'module-null-sink', 'sink_name=qv_speakers', 'sink_properties=device.description=Speakers');
    await pactl('load-module', 'module-null-sink', 'sink_name=qv_mic_feed', 'sink_properties=device.description=MicFeed');
    await pactl('load-module', 'module-remap-source', 'source_name=qv_mic', 'master=qv_mic_feed.monitor',
      'source_properties=device.description="Test Microphone"');
    await waitFor(async () => (await pactl('list', 'short', 'sources')).stdout.includes('qv_mic\t'),
      { what: 'the test microphone' });
    await pactl('set-default-sink', 'qv_speakers');
    await pactl('set-default-source', 'qv_mic');
    for (const [sink, frequency] of [['qv_mic_feed', 440], ['qv_speakers', 1000]]) {
      const player = spawn('pacat', ['--raw', '--format=s16le', '--rate=48000', '--channels=1', '--latency-msec=20',
        `--device=${sink}`], { env: { ...env, PULSE_SERVER: server }, stdio: ['pipe', 'ignore', 'pipe'] });
      player.log = '';
      player.stderr.on('data', (d) => { player.log += d; });
      player.ended = new Promise((resolve) => player.once('exit', resolve));
      player.stdin.on('error', () => {});
      toneStream(frequency).pipe(player.stdin);
      procs.push(player);
    }
    await waitForDefaults(server, procs);
  } catch (e) {
    const logs = procs.map((p) => `--- ${p.spawnfile}\n${p.log}`).join('\n');
    await stop();
    throw new Error(`${e.message}\n${logs}`);
  }
  return { server, stop };
}

// The format and the samples of a PCM WAV file whose header is finished.
function readWav(file) {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.toString('latin1', 8, 12), 'WAVE');
  // A finished file's header counts every byte after it.
  assert.equal(bytes.readUInt32LE(4), bytes.length - 8, 'RIFF size');
  let format;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    const body = at + 8;
    if (id === 'fmt ') {
      format = { tag: bytes.readUInt16LE(body), channels: bytes.readUInt16LE(body + 2),
                 rate: bytes.readUInt32LE(body + 4), bits: bytes.readUInt16LE(body + 14) };
    } else if (id === 'data') {
      assert.ok(format, 'fmt chunk before data');
      assert.ok(body + size <= bytes.length, 'data chunk within the file');
      return { ...format, data: bytes.subarray(body, body + size) };
    }
    at = body + size + (size & 1);
  }
  throw new Error(`${file} holds no data chunk`);
}

// Sign changes per second of one channel of 16-bit stereo over the frames from
// `from` to `to` seconds: twice a pure tone's frequency, 0 for silence. A null
// sink renders in blocks, so a channel's sound may begin a while into the file:
// the rate is over the time it sounds, which must be `minSounding` seconds at least.
function crossingsPerSecond({ data, rate }, channel, { from = 0, to = Infinity, minSounding = 0 } = {}) {
  const first = Math.floor(from * rate);
  const last = Math.min(Math.floor(data.length / 4), Math.floor(to * rate));
  let crossings = 0;
  let previous = 0;
  let sounding = 0;
  for (let i = first; i < last; i++) {
    const v = data.readInt16LE(i * 4 + channel * 2);
    if (v === 0) continue;
    sounding++;
    if (previous !== 0 && (v > 0) !== (previous > 0)) crossings++;
    previous = v;
  }
  assert.ok(sounding >= minSounding * rate, `channel ${channel} sounds for ${sounding / rate} s only`);
  return (crossings * rate) / Math.max(1, sounding);
}

module.exports = { startPulseAudio, startPipeWire, readWav, crossingsPerSecond };
