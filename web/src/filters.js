// The filter chooser's settings and the Butterworth filters they make.
import { filter } from "seisplotjs";

export const FILTER_TYPES = ["none", "highpass", "lowpass", "bandpass"];

// Checks a filter setting against the stream's sample rate; returns an error text or null.
export function checkFilter(spec, rate) {
  if (!FILTER_TYPES.includes(spec.type)) return `unknown filter "${spec.type}"`;
  if (spec.type === "none") return null;
  const nyquist = rate / 2;
  if (!Number.isInteger(spec.order) || spec.order < 1 || spec.order > 10) {
    return "the order must be a whole number from 1 to 10";
  }
  const corners = spec.type === "bandpass" ? ["low", "high"] : spec.type === "highpass" ? ["low"] : ["high"];
  for (const c of corners) {
    const f = spec[c];
    if (!Number.isFinite(f) || f <= 0 || f >= nyquist) {
      return `the ${c} corner must be above 0 and below ${nyquist} Hz`;
    }
  }
  if (spec.type === "bandpass" && !(spec.low < spec.high)) {
    return "the low corner must be below the high corner";
  }
  return null;
}

// A function of the sample rate giving a fresh filter (its own state) for one stretch of
// samples, or null for no filter. The low-pass keeps the signal's level, the others remove it.
export function filterMaker(spec) {
  if (spec.type === "none") return null;
  const passband =
    spec.type === "highpass" ? filter.HIGH_PASS : spec.type === "lowpass" ? filter.LOW_PASS : filter.BAND_PASS;
  return (rate) => {
    const f = filter.createButterworth(spec.order, passband, spec.low ?? 0, spec.high ?? 0, 1 / rate);
    return {
      keepsLevel: spec.type === "lowpass",
      filterInPlace: (data) => f.filterInPlace(data),
    };
  };
}

export function describeFilter(spec) {
  switch (spec.type) {
    case "highpass":
      return `high-pass ${spec.low} Hz, order ${spec.order}`;
    case "lowpass":
      return `low-pass ${spec.high} Hz, order ${spec.order}`;
    case "bandpass":
      return `band-pass ${spec.low}–${spec.high} Hz, order ${spec.order}`;
    default:
      return "no filter";
  }
}
