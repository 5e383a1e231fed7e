// A lean reader of miniSEED 2 records for the page's bulk loads: a day at 480 samples a second
// is 40 million samples in some 80,000 records, which seisplotjs's general reader (an object
// with calendar times per header, blockette objects) takes seconds to parse. This reads only
// what the page needs (codes, start, rate, samples) straight from the bytes: big- or
// little-endian headers, blockettes 1000 and 1001, and the encodings 16- and 32-bit integers,
// 32-bit floats, Steim-1 and Steim-2.

const ENC_INT16 = 1;
const ENC_INT32 = 3;
const ENC_FLOAT32 = 4;
const ENC_STEIM1 = 10;
const ENC_STEIM2 = 11;

function text(bytes, at, n) {
  let s = "";
  for (let i = 0; i < n; i++) s += String.fromCharCode(bytes[at + i]);
  return s.trim();
}

export function sampleRate(factor, multiplier) {
  if (factor === 0 || multiplier === 0) return 0;
  if (factor > 0 && multiplier > 0) return factor * multiplier;
  if (factor > 0) return -factor / multiplier;
  if (multiplier > 0) return -multiplier / factor;
  return 1 / (factor * multiplier);
}

// The header of the record at `at`: {net, sta, loc, cha, startMs, rate, count, encoding,
// little (data words), dataOffset, length}, or null when the bytes are not a data record.
export function readHeader(view, bytes, at) {
  if (at + 48 > view.byteLength) return null;
  const q = bytes[at + 6];
  if (q !== 0x44 && q !== 0x52 && q !== 0x51 && q !== 0x4d) return null; // D R Q M
  let le = false;
  let year = view.getUint16(at + 20, false);
  if (year < 1900 || year > 2100) {
    le = true;
    year = view.getUint16(at + 20, true);
    if (year < 1900 || year > 2100) return null;
  }
  const doy = view.getUint16(at + 22, le);
  const fract = view.getUint16(at + 28, le);
  let startMs =
    Date.UTC(year, 0, 1) + (doy - 1) * 86400000 + bytes[at + 24] * 3600000 + bytes[at + 25] * 60000 + bytes[at + 26] * 1000 + fract / 10;
  const count = view.getUint16(at + 30, le);
  const rate = sampleRate(view.getInt16(at + 32, le), view.getInt16(at + 34, le));
  const activity = bytes[at + 36];
  const correction = view.getInt32(at + 40, le);
  if (correction !== 0 && (activity & 0x02) === 0) startMs += correction / 10;
  const dataOffset = view.getUint16(at + 44, le);
  let next = view.getUint16(at + 46, le);
  let encoding = -1;
  let little = le;
  let length = 512;
  for (let k = 0; next > 0 && k < 16 && at + next + 4 <= view.byteLength; k++) {
    const b = at + next;
    const type = view.getUint16(b, le);
    if (type === 1000) {
      encoding = bytes[b + 4];
      little = bytes[b + 5] === 0;
      length = 1 << bytes[b + 6];
    } else if (type === 1001) {
      startMs += view.getInt8(b + 5) / 1000;
    }
    next = view.getUint16(b + 2, le);
  }
  return {
    net: text(bytes, at + 18, 2),
    sta: text(bytes, at + 8, 5),
    loc: text(bytes, at + 13, 2),
    cha: text(bytes, at + 15, 3),
    startMs,
    rate,
    count,
    encoding,
    little,
    dataOffset,
    length,
  };
}

// The record's samples into `out` (a Float32Array of at least h.count, a new one when not
// given); returns them, or null for an encoding this does not read.
export function readSamples(view, at, h, out = new Float32Array(h.count)) {
  const base = at + h.dataOffset;
  const end = at + h.length;
  const le = h.little;
  const n = h.count;
  switch (h.encoding) {
    case ENC_INT16:
      for (let i = 0; i < n && base + 2 * i + 2 <= end; i++) out[i] = view.getInt16(base + 2 * i, le);
      return out.subarray(0, n);
    case ENC_INT32:
      for (let i = 0; i < n && base + 4 * i + 4 <= end; i++) out[i] = view.getInt32(base + 4 * i, le);
      return out.subarray(0, n);
    case ENC_FLOAT32:
      for (let i = 0; i < n && base + 4 * i + 4 <= end; i++) out[i] = view.getFloat32(base + 4 * i, le);
      return out.subarray(0, n);
    case ENC_STEIM1:
    case ENC_STEIM2:
      return steim(view, base, end, n, le, h.encoding === ENC_STEIM2, out);
    default:
      return null;
  }
}

