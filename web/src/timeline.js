// The samples of one stream over the helicorder's span, on a fixed grid of the sample rate.
//
// The span is `rows` rows of `rowSeconds` each; the first row starts on a multiple of
// rowSeconds (UTC) so that rows begin at :00, :15, :30 and :45. A sample that falls past the
// last row moves the whole span down by whole rows, so the newest row is always the bottom
// one. Missing samples are NaN. Beside the raw counts the timeline keeps the same samples
// through the chosen filter; the filter runs forward over each stretch without gaps, keeping its
// state between updates, so a new record costs only its own samples.

const FUTURE_MS = 3600 * 1000;

export class Timeline {
  constructor({ rate, rowSeconds = 900, rows = 96, now = Date.now(), clock = () => Date.now(), makeFilter = null }) {
    this.clock = clock;
    this.rate = rate;
    this.rowSeconds = rowSeconds;
    this.rows = rows;
    this.rowSamples = Math.round(rowSeconds * rate);
    this.length = this.rowSamples * rows;
    this.raw = new Float32Array(this.length).fill(NaN);
    this.filtered = new Float32Array(this.length).fill(NaN);
    const rowMs = rowSeconds * 1000;
    this.origin = Math.floor(now / rowMs) * rowMs - (rows - 1) * rowMs;
    this.end = 0; // one past the last index written
    this.lastSampleTime = null; // ms of the newest sample written
    this.makeFilter = makeFilter;
    this.filterState = null;
    this.filterBase = 0;
    this.filteredUpTo = 0;
    this.dirtyFrom = Infinity; // lowest filtered index changed since the last takeDirty()
  }

  indexOf(timeMs) {
    return Math.round(((timeMs - this.origin) * this.rate) / 1000);
  }

  timeOf(index) {
    return this.origin + (index * 1000) / this.rate;
  }

  rowStart(row) {
    return this.origin + row * this.rowSeconds * 1000;
  }

  // Moves the span so that `timeMs` lies in its last row.
  advanceTo(timeMs) {
    const rowMs = this.rowSeconds * 1000;
    const lastRowStart = this.origin + (this.rows - 1) * rowMs;
    if (timeMs < lastRowStart + rowMs) return 0;
    const shiftRows = Math.floor((timeMs - lastRowStart) / rowMs);
    const shift = Math.min(shiftRows * this.rowSamples, this.length);
    this.raw.copyWithin(0, shift);
    this.raw.fill(NaN, this.length - shift);
    this.filtered.copyWithin(0, shift);
    this.filtered.fill(NaN, this.length - shift);
    this.origin += shiftRows * rowMs;
    this.end = Math.max(0, this.end - shift);
    if (this.filteredUpTo >= shift) {
      this.filteredUpTo -= shift;
    } else {
      this.filteredUpTo = 0;
      this.filterState = null;
    }
    this.dirtyFrom = 0;
    return shiftRows;
  }

  // Writes samples that start at `startMs`; returns how many fell inside the span. Samples more
  // than FUTURE_MS ahead of both the clock and the newest sample held are refused, so that one
  // record with a wrong time cannot push the day off the drum.
  put(startMs, rate, samples) {
    if (Math.abs(rate - this.rate) > 1e-6 * this.rate || samples.length === 0) return 0;
    const lastMs = startMs + ((samples.length - 1) * 1000) / rate;
    if (lastMs > Math.max(this.clock(), this.lastSampleTime ?? -Infinity) + FUTURE_MS) return 0;
    this.advanceTo(lastMs);
    let first = this.indexOf(startMs);
    let from = 0;
    if (first < 0) {
      from = -first;
      first = 0;
    }
    const count = Math.min(samples.length - from, this.length - first);
    if (count <= 0) return 0;
    let changedAt = -1;
    for (let k = 0; k < count; k++) {
      const i = first + k;
      const v = samples[from + k];
      if (this.raw[i] !== v) {
        if (changedAt < 0) changedAt = i;
        this.raw[i] = v;
      }
    }
    if (changedAt >= 0 && changedAt < this.filteredUpTo) this.rewindFilter(changedAt);
    this.end = Math.max(this.end, first + count);
    const newest = this.timeOf(first + count - 1);
    if (this.lastSampleTime === null || newest > this.lastSampleTime) this.lastSampleTime = newest;
    return count;
  }

  setFilter(makeFilter) {
    this.makeFilter = makeFilter;
    this.filterState = null;
    this.filteredUpTo = 0;
  }

  // Restarts the filter at the beginning of the stretch without gaps that holds `index`.
  rewindFilter(index) {
    let start = Math.min(index, this.filteredUpTo);
    while (start > 0 && !Number.isNaN(this.raw[start - 1])) start--;
    this.filteredUpTo = start;
    this.filterState = null;
  }

  // Brings the filtered samples up to date; returns the lowest index that changed.
  updateFiltered() {
    let i = this.filteredUpTo;
    const end = this.end;
    if (i < end) this.dirtyFrom = Math.min(this.dirtyFrom, i);
    while (i < end) {
      if (Number.isNaN(this.raw[i])) {
        this.filtered[i] = NaN;
        this.filterState = null;
        i++;
        continue;
      }
      let j = i;
      while (j < end && !Number.isNaN(this.raw[j])) j++;
      const out = this.filtered.subarray(i, j);
      out.set(this.raw.subarray(i, j));
      if (this.makeFilter) {
        if (!this.filterState) {
          // Starting from the stretch's first value keeps a high-pass from ringing on the
          // recorder's offset at every gap.
          this.filterState = this.makeFilter(this.rate);
          this.filterBase = out[0];
        }
        const base = this.filterBase;
        for (let k = 0; k < out.length; k++) out[k] -= base;
        this.filterState.filterInPlace(out);
        if (this.filterState.keepsLevel) for (let k = 0; k < out.length; k++) out[k] += base;
      }
      i = j;
    }
    this.filteredUpTo = Math.max(this.filteredUpTo, end);
    return this.dirtyFrom;
  }

  takeDirty() {
    const d = this.dirtyFrom;
    this.dirtyFrom = Infinity;
    return d;
  }

  // Samples between two times (ms), as a copy; NaN where there is no data.
  window(startMs, endMs, filtered = true) {
    const a = Math.max(0, this.indexOf(startMs));
    const b = Math.min(this.length, this.indexOf(endMs));
    if (b <= a) return { start: this.timeOf(Math.max(a, 0)), samples: new Float32Array(0) };
    const src = filtered ? this.filtered : this.raw;
    return { start: this.timeOf(a), samples: src.slice(a, b) };
  }
}

// Statistics of a window of samples, ignoring the missing ones.
export function stats(samples) {
  let n = 0;
  let sum = 0;
  let min = Infinity;
  let max = -Infinity;
  for (const v of samples) {
    if (Number.isNaN(v)) continue;
    n++;
    sum += v;
    if (v < min) min = v;
    if (v > max) max = v;
  }
  if (n === 0) return { count: 0, mean: NaN, min: NaN, max: NaN, peakToPeak: NaN, rms: NaN };
  const mean = sum / n;
  let sq = 0;
  for (const v of samples) if (!Number.isNaN(v)) sq += (v - mean) * (v - mean);
  return { count: n, mean, min, max, peakToPeak: max - min, rms: Math.sqrt(sq / n) };
}
