// The fault form: a sensor, a kind, a duration and the kind's own keys, sent to POST /api/fault,
// which builds the scenario document on the server and starts the fault at the playing
// scenario's own t.

// The keys each kind takes beyond sensor, kind and duration_s (docs/scenarios.md, "Faults").
const KIND_KEYS = {
  dropout: [], stuck: [], disconnect: [],
  saturate: ['level'],
  spike: ['rate_hz', 'magnitude'],
  bias_step: ['bias'],
  timestamp_jump: ['jump_ms'],
  binary_proximity: ['flicker_hz'],
};

function showKeys() {
  const kind = document.getElementById('fault-kind').value;
  for (const label of document.querySelectorAll('#fault-form [data-key]')) {
    label.hidden = !KIND_KEYS[kind].includes(label.dataset.key);
  }
}

// The fault as the server takes it: numbers as numbers, absent keys left out.
function faultOf() {
  const kind = document.getElementById('fault-kind').value;
  const fault = { sensor: Number(document.getElementById('fault-sensor').value), kind };
  const duration = document.getElementById('fault-duration').value;
  if (duration !== '') fault.duration_s = Number(duration);
  for (const key of KIND_KEYS[kind]) {
    const value = document.querySelector(`#fault-form [data-key="${key}"] input`).value;
    if (value !== '') fault[key] = Number(value);
  }
  return fault;
}

export function setupFaultForm(api, control) {
  const kind = document.getElementById('fault-kind');
  for (const name of Object.keys(KIND_KEYS)) kind.add(new Option(name, name));
  kind.addEventListener('change', showKeys);
  showKeys();
  document.getElementById('fault-start').addEventListener('click', () =>
    control(() => api('/api/fault', faultOf())));
}

// The sensors a fault may name (the profile's, as listed), and whether one can start now: a
// scenario or the hand-held model must play (a commanded pose has no scenario to add it to).
export function updateFaultForm(d, sensorList) {
  const select = document.getElementById('fault-sensor');
  const handles = sensorList.map((s) => String(s.handle));
  const listed = [...select.options].map((o) => o.value);
  if (handles.join() !== listed.join()) {
    const chosen = select.value;
    select.replaceChildren(...sensorList.map((s) => new Option(`${s.name} (#${s.handle})`, s.handle)));
    if (handles.includes(chosen)) select.value = chosen;
  }
  const playing = (d.scenario !== null && typeof d.scenario === 'object') || d.source === 'handheld';
  document.getElementById('fault-needs-scenario').hidden = playing;
  document.getElementById('fault-start').disabled = !playing;
}
