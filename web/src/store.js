// What the page keeps of one stream, light enough for a whole day at any recorder rate:
//
// - Bins: for every BIN_MS of the last STORE_HOURS hours, the minimum, maximum, sum and count of
//   the filtered samples. The drum draws from these alone (a pixel column takes the extremes
//   of the bins under it), so a day costs about 10 MB whatever the sample rate.
// - The recent ring: the raw and filtered samples of the last two RING_BLOCK_MS blocks (the
//   block being filled and the one before it), on a fixed grid of the sample rate, NaN where
//   nothing came. The live trace and a zoom into the last half hour read it; older windows are
//   fetched again from dataselect when they are zoomed into.
//
// Samples are taken in time order only: a sample at or before the newest one held is dropped,
// which makes records that arrive twice harmless. The filter runs forward over each stretch
// without gaps and keeps its state between records, so a record costs only its own samples.
// Times older than the ring (history, or the day again after a change of filter) come in
// through a Backfill, a second pipeline that fills the bins before a fixed barrier time.

export const BIN_MS = 250;
export const RING_BLOCK_MS = 900 * 1000;
export const STORE_HOURS = 26;
// Records carry the recorder's rate as measured, within 100 ppm of the nominal one over a run
// (as libmseed and ObsPy join records): they go onto the nominal rate's grid.
export const RATE_TOLERANCE = 1e-4;
const FUTURE_MS = 3600 * 1000;

// One filter pipeline: a fresh filter for each stretch without gaps, started at the stretch's
// first value so that a high-pass does not ring on the recorder's offset at every gap.
export class FilterRun {
  constructor(makeFilter, rate) {
    this.makeFilter = makeFilter;
    this.rate = rate;
    this.state = null;
    this.base = 0;
  }

  restart() {
    this.state = null;
  }

  // Filters `data` (a Float32Array of raw values) in place.
  apply(data) {
    if (!this.makeFilter || data.length === 0) return data;
    if (!this.state) {
      this.state = this.makeFilter(this.rate);
      this.base = data[0];
    }
    const base = this.base;
    for (let k = 0; k < data.length; k++) data[k] -= base;
    this.state.filterInPlace(data);
    if (this.state.keepsLevel) for (let k = 0; k < data.length; k++) data[k] += base;
    return data;
  }
}

// Bins of one span of time, kept in a circular table addressed by bin number.
export class Bins {
  constructor(hours = STORE_HOURS) {
    this.size = Math.round((hours * 3600 * 1000) / BIN_MS);
    this.id = new Float64Array(this.size).fill(NaN);
    this.min = new Float32Array(this.size);
    this.max = new Float32Array(this.size);
    this.sum = new Float64Array(this.size);
    this.count = new Uint32Array(this.size);
    this.dirtyFrom = Infinity; // the earliest time changed since the last takeDirty(), ms
  }

  slot(bin) {
    return ((bin % this.size) + this.size) % this.size;
  }

  clearAll() {
    this.id.fill(NaN);
    this.touch(-Infinity);
  }

  touch(ms) {
    if (ms < this.dirtyFrom) this.dirtyFrom = ms;
  }

  takeDirty() {
    const d = this.dirtyFrom;
    this.dirtyFrom = Infinity;
    return d;
  }

  // The extremes, sum and count of the samples between two times, into `out` (reused).
  // `columns` pixel columns across [startMs, endMs): colMin/colMax get NaN where empty.
  summarize(startMs, endMs, columns, out = {}) {
    if (!out.colMin || out.colMin.length !== columns) {
      out.colMin = new Float32Array(columns);
      out.colMax = new Float32Array(columns);
    }
    const { colMin, colMax } = out;
    colMin.fill(NaN);
    colMax.fill(NaN);
    const b0 = Math.floor(startMs / BIN_MS);
    const b1 = Math.ceil(endMs / BIN_MS);
    const perColumn = (b1 - b0) / columns;
    let sum = 0;
    let count = 0;
    for (let b = b0; b < b1; b++) {
      const s = this.slot(b);
      if (this.id[s] !== b) continue;
      const c0 = Math.floor((b - b0) / perColumn);
      const c1 = Math.max(c0 + 1, Math.min(columns, Math.floor((b + 1 - b0) / perColumn)));
      const lo = this.min[s];
      const hi = this.max[s];
      for (let c = c0; c < c1 && c < columns; c++) {
        if (!(colMin[c] <= lo)) colMin[c] = lo;
        if (!(colMax[c] >= hi)) colMax[c] = hi;
      }
      sum += this.sum[s];
      count += this.count[s];
    }
    out.count = count;
    out.mean = count > 0 ? sum / count : NaN;
    return out;
  }
}

