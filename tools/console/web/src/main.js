// The console page: one event stream from the server, a chart and figures per sensor, the
// device drawn in the pose its rotation vector reports, and the controls.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import './console.css';
import { quaternionToMatrix, matrixToAngles, deviceTransform } from './orientation.js';
import { showState } from './state_panels.js';
import { setupFaultForm, updateFaultForm } from './fault_form.js';

const token = document.querySelector('meta[name="qelvo-token"]').content;
const WINDOW_S = 10;
// Sensor types by what their events carry (the platform's type numbers). Rotation vectors are
// charted as angles, uncalibrated sensors as their reading and its bias, one-value types as that
// value; anything else as x, y, z. The unit comes from the server (unit_of).
const TYPE_ROTATION = new Set([11, 15, 20]);  // rotation, game rotation, geomagnetic rotation
const TYPE_UNCALIBRATED = new Set([14, 16, 35]);  // magnetometer, gyroscope, accelerometer
const TYPE_ONE_VALUE = new Map([
  [5, 'lux'], [6, 'hPa'], [8, 'cm'], [17, 'fired'], [18, 'step'], [19, 'steps'], [36, 'degrees'],
]);

// Exposed for the browser test and for anyone curious in the developer tools.
const probe = { events: {}, lastNs: {}, draws: {}, latencies: [], pose: null, errors: [] };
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

function seriesFor(info) {
  if (TYPE_ROTATION.has(info.type)) return ['azimuth °', 'pitch °', 'roll °'];
  if (TYPE_UNCALIBRATED.has(info.type)) return ['x', 'y', 'z', 'bias x', 'bias y', 'bias z'];
  if (TYPE_ONE_VALUE.has(info.type)) return [TYPE_ONE_VALUE.get(info.type)];
  return ['x', 'y', 'z'];
}

// The biases in lighter shades of their axes' colours.
const COLORS = ['#e4572e', '#29a36a', '#2e86de', '#f0a58f', '#8fd1b0', '#96c2ee'];

function makeSensor(info) {
  const card = document.createElement('div');
  card.className = 'card';
  card.dataset.handle = info.handle;
  card.innerHTML = `
    <div class="card-head">
      <label><input type="checkbox" class="enable" checked> <b></b> <small></small></label>
      <span class="controls">
        <input type="number" class="rate" min="1" max="1000" step="1" placeholder="Hz" title="rate (Hz)">
        <button class="set-rate">rate</button>
        <button class="flush">flush</button>
      </span>
    </div>
    <div class="values"></div>
    <div class="figures"></div>
    <div class="chart"></div>`;
  card.querySelector('b').textContent = info.name;
  card.querySelector('small').textContent = `#${info.handle}${info.unit ? ' · ' + info.unit : ''}`;
  document.getElementById('charts').appendChild(card);
  const names = seriesFor(info);
  const chartEl = card.querySelector('.chart');
  const chart = new uPlot({
    width: chartEl.clientWidth || 400, height: 120, legend: { show: false },
    cursor: { show: false }, scales: { x: { time: false } },
    axes: [{ size: 24 }, { size: 48 }],
    series: [{}, ...names.map((label, i) => ({ label, stroke: COLORS[i], width: 1 }))],
  }, [[], ...names.map(() => [])], chartEl);
  const s = {
    info, card, chart, names,
    t: [], cols: names.map(() => []), ts: [], readLat: [], pageLat: [], dirty: false,
  };
  probe.events[info.handle] = 0;
  probe.draws[info.handle] = 0;
  card.querySelector('.enable').addEventListener('change', (ev) =>
    control(() => api('/api/enable', { handle: info.handle, enabled: ev.target.checked })));
  card.querySelector('.set-rate').addEventListener('click', () =>
    control(() => api('/api/rate', { handle: info.handle, hz: Number(card.querySelector('.rate').value) })));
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
    const shown = TYPE_ROTATION.has(s.info.type) ? angles(values) : values.slice(0, s.names.length);
    if (s.info.type === 11) lastRotation = values;
    if (firstNs === null) firstNs = ts;
    s.t.push((ts - firstNs) / 1e9);
    for (let i = 0; i < s.cols.length; ++i) s.cols[i].push(shown[i] ?? null);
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
    s.card.querySelector('.values').textContent =
      s.last.map((v, i) => `${s.names[i]} ${v === null ? '–' : s.info.type === 19 ? String(v) : Number(v).toFixed(3)}`).join('   ');
  }
  if (lastRotation) {
    const m = quaternionToMatrix(lastRotation);
    document.getElementById('device').style.transform = deviceTransform(m);
    const [az, pitch, roll] = matrixToAngles(m);
    probe.pose = { azimuth: az, pitch, roll };
    document.getElementById('orientation').textContent =
      `azimuth ${az.toFixed(1)}°  pitch ${pitch.toFixed(1)}°  roll ${roll.toFixed(1)}°`;
  }
  requestAnimationFrame(frame);
}

function median(values) {
  if (values.length === 0) return 0;
  const sorted = Float64Array.from(values).sort();
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length / 2) - 1)];
}

function p99(values) {
  if (values.length === 0) return 0;
  const sorted = Float64Array.from(values).sort();
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.99) - 1)];
}

// The figures qelvo-sensorctl stats prints, over the chart's window.
function figures() {
  for (const s of sensors.values()) {
    const n = s.ts.length;
    const el = s.card.querySelector('.figures');
    if (n < 2) { el.textContent = 'no events'; continue; }
    const span = (s.ts[n - 1] - s.ts[0]) / 1e9;
    const periods = [];
    for (let i = 1; i < n; ++i) periods.push(s.ts[i] - s.ts[i - 1]);
    const mp = median(periods);
    const jitter = p99(periods.map((p) => Math.abs(p - mp)));
    el.textContent = `${((n - 1) / span).toFixed(1)} Hz · period ${(mp / 1e6).toFixed(2)} ms ` +
      `± ${(jitter / 1e6).toFixed(2)} (p99) · read latency ${(median(s.readLat) / 1e6).toFixed(2)} ms ` +
      `· page ${(median(s.pageLat) / 1e6).toFixed(2)} ms`;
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
  return ` · playing ${line.t.toFixed(1)}${length} s${line.done ? ' (done)' : ''}${started}`;
}

// The device: seed, source, mode, profile (when one runs) and t, from the service's description.
async function describe() {
  try {
    const d = await api('/api/describe');
    if (d.unavailable) throw new Error(d.unavailable);
    const profile = typeof d.profile === 'string' ? ` · ${d.profile} profile` : '';
    document.getElementById('device-info').textContent =
      `seed ${d.seed} · ${d.source} · ${d.mode} mode${profile} · t ${Number(d.t).toFixed(1)} s` +
      playing(d);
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

function sendPose() {
  clearTimeout(poseTimer);
  poseTimer = null;
  const [azimuth, pitch, roll] = sliders.map((el) => Number(el.value));
  control(() => api('/api/pose', { azimuth, pitch, roll, over: 0 }));
}

function setupControls() {
  for (const el of sliders) {
    const out = el.parentElement.querySelector('output');
    const show = () => { out.textContent = el.value + '°'; };
    show();
    // While dragging, at most one pose every 50 ms; the last one always goes out.
    el.addEventListener('input', () => { show(); poseTimer ??= setTimeout(sendPose, 50); });
    el.addEventListener('change', sendPose);
  }
  const scene = document.getElementById('scene');
  let drag = null;
  scene.addEventListener('pointerdown', (ev) => {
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
