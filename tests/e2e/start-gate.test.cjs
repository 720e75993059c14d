// The main page's start gate: until the setup wizard is done the main window
// shows only the product name and a line; "setup-complete" opens the program.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { App } = require('./harness.cjs');

let app;

before(async () => {
  app = await App.start();
});

after(async () => {
  await app?.stop();
  if (app) fs.rmSync(app.dataHome, { recursive: true, force: true });
});

test('the gate holds until the wizard says it is done, and page logs reach the log file', async () => {
  const page = app.page('main');
  await page.waitForSelector('.start-gate');
  assert.deepEqual(await page.$eval('.start-gate', (g) => [g.querySelector('h1').textContent, g.querySelector('p').textContent]),
    ['Quorvane', 'Please complete the setup wizard to get started.']);
  assert.equal(await page.$('.sidebar'), null);

  // The wizard's event, sent to every window.
  await app.invoke('setup', 'plugin:event|emit', { event: 'setup-complete', payload: {} });
  await page.waitForSelector('.sidebar');
  assert.equal(await page.$('.start-gate'), null);

  // Every page forwards its console: errors, warnings and logs, objects as JSON.
  for (const label of ['main', 'overlay', 'setup', 'update']) {
    await app.page(label).evaluate((l) => {
      console.error(new Error(`boom in ${l}`));
      console.warn('careful', { label: l });
      console.log('plain', 42);
    }, label);
  }
  for (const label of ['main', 'overlay', 'setup', 'update']) {
    // The stack follows the message; the log keeps it on one line.
    await app.waitForOutput(new RegExp(`ERROR frontend: boom in ${label}\\\\nError: boom in ${label}`));
    await app.waitForOutput(new RegExp(`WARN frontend: careful \\{"label":"${label}"\\}`));
  }
  await app.waitForOutput(/INFO frontend: plain 42/);
  const titles = {};
  for (const label of ['main', 'overlay', 'setup', 'update']) titles[label] = await app.page(label).title();
  assert.deepEqual(titles, { main: 'Quorvane', overlay: 'Quorvane Overlay', setup: 'Quorvane Setup', update: 'Update Available' });
  // The overlay paints nothing but its pill.
  assert.equal(await app.page('overlay').evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
});
