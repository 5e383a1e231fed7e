// Ticks and numbers for the page's plots: round steps on a linear axis, decades on a log axis,
// time steps that give readable labels for the room there is, and amplitudes in counts or m/s.
import { clock, dayMonth, hm, hms, parts } from "./timefmt.js";

// About `n` round values between lo and hi: steps of 1, 2 or 5 times a power of ten.
export function niceTicks(lo, hi, n = 5) {
  if (!(hi > lo) || !Number.isFinite(lo) || !Number.isFinite(hi)) return { step: 1, ticks: [] };
  const raw = (hi - lo) / Math.max(1, n);
  const p = Math.pow(10, Math.floor(Math.log10(raw)));
  const f = raw / p;
  const step = (f <= 1.5 ? 1 : f <= 3 ? 2 : f <= 7 ? 5 : 10) * p;
  const ticks = [];
  for (let v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) ticks.push(Math.abs(v) < step * 1e-9 ? 0 : v);
  return { step, ticks };
}

// Decades (and 2 and 5 between them when there are few) from lo to hi, both above 0.
export function logTicks(lo, hi) {
  if (!(lo > 0) || !(hi > lo)) return [];
  const out = [];
  const d0 = Math.floor(Math.log10(lo));
  const d1 = Math.ceil(Math.log10(hi));
  const fine = d1 - d0 <= 2;
  for (let d = d0; d <= d1; d++) {
    for (const m of fine ? [1, 2, 5] : [1]) {
      const v = m * Math.pow(10, d);
      if (v >= lo * (1 - 1e-9) && v <= hi * (1 + 1e-9)) out.push(v);
    }
  }
  return out;
}

const TIME_STEPS = [
  1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400,
].map((s) => s * 1000);

// Time ticks between two times: the smallest step that leaves `minSpacingPx` between labels
// over `widthPx`, on whole steps of the chosen clock. Each tick has its label; a tick where
// the day changes (or the first) also carries the date.
export function timeTicks(startMs, endMs, widthPx, minSpacingPx = 70, zone = clock.zone) {
  const span = endMs - startMs;
  if (!(span > 0) || !(widthPx > 0)) return [];
  const wanted = (span * minSpacingPx) / widthPx;
  let step = TIME_STEPS.find((s) => s >= wanted);
  if (step === undefined) step = Math.ceil(wanted / 86400000) * 86400000;
  const off = zone === "local" ? -new Date(startMs).getTimezoneOffset() * 60000 : 0;
  const ticks = [];
  let prev = null;
  for (let t = Math.ceil((startMs + off) / step) * step - off; t <= endMs; t += step) {
    const withSeconds = step < 60000;
    let label = withSeconds ? hms(t, zone) : hm(t, zone);
    if (step < 1000) label += `.${String(parts(t, zone).ms).padStart(3, "0")}`;
    const dayChange = prev === null ? false : parts(prev, zone).d !== parts(t, zone).d;
    ticks.push({ t, label, date: dayChange ? dayMonth(t, zone) : null });
    prev = t;
  }
  return ticks;
}

const SI = [
  [1e-12, "p"],
  [1e-9, "n"],
  [1e-6, "µ"],
  [1e-3, "m"],
  [1, ""],
];

// A value with its unit: counts as a plain number (grouped), m/s with an SI prefix.
export function formatAmount(v, unit, digits = 3) {
  if (!Number.isFinite(v)) return "–";
  if (unit !== "m/s") {
    const a = Math.abs(v);
    const s = a >= 100 || Number.isInteger(v) ? Math.round(v).toLocaleString("en-US") : v.toPrecision(digits);
    return `${s} counts`;
  }
  if (v === 0) return "0 m/s";
  const a = Math.abs(v);
  let [scale, prefix] = SI[0];
  for (const [s, p] of SI) if (a >= s) [scale, prefix] = [s, p];
  return `${Number((v / scale).toPrecision(digits))} ${prefix}m/s`;
}

// Tick labels for an amplitude axis: the number alone, with the prefix of the axis' step.
export function amountAxis(ticks, step, unit) {
  if (unit !== "m/s") {
    return { labels: ticks.map((v) => (Math.abs(step) >= 1 ? Math.round(v).toLocaleString("en-US") : String(Number(v.toPrecision(4))))), unitText: "counts" };
  }
  const a = Math.max(...ticks.map(Math.abs), Math.abs(step));
  let [scale, prefix] = SI[0];
  for (const [s, p] of SI) if (a >= s) [scale, prefix] = [s, p];
  return { labels: ticks.map((v) => String(Number((v / scale).toPrecision(4)))), unitText: `${prefix}m/s` };
}
