// The console page against a service serving the phone profile: the state panels (batching,
// wake lock, faults, dynamic sensors, direct channels) appear and follow describe, and the fault form starts a
// fault now. Env as browser_test.mjs (QELVO_CONSOLE_URL, QELVO_SHOTS, CHROMIUM) and QELVO_SENSORCTL
// (opens a direct channel for the rate panel; skipped without it). Exits non-zero on a failure.
import puppeteer from 'puppeteer-core';
import path from 'node:path';
import fs from 'node:fs';
import { spawn } from 'node:child_process';

const url = process.env.QELVO_CONSOLE_URL;
const shots = process.env.QELVO_SHOTS || '.';
const sensorctl = process.env.QELVO_SENSORCTL;
fs.mkdirSync(shots, { recursive: true });
let failures = 0;
let passes = 0;

function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (ok) ++passes; else ++failures;
}

async function waitFor(page, fn, arg, what, timeout = 30000) {
  try {
    await page.waitForFunction(fn, { timeout, polling: 100 }, arg);
    check(true, what);
    return true;
  } catch {
    check(false, `${what} (not reached)`);
    return false;
  }
}

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--window-size=1280,800'],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  const consoleErrors = [];
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  await page.goto(url + '/', { waitUntil: 'load' });

  await waitFor(page, () => {
    const p = window.qelvoConsole;
    return p.describe && p.describe.profile === 'phone' && p.state &&
      !document.getElementById('profile-state').hidden;
  }, undefined, 'the phone profile shows the state panels');
  const state = await page.evaluate(() => window.qelvoConsole.state);
  const fifos = await page.evaluate(() => window.qelvoConsole.describe.fifos.length);
  check(fifos > 0 && state.fifos.length === fifos,
    `a batching row per FIFO: ${state.fifos.length} of ${fifos} (${JSON.stringify(state.fifos[0])})`);
  check(/^(held|released) · \d+ outstanding · released by ack \d+, by timeout \d+ · longest hold/.test(state.wakeLock),
    `the wake lock: ${state.wakeLock}`);

  // Every sensor of the profile has its card, named lines and a unit written for people, from
  // the page's table of sensor types (no code of its own).
  const status = await page.evaluate(async () => {
    const token = document.querySelector('meta[name="qelvo-token"]').content;
    return (await fetch('/api/status', { headers: { 'X-Qelvo-Token': token } })).json();
  });
  await waitFor(page, (n) => document.querySelectorAll('.card').length === n, status.sensors.length,
    `a card per sensor of the profile (${status.sensors.length})`);
  const cards = await page.$$eval('.card', (els) => els.map((card) => ({
    handle: card.dataset.handle,
    legend: [...card.querySelectorAll('.u-legend .u-label')].map((l) => l.textContent),
    unit: card.querySelector('small').textContent,
  })));
  const unnamed = cards.filter((c) => c.legend.length === 0 || c.legend[0].startsWith('value') || /\^|uT/.test(c.unit));
  check(cards.length === status.sensors.length && unnamed.length === 0,
    `every card names its lines and unit${unnamed.length ? ': not ' + JSON.stringify(unnamed) : ''}`);
  const uncalibrated = cards.find((c) => c.handle === '10');
  check(uncalibrated?.legend.join() === 'x,y,z,bias x,bias y,bias z' && uncalibrated.unit.endsWith('rad/s'),
    `the uncalibrated gyroscope: ${JSON.stringify(uncalibrated)}`);

  // A fault from the form, under the hand-held model: it is active at once.
  await waitFor(page, () => [...document.getElementById('fault-sensor').options].some((o) => o.value === '1'),
    undefined, 'the fault form lists the profile\'s sensors');
  await page.select('#fault-sensor', '1');
  await page.select('#fault-kind', 'spike');
  const keys = await page.$$eval('#fault-form [data-key]', (ls) => ls.filter((l) => !l.hidden).map((l) => l.dataset.key));
  check(keys.join() === 'rate_hz,magnitude', `spike asks for its own keys: ${keys.join()}`);
  await page.$eval('#fault-duration', (el) => { el.value = '600'; });
  await page.click('#fault-start');
  await waitFor(page, () => {
    const p = window.qelvoConsole;
    return p.state && p.state.faults.some((f) => f[2] === 'spike') && p.describe.source.startsWith('scenario');
  }, undefined, 'the started fault is listed as active');
  const shown = await page.$$eval('#fault-table td', (tds) => tds.map((td) => td.textContent));
  check(shown.includes('spike'), `the faults panel shows it: ${shown.join(' ')}`);

  // A refused fault says why on the page.
  await page.select('#fault-kind', 'saturate');
  await page.$eval('#fault-form [data-key="level"] input', (el) => { el.value = '2'; });
  await page.click('#fault-start');
  await waitFor(page, () => /^level: /.test(document.getElementById('message')?.textContent ?? ''),
    undefined, 'a level over 1 is refused with its reason');

  // A rate asked of the gyroscope, then a dropout of it: over the chart's window the rate falls
  // under 90 % of the request and the card shows a badge. Before, it has none.
  await page.$eval('.card[data-handle="2"] .rate', (el) => { el.value = '50'; });
  await page.click('.card[data-handle="2"] .set-rate');
  await waitFor(page, () => {
    const f = document.querySelector('.card[data-handle="2"] .figures').textContent;
    return /^(4[89]|5[01])\.\d Hz/.test(f) && (window.qelvoConsole.badges[2] || []).length === 0;
  }, undefined, 'the gyroscope at the rate asked: no badge');
  const badges = await page.evaluate(() => window.qelvoConsole.badges);
  console.log(`badges before the dropout: ${JSON.stringify(badges)}`);
  // The light sensor reports on change: its uneven intervals are no fault.
  check(Array.isArray(badges[8]) && badges[8].length === 0, `no timing badge on an on-change sensor: ${JSON.stringify(badges[8])}`);
  await page.select('#fault-sensor', '2');
  await page.select('#fault-kind', 'dropout');
  await page.$eval('#fault-duration', (el) => { el.value = '4'; });
  await page.click('#fault-start');
  await waitFor(page, () => [...document.querySelectorAll('.card[data-handle="2"] .badge')]
    .some((b) => /^rate [0-9.]+ % of 50 Hz$/.test(b.textContent)),
  undefined, 'a dropout takes the rate under 90 % of the request: the card shows a badge');
  await page.$eval('.card[data-handle="2"]', (el) => el.scrollIntoView());
  await page.screenshot({ path: path.join(shots, 'console-profile-badge-1280x800.png') });

  // The phone's dock accelerometer: plugged in and out from its button.
  const dock = await page.evaluate(() => window.qelvoConsole.describe.dynamic?.[0]);
  check(dock !== undefined && dock.connected === false, `a dynamic sensor is listed disconnected: ${JSON.stringify(dock)}`);
  if (dock) {
    // The table keeps its buttons from one describe to the next while nothing changes: a button
    // replaced under the pointer loses the click.
    const kept = await page.evaluate(async (handle) => {
      const find = () => document.querySelector(`#dynamic-table .dynamic-toggle[data-handle="${handle}"]`);
      const button = find();
      let d = window.qelvoConsole.describe;
      for (let seen = 0, waited = 0; seen < 2 && waited < 10000; waited += 50) {
        await new Promise((r) => setTimeout(r, 50));
        if (window.qelvoConsole.describe !== d) { d = window.qelvoConsole.describe; seen++; }
      }
      return button !== null && button.isConnected && find() === button;
    }, dock.handle);
    check(kept, 'the dynamic table keeps its buttons while nothing changes');
    for (const connected of [true, false]) {
      await page.click(`#dynamic-table .dynamic-toggle[data-handle="${dock.handle}"]`);
      await waitFor(page, ([handle, want]) => {
        const d = window.qelvoConsole.describe.dynamic.find((s) => s.handle === handle);
        const button = document.querySelector(`#dynamic-table .dynamic-toggle[data-handle="${handle}"]`);
        return d.connected === want && button.textContent === (want ? 'disconnect' : 'connect');
      }, [dock.handle, connected], `its button ${connected ? 'connects' : 'disconnects'} it`);
    }
  }

  // A direct channel: its sensor's rate between two describes, about NORMAL's 50 Hz.
  if (sensorctl) {
    const direct = spawn(sensorctl, ['direct', '--sensors', '1', '--rate', 'normal', '--duration', '30'],
      { stdio: 'ignore' });
    const listed = await waitFor(page, () => {
      const rows = window.qelvoConsole.state?.direct ?? [];
      return rows.some((r) => r[1] !== undefined && /Hz$/.test(String(r[4])));
    }, undefined, 'the direct panel shows the channel\'s sensor with a rate', 60000);
    if (listed) {
      const row = await page.evaluate(() => window.qelvoConsole.state.direct[0]);
      const hz = parseFloat(row[4]);
      check(row[2] === 'normal' && hz > 25 && hz < 75, `direct row: ${row.join(' ')}`);
    }
    await page.screenshot({ path: path.join(shots, 'console-profile-1280x800.png') });
    direct.kill();
  } else {
    console.log('skip the direct channel: no QELVO_SENSORCTL');
    await page.screenshot({ path: path.join(shots, 'console-profile-1280x800.png') });
  }
  check(consoleErrors.length === 0, `no page errors${consoleErrors.length ? ': ' + consoleErrors.join(' | ') : ''}`);
} finally {
  await browser.close();
}
console.log(`${passes} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
