// Start-up and idle memory of the desktop program against a bare Qt WebEngine
// program (bench/bare_webview: four views of static pages of the same size as
// ours), both run in this one invocation, turn about, on a private X display.
//
// Start-up: from launch until the main page has painted its list of 1,000
// stored sessions (the bare program's page carries the same list as static
// rows; ours draws the rows in view, each naming the list's length). The
// paint time is the page's own Element Timing record of the first row, read
// afterwards over the DevTools port, so how fast the bench polls does not
// enter the figure.
// Idle memory: 10 s after launch, with no DevTools client attached, the
// anonymous and shared proportional memory (Pss_Anon + Pss_Shmem) summed over
// the program and every process it started.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { App, sql, startXvfb, tempDir, waitFor } = require('../tests/e2e/harness.cjs');
const { processTree } = require('../tests/e2e/processes.cjs');

const SESSIONS = 1000;
const RUNS = Number(process.env.QV_BENCH_RUNS || 5);
const IDLE_AT_MS = 10000;
const BINARY = process.env.QV_BINARY;
const BUILD = path.dirname(BINARY);
const BARE = process.env.QV_BARE_BINARY || path.join(BUILD, 'bench', 'bare_webview');
const PAGES = process.env.QV_PAGES_DIR || path.join(BUILD, 'pages');
const PEER = 'bare Qt WebEngine program';

// One report row, with the keys of bench/bench_report.hpp.
function reportRow({ measure, ours, peer, unit, goal }) {
  const ratio = peer !== 0 ? ours / peer : 0;
  console.log(`REPORT ${measure}: ${ours.toPrecision(4)} ${unit} vs ${PEER} ${peer.toPrecision(4)} ${unit} `
    + `→ ratio ${ratio.toFixed(3)} (goal ${goal})`);
  const file = process.env.QV_BENCH_REPORT;
  if (file) fs.appendFileSync(file, `${JSON.stringify({ measure, ours, peer_name: PEER, peer, unit, ratio, goal })}\n`);
}

// Anonymous + shared PSS of one process, in KiB.
function anonSharedKiB(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    return field('Pss_Anon') + field('Pss_Shmem');
  } catch {
    return 0;
  }
}

function processName(pid) {
  try {
    const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    const type = args.find((a) => a.startsWith('--type='));
    return type ? type.slice(7) : path.basename(args[0]);
  } catch {
    return '?';
  }
}

// Bytes a page of ours loads at start: its HTML, the scripts and stylesheet it
// names, and the page bridge every page imports.
function pageBytes(html) {
  const text = fs.readFileSync(path.join(PAGES, html), 'utf8');
  const refs = new Set(['bridge.js']);
  for (const [, ref] of text.matchAll(/(?:src|href)="\/([^"]+)"/g)) refs.add(ref);
  let total = Buffer.byteLength(text);
  for (const ref of refs) {
    const file = path.join(PAGES, ref);
    if (fs.existsSync(file)) total += fs.statSync(file).size;
  }
  return total;
}

