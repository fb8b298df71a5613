// Drives the console page in headless chromium against a running console and service.
// Env: QELVO_CONSOLE_URL (http://127.0.0.1:PORT), QELVO_CONSOLE_PID, QELVO_SHOTS (folder),
// CHROMIUM (default /usr/bin/chromium), QELVO_SIM and QELVO_SCENARIO_DIR (the recording
// recomputed offline; skipped without them). Prints figures; exits non-zero on the first failure.
import puppeteer from 'puppeteer-core';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

const url = process.env.QELVO_CONSOLE_URL;
const consolePid = process.env.QELVO_CONSOLE_PID;
const shots = process.env.QELVO_SHOTS || '.';
const simBin = process.env.QELVO_SIM;
const scenarioDir = process.env.QELVO_SCENARIO_DIR;
let failures = 0;
let passes = 0;

function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (ok) ++passes; else ++failures;
}

function request(pathname, headers = {}, method = 'GET', body) {
  return new Promise((resolve, reject) => {
    const req = http.request(url + pathname, { method, headers }, (res) => {
      let data = '';
      res.on('data', (c) => { data += c; });
      res.on('end', () => resolve({ status: res.statusCode, body: data }));
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

function cpuTicks(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime + stime
}

async function waitFor(page, fn, arg, what, timeout = 15000) {
  try {
    await page.waitForFunction(fn, { timeout, polling: 100 }, arg);
    return true;
  } catch {
    check(false, `${what} (not reached)`);
    return false;
  }
}

// Whether the pose sliders show the device's pose (the rotation vector's, as the page reads
// it), to the slider's step; evaluated in the page.
function slidersShowPose() {
  const p = window.qelvoConsole.pose;
  if (!p) return false;
  const [az, pitch, roll] = ['azimuth', 'pitch', 'roll'].map((id) => Number(document.getElementById(id).value));
  const apart = (a, b) => Math.abs((((a - b) % 360) + 540) % 360 - 180);
  return apart(az, p.azimuth) <= 1 && Math.abs(pitch - p.pitch) <= 1 && apart(roll, p.roll) <= 1;
}

// The page at one width: every card's header on one row with its flush button's text on one
// line, the device line's "t" beside its value, nothing wider than the window. Then a
// screenshot, whose path is printed.
async function checkLayout(page, width, height) {
  await page.setViewport({ width, height });
  // A few frames, so the charts have taken the new width.
  const frames = await page.evaluate(() => window.qelvoConsole.frames);
  await page.waitForFunction((n) => window.qelvoConsole.frames > n + 10, { timeout: 15000 }, frames);
  const m = await page.evaluate(() => {
    const cards = [...document.querySelectorAll('.card')].map((card) => {
      const boxes = [...card.querySelector('.card-head').children].map((e) => e.getBoundingClientRect());
      const flush = card.querySelector('.flush');
      const text = document.createRange();
      text.selectNodeContents(flush);
      const lines = text.getClientRects().length;
      const lineHeight = text.getBoundingClientRect().height;
      const name = document.createRange();
      name.selectNodeContents(card.querySelector('.title b'));
      return {
        handle: card.dataset.handle,
        oneRow: Math.max(...boxes.map((b) => b.top)) < Math.min(...boxes.map((b) => b.bottom)) &&
          boxes[0].height < 2 * name.getBoundingClientRect().height,
        flushOneLine: lines === 1 && flush.getBoundingClientRect().height < 2 * lineHeight,
      };
    });
    const items = [...document.querySelectorAll('#device-info .item')];
    const t = items.find((e) => /^t [0-9.]+ s$/.test(e.textContent));
    // Where the line breaks depends on its text (seed, source): narrowed step by step, the
    // device line meets every break position an item could be cut at.
    const info = document.getElementById('device-info');
    const split = new Set();
    for (let w = info.getBoundingClientRect().width; w >= 200; w -= 4) {
      info.style.maxWidth = `${w}px`;
      for (const e of items) if (e.getClientRects().length !== 1) split.add(e.textContent);
    }
    info.style.maxWidth = '';
    return {
      cards,
      t: t ? t.getClientRects().length : 0,
      split: [...split],
      pageWidth: document.documentElement.scrollWidth,
    };
  });
  const broken = m.cards.filter((c) => !c.oneRow || !c.flushOneLine).map((c) => c.handle);
  check(m.cards.length >= 8 && broken.length === 0,
    `${width} px: every card's header is one row, its flush button one line${broken.length ? ' (not: cards ' + broken.join(', ') + ')' : ''}`);
  check(m.t === 1 && m.split.length === 0,
    `${width} px: the device line keeps "t" and its value on one line (${m.t} line boxes), and each item whole down to 200 px` +
    `${m.split.length ? '; split: ' + m.split.join(' | ') : ''}`);
  check(m.pageWidth <= width, `${width} px: the page is ${m.pageWidth} px wide`);
  const file = path.join(shots, `console-${width}.png`);
  await page.screenshot({ path: file });
  console.log(`screenshot: ${path.resolve(file)}`);
}

// The service's pump order: a cycle starts where it restarts.
const PUMP_ORDER = [1, 4, 5, 2, 3, 6, 7, 8];

// A recording of a loaded scenario, cut into pump cycles, against qelvo-sim at each cycle's t:
// every value must be the same float, bit for bit.
function recomputes(lines, scenario) {
  const header = JSON.parse(lines[0]);
  const cycles = [];
  let last = PUMP_ORDER.length;
  for (const line of lines.slice(1)) {
    const e = JSON.parse(line);
    const index = PUMP_ORDER.indexOf(e.sensorHandle);
    if (cycles.length === 0 || index <= last) cycles.push({ firstNs: e.timestamp, values: {} });
    last = index;
    cycles[cycles.length - 1].values[e.sensorHandle] = e.values.map(Math.fround);
  }
  // Recording starts between two reads, which may split a cycle: its first part is not a cycle.
  if (cycles.length && JSON.parse(lines[1]).sensorHandle !== PUMP_ORDER[0]) cycles.shift();
  // Timestamps stay below 2^53 ns, so the difference is exact, as in the service's double. The
  // scenario's t = 0 is where the pump took it.
  const base = header.pump_start_ns + (header.source_offset_ns ?? 0);
  const times = cycles.map((c) => String(Math.max(0, (c.firstNs - base) / 1e9)));
  const out = execFileSync(simBin, ['--scenario', scenario, '--times', times.join(','), '--format', 'jsonl'],
    { encoding: 'utf8', maxBuffer: 64 << 20 });
  const samples = out.trim().split('\n').slice(1).map((l) => JSON.parse(l));
  let compared = 0;
  const differing = [];
  cycles.forEach((c, i) => {
    const s = samples[i];
    if (!s) { differing.push(`cycle ${i}: no sample`); return; }
    const want = { 1: s.accel, 4: s.gravity, 5: s.linear_accel, 2: s.gyro, 3: s.mag, 6: s.quat, 7: s.quat,
      8: [s.light_lux] };
    for (const [h, got] of Object.entries(c.values)) {
      want[h].forEach((w, k) => {
        ++compared;
        if (!Object.is(got[k], Math.fround(w))) differing.push(`cycle ${i} handle ${h} value ${k}: ${got[k]} != ${w}`);
      });
    }
  });
  check(samples.length === cycles.length && compared > cycles.length * 20 && differing.length === 0,
    `qelvo-sim recomputes the recording: ${cycles.length} cycles, ${compared} values, ` +
    `${differing.length} differing${differing.length ? ' (' + differing.slice(0, 3).join('; ') + ')' : ''}`);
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
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  await page.goto(url + '/', { waitUntil: 'load' });

  // Every chart gets events.
  await waitFor(page, () => {
    const p = window.qelvoConsole;
    return p && Object.keys(p.events).length === 8 && Object.values(p.events).every((n) => n > 0);
  }, undefined, 'all eight charts receive events');

  // Each chart's legend names its lines, and its values read with their unit.
  const readings = [
    [1, 'x,y,z', / m\/s²$/],
    [2, 'x,y,z', / rad\/s$/],
    [3, 'x,y,z', / µT$/],
    [6, 'azimuth,pitch,roll', /^azimuth \d+\.\d°  pitch -?\d+\.\d°  roll -?\d+\.\d°$/],
    [7, 'azimuth,pitch,roll', /^azimuth \d+\.\d°  pitch -?\d+\.\d°  roll -?\d+\.\d°$/],
    [8, 'light', /^light \d+\.\d lx$/],
  ];
  await waitFor(page, () => [...document.querySelectorAll('.card .values')].every((v) => v.textContent !== ''),
    undefined, 'every card shows its values');
  for (const [handle, legend, value] of readings) {
    const shown = await page.$eval(`.card[data-handle="${handle}"]`, (card) => ({
      legend: [...card.querySelectorAll('.u-legend .u-series .u-label')].map((l) => l.textContent).join(),
      visible: (card.querySelector('.u-legend')?.getBoundingClientRect().height ?? 0) > 0,
      values: card.querySelector('.values').textContent,
    }));
    check(shown.visible && shown.legend === legend && value.test(shown.values),
      `sensor ${handle}: legend ${shown.legend}, values "${shown.values}"`);
  }

  // The pose sliders follow the device while nobody holds them.
  await waitFor(page, slidersShowPose, undefined, 'the pose sliders show the hand-held model\'s pose');
  // Held by a pointer they stay where the user put them; let go, they follow again.
  const held = await page.$eval('#roll', (el) => {
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    el.value = String(Math.round(window.qelvoConsole.pose.roll) > 0 ? -120 : 120);
    return Number(el.value);
  });
  const shownFrames = await page.evaluate(() => window.qelvoConsole.frames);
  await page.waitForFunction((n) => window.qelvoConsole.frames > n + 30, { timeout: 15000 }, shownFrames);
  const stayed = await page.$eval('#roll', (el) => Number(el.value));
  check(stayed === held, `a held slider stays where the user put it (${stayed}, put at ${held})`);
  await page.$eval('#roll', (el) => el.dispatchEvent(new PointerEvent('pointerup', { bubbles: true })));
  await waitFor(page, slidersShowPose, undefined, 'let go, the sliders follow the device again');

  // Ten seconds: each chart must take in at least 45 events per second of event time. The rate
  // is the count of events the page took in over the span their own timestamps cover, so a
  // page or machine that is briefly slow (events arriving late, not missing) still counts right.
  const snapshot = () => page.evaluate(() => ({
    events: { ...window.qelvoConsole.events }, lastNs: { ...window.qelvoConsole.lastNs } }));
  // The service's own pump slows on a machine starved of CPU, and with it every chart; a second
  // window is measured only when the first falls short, so a brief stall of the whole machine
  // does not fail the page.
  let perSecond = [];
  let cpuS = 0;
  let wallS = 0;
  for (let window = 0; window < 2; ++window) {
    const start = await snapshot();
    const cpu0 = consolePid ? cpuTicks(consolePid) : 0;
    const wall0 = Date.now();
    await new Promise((r) => setTimeout(r, 10000));  // the measuring span, not a wait for a state
    const end = await snapshot();
    cpuS = consolePid ? (cpuTicks(consolePid) - cpu0) / 100 : 0;
    wallS = (Date.now() - wall0) / 1000;
    perSecond = Object.keys(end.events).map((h) =>
      (end.events[h] - start.events[h]) / ((end.lastNs[h] - start.lastNs[h]) / 1e9));
    console.log(`events/s per chart: ${perSecond.map((r) => r.toFixed(1)).join(' ')}`);
    if (perSecond.every((r) => r >= 45)) break;
  }
  check(perSecond.every((r) => r >= 45), 'every chart takes in at least 45 events a second');
  const lat = await page.evaluate(() => {
    const v = Float64Array.from(window.qelvoConsole.latencies).sort();
    return { median: v[Math.floor((v.length - 1) / 2)] / 1e6, p99: v[Math.floor(v.length * 0.99)] / 1e6 };
  });
  console.log(`figure: event-to-page latency median ${lat.median.toFixed(2)} ms, p99 ${lat.p99.toFixed(2)} ms`);
  if (consolePid) console.log(`figure: console CPU ${(100 * cpuS / wallS).toFixed(1)}% of one core over ${wallS.toFixed(1)} s`);

  // The default mode serves no profile: none of its state panels shows.
  await waitFor(page, () => window.qelvoConsole.describe !== undefined, undefined, 'describe answers');
  const hiddenState = await page.$eval('#profile-state', (el) => el.hidden && el.offsetParent === null);
  check(hiddenState, 'without a profile the state panels stay hidden');

  // The 3-D view follows the rotation vector.
  const transform = await page.$eval('#device', (el) => el.style.transform);
  check(transform.startsWith('matrix3d('), 'the device is drawn with the rotation vector\'s matrix');

  fs.mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: path.join(shots, 'console-1280x800.png') });

  // Disable from the page: the service stops that sensor; enable again.
  const token = await page.$eval('meta[name="qelvo-token"]', (m) => m.content);
  await page.click('.card[data-handle="1"] .enable');
  let disabled = false;
  for (const deadline = Date.now() + 5000; !disabled && Date.now() < deadline;) {
    const status = JSON.parse((await request('/api/status', { 'X-Qelvo-Token': token })).body);
    disabled = status.sensors.find((s) => s.handle === 1).enabled === false;
    if (!disabled) await new Promise((r) => setTimeout(r, 50));
  }
  check(disabled, 'the checkbox disables a sensor');
  await page.click('.card[data-handle="1"] .enable');

  // Steering needs the service's control interface; without it these checks are skipped.
  const described = JSON.parse((await request('/api/describe', { 'X-Qelvo-Token': token })).body);
  if (described.unavailable) {
    console.log(`skip pose and recording: ${described.unavailable}`);
  } else {
    // As a drag does: input while moving, change on release.
    await page.$eval('#azimuth', (el) => {
      el.value = '90';
      el.dispatchEvent(new Event('input'));
      el.dispatchEvent(new Event('change'));
    });
    await waitFor(page, () => {
      const p = window.qelvoConsole;
      return p.describe && p.describe.source === 'pose' && p.pose && Math.abs(p.pose.azimuth - 90) < 1;
    }, undefined, 'azimuth 90: describe reports the pose and the rotation vector follows');
    const after = JSON.parse((await request('/api/describe', { 'X-Qelvo-Token': token })).body);
    check(after.source === 'pose', `describe reports source ${after.source}`);
    const pose = await page.evaluate(() => window.qelvoConsole.pose);
    check(Math.abs(pose.azimuth - 90) < 1, `the rotation vector reports azimuth ${pose.azimuth.toFixed(2)}`);
    const m = await page.$eval('#device', (el) => el.style.transform);
    // At azimuth 90, pitch 0, roll 0 the device's y axis points east (CSS x). CSS y points
    // down, so the device's y axis is minus matrix3d's second column.
    const cols = m.slice(9, -1).split(',').map(Number);
    check(Math.abs(-cols[4] - 1) < 0.05 && Math.abs(cols[5]) < 0.05, `the 3-D view turned with it (${m})`);

    // Azimuth 270 and pitch 20 from the service's own client, not the page: the sliders take
    // it up, and the angle charts draw the azimuth on the shared -180..180 scale, at -90.
    await request('/api/pose', { 'X-Qelvo-Token': token, 'Content-Type': 'application/json' }, 'POST',
      JSON.stringify({ azimuth: 270, pitch: 20, roll: 0, over: 0 }));
    await waitFor(page, () => {
      const p = window.qelvoConsole.pose;
      return p && Math.abs(p.azimuth - 270) < 1 && Math.abs(p.pitch - 20) < 1;
    }, undefined, 'a pose set elsewhere reaches the page');
    await waitFor(page, slidersShowPose, undefined, 'the sliders show a pose set elsewhere');
    const sliderValues = await page.$$eval('#controls input[type=range]', (els) => els.map((e) => e.value).join(' '));
    check(sliderValues === '270 20 0', `the sliders read ${sliderValues}`);
    // The pose is reached at once: its timeline is done, and the device line shows where it
    // stopped, not the t that goes on past its end.
    await waitFor(page, () => / · played ([0-9.]+) of \1 s \(done\)/.test(
      document.getElementById('device-info').textContent), undefined,
    'a timeline played to its end shows its end');
    for (const handle of [6, 7]) {
      const chart = await page.evaluate((h) => {
        const c = window.qelvoConsole.charts[h];
        const last = (i) => c.data[i].filter((v) => v !== null).at(-1);
        return { min: c.scales.y.min, max: c.scales.y.max, azimuth: last(1), pitch: last(2) };
      }, handle);
      check(chart.min === -180 && chart.max === 180 && Math.abs(chart.pitch - 20) < 1 &&
        (handle === 7 || Math.abs(chart.azimuth + 90) < 1),
      `sensor ${handle}'s chart: scale ${chart.min}..${chart.max}, azimuth ${chart.azimuth?.toFixed(1)}, pitch ${chart.pitch?.toFixed(1)}`);
    }

    // A shipped scenario loaded from the page, then recorded: its t is recoverable from the
    // header's pump start, so qelvo-sim can recompute every cycle.
    const scenarioName = 'walk.json';
    await page.select('#scenario', scenarioName);
    await page.click('#load-scenario');
    await waitFor(page, () => {
      const d = window.qelvoConsole.describe;
      return d && d.source.startsWith('scenario');
    }, undefined, 'loading a shipped scenario: describe reports it');
    // Loaded while the pump ran: it plays from its own start, and the device line says where.
    await waitFor(page, () => / · play(ing|ed) [0-9.]+( of [0-9.]+)? s( \(done\))?, started at t [0-9.]+ s$/.test(
      document.getElementById('device-info').textContent), undefined,
    'the device line shows the scenario\'s own t and where it started');
    // The scenario's pose, not the last one commanded, is on the sliders.
    await waitFor(page, () => {
      const p = window.qelvoConsole.pose;
      return Math.abs(p.azimuth - 270) > 2 || Math.abs(p.pitch - 20) > 2;
    }, undefined, 'the scenario turns the device');
    await waitFor(page, slidersShowPose, undefined, 'the sliders follow the scenario\'s pose');

    await page.click('#record-start');
    await page.waitForSelector('#record-stop:not([disabled])', { timeout: 15000 });
    const before = await page.evaluate(() => window.qelvoConsole.events[1]);
    await page.waitForFunction((n) => window.qelvoConsole.events[1] > n + 50, { timeout: 15000 }, before);
    await page.click('#record-stop');
    await page.waitForSelector('#record-download:not([hidden])', { timeout: 15000 });
    const href = await page.$eval('#record-download', (a) => a.href);
    check(href.startsWith('blob:'), 'the page offers the recording as a download');
    // The link holds what /api/record gave the page at stop.
    const file = (await request('/api/record', { 'X-Qelvo-Token': token })).body;
    const lines = file.trim().split('\n');
    fs.writeFileSync(path.join(shots, 'console-recording.jsonl'), file);
    const header = JSON.parse(lines[0]);
    check(header.seed !== undefined && lines.length > 50,
      `the recording downloads: a header and ${lines.length - 1} events`);
    check(String(header.source).startsWith('scenario'), `the recording's source is ${header.source}`);
    if (scenarioDir && simBin) recomputes(lines, path.join(scenarioDir, scenarioName));
  }
  await page.screenshot({ path: path.join(shots, 'console-after-controls-1280x800.png') });

  // The default mode serves its fixed cycle (about 50 Hz) whatever is asked, which the
  // conformance report documents rather than fails: a rate of 200 Hz asked earns no badge.
  await page.$eval('.card[data-handle="1"] .rate', (el) => { el.value = '200'; });
  await page.click('.card[data-handle="1"] .set-rate');
  const figuresRun = async () => {
    const before = await page.$eval('.card[data-handle="1"] .figures', (el) => el.textContent);
    await page.waitForFunction((b) => document.querySelector('.card[data-handle="1"] .figures').textContent !== b,
      { timeout: 15000 }, before);
  };
  await figuresRun();
  await figuresRun();
  const defaultBadges = await page.evaluate(() => ({
    probe: window.qelvoConsole.badges, shown: document.querySelectorAll('.badge').length }));
  check(Object.values(defaultBadges.probe).every((b) => b.length === 0) && defaultBadges.shown === 0,
    `the default mode's cards carry no threshold badge (${JSON.stringify(defaultBadges.probe)})`);

  await checkLayout(page, 1280, 800);
  await checkLayout(page, 400, 860);
  await page.setViewport({ width: 1280, height: 800 });

  // Refusals: a foreign Origin, a foreign Host, a missing or wrong token.
  const cases = [
    [{ 'X-Qelvo-Token': token }, 200, 'the page\'s own request'],
    [{ 'X-Qelvo-Token': token, Origin: 'http://evil.example' }, 403, 'a foreign Origin'],
    [{ 'X-Qelvo-Token': token, Host: 'evil.example' }, 403, 'a foreign Host (rebinding)'],
    [{}, 403, 'no token'],
    [{ 'X-Qelvo-Token': '0'.repeat(32) }, 403, 'a wrong token'],
  ];
  for (const [headers, want, what] of cases) {
    const res = await request('/api/status', headers);
    check(res.status === want, `${what}: ${res.status}`);
  }
  const post = await request('/api/flush', { Origin: 'http://evil.example', 'Content-Type': 'text/plain' },
    'POST', '{"handle":1}');
  check(post.status === 403, 'a cross-site POST is refused');

  check(consoleErrors.length === 0, `no console errors${consoleErrors.length ? ': ' + consoleErrors.join(' | ') : ''}`);
} finally {
  await browser.close();
}
console.log(`${passes} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