export class Store {
  // rate: samples a second. ring: keep the recent ring (the live stream); without it the store
  // only has bins (a past day). makeFilter: as filters.js gives it, or null.
  constructor({ rate, now = Date.now(), clock = () => Date.now(), makeFilter = null, ring = true, hours = STORE_HOURS }) {
    this.rate = rate;
    this.clock = clock;
    this.makeFilter = makeFilter;
    this.bins = new Bins(hours);
    this.run = new FilterRun(makeFilter, rate);
    this.next = null; // index of the sample after the newest one taken
    this.lastSampleTime = null; // ms of the newest sample taken
    this.hasRing = ring;
    this.blockSamples = Math.round((RING_BLOCK_MS / 1000) * rate);
    if (ring) {
      this.ringLength = 2 * this.blockSamples;
      this.raw = new Float32Array(this.ringLength).fill(NaN);
      this.filtered = new Float32Array(this.ringLength).fill(NaN);
      // the ring covers the block holding `now` and the one before it
      this.ringStartMs = Math.floor(now / RING_BLOCK_MS) * RING_BLOCK_MS - RING_BLOCK_MS;
      this.ringStart = this.indexOf(this.ringStartMs);
      // what is older than the ring comes in through a backfill
      this.next = this.ringStart;
    }
    this.received = 0; // samples taken
  }

  indexOf(ms) {
    return Math.round((ms * this.rate) / 1000);
  }

  timeOf(index) {
    return (index * 1000) / this.rate;
  }

  // Moves the ring on by whole blocks so that `index` lies in its last block.
  shiftRingTo(index) {
    const end = this.ringStart + this.ringLength;
    if (index < end) return;
    const blocks = Math.floor((index - end) / this.blockSamples) + 1;
    const shift = Math.min(blocks * this.blockSamples, this.ringLength);
    this.raw.copyWithin(0, shift);
    this.raw.fill(NaN, this.ringLength - shift);
    this.filtered.copyWithin(0, shift);
    this.filtered.fill(NaN, this.ringLength - shift);
    this.ringStart += blocks * this.blockSamples;
    this.ringStartMs += blocks * RING_BLOCK_MS;
  }

  // Takes samples that start at `startMs`; returns how many were new.
  put(startMs, rate, samples) {
    if (Math.abs(rate - this.rate) > RATE_TOLERANCE * this.rate || samples.length === 0) return 0;
    const lastMs = startMs + ((samples.length - 1) * 1000) / rate;
    if (lastMs > Math.max(this.clock(), this.lastSampleTime ?? -Infinity) + FUTURE_MS) return 0;
    let first = this.indexOf(startMs);
    if (this.next !== null) {
      // a record a sample early or late on the grid still continues the stretch
      if (Math.abs(first - this.next) === 1 && first + samples.length > this.next) first = this.next;
      if (first > this.next) this.run.restart();
    }
    const from = this.next === null ? 0 : Math.max(0, this.next - first);
    const n = samples.length - from;
    if (n <= 0) return 0;
    const start = first + from;
    const raw = samples.subarray ? samples.subarray(from) : Float32Array.from(samples.slice(from));
    const data = scratchCopy(this, raw);
    this.run.apply(data);
    this.take(start, raw, data);
    this.next = start + n;
    this.lastSampleTime = this.timeOf(start + n - 1);
    this.received += n;
    return n;
  }

  // Writes filtered samples from `start` into the bins, and raw and filtered into the ring.
  take(start, raw, data) {
    const n = data.length;
    foldIntoBins(this.bins, start, data, this.rate);
    if (!this.hasRing) return;
    this.shiftRingTo(start + n - 1);
    const at = start - this.ringStart;
    const from = Math.max(0, -at);
    if (from >= n) return;
    this.raw.set(raw.subarray(from), at + from);
    this.filtered.set(data.subarray(from), at + from);
  }

  // A new filter: the ring is filtered again from its start and its bins replaced at once;
  // returns the barrier time before which the bins are cleared, for a backfill to fill again.
  setFilter(makeFilter) {
    this.makeFilter = makeFilter;
    this.run = new FilterRun(makeFilter, this.rate);
    // everything goes: the ring's time is filled again below, the rest by a backfill
    this.bins.clearAll();
    if (!this.hasRing) return Infinity;
    const barrier = this.ringStartMs;
    const end = this.next - this.ringStart;
    let i = 0;
    while (i < end) {
      if (Number.isNaN(this.raw[i])) {
        this.filtered[i] = NaN;
        i++;
        continue;
      }
      let j = i;
      while (j < end && !Number.isNaN(this.raw[j])) j++;
      const out = this.filtered.subarray(i, j);
      out.set(this.raw.subarray(i, j));
      this.run.restart();
      this.run.apply(out);
      foldIntoBins(this.bins, this.ringStart + i, out, this.rate);
      i = j;
    }
    // the live stream goes on with the state the last stretch left, unless it ended in a gap
    if (end > 0 && Number.isNaN(this.raw[end - 1])) this.run.restart();
    return barrier;
  }

