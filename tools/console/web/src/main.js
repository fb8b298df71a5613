// The console page: one event stream from the server, a chart and figures per sensor, the
// device drawn in the pose its rotation vector reports, and the controls.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import './console.css';
import { quaternionToMatrix, matrixToAngles, deviceTransform } from './orientation.js';
import { showState } from './state_panels.js';
import { setupFaultForm, updateFaultForm } from './fault_form.js';
import { kindOf, formatReading, wrapAngle, chartAngle } from './sensor_kinds.js';
import { measureTiming, percentile, requestedHz, timedSensor, timingBadges } from './timing.js';

const token = document.querySelector('meta[name="qelvo-token"]').content;
const WINDOW_S = 10;
const TYPE_ROTATION_VECTOR = 11;  // the one whose azimuth is from north: the 3-D view's pose

// Exposed for the browser test and for anyone curious in the developer tools.
const probe = { events: {}, lastNs: {}, draws: {}, latencies: [], pose: null, errors: [], frames: 0, badges: {}, charts: {} };
window.qelvoConsole = probe;

let clockOffsetNs = 0;
let firstNs = null;  // the charts' time axis counts seconds from the first event seen  // server monotonic ns = performance.now() * 1e6 + clockOffsetNs
const sensors = new Map();  // handle -> {info, chart, data, ...}
let pending = [];  // events received since the last frame

async function api(path, body) {
  const res = await fetch(path, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'X-Qelvo-Token': token, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* plain-text refusal */ }
  if (!res.ok) throw new Error(json && json.error ? json.error : text.trim());
  return json;
}

// The server's clock against ours: the reply with the shortest round trip wins.
async function syncClock() {
  let best = Infinity;
  for (let i = 0; i < 8; ++i) {
    const t0 = performance.now();
    const { mono_ns } = await api('/api/clock');
    const t1 = performance.now();
    if (t1 - t0 < best) {
      best = t1 - t0;
      clockOffsetNs = mono_ns - ((t0 + t1) / 2) * 1e6;
    }
  }
}

// The biases in lighter shades of their axes' colours.
const COLORS = ['#e4572e', '#29a36a', '#2e86de', '#f0a58f', '#8fd1b0', '#96c2ee'];

// Angles share one scale, −180..180 (azimuth wrapped into it), so pitch and roll are not
// flattened beside a 0..360 azimuth.
function yAxisFor(kind) {
  // Wide enough for its longest tick label ("1,014.2"), beside the unit.
  const size = (u, values) => 16 + 7 * Math.max(3, ...(values ?? []).map((v) => String(v).length));
  const axis = { size, label: kind.unit, labelSize: 14, labelFont: '11px system-ui, sans-serif' };
  if (!kind.angles) return [axis, {}];
  return [{ ...axis, label: '', splits: () => [-180, -90, 0, 90, 180], values: (u, v) => v.map((d) => `${d}°`) },
    { range: [-180, 180] }];
}

