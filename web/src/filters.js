// The filter chooser's settings and the Butterworth filters they make.
import { filter } from "seisplotjs";

export const FILTER_TYPES = ["none", "highpass", "lowpass", "bandpass"];

// Checks a filter setting against the stream's sample rate; returns an error text or null.
export function checkFilter(setting, rate) {
  if (!FILTER_TYPES.includes(setting.type)) return `unknown filter "${setting.type}"`;
  if (setting.type === "none") return null;
  const nyquist = rate / 2;
  if (!Number.isInteger(setting.order) || setting.order < 1 || setting.order > 10) {
    return "the order must be a whole number from 1 to 10";
  }
  const corners = setting.type === "bandpass" ? ["low", "high"] : setting.type === "highpass" ? ["low"] : ["high"];
  for (const c of corners) {
    const f = setting[c];
    if (!Number.isFinite(f) || f <= 0 || f >= nyquist) {
      return `the ${c} corner must be above 0 and below ${nyquist} Hz`;
    }
  }
  if (setting.type === "bandpass" && !(setting.low < setting.high)) {
    return "the low corner must be below the high corner";
  }
  return null;
}

// A function of the sample rate giving a fresh filter (its own state) for one stretch of
// samples, or null for no filter. The low-pass keeps the signal's level, the others remove it.
export function filterMaker(setting) {
  if (setting.type === "none") return null;
  const passband =
    setting.type === "highpass" ? filter.HIGH_PASS : setting.type === "lowpass" ? filter.LOW_PASS : filter.BAND_PASS;
  return (rate) => {
    const f = filter.createButterworth(setting.order, passband, setting.low ?? 0, setting.high ?? 0, 1 / rate);
    return {
      keepsLevel: setting.type === "lowpass",
      filterInPlace: (data) => f.filterInPlace(data),
    };
  };
}

export function describeFilter(setting) {
  switch (setting.type) {
    case "highpass":
      return `high-pass ${setting.low} Hz, order ${setting.order}`;
    case "lowpass":
      return `low-pass ${setting.high} Hz, order ${setting.order}`;
    case "bandpass":
      return `band-pass ${setting.low}–${setting.high} Hz, order ${setting.order}`;
    default:
      return "no filter";
  }
}