// Static pages of the same sizes: our stylesheet inline, the main page's list
// as static rows, the rest filler text the page does not render.
function writeBarePages(dir) {
  const css = fs.readFileSync(path.join(PAGES, 'assets', 'style.css'), 'utf8');
  for (const html of ['index.html', 'overlay.html', 'setup.html', 'update.html']) {
    let body = '';
    if (html === 'index.html') {
      const rows = [];
      for (let i = 0; i < SESSIONS; i++) {
        rows.push(`<div class="session-row"><div class="meta"><div class="title" elementtiming="session-row">`
          + `Meeting ${i + 1}</div><div class="date">Jan ${1 + (i % 28)}, 2026</div></div></div>`);
      }
      body = `<aside class="sidebar"><div class="session-list">${rows.join('')}</div></aside>`;
    }
    const head = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Bare</title>`
      + `<style>${css}</style></head><body>${body}<template>`;
    const tail = '</template></body></html>\n';
    const fill = Math.max(0, pageBytes(html) - Buffer.byteLength(head) - Buffer.byteLength(tail));
    const line = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit. ';
    fs.writeFileSync(path.join(dir, html), head + line.repeat(Math.ceil(fill / line.length)).slice(0, fill) + tail);
  }
}

async function freePort() {
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const free = await new Promise((resolve) => {
      const server = net.createServer();
      server.once('error', () => resolve(false));
      server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
    });
    if (free) return port;
  }
}

const now = () => performance.timeOrigin + performance.now();

function launch(side, display, debugPort) {
  const env = { ...process.env, DISPLAY: display, NO_COLOR: '1' };
  delete env.QTWEBENGINE_REMOTE_DEBUGGING;
  if (debugPort) env.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${debugPort}`;
  if (side.dataHome) env.XDG_DATA_HOME = side.dataHome;
  const launchedAt = now();
  const proc = spawn(side.binary, side.args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  return {
    proc,
    launchedAt,
    output: () => stderr,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        const timer = setTimeout(() => proc.kill('SIGKILL'), 30000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
}

// Launch → the first list row painted, in ms.
async function timeStartup(side, display) {
  const port = await freePort();
  const run = launch(side, display, port);
  let browser;
  try {
    await waitFor(async () => (await fetch(`http://127.0.0.1:${port}/json/version`)).ok,
      { what: 'the DevTools endpoint', interval: 20, timeout: 60000 });
    browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
    const main = await waitFor(async () => (await browser.pages()).find((p) => p.url().endsWith('/index.html')),
      { what: 'the main page', interval: 20, timeout: 60000 });
    const paintedAt = await waitFor(() => main.evaluate((n) => new Promise((resolve) => {
      // A list that draws only the rows in view names the whole list's length on each row.
      const rows = document.querySelectorAll('.session-row');
      if (Number(rows[0]?.getAttribute('aria-setsize') ?? rows.length) !== n) return resolve(0);
      new PerformanceObserver((entries, observer) => {
        const first = entries.getEntries().find((e) => e.identifier === 'session-row');
        if (!first) return;
        observer.disconnect();
        resolve(performance.timeOrigin + (first.renderTime || first.loadTime));
      }).observe({ type: 'element', buffered: true });
      setTimeout(() => resolve(0), 1000);
    }), SESSIONS), { what: 'the painted list', interval: 20, timeout: 120000 });
    return paintedAt - run.launchedAt;
  } catch (e) {
    throw new Error(`${side.name}: ${e.message}\n${run.output()}`);
  } finally {
    await browser?.disconnect().catch(() => {});
    await run.stop();
  }
}

// Anonymous + shared PSS over the process tree 10 s after launch.
async function idleMemory(side, display) {
  const run = launch(side, display);
  try {
    await new Promise((r) => setTimeout(r, IDLE_AT_MS - (now() - run.launchedAt)));
    if (run.proc.exitCode !== null) throw new Error(`${side.name} ended early: ${run.output()}`);
    const byProcess = processTree(run.proc.pid).map((pid) => ({ name: processName(pid), kib: anonSharedKiB(pid) }));
    return {
      totalMiB: byProcess.reduce((sum, p) => sum + p.kib, 0) / 1024,
      mainMiB: byProcess[0].kib / 1024,
      processes: byProcess.length,
      byProcess,
    };
  } finally {
    await run.stop();
  }
}

async function prepareData(display) {
  const dataHome = tempDir('quorvane-bench-');
  const app = await App.start({ display, dataHome, setupDone: true });
  const rows = [];
  for (let i = 0; i < SESSIONS; i++) {
    const day = String(1 + (i % 28)).padStart(2, '0');
    rows.push(`('Meeting ${i + 1}', 'completed', ${60 + i}, '2026-01-${day} 10:00:00')`);
  }
  await sql(app, `INSERT INTO sessions (title, status, duration_seconds, created_at) VALUES ${rows.join(',')};`);
  await app.stop();
  return dataHome;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const list = (values, digits = 0) => values.map((v) => v.toFixed(digits)).join(', ');

(async () => {
  if (!fs.existsSync(BARE)) throw new Error(`the bare program is missing: ${BARE} (build the bare_webview target)`);
  const xvfb = await startXvfb();
  const bareDir = tempDir('quorvane-bare-pages-');
  let dataHome;
  try {
    dataHome = await prepareData(xvfb.display);
    writeBarePages(bareDir);
    const sides = [
      { name: 'quorvane', binary: BINARY, args: [], dataHome },
      { name: 'bare', binary: BARE, args: [bareDir] },
    ];
    const only = process.env.QV_BENCH_SIDE;
    const results = Object.fromEntries(sides.map((s) => [s.name, { paint: [], memory: [] }]));
    // Turn about, so a change in the machine's load falls on both sides alike.
    for (let i = 0; i < RUNS; i++) {
      for (const side of i % 2 ? [...sides].reverse() : sides) {
        if (only && side.name !== only) continue;
        results[side.name].paint.push(await timeStartup(side, xvfb.display));
        results[side.name].memory.push(await idleMemory(side, xvfb.display));
      }
    }
    for (const side of sides) {
      const { paint, memory } = results[side.name];
      if (!paint.length) continue;
      console.log(`${side.name}: launch to list painted ${median(paint).toFixed(0)} ms (runs: ${list(paint)}); `
        + `idle anonymous+shared PSS ${median(memory.map((m) => m.totalMiB)).toFixed(1)} MiB `
        + `in ${memory[0].processes} processes (runs: ${list(memory.map((m) => m.totalMiB), 1)}), `
        + `main process ${median(memory.map((m) => m.mainMiB)).toFixed(1)} MiB`);
      const last = memory[memory.length - 1].byProcess;
      console.log(`  last run by process (MiB): ${last.map((p) => `${p.name} ${(p.kib / 1024).toFixed(1)}`).join(', ')}`);
    }
    if (only) return;
    const ours = results.quorvane;
    const bare = results.bare;
    reportRow({
      measure: `Start-up, launch to main page painted (${SESSIONS} sessions)`,
      ours: median(ours.paint), peer: median(bare.paint), unit: 'ms', goal: '<= 1.10',
    });
    reportRow({
      measure: 'Idle memory at 10 s (anonymous + shared PSS, process tree)',
      ours: median(ours.memory.map((m) => m.totalMiB)), peer: median(bare.memory.map((m) => m.totalMiB)),
      unit: 'MiB', goal: '<= 1.00',
    });
  } finally {
    await xvfb.stop();
    fs.rmSync(bareDir, { recursive: true, force: true });
    if (dataHome) fs.rmSync(dataHome, { recursive: true, force: true });
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