  // The ring's samples between two times: {start, samples} (a copy), or null when the window
  // is not inside the ring.
  window(startMs, endMs, filtered = true) {
    if (!this.hasRing) return null;
    const a = this.indexOf(startMs);
    const b = this.indexOf(endMs);
    if (a < this.ringStart || b > this.ringStart + this.ringLength || b <= a) return null;
    const src = filtered ? this.filtered : this.raw;
    return { start: this.timeOf(a), samples: src.slice(a - this.ringStart, b - this.ringStart) };
  }

  // The same without copying, clipped to the ring: {start, samples (a view)}.
  view(startMs, endMs) {
    if (!this.hasRing) return { start: startMs, samples: new Float32Array(0) };
    const a = Math.max(this.ringStart, this.indexOf(startMs));
    const b = Math.min(this.ringStart + this.ringLength, this.indexOf(endMs));
    if (b <= a) return { start: startMs, samples: new Float32Array(0) };
    return { start: this.timeOf(a), samples: this.filtered.subarray(a - this.ringStart, b - this.ringStart) };
  }

  // Memory the store holds in its typed arrays, in bytes.
  bytes() {
    const b = this.bins;
    let n = b.id.byteLength + b.min.byteLength + b.max.byteLength + b.sum.byteLength + b.count.byteLength;
    if (this.hasRing) n += this.raw.byteLength + this.filtered.byteLength;
    return n;
  }
}

export function foldIntoBins(bins, start, data, rate) {
  const n = data.length;
  if (n === 0) return;
  const msPerSample = 1000 / rate;
  const { id, min, max, sum, count } = bins;
  let i = 0;
  while (i < n) {
    const bin = Math.floor(((start + i) * msPerSample) / BIN_MS);
    // the samples of this bin: up to the first index whose time reaches the next bin
    const nextIndex = Math.ceil((((bin + 1) * BIN_MS) / 1000) * rate - 1e-9) - start;
    const j = Math.min(n, Math.max(i + 1, nextIndex));
    const s = bins.slot(bin);
    let lo = data[i];
    let hi = lo;
    let total = 0;
    for (let k = i; k < j; k++) {
      const v = data[k];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
      total += v;
    }
    if (id[s] !== bin) {
      id[s] = bin;
      min[s] = lo;
      max[s] = hi;
      sum[s] = total;
      count[s] = j - i;
    } else {
      if (lo < min[s]) min[s] = lo;
      if (hi > max[s]) max[s] = hi;
      sum[s] += total;
      count[s] += j - i;
    }
    i = j;
  }
  bins.touch(start * msPerSample);
}

// A second pipeline for the time before `barrierMs`: samples must come in time order; those
// at or after the barrier are dropped. `cancelled` stops it taking more (a newer backfill
// replaced it).
export class Backfill {
  constructor(store, barrierMs) {
    this.store = store;
    this.barrier = store.indexOf(barrierMs);
    this.run = new FilterRun(store.makeFilter, store.rate);
    this.next = null;
    this.cancelled = false;
    this.received = 0;
  }

  put(startMs, rate, samples) {
    const st = this.store;
    if (this.cancelled || Math.abs(rate - st.rate) > RATE_TOLERANCE * st.rate || samples.length === 0) return 0;
    let first = st.indexOf(startMs);
    if (this.next !== null) {
      if (Math.abs(first - this.next) === 1 && first + samples.length > this.next) first = this.next;
      if (first > this.next) this.run.restart();
    }
    const from = this.next === null ? 0 : Math.max(0, this.next - first);
    const to = Math.min(samples.length, this.barrier - first);
    if (to <= from) return 0;
    const data = scratchCopy(this, samples.subarray ? samples.subarray(from, to) : Float32Array.from(samples.slice(from, to)));
    this.run.apply(data);
    foldIntoBins(st.bins, first + from, data, st.rate);
    this.next = first + to;
    this.received += to - from;
    return to - from;
  }
}

// `values` copied into the owner's reused work array (the filter runs on the copy).
function scratchCopy(owner, values) {
  if (!owner.work || owner.work.length < values.length) owner.work = new Float32Array(Math.max(values.length, 8192));
  const out = owner.work.subarray(0, values.length);
  out.set(values);
  return out;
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
