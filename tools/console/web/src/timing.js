// A sensor's timing figures over the chart's window, measured as the conformance report
// measures them (docs/behaviour-notes.md, "The conformance report's timing"), and the badges
// the page shows where a figure is outside the platform's thresholds. Pure functions.

// Nearest rank: the smallest value with at least `fraction` of the values at or below it.
export function percentile(values, fraction) {
  if (values.length === 0) return 0;
  const sorted = Float64Array.from(values).sort();
  const rank = Math.ceil(fraction * sorted.length);
  return sorted[Math.min(Math.max(rank, 1), sorted.length) - 1];
}

// The mean interval without the 5 % shortest and the 5 % longest.
function trimmedMean(intervals) {
  const sorted = Float64Array.from(intervals).sort();
  const cut = Math.floor(sorted.length / 20);
  let sum = 0;
  for (let i = cut; i < sorted.length - cut; ++i) sum += sorted[i];
  return sum / (sorted.length - 2 * cut);
}

// From event timestamps and per-event delivery (read time minus timestamp), in ns: the rate
// (events − 1 over the span), the measured period, the jitter (95th percentile of each
// interval's distance from the measured period, as a fraction of it) and the median delivery.
// Null with fewer than three events.
export function measureTiming(stampsNs, deliveryNs) {
  const n = stampsNs.length;
  if (n < 3 || stampsNs[n - 1] <= stampsNs[0]) return null;
  const intervals = [];
  for (let i = 1; i < n; ++i) intervals.push(stampsNs[i] - stampsNs[i - 1]);
  const periodNs = trimmedMean(intervals);
  return {
    rateHz: (n - 1) * 1e9 / (stampsNs[n - 1] - stampsNs[0]),
    periodNs,
    jitter: percentile(intervals.map((d) => Math.abs(d - periodNs)), 0.95) / periodNs,
    deliveryNs: percentile(deliveryNs, 0.5),
  };
}

// The rate asked of a sensor, clamped into its range as the service serves it (Hz; 0: none
// asked). `info` as /api/status lists it: rateHz, minDelayUs, maxDelayUs.
export function requestedHz(info) {
  if (!(info.rateHz > 0)) return 0;
  let periodUs = 1e6 / info.rateHz;
  if (info.minDelayUs > 0) periodUs = Math.max(periodUs, info.minDelayUs);
  if (info.maxDelayUs > 0) periodUs = Math.min(periodUs, info.maxDelayUs);
  return 1e6 / periodUs;
}

// Whether the thresholds below apply to a sensor: a continuous one (min delay over 0). The
// report judges on-change and one-shot sensors by their events, not their timing.
export function timedSensor(info) {
  return info.minDelayUs > 0;
}

// The platform's thresholds: rate within 90 % to 220 % of the request (judged only when a rate
// was asked), jitter under 3 %, median delivery within 100 ms plus two periods (the requested
// period, or the measured one when none was asked). One short text per figure outside them.
export function timingBadges(figures, requestHz) {
  if (!figures) return [];
  const badges = [];
  if (requestHz > 0) {
    const ratio = figures.rateHz / requestHz;
    if (ratio < 0.9 || ratio > 2.2) {
      badges.push(`rate ${(ratio * 100).toFixed(1)} % of ${+requestHz.toFixed(1)} Hz`);
    }
  }
  if (figures.jitter >= 0.03) badges.push(`jitter ${(figures.jitter * 100).toFixed(1)} %`);
  const periodNs = requestHz > 0 ? 1e9 / requestHz : figures.periodNs;
  const limitNs = 100e6 + 2 * periodNs;
  if (figures.deliveryNs > limitNs) {
    badges.push(`delivery ${(figures.deliveryNs / 1e6).toFixed(0)} ms > ${(limitNs / 1e6).toFixed(0)} ms`);
  }
  return badges;
}