function makeSensor(info) {
  const card = document.createElement('div');
  card.className = 'card';
  card.dataset.handle = info.handle;
  card.innerHTML = `
    <div class="card-head">
      <label class="title"><input type="checkbox" class="enable" checked> <b></b> <small></small></label>
      <span class="controls">
        <input type="number" class="rate" min="1" max="1000" step="1" placeholder="Hz" title="rate (Hz)">
        <button class="set-rate">rate</button>
        <button class="flush">flush</button>
      </span>
    </div>
    <div class="values"></div>
    <div class="badges"></div>
    <div class="figures"></div>
    <div class="chart"></div>`;
  card.querySelector('b').textContent = info.name;
  const kind = kindOf(info);
  card.querySelector('small').textContent = `#${info.handle}${kind.unit ? ' · ' + kind.unit : ''}`;
  card.title = info.name;
  document.getElementById('charts').appendChild(card);
  const names = kind.series;
  const chartEl = card.querySelector('.chart');
  const [yAxis, yScale] = yAxisFor(kind);
  const chart = new uPlot({
    width: chartEl.clientWidth || 400, height: 120, legend: { show: true, live: false },
    cursor: { show: false }, scales: { x: { time: false }, y: yScale },
    axes: [{ size: 24 }, yAxis],
    series: [{}, ...names.map((label, i) => ({ label, stroke: COLORS[i % COLORS.length], width: 1 }))],
  }, [[], ...names.map(() => [])], chartEl);
  const s = {
    info, kind, card, chart, names,
    t: [], cols: names.map(() => []), ts: [], readLat: [], pageLat: [], dirty: false, lastAngles: null,
  };
  probe.events[info.handle] = 0;
  probe.charts[info.handle] = chart;
  probe.draws[info.handle] = 0;
  card.querySelector('.enable').addEventListener('change', (ev) =>
    control(() => api('/api/enable', { handle: info.handle, enabled: ev.target.checked })));
  // The status line is sent on connecting only: the rate asked is kept here once taken.
  card.querySelector('.set-rate').addEventListener('click', () => control(async () => {
    const hz = Number(card.querySelector('.rate').value);
    await api('/api/rate', { handle: info.handle, hz });
    s.info = { ...s.info, rateHz: hz };
  }));
  card.querySelector('.flush').addEventListener('click', () =>
    control(() => api('/api/flush', { handle: info.handle })));
  new ResizeObserver(() => chart.setSize({ width: chartEl.clientWidth, height: 120 })).observe(chartEl);
  return s;
}

async function control(op) {
  try {
    await op();
    showMessage('');
  } catch (e) {
    showMessage(e.message);
  }
}

function showMessage(text) {
  let el = document.getElementById('message');
  if (!el) {
    el = document.createElement('div');
    el.id = 'message';
    document.querySelector('header').appendChild(el);
  }
  el.textContent = text;
}

let wasConnected = false;
let lostService = false;

function onStatus(status) {
  if (status.state !== 'connected' && wasConnected) lostService = true;
  if (status.state === 'connected' && lostService) {
    showMessage('the service restarted; reconnected');
    lostService = false;
  }
  wasConnected = status.state === 'connected';
  const conn = document.getElementById('connection');
  conn.className = 'conn ' + status.state;
  conn.textContent = status.state === 'connected'
    ? 'connected to the service'
    : status.message || 'no service';
  for (const info of status.sensors) {
    let s = sensors.get(info.handle);
    if (!s) {
      s = makeSensor(info);
      sensors.set(info.handle, s);
    }
    s.info = info;
    s.card.querySelector('.enable').checked = info.enabled;
    if (info.rateHz > 0) s.card.querySelector('.rate').value = info.rateHz;
  }
}

function onEvents(batch, arrivalNs) {
  for (const e of batch.events) {
    e.push(batch.read_ns, arrivalNs);
    pending.push(e);
  }
}

function angles(values) {
  const [azimuth, pitch, roll] = matrixToAngles(quaternionToMatrix(values));
  return [azimuth, pitch, roll];
}

let lastRotation = null;
let lastRotationAt = 0;  // performance.now() of its last event

