// The page's pure parts under node's test runner: the timing badges against the platform's
// thresholds, and how each sensor type is named, united and formatted (node --test FILE).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { measureTiming, requestedHz, timedSensor, timingBadges } from '../src/timing.js';
import { kindOf, formatReading, unitText, wrapAngle, chartAngle } from '../src/sensor_kinds.js';

const MS = 1e6;

test('timing badges: each threshold on both sides of its limit', () => {
  // period 20 ms unless the case asks for a rate; delivery limit 100 ms + 2 periods = 140 ms.
  const f = (over) => ({ rateHz: 50, periodNs: 20 * MS, jitter: 0.01, deliveryNs: 1 * MS, ...over });
  const cases = [
    ['within every threshold', f({}), 50, []],
    ['no request: the rate is not judged', f({ rateHz: 5 }), 0, []],
    ['rate at 90 % passes', f({ rateHz: 45 }), 50, []],
    ['rate under 90 %', f({ rateHz: 44.9 }), 50, ['rate 89.8 % of 50 Hz']],
    ['rate at 220 % passes', f({ rateHz: 110 }), 50, []],
    ['rate over 220 %', f({ rateHz: 111 }), 50, ['rate 222.0 % of 50 Hz']],
    ['the default cycle against a 200 Hz request', f({ rateHz: 50 }), 200, ['rate 25.0 % of 200 Hz']],
    ['jitter under 3 % passes', f({ jitter: 0.0299 }), 50, []],
    ['jitter at 3 %', f({ jitter: 0.03 }), 50, ['jitter 3.0 %']],
    ['delivery at 100 ms + two requested periods passes', f({ deliveryNs: 140 * MS }), 50, []],
    ['delivery over it', f({ deliveryNs: 141 * MS }), 50, ['delivery 141 ms > 140 ms']],
    ['a request sets the limit by its period, not the measured one',
      f({ rateHz: 10, periodNs: 20 * MS, deliveryNs: 300 * MS }), 10, []],
    ['no request: the measured period sets the limit', f({ periodNs: 200 * MS, deliveryNs: 450 * MS }), 0,
      []],
    ['no request, over the measured limit', f({ periodNs: 10 * MS, deliveryNs: 121 * MS }), 0,
      ['delivery 121 ms > 120 ms']],
    ['all three', f({ rateHz: 10, jitter: 0.2, deliveryNs: 500 * MS }), 50,
      ['rate 20.0 % of 50 Hz', 'jitter 20.0 %', 'delivery 500 ms > 140 ms']],
  ];
  for (const [what, figures, request, want] of cases) {
    assert.deepEqual(timingBadges(figures, request), want, what);
  }
  assert.deepEqual(timingBadges(null, 50), [], 'too few events: no badge');
});

test('timing figures: measured as the conformance report measures them', () => {
  const even = Array.from({ length: 101 }, (_, i) => i * 20 * MS);
  const m = measureTiming(even, even.map(() => 2 * MS));
  assert.ok(Math.abs(m.rateHz - 50) < 1e-9 && m.periodNs === 20 * MS && m.jitter === 0, JSON.stringify(m));
  assert.equal(m.deliveryNs, 2 * MS);
  // Four stretched intervals of 100 stay beyond the 95th percentile and out of the trimmed mean.
  const stalled = [0];
  for (let i = 1; i <= 100; ++i) stalled.push(stalled[i - 1] + (i % 25 === 0 ? 60 : 20) * MS);
  const s = measureTiming(stalled, [1, 2, 3].map((x) => x * MS));
  assert.equal(s.periodNs, 20 * MS);
  assert.equal(s.jitter, 0);
  assert.equal(s.deliveryNs, 2 * MS, 'median delivery');
  // Every other interval 10 % long: the jitter sees it.
  const uneven = [0];
  for (let i = 1; i <= 100; ++i) uneven.push(uneven[i - 1] + (i % 2 ? 22 : 20) * MS);
  assert.ok(measureTiming(uneven, []).jitter > 0.03);
  assert.equal(measureTiming([0, 20 * MS], []), null, 'two events measure nothing');
});

test('only continuous sensors are judged by timing', () => {
  const cases = [[{ minDelayUs: 2500 }, true], [{ minDelayUs: 0 }, false], [{ minDelayUs: -1 }, false], [{}, false]];
  for (const [info, want] of cases) assert.equal(timedSensor(info), want, JSON.stringify(info));
});

