// Start-up and idle memory of the desktop program with its pages: the time from
// launch until the main page has painted a list of 1,000 stored sessions, and
// the proportional memory (PSS) of the program and its web processes at rest.
// Runs on a private X display; prints one line per figure.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { App, sql, startXvfb, tempDir, waitFor } = require('../tests/e2e/harness.cjs');

const SESSIONS = 1000;
const RUNS = Number(process.env.QV_BENCH_RUNS || 3);

// Every descendant of a process, itself included.
function processTree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (pid) => { out.push(pid); for (const c of children.get(pid) ?? []) walk(c); };
  walk(root);
  return out;
}

function pssKiB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

async function prepare(display) {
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

async function once(display, dataHome) {
  const launched = Date.now();
  const app = await App.start({ display, dataHome });
  try {
    const main = app.page('main');
    const paintedAt = await waitFor(() => main.evaluate((n) => new Promise((resolve) => {
      if (document.querySelectorAll('.session-row').length !== n) return resolve(0);
      requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now()));
    }), SESSIONS), { what: 'the painted list', interval: 10, timeout: 120000 });
    // At rest: nothing recording, nothing loading.
    await new Promise((r) => setTimeout(r, 5000));
    const pids = processTree(app.proc.pid);
    const own = pssKiB(app.proc.pid);
    const total = pids.reduce((sum, pid) => sum + pssKiB(pid), 0);
    return { paintMs: paintedAt - launched, ownMiB: own / 1024, totalMiB: total / 1024, processes: pids.length };
  } finally {
    await app.stop();
  }
}

(async () => {
  const xvfb = await startXvfb();
  let dataHome;
  try {
    dataHome = await prepare(xvfb.display);
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await once(xvfb.display, dataHome));
    const median = (key) => runs.map((r) => r[key]).sort((a, b) => a - b)[Math.floor(runs.length / 2)];
    console.log(`launch to main page painted with ${SESSIONS} sessions: median ${median('paintMs').toFixed(0)} ms `
      + `(runs: ${runs.map((r) => r.paintMs.toFixed(0)).join(', ')})`);
    console.log(`idle memory (PSS): program ${median('ownMiB').toFixed(1)} MiB, with its web processes `
      + `${median('totalMiB').toFixed(1)} MiB in ${runs[0].processes} processes`);
  } finally {
    await xvfb.stop();
    if (dataHome) fs.rmSync(dataHome, { recursive: true, force: true });
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