function frame() {
  const batch = pending;
  pending = [];
  for (const e of batch) {
    const handle = e[0];
    const s = sensors.get(handle);
    if (!s) continue;
    const ts = e[1];
    const arrival = e[e.length - 1];
    const readNs = e[e.length - 2];
    const values = e.slice(2, e.length - 2);
    const shown = s.kind.angles ? angles(values) : values.slice(0, s.names.length);
    if (s.info.type === TYPE_ROTATION_VECTOR) { lastRotation = values; lastRotationAt = performance.now(); }
    if (firstNs === null) firstNs = ts;
    s.t.push((ts - firstNs) / 1e9);
    if (s.kind.angles) {
      const now = [wrapAngle(shown[0]), shown[1], shown[2]];
      for (let i = 0; i < 3; ++i) s.cols[i].push(chartAngle(s.lastAngles?.[i], now[i]));
      s.lastAngles = now;
    } else {
      for (let i = 0; i < s.cols.length; ++i) s.cols[i].push(shown[i] ?? null);
    }
    s.ts.push(ts);
    s.readLat.push(readNs - ts);
    s.pageLat.push(arrival - ts);
    probe.latencies.push(arrival - ts);
    if (probe.latencies.length > 20000) probe.latencies.splice(0, 10000);
    s.last = shown;
    s.dirty = true;
    probe.events[handle] += 1;
    probe.lastNs[handle] = ts;
  }
  for (const s of sensors.values()) {
    if (!s.dirty) continue;
    s.dirty = false;
    const cutoff = s.t[s.t.length - 1] - WINDOW_S;
    let drop = 0;
    while (drop < s.t.length && s.t[drop] < cutoff) ++drop;
    if (drop > 0) {
      s.t.splice(0, drop);
      s.ts.splice(0, drop);
      s.readLat.splice(0, drop);
      s.pageLat.splice(0, drop);
      for (const c of s.cols) c.splice(0, drop);
    }
    s.chart.setData([s.t, ...s.cols]);
    probe.draws[s.info.handle] += 1;
    s.card.querySelector('.values').textContent = formatReading(s.kind, s.last);
  }
  if (lastRotation) {
    const m = quaternionToMatrix(lastRotation);
    document.getElementById('device').style.transform = deviceTransform(m);
    const [az, pitch, roll] = matrixToAngles(m);
    probe.pose = { azimuth: az, pitch, roll };
    document.getElementById('orientation').textContent =
      formatReading(kindOf({ type: TYPE_ROTATION_VECTOR }), [az, pitch, roll]);
  }
  followPose();
  probe.frames += 1;
  requestAnimationFrame(frame);
}

const median = (values) => percentile(values, 0.5);

// Rate, period, jitter and delivery over the chart's window, as the conformance report measures
// them, with a badge per figure outside the platform's thresholds. Those judge continuous
// sensors in the platform and profile modes only: the report documents the default mode's fixed cycle as a difference, so
// its cards get none (nor do they from a service whose mode is unknown).
function figures() {
  const judged = typeof probe.describe?.mode === 'string' && probe.describe.mode !== 'default';
  for (const s of sensors.values()) {
    const el = s.card.querySelector('.figures');
    const f = measureTiming(s.ts, s.readLat);
    const badges = judged && timedSensor(s.info) ? timingBadges(f, requestedHz(s.info)) : [];
    probe.badges[s.info.handle] = badges;
    const badgeEl = s.card.querySelector('.badges');
    if (badgeEl.dataset.shown !== badges.join('|')) {
      badgeEl.dataset.shown = badges.join('|');
      badgeEl.replaceChildren(...badges.map((text) => {
        const b = document.createElement('span');
        b.className = 'badge';
        b.textContent = text;
        b.title = 'outside the platform\'s thresholds (qelvo-sensorctl conformance)';
        return b;
      }));
    }
    if (!f) { el.textContent = 'no events'; continue; }
    el.textContent = `${f.rateHz.toFixed(1)} Hz · period ${(f.periodNs / 1e6).toFixed(2)} ms · ` +
      `jitter ${(f.jitter * 100).toFixed(1)} % · delivery ${(f.deliveryNs / 1e6).toFixed(2)} ms · ` +
      `page ${(median(s.pageLat) / 1e6).toFixed(2)} ms`;
  }
  document.getElementById('latency').textContent = probe.latencies.length
    ? `event → page median ${(median(probe.latencies) / 1e6).toFixed(1)} ms` : '';
}

