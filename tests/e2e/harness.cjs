// Runs the real quorvane executable with a temporary data folder and drives
// its windows over the DevTools protocol (Qt WebEngine's remote debugging).
'use strict';
const { spawn, execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');
const puppeteer = require('puppeteer-core');

const BINARY = process.env.QV_BINARY;
if (!BINARY) throw new Error('QV_BINARY must name the quorvane executable');

const PAGE_LABELS = { 'index.html': 'main', 'overlay.html': 'overlay', 'setup.html': 'setup', 'update.html': 'update' };

function tempDir(prefix = 'quorvane-e2e-', parent = os.tmpdir()) {
  return fs.mkdtempSync(path.join(parent, prefix));
}

// A free port below the kernel's ephemeral range (32768 and up), so that no
// outgoing connection of another test takes it between this check and the
// program's own bind.
function freePort() {
  const tryPort = (port) => new Promise((resolve) => {
    const server = net.createServer();
    server.unref();
    server.once('error', () => resolve(null));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(port)));
  });
  return (async () => {
    for (;;) {
      const port = await tryPort(20000 + Math.floor(Math.random() * 12000));
      if (port) return port;
    }
  })();
}

async function waitFor(check, { timeout = 30000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// Runs an X11 client tool against a display; resolves with its standard output.
async function xtool(display, cmd, args) {
  const { stdout } = await promisify(execFile)(cmd, args, { env: { ...process.env, DISPLAY: display } });
  return stdout;
}

// A private X display, for tests that own display-wide things (the tray host, key grabs).
async function startXvfb(screen = '1280x800x24') {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const display = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      reject(new Error(`Xvfb named no display within 60 s: ${stderr}`));
    }, 60000);
    proc.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${out.trim()}`);
      }
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended (${code}): ${stderr}`));
    });
  });
  return {
    display,
    async stop() {
      if (proc.exitCode === null) {
        proc.kill('SIGTERM');
        await new Promise((r) => proc.once('exit', r));
      }
    },
  };
}