test('the requested rate is clamped into the sensor\'s range', () => {
  const cases = [
    [{ rateHz: 0, minDelayUs: 5000, maxDelayUs: 1e6 }, 0],
    [{ rateHz: 50, minDelayUs: 5000, maxDelayUs: 1e6 }, 50],
    [{ rateHz: 1000, minDelayUs: 5000, maxDelayUs: 1e6 }, 200],
    [{ rateHz: 0.5, minDelayUs: 5000, maxDelayUs: 1e6 }, 1],
    [{ rateHz: 50, minDelayUs: 0, maxDelayUs: 0 }, 50],
  ];
  for (const [info, want] of cases) assert.ok(Math.abs(requestedHz(info) - want) < 1e-9, JSON.stringify(info));
});

test('each sensor type: legend, unit and value format from one table', () => {
  const cases = [
    [{ type: 1 }, [0.0981, 6.1449, -6.776], 'x 0.098  y 6.145  z -6.776 m/s²'],
    [{ type: 4 }, [0, 0.1, 0.2], 'x 0.000  y 0.100  z 0.200 rad/s'],
    [{ type: 2 }, [-24, -23.691, 1], 'x -24.00  y -23.69  z 1.00 µT'],
    [{ type: 5 }, [5000], 'light 5000.0 lx'],
    [{ type: 6 }, [1013.25], 'pressure 1013.25 hPa'],
    [{ type: 11 }, [194.545, -3, 0.04], 'azimuth 194.5°  pitch -3.0°  roll 0.0°'],
    [{ type: 15 }, [1, 2, 3], 'azimuth 1.0°  pitch 2.0°  roll 3.0°'],
    [{ type: 20 }, [1, 2, null], 'azimuth 1.0°  pitch 2.0°  roll –'],
    [{ type: 16 }, [1, 2, 3, 0.1, 0.2, 0.3],
      'x 1.000  y 2.000  z 3.000  bias x 0.100  bias y 0.200  bias z 0.300 rad/s'],
    [{ type: 19 }, [1234], 'steps 1234'],
    [{ type: 36 }, [90], 'angle 90.0°'],
    [{ type: 11 }, [0.02, -0.04, -0.0001], 'azimuth 0.0°  pitch 0.0°  roll 0.0°'],
    [{ type: 1 }, [-0.0004, -0.001, -1e-9], 'x 0.000  y -0.001  z 0.000 m/s²'],
    // Unknown to the table: three series by position and the server's unit, written properly.
    [{ type: 65536, unit: 'm/s^2' }, [1, 2, 3], 'value 1 1.000  value 2 2.000  value 3 3.000 m/s²'],
    [{ type: 65537, unit: '' }, [1], 'value 1 1.000  value 2 –  value 3 –'],
    [{ type: 65538 }, [1, 2, 3], 'value 1 1.000  value 2 2.000  value 3 3.000'],
  ];
  for (const [info, values, want] of cases) {
    assert.equal(formatReading(kindOf(info), values), want, `type ${info.type}`);
  }
  // Every type the phone profile serves has its own entry: no position names among them.
  for (const type of [1, 2, 4, 5, 6, 8, 9, 10, 11, 14, 15, 16, 17, 18, 19, 20, 35]) {
    assert.ok(!kindOf({ type }).series[0].startsWith('value'), `type ${type} is in the table`);
  }
  assert.deepEqual(['m/s^2', 'uT', 'deg', 'rad/s', undefined].map(unitText), ['m/s²', 'µT', '°', 'rad/s', '']);
});

test('angles chart on one -180..180 scale, with a gap where the azimuth wraps', () => {
  const wraps = [[0, 0], [90, 90], [179.5, 179.5], [180, 180], [194.5, -165.5], [359, -1], [360, 0], [-190, 170]];
  for (const [azimuth, want] of wraps) assert.equal(wrapAngle(azimuth), want, `azimuth ${azimuth}`);
  const points = [[undefined, 10, 10], [10, 20, 20], [179, -179, null], [-179, -170, -170], [null, 5, 5],
    [-90, 90, 90], [90, -91, null]];
  for (const [previous, next, want] of points) {
    assert.equal(chartAngle(previous, next), want, `${previous} -> ${next}`);
  }
});