// Where the scenario, pose or gesture playing is on its own timeline, and where on the pump's
// it started (a source loaded while the pump ran starts at its own t = 0): '' for the hand-held
// model.
function playing(d) {
  const line = d.timeline;
  if (d.source === 'handheld' || !line || typeof line.t !== 'number') return '';
  const length = typeof line.duration_s === 'number' ? ` of ${line.duration_s.toFixed(1)}` : '';
  const started = typeof d.source_offset_ns === 'number' && d.source_offset_ns !== 0
    ? `, started at t ${(d.source_offset_ns / 1e9).toFixed(1)} s` : '';
  // A played timeline holds its end: its t goes on, but what shows is where it stopped.
  const t = line.done && typeof line.duration_s === 'number' ? Math.min(line.t, line.duration_s)
    : line.t;
  return ` · ${line.done ? 'played' : 'playing'} ${t.toFixed(1)}${length} s${line.done ? ' (done)' : ''}${started}`;
}

// A line of items joined by " · " (and ", "), each kept whole on one line ("t" beside its value).
function showItems(el, text) {
  el.replaceChildren();
  text.split(' · ').forEach((part, i) => {
    if (i > 0) el.append(' · ');
    part.split(', ').forEach((piece, j, pieces) => {
      if (j > 0) el.append(' ');
      const item = document.createElement('span');
      item.className = 'item';
      item.textContent = j < pieces.length - 1 ? piece + ',' : piece;
      el.append(item);
    });
  });
}

// The device: seed, source, mode, profile (when one runs) and t, from the service's description.
async function describe() {
  try {
    const d = await api('/api/describe');
    if (d.unavailable) throw new Error(d.unavailable);
    const profile = typeof d.profile === 'string' ? ` · ${d.profile} profile` : '';
    showItems(document.getElementById('device-info'),
      `seed ${d.seed} · ${d.source} · ${d.mode} mode${profile} · t ${Number(d.t).toFixed(1)} s` +
      playing(d));
    probe.describe = d;
    const listed = [...sensors.values()].map((s) => s.info);
    const nameOf = (handle) => sensors.get(handle)?.info.name ?? `#${handle}`;
    showState(d, nameOf, probe, (name, connected) =>
      control(async () => { await api('/api/dynamic', { name, connected }); await describe(); }));
    if (typeof d.profile === 'string') updateFaultForm(d, listed);
  } catch (e) {
    showState({}, () => '', probe);
    document.getElementById('device-info').textContent = 'no control interface: ' + e.message;
  }
}

const sliders = ['azimuth', 'pitch', 'roll'].map((id) => document.getElementById(id));
let poseTimer = null;

function showSlider(el) {
  el.parentElement.querySelector('output').textContent = el.value + '°';
}

// The sliders show the service's pose, except while the user has them: a pointer on a slider
// or dragging the device, and for a moment after the user's last change, while the service
// takes up the pose sent.
const USER_HOLD_MS = 1500;
let userHolds = false;
let userUntil = 0;
const userTouched = () => { userUntil = performance.now() + USER_HOLD_MS; };

// The live rotation vector's pose; without one (that sensor off), a commanded pose's target
// from describe's recipe.
function servicePose() {
  if (lastRotation && performance.now() - lastRotationAt < 1000) return probe.pose;
  const to = probe.describe?.recipe?.pose?.to;
  if (!Array.isArray(to)) return null;
  const [azimuth, pitch, roll] = matrixToAngles(quaternionToMatrix(to));
  return { azimuth, pitch, roll };
}

function followPose() {
  if (userHolds || performance.now() < userUntil) return;
  const pose = servicePose();
  if (!pose) return;
  const want = [Math.round(pose.azimuth) % 360, Math.round(pose.pitch), Math.round(pose.roll)];
  sliders.forEach((el, i) => {
    if (el.value === String(want[i])) return;
    el.value = String(want[i]);
    showSlider(el);
  });
}

function sendPose() {
  clearTimeout(poseTimer);
  poseTimer = null;
  const [azimuth, pitch, roll] = sliders.map((el) => Number(el.value));
  control(() => api('/api/pose', { azimuth, pitch, roll, over: 0 }));
}

