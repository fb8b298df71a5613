// The served profile's state from describe: per sensor its FIFO's held and dropped counts, the
// wake lock, the active faults, the dynamic sensors (with a button that plugs or unplugs one)
// and the direct channels' record rates. A description without a
// profile (the default and platform modes) hides the panel and shows nothing of it.
// Every value goes into the page as text, never as markup.

const LEVELS = { 1: 'normal', 2: 'fast', 3: 'very fast' };

let lastDirect = null;  // {t, records: Map "channel:handle" -> count}, from the previous describe

function row(cells, tag = 'td') {
  const tr = document.createElement('tr');
  for (const c of cells) {
    const td = document.createElement(tag);
    td.textContent = String(c);
    tr.appendChild(td);
  }
  return tr;
}

function fillTable(id, head, rows) {
  const table = document.getElementById(id);
  table.replaceChildren();
  if (rows.length === 0) return;
  table.appendChild(row(head, 'th'));
  for (const r of rows) table.appendChild(row(r));
}

// Direct sensors' records a second of pump time, between this describe and the last.
function directRows(d, nameOf) {
  const now = new Map();
  const rows = [];
  for (const channel of d.direct || []) {
    for (const s of channel.sensors) {
      const key = `${channel.handle}:${s.handle}`;
      now.set(key, s.records);
      let rate = '…';
      if (lastDirect && d.t > lastDirect.t && lastDirect.records.has(key)) {
        const before = lastDirect.records.get(key);
        if (s.records >= before) rate = ((s.records - before) / (d.t - lastDirect.t)).toFixed(1) + ' Hz';
      }
      rows.push([channel.handle, nameOf(s.handle), LEVELS[s.level] ?? s.level, s.records, rate]);
    }
  }
  lastDirect = { t: d.t, records: now };
  return rows;
}

let lastDynamic = null;  // the rows the dynamic table shows, as text: redrawn only on a change

// One row per dynamic sensor, its button connecting a disconnected one and the reverse. The
// button's name is the profile's sensor name, which the control interface takes. The rows are
// rebuilt only when a sensor's state changed: a button replaced under the pointer by the next
// describe would lose the click.
function fillDynamic(list, toggle) {
  const shown = JSON.stringify(list.map((s) => [s.handle, s.name, s.connected]));
  if (shown === lastDynamic) return;
  lastDynamic = shown;
  const table = document.getElementById('dynamic-table');
  table.replaceChildren();
  for (const s of list) {
    const tr = row([s.handle, s.name, s.connected ? 'connected' : 'disconnected']);
    const td = document.createElement('td');
    const button = document.createElement('button');
    button.className = 'dynamic-toggle';
    button.dataset.handle = s.handle;
    button.textContent = s.connected ? 'disconnect' : 'connect';
    button.addEventListener('click', () => toggle(s.name, !s.connected));
    td.appendChild(button);
    tr.appendChild(td);
    table.appendChild(tr);
  }
  document.getElementById('dynamic-none').hidden = list.length > 0;
}

// `toggle(name, connected)`: asks the service to connect or disconnect a dynamic sensor.
export function showState(d, nameOf, probe, toggle) {
  const panel = document.getElementById('profile-state');
  const served = typeof d.profile === 'string';
  panel.hidden = !served;
  probe.state = null;
  if (!served) {
    lastDirect = null;
    lastDynamic = null;
    return;
  }
  const fifos = (d.fifos || []).map((f) =>
    [nameOf(f.handle), f.held, f.dropped, f.latency_ns > 0 ? (f.latency_ns / 1e6).toFixed(0) + ' ms' : 'streams']);
  fillTable('fifo-table', ['sensor', 'held', 'dropped', 'latency'], fifos);

  const w = d.wake_lock;
  document.getElementById('wake-lock').textContent = w
    ? `${w.held ? 'held' : 'released'} · ${w.outstanding} outstanding · released by ack ` +
      `${w.released_by_ack}, by timeout ${w.released_by_timeout} · longest hold ${Number(w.longest_hold_ms).toFixed(1)} ms`
    : '–';

  const faults = (d.faults || []).map((f) => [f.index, nameOf(f.sensor), f.kind]);
  fillTable('fault-table', ['#', 'sensor', 'kind'], faults);
  document.getElementById('faults-none').hidden = faults.length > 0;

  const dynamic = d.dynamic || [];
  fillDynamic(dynamic, toggle);

  const direct = directRows(d, nameOf);
  fillTable('direct-table', ['channel', 'sensor', 'level', 'records', 'rate'], direct);
  document.getElementById('direct-none').hidden = direct.length > 0;

  probe.state = { fifos, faults, direct, dynamic, wakeLock: document.getElementById('wake-lock').textContent };
}