// Steim-1 and Steim-2 frames of 16 words; the first frame's words 1 and 2 hold the first and
// last sample. The first difference belongs to the record before and is skipped.
function steim(view, base, end, count, le, two, out) {
  let n = 0; // differences read
  let last = 0;
  let first = 0;
  const put = (d) => {
    if (n === 0) last = first;
    else last += d;
    if (n < count) out[n] = last;
    n++;
  };
  for (let f = base; f + 64 <= end && n < count; f += 64) {
    const control = view.getUint32(f, le);
    for (let w = 1; w < 16 && n < count; w++) {
      const nibble = (control >>> (30 - 2 * w)) & 3;
      const at = f + 4 * w;
      if (f === base && w === 1) {
        first = view.getInt32(at, le);
        continue;
      }
      if (f === base && w === 2) continue;
      if (nibble === 0) continue;
      if (nibble === 1) {
        for (let k = 0; k < 4; k++) put(view.getInt8(at + (le ? 3 - k : k)));
        continue;
      }
      const word = view.getUint32(at, le);
      if (!two) {
        if (nibble === 2) {
          put((word | 0) >> 16);
          put((word << 16) >> 16);
        } else {
          put(word | 0);
        }
        continue;
      }
      const dnib = word >>> 30;
      if (nibble === 2) {
        if (dnib === 1) put((word << 2) >> 2);
        else if (dnib === 2) {
          put((word << 2) >> 17);
          put((word << 17) >> 17);
        } else if (dnib === 3) {
          put((word << 2) >> 22);
          put((word << 12) >> 22);
          put((word << 22) >> 22);
        }
      } else {
        // nibble 3
        if (dnib === 0) for (let k = 0; k < 5; k++) put((word << (2 + 6 * k)) >> 26);
        else if (dnib === 1) for (let k = 0; k < 6; k++) put((word << (2 + 5 * k)) >> 27);
        else if (dnib === 2) for (let k = 0; k < 7; k++) put((word << (4 + 4 * k)) >> 28);
      }
    }
  }
  return out.subarray(0, Math.min(n, count));
}

// The records of the stream `codes` in a buffer of records, in time order: [{at, h}].
export function listRecords(buffer, codes) {
  const view = new DataView(buffer);
  const bytes = new Uint8Array(buffer);
  const out = [];
  let sorted = true;
  for (let at = 0; at + 48 <= buffer.byteLength; ) {
    const h = readHeader(view, bytes, at);
    if (!h) {
      at += 256; // look for the next record on the smallest record length's grid
      continue;
    }
    if (h.net === codes.net && h.sta === codes.sta && h.loc === codes.loc && h.cha === codes.cha && h.count > 0 && h.rate > 0) {
      if (out.length > 0 && h.startMs < out[out.length - 1].h.startMs) sorted = false;
      out.push({ at, h });
    }
    at += h.length >= 128 ? h.length : 512;
  }
  if (!sorted) out.sort((a, b) => a.h.startMs - b.h.startMs);
  return out;
}

// Calls put(startMs, rate, samples) for every record of the stream `codes` in a buffer of
// records, in time order; returns how many were read. With `scratch` ({array}) the samples are
// decoded into one reused array, so `put` must copy what it keeps.
export function readRecords(buffer, codes, put, scratch = null) {
  const view = new DataView(buffer);
  let n = 0;
  for (const { at, h } of listRecords(buffer, codes)) {
    let out;
    if (scratch) {
      if (!scratch.array || scratch.array.length < h.count) scratch.array = new Float32Array(Math.max(h.count, 8192));
      out = scratch.array;
    }
    const samples = readSamples(view, at, h, out);
    if (!samples) continue;
    put(h.startMs, h.rate, samples);
    n++;
  }
  return n;
}
