// How the page shows each sensor type: its series' names (the chart's legend), the unit as
// written for people, the decimals of its values and whether it is charted as angles. Keyed by
// the platform's type numbers, so a profile's extra sensors need no code of their own; a type
// not listed gets three series named by position and the unit the server names.

const M_S2 = 'm/s²';
const RAD_S = 'rad/s';
const MICRO_T = 'µT';
const XYZ = ['x', 'y', 'z'];
const XYZ_BIAS = ['x', 'y', 'z', 'bias x', 'bias y', 'bias z'];
const ANGLES = { series: ['azimuth', 'pitch', 'roll'], unit: '°', digits: 1, angles: true };

const KINDS = {
  1: { series: XYZ, unit: M_S2, digits: 3 },  // accelerometer
  2: { series: XYZ, unit: MICRO_T, digits: 2 },  // magnetic field
  4: { series: XYZ, unit: RAD_S, digits: 3 },  // gyroscope
  5: { series: ['light'], unit: 'lx', digits: 1 },
  6: { series: ['pressure'], unit: 'hPa', digits: 2 },
  8: { series: ['distance'], unit: 'cm', digits: 1 },  // proximity
  9: { series: XYZ, unit: M_S2, digits: 3 },  // gravity
  10: { series: XYZ, unit: M_S2, digits: 3 },  // linear acceleration
  11: ANGLES,  // rotation vector
  12: { series: ['humidity'], unit: '%', digits: 1 },
  13: { series: ['temperature'], unit: '°C', digits: 1 },
  14: { series: XYZ_BIAS, unit: MICRO_T, digits: 2 },  // magnetic field, uncalibrated
  15: ANGLES,  // game rotation vector (azimuth from an arbitrary start)
  16: { series: XYZ_BIAS, unit: RAD_S, digits: 3 },  // gyroscope, uncalibrated
  17: { series: ['fired'], unit: '', digits: 0 },  // significant motion
  18: { series: ['step'], unit: '', digits: 0 },  // step detector
  19: { series: ['steps'], unit: '', digits: 0 },  // step counter
  20: ANGLES,  // geomagnetic rotation vector
  21: { series: ['heart rate'], unit: 'bpm', digits: 0 },
  35: { series: XYZ_BIAS, unit: M_S2, digits: 3 },  // accelerometer, uncalibrated
  36: { series: ['angle'], unit: '°', digits: 1 },  // hinge angle
};

// The server's plain-ASCII units (qelvo-sensorctl's) as written for people.
const UNIT_TEXT = { 'm/s^2': M_S2, uT: MICRO_T, deg: '°' };

export function unitText(unit) {
  return UNIT_TEXT[unit] ?? unit ?? '';
}

// `info` as /api/status lists a sensor: {type, unit, ...}.
export function kindOf(info) {
  return KINDS[info.type] ?? { series: ['value 1', 'value 2', 'value 3'], unit: unitText(info.unit), digits: 3 };
}

// "x 0.098  y 6.145  z 6.776 m/s²", "azimuth 194.5°  pitch -3.0°  roll 0.0°", "light 5000.0 lx":
// a degree sign follows each value, any other unit ends the line once. A missing value is "–".
export function formatReading(kind, values) {
  const glued = kind.unit === '°' || kind.unit === '°C';
  const parts = kind.series.map((name, i) => {
    const v = values[i];
    let number = v === null || v === undefined ? '–' : Number(v).toFixed(kind.digits);
    if (/^-0\.?0*$/.test(number)) number = number.slice(1);  // a value rounding to 0 has no sign
    return `${name} ${number}${glued && number !== '–' ? kind.unit : ''}`;
  });
  const line = parts.join('  ');
  return glued || kind.unit === '' ? line : `${line} ${kind.unit}`;
}

// An azimuth (0..360) as the charts draw it beside pitch and roll: on one −180..180 scale.
export function wrapAngle(degrees) {
  const d = ((degrees + 180) % 360 + 360) % 360 - 180;
  return d === -180 ? 180 : d;
}

// The angle charts' point after `previous`: null where the line would cross the whole chart
// (a wrap through ±180), so the chart shows a gap, not a vertical stroke.
export function chartAngle(previous, next) {
  if (previous === null || previous === undefined || next === null) return next;
  return Math.abs(next - previous) > 180 ? null : next;
}