function setupControls() {
  for (const el of sliders) {
    showSlider(el);
    // While dragging, at most one pose every 50 ms; the last one always goes out.
    el.addEventListener('input', () => { showSlider(el); userTouched(); poseTimer ??= setTimeout(sendPose, 50); });
    el.addEventListener('change', () => { userTouched(); sendPose(); });
    el.addEventListener('pointerdown', () => { userHolds = true; });
  }
  const letGo = () => { if (userHolds) userTouched(); userHolds = false; };
  window.addEventListener('pointerup', letGo);
  window.addEventListener('pointercancel', letGo);
  const scene = document.getElementById('scene');
  let drag = null;
  scene.addEventListener('pointerdown', (ev) => {
    userHolds = true;
    drag = { x: ev.clientX, y: ev.clientY, az: Number(sliders[0].value), pitch: Number(sliders[1].value) };
    scene.setPointerCapture(ev.pointerId);
  });
  scene.addEventListener('pointermove', (ev) => {
    if (!drag) return;
    sliders[0].value = String(((drag.az + (ev.clientX - drag.x) / 2) % 360 + 360) % 360);
    sliders[1].value = String(Math.max(-90, Math.min(90, drag.pitch + (ev.clientY - drag.y) / 2)));
    for (const el of sliders.slice(0, 2)) el.dispatchEvent(new Event('input'));
  });
  scene.addEventListener('pointerup', () => { if (drag) sendPose(); drag = null; });
  document.getElementById('handheld').addEventListener('click', () => control(() => api('/api/handheld', {})));
  api('/api/scenarios').then((names) => {
    const select = document.getElementById('scenario');
    for (const name of names) select.add(new Option(name, name));
  }).catch((e) => showMessage(e.message));
  document.getElementById('load-scenario').addEventListener('click', () =>
    control(() => api('/api/scenario', { name: document.getElementById('scenario').value })));
  document.getElementById('scenario-file').addEventListener('change', async (ev) => {
    const file = ev.target.files[0];
    if (!file) return;
    const text = await file.text();
    control(async () => {
      const res = await fetch('/api/scenario-upload', {
        method: 'POST', headers: { 'X-Qelvo-Token': token, 'Content-Type': 'application/json' }, body: text,
      });
      if (!res.ok) throw new Error((await res.json().catch(() => ({}))).error || res.statusText);
    });
    ev.target.value = '';
  });
  setupFaultForm(api, control);
  const start = document.getElementById('record-start');
  const stop = document.getElementById('record-stop');
  const link = document.getElementById('record-download');
  start.addEventListener('click', () => control(async () => {
    await api('/api/record/start', {});
    start.disabled = true; stop.disabled = false; link.hidden = true;
  }));
  stop.addEventListener('click', () => control(async () => {
    await api('/api/record/stop', {});
    const res = await fetch('/api/record', { headers: { 'X-Qelvo-Token': token } });
    if (link.href) URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(await res.blob());
    link.hidden = false; start.disabled = false; stop.disabled = true;
  }));
}

function connect() {
  const source = new EventSource('/events?token=' + encodeURIComponent(token));
  source.addEventListener('status', (ev) => onStatus(JSON.parse(ev.data)));
  source.addEventListener('events', (ev) =>
    onEvents(JSON.parse(ev.data), performance.now() * 1e6 + clockOffsetNs));
  source.addEventListener('lagged', () => showMessage('the page fell behind; reconnected'));
  source.onerror = () => {
    const conn = document.getElementById('connection');
    conn.className = 'conn absent';
    conn.textContent = 'lost the console; reconnecting…';
    // EventSource retries by itself.
  };
}

window.addEventListener('error', (e) => probe.errors.push(String(e.message)));
syncClock().catch((e) => showMessage('clock: ' + e.message)).finally(() => {
  connect();
  setupControls();
  describe();
  setInterval(describe, 1000);
  requestAnimationFrame(frame);
  setInterval(figures, 500);
});