class App {
  // `setupDone`: completes the first-run setup, so the main window shows.
  // `dataHome: null` leaves the data folder where the program puts it by itself.
  // Without `display` the program gets an X display of its own (1600 × 1000):
  // programs of tests that run side by side would otherwise take the input
  // focus and the pointer's hover from each other's windows.
  // `binary` runs another copy of the program (tests that let it replace its own file).
  static async start({ binary = BINARY, display, dataHome = tempDir(), env = {}, pathPrefix, setupDone } = {}) {
    let ownX = null;
    if (!display) {
      ownX = await startXvfb('1600x1000x24');
      display = ownX.display;
    }
    const port = await freePort();
    const childEnv = {
      ...process.env,
      DISPLAY: display,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      NO_COLOR: '1',
      ...env,
    };
    if (dataHome) childEnv.XDG_DATA_HOME = dataHome;
    else delete childEnv.XDG_DATA_HOME;
    if (pathPrefix) childEnv.PATH = `${pathPrefix}:${process.env.PATH}`;
    const proc = spawn(binary, [], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    const app = new App(proc, port, display, dataHome ?? path.join(os.homedir(), '.local', 'share'));
    app.ownX = ownX;
    try {
      await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/json/version`)).ok, {
        what: 'the DevTools endpoint', timeout: 60000,
      });
      app.browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
      await waitFor(async () => (await app.collectPages()) === 4, { what: 'the four windows', timeout: 60000 });
      if (setupDone) {
        const done = await app.invoke('setup', 'complete_setup');
        if (!done.ok) throw new Error(`complete_setup: ${done.value}`);
        // As the wizard does: tells the pages, whose start gate may already be up.
        await app.invoke('setup', 'plugin:event|emit', { event: 'setup-complete', payload: {} });
        await waitFor(() => app.mapped('main'), { what: 'the main window' });
      }
    } catch (e) {
      await app.stop();
      throw new Error(`${e.message}\n--- program output ---\n${app.output}`);
    }
    return app;
  }

  constructor(proc, port, display, dataHome) {
    this.proc = proc;
    this.port = port;
    this.display = display;
    this.dataHome = dataHome;
    this.output = '';
    this.pages = new Map();
    proc.stdout.on('data', (d) => { this.output += d; });
    proc.stderr.on('data', (d) => { this.output += d; });
    this.exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
  }

  get appDataDir() {
    return path.join(this.dataHome, 'com.quorvane.app');
  }

  // Pages by window label, once each has its bridge.
  async collectPages() {
    for (const page of await this.browser.pages()) {
      const label = PAGE_LABELS[new URL(page.url()).pathname.slice(1)];
      if (!label || this.pages.has(label)) continue;
      if (await page.evaluate(() => !!window.__QUORVANE__).catch(() => false)) this.pages.set(label, page);
    }
    return this.pages.size;
  }

  // Finds the pages anew, once windows have taken new ones.
  async recollectPages() {
    this.pages.clear();
    await waitFor(async () => (await this.collectPages()) === 4, { what: 'the four windows', timeout: 60000 });
  }

  page(label) {
    const page = this.pages.get(label);
    if (!page) throw new Error(`no page for window ${label}`);
    return page;
  }

  // invoke() in the page of window `label`; resolves with { ok, value }.
  invoke(label, cmd, args) {
    return this.page(label).evaluate(
      (c, a) => window.__QUORVANE__.invoke(c, a).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value })),
      cmd,
      args,
    );
  }

  // The X window of a label, found by its role among this process's windows;
  // null while it has none (a window gets one when it first shows).
  async findXWindow(label) {
    const ids = (await xtool(this.display, 'xdotool', ['search', '--pid', String(this.proc.pid)]).catch(() => ''))
      .trim().split('\n').filter(Boolean);
    for (const id of ids) {
      const role = await xtool(this.display, 'xprop', ['-id', id, 'WM_WINDOW_ROLE']).catch(() => '');
      if (role.includes(`= "${label}"`)) return id;
    }
    return null;
  }

  async xwindow(label) {
    return waitFor(() => this.findXWindow(label), { what: `the X window of ${label}` });
  }

  // A window that never showed has no X window, and is not mapped either.
  async mapped(label) {
    const id = await this.findXWindow(label);
    if (!id) return false;
    const info = await xtool(this.display, 'xwininfo', ['-id', id]).catch(() => '');
    return /Map State: IsViewable/.test(info);
  }

  async xprop(label, ...props) {
    return xtool(this.display, 'xprop', ['-id', await this.xwindow(label), ...props]);
  }

  waitForOutput(pattern, what = String(pattern)) {
    return waitFor(() => pattern.test(this.output), { what: `log line ${what}` });
  }

  // Ends the program as a session end would (SIGTERM); resolves with how it
  // exited. Tearing down the web engine is slow on a loaded machine.
  async stop() {
    if (this.browser) await this.browser.disconnect().catch(() => {});
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill('SIGTERM');
      const timer = setTimeout(() => this.proc.kill('SIGKILL'), 30000);
      await this.exited;
      clearTimeout(timer);
    }
    const exited = await this.exited;
    await this.ownX?.stop();
    return exited;
  }
}

// The tests' private PulseAudio (sound_servers.cjs, which builds on this file).
function startPulse(options) {
  return require('./sound_servers.cjs').startPulseAudio(options);
}

// A 16 kHz, two-channel, 16-bit PCM WAV file holding `seconds` of a tone.
function writeWav(file, seconds) {
  const rate = 16000;
  const frames = Math.round(rate * seconds);
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 8000);
    data.writeInt16LE(v, i * 4);
    data.writeInt16LE(v, i * 4 + 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, Buffer.concat([header, data]));
}

// Runs SQL on the program's database while it runs (the program holds it open).
async function sql(app, statements) {
  const { stdout } = await promisify(execFile)('sqlite3',
    ['-cmd', '.timeout 30000', path.join(app.appDataDir, 'quorvane.db'), statements]);
  return stdout;
}

// The system's llama-server behind a script at `file`. The random-weight model
// may draw its end token at once, and a one-piece answer cannot show
// streaming: run through this script, the server always writes the whole answer.
// Two threads: a thread per core, each waiting its turn on a machine that
// other tests load, made a token take seconds.
function writeServerWrapper(file) {
  const server = execFileSync('sh', ['-c', 'command -v llama-server']).toString().trim();
  fs.writeFileSync(file, `#!/bin/sh\nexec '${server}' "$@" --ignore-eos --threads 2\n`, { mode: 0o755 });
}

// A folder for PATH that holds links to every program on this PATH except
// `hidden` (the program must not find the system's llama-server there, or it
// never downloads one). It lives in `parent`.
function pathWithout(parent, hidden) {
  const bin = path.join(parent, 'bin');
  fs.mkdirSync(bin);
  const linked = new Set(hidden);
  for (const dir of process.env.PATH.split(':').filter((d) => path.isAbsolute(d) && fs.existsSync(d))) {
    for (const name of fs.readdirSync(dir)) {
      if (!linked.has(name)) fs.symlinkSync(path.join(dir, name), path.join(bin, name));
      linked.add(name);
    }
  }
  return bin;
}

// The generated recogniser (and, with `llm`, the generated GGUF model) stand in as
// downloaded, selected models.
async function installModels(app, { whisper = true, llm = false } = {}) {
  const fixtures = process.env.QV_FIXTURE_DIR;
  if (!fixtures) throw new Error('QV_FIXTURE_DIR must name the generated fixtures folder');
  const models = path.join(app.appDataDir, 'models');
  if (whisper) {
    fs.mkdirSync(path.join(models, 'whisper'), { recursive: true });
    fs.copyFileSync(path.join(fixtures, 'whisper-test-model.bin'), path.join(models, 'whisper', 'whisper-test-model.bin'));
    await sql(app, "UPDATE models SET status = 'ready', is_selected = 1, file_path = 'whisper/whisper-test-model.bin' "
      + "WHERE id = 'whisper-tiny-en'");
  }
  if (llm) {
    fs.mkdirSync(models, { recursive: true });
    fs.copyFileSync(path.join(fixtures, 'tiny-llama.gguf'), path.join(models, 'tiny-llama.gguf'));
    writeServerWrapper(path.join(models, 'llama-server'));
    // A short answer keeps the random-weight model's run brief.
    await sql(app, "UPDATE models SET status = 'ready', is_selected = 1, file_path = 'tiny-llama.gguf', "
      + `metadata = '{"context_size":2048,"max_tokens":48}' WHERE id = 'llama-3.2-3b-q4'`);
  }
}

// A loopback HTTPS server with a self-signed certificate for 127.0.0.1 that the
// program trusts as its loopback authority (pass `caFile` as QV_TEST_LOOPBACK_CA).
// `files` maps request paths to { path } or { body } and may be changed while
// it runs; `pieces` sends a body in slow pieces so its progress shows. Other
// paths answer 404. Every request path is kept in `requests`.
async function startHttpsServer(files) {
  const dir = tempDir('quorvane-e2e-cert-');
  const caFile = path.join(dir, 'ca.pem');
  await promisify(execFile)('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-keyout', path.join(dir, 'key.pem'), '-out', caFile, '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-addext', 'basicConstraints=critical,CA:TRUE']);
  const requests = [];
  const server = https.createServer({ key: fs.readFileSync(path.join(dir, 'key.pem')), cert: fs.readFileSync(caFile) },
    (req, res) => {
      requests.push(req.url);
      const file = files[req.url];
      if (!file) {
        res.writeHead(404).end();
        return;
      }
      const body = file.body ?? fs.readFileSync(file.path);
      res.writeHead(200, { 'Content-Length': body.length, 'Content-Type': 'application/octet-stream' });
      const size = Math.ceil(body.length / (file.pieces ?? 1));
      let at = 0;
      const next = () => {
        if (res.destroyed) return;
        res.write(body.subarray(at, at + size));
        at += size;
        if (at >= body.length) res.end();
        else setTimeout(next, 150);
      };
      next();
    });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `https://127.0.0.1:${server.address().port}`,
    caFile,
    files,
    requests,
    close() {
      server.close();
      server.closeAllConnections();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// A screenshot of a window's page, kept with the build as a test artefact.
async function screenshot(app, label, name) {
  const dir = process.env.QV_ARTIFACT_DIR || path.join(os.tmpdir(), 'quorvane-e2e-artifacts');
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  await app.page(label).screenshot({ path: file, omitBackground: label === 'overlay' });
  return file;
}

module.exports = {
  App, freePort, installModels, pathWithout, screenshot, sql, startHttpsServer, startPulse, startXvfb, tempDir, waitFor,
  writeServerWrapper, writeWav, xtool,
};
