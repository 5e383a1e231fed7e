// The page's pure parts in node: the store of bins and recent samples with its incremental
// filter and backfill, the filter settings, the read-outs and spectra, the status and events
// the station gives, and the axes' ticks.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { loadSeisplotjs, webDir } from "./deps.mjs";

await loadSeisplotjs(); // puts the stand-ins for the browser's element classes in place
const load = (name) => import(pathToFileURL(join(webDir, "src", name)).href);
const { BIN_MS, Backfill, RING_BLOCK_MS, Store, stats } = await load("store.js");
const { checkFilter, filterMaker } = await load("filters.js");
const { amplitudeSpectrum, dataselectUrl, filterGrid, gridOf, spectrogram } = await load("zoom.js");
const { health, streamList, timeSummary } = await load("status.js");
const { EventBook, parseEvents } = await load("events.js");
const { parseChannelText } = await load("feed.js");
const { logTicks, niceTicks, timeTicks } = await load("axes.js");
const { floorOnClock, midnightOf } = await load("timefmt.js");
const { readRecords } = await load("mseed.js");
const sp = await loadSeisplotjs();
const fixture = await import(pathToFileURL(join(webDir, "..", "tests", "web", "fixture_server.mjs")).href);

const RATE = 100;
const NOW = Date.UTC(2026, 11, 24, 12, 30, 20);
const RING_START = Math.floor(NOW / RING_BLOCK_MS) * RING_BLOCK_MS - RING_BLOCK_MS;

function sine(n, freq = 2, amp = 1000, offset = 50, first = 0) {
  return Float32Array.from({ length: n }, (_, i) => offset + amp * Math.sin((2 * Math.PI * freq * (first + i)) / RATE));
}

const newStore = (setting, opts = {}) =>
  new Store({ rate: RATE, now: NOW, clock: () => NOW, makeFilter: setting ? filterMaker(setting) : null, ...opts });

// The bins between two times as plain rows [bin, min, max, sum, count].
function binsOf(store, fromMs, toMs) {
  const b = store.bins;
  const out = [];
  for (let bin = Math.floor(fromMs / BIN_MS); bin < Math.ceil(toMs / BIN_MS); bin++) {
    const s = b.slot(bin);
    if (b.id[s] === bin) out.push([bin, b.min[s], b.max[s], Math.round(b.sum[s] * 1000) / 1000, b.count[s]]);
  }
  return out;
}

test("record by record the store holds what it gets in one piece, and bins hold each bin's extremes", () => {
  for (const setting of [null, { type: "highpass", low: 1, order: 4 }, { type: "bandpass", low: 1, high: 10, order: 3 }]) {
    const whole = newStore(setting);
    const pieces = newStore(setting);
    const t0 = NOW - 60000;
    const data = sine(5000, 3);
    assert.equal(whole.put(t0, RATE, data), 5000);
    for (let a = 0; a < data.length; a += 112) pieces.put(t0 + (a * 1000) / RATE, RATE, data.subarray(a, a + 112));
    assert.deepEqual(Array.from(pieces.filtered), Array.from(whole.filtered), JSON.stringify(setting));
    assert.deepEqual(binsOf(pieces, t0, NOW), binsOf(whole, t0, NOW));
    const w = whole.window(t0, t0 + 50000, true);
    assert.equal(w.start, t0);
    assert.equal(w.samples.length, 5000);
    // each bin: the extremes and count of its samples, as a direct reading of the samples gives
    const perBin = (BIN_MS * RATE) / 1000;
    for (const [bin, lo, hi, , count] of binsOf(whole, t0, NOW)) {
      const a = Math.round(((bin * BIN_MS - t0) * RATE) / 1000);
      const part = w.samples.subarray(a, a + perBin);
      assert.equal(count, perBin);
      assert.deepEqual([lo, hi], [Math.min(...part), Math.max(...part)]);
    }
    if (setting) assert.notDeepEqual(Array.from(w.samples.subarray(0, 50)), Array.from(data.subarray(0, 50)));
  }
});

test("records again, older ones and one far ahead are dropped; a gap starts the filter at its first value", () => {
  const st = newStore({ type: "highpass", low: 0.5, order: 2 });
  const t0 = NOW - 30000;
  const data = sine(2000, 2, 500, 3000);
  assert.equal(st.put(t0, RATE, data.subarray(0, 800)), 800);
  assert.equal(st.put(t0, RATE, data.subarray(0, 800)), 0); // the same record again
  assert.equal(st.put(t0 - 1000, RATE, data.subarray(0, 50)), 0); // older
  assert.equal(st.put(t0 + 7000, RATE, data.subarray(700, 900)), 100); // overlapping: only the new part
  assert.equal(st.put(t0 + 12000, RATE, data.subarray(1200)), 800); // a 3 s gap
  assert.equal(st.put(NOW + 2 * 3600000, RATE, data.subarray(0, 10)), 0); // two hours ahead
  assert.equal(st.put(NOW, RATE * 2, data.subarray(0, 10)), 0); // another rate
  const w = st.window(t0, t0 + 20000, true).samples;
  assert.ok(Number.isNaN(w[1000]) && Number.isNaN(w[1199]));
  // each stretch starts at its first value: no step from the offset of 3000 counts
  assert.equal(w[0], 0);
  assert.equal(w[1200], 0);
  assert.equal(st.received, 1700);
  assert.equal(st.lastSampleTime, t0 + (1999 * 1000) / RATE);
});

test("the ring moves on by blocks while the bins keep the day", () => {
  const st = newStore(null);
  const first = RING_START;
  const n = Math.round((2.5 * RING_BLOCK_MS * RATE) / 1000);
  const data = sine(n, 0.5);
  // in records, as they would come; the clock moves with them
  for (let a = 0; a < n; a += 500) st.put(first + (a * 1000) / RATE, RATE, data.subarray(a, a + 500));
  assert.equal(st.ringStartMs, RING_START + RING_BLOCK_MS);
  assert.equal(st.window(first, first + 1000), null);
  const kept = binsOf(st, first, first + RING_BLOCK_MS);
  assert.equal(kept.length, RING_BLOCK_MS / BIN_MS);
  const last = st.window(first + 2 * RING_BLOCK_MS, first + 2.5 * RING_BLOCK_MS, false).samples;
  assert.deepEqual(Array.from(last.subarray(0, 20)), Array.from(data.subarray((2 * RING_BLOCK_MS * RATE) / 1000, (2 * RING_BLOCK_MS * RATE) / 1000 + 20)));
  // a day at 480 samples a second costs bins and the ring, not a day of samples
  assert.ok(new Store({ rate: 480, now: NOW }).bytes() < 20e6);
});

test("a new filter refilters the ring at once and a backfill fills the time before its barrier", () => {
  const setting = { type: "highpass", low: 1, order: 2 };
  const t0 = RING_START - 120000;
  const n = Math.round(((NOW - t0) * RATE) / 1000);
  const data = sine(n, 3, 800, 2000);
  const st = newStore(null);
  const early = new Backfill(st, st.ringStartMs);
  early.put(t0, RATE, data); // the part before the ring
  st.put(t0, RATE, data); // the ring's part
  const total = binsOf(st, t0, NOW).reduce((a, b) => a + b[4], 0);
  assert.equal(total, n);

  const barrier = st.setFilter(filterMaker(setting));
  assert.equal(barrier, RING_START);
  assert.equal(binsOf(st, t0, barrier).length, 0); // cleared for the backfill
  const fill = new Backfill(st, barrier);
  for (let a = 0; a < n; a += 300) fill.put(t0 + (a * 1000) / RATE, RATE, data.subarray(a, a + 300));
  assert.equal(fill.received, ((barrier - t0) * RATE) / 1000);
  // every sample counted once, the filter's output where it was the raw values before
  assert.equal(binsOf(st, t0, NOW).reduce((a, b) => a + b[4], 0), n);
  const ref = new Float32Array(data.subarray(0, fill.received));
  filterGrid(ref, filterMaker(setting), RATE);
  const before = binsOf(st, t0, barrier);
  assert.ok(Math.abs(before[before.length - 1][2] - Math.max(...ref.subarray(ref.length - 25))) < 1e-3);
  const ring = st.window(barrier, NOW, true).samples;
  assert.equal(ring[0], 0);
  assert.ok(Math.abs(stats(ring.subarray(2000)).mean) < 20, "the offset is gone from the ring");
  // a backfill that a newer one replaced takes nothing more
  fill.cancelled = true;
  assert.equal(fill.put(t0, RATE, data), 0);
});

test("records at the recorder's measured rate, within 100 ppm of the nominal one, go onto the nominal grid", () => {
  const st = newStore(null);
  const t0 = NOW - 30000;
  const data = sine(600);
  assert.equal(st.put(t0, RATE * (1 + 50e-6), data.subarray(0, 300)), 300);
  assert.equal(st.put(t0 + 3000, RATE * (1 - 60e-6), data.subarray(300)), 300); // continues it
  assert.equal(st.put(t0 + 6000, RATE * (1 + 200e-6), data.subarray(0, 10)), 0); // 200 ppm off
  const w = st.window(t0, t0 + 6000, true).samples;
  assert.deepEqual([w[0], w[299], w[300], w[599]], [data[0], data[299], data[300], data[599]]);
  const g = gridOf([{ startMs: 1000, rate: RATE * (1 + 50e-6), samples: Float32Array.from([4, 5]) }], 1000, 1020, RATE);
  assert.deepEqual(Array.from(g.samples), [4, 5]);
});

test("records from dataselect onto a grid with gaps, filtered per stretch", () => {
  const recs = [
    { startMs: 1000, rate: RATE, samples: Float32Array.from([5, 5, 5]) },
    { startMs: 1050, rate: RATE, samples: Float32Array.from([7, 7]) },
    { startMs: 1000, rate: 2 * RATE, samples: Float32Array.from([9]) },
  ];
  const g = gridOf(recs, 990, 1080, RATE);
  assert.equal(g.start, 990);
  assert.deepEqual(Array.from(g.samples).map((v) => (Number.isNaN(v) ? null : v)), [null, 5, 5, 5, null, null, 7, 7, null]);
  filterGrid(g.samples, filterMaker({ type: "highpass", low: 1, order: 2 }), RATE);
  assert.deepEqual([g.samples[1], g.samples[6]], [0, 0]);
});

test("filter settings are checked against the sample rate", () => {
  const cases = [
    [{ type: "none" }, null],
    [{ type: "highpass", low: 1, order: 4 }, null],
    [{ type: "bandpass", low: 1, high: 49, order: 4 }, null],
    [{ type: "lowpass", high: 50, order: 4 }, /below 50 Hz/],
    [{ type: "highpass", low: 0, order: 4 }, /above 0/],
    [{ type: "bandpass", low: 5, high: 2, order: 4 }, /below the high corner/],
    [{ type: "lowpass", high: 5, order: 0 }, /order/],
    [{ type: "lowpass", high: 5, order: 2.5 }, /order/],
    [{ type: "notch" }, /unknown filter/],
  ];
  for (const [setting, want] of cases) {
    const got = checkFilter(setting, RATE);
    if (want === null) assert.equal(got, null, JSON.stringify(setting));
    else assert.match(got ?? "", want, JSON.stringify(setting));
  }
});

test("read-outs skip missing samples; the spectrum peaks at the sine", () => {
  const s = stats(Float32Array.from([1, NaN, 3, 5, NaN]));
  assert.deepEqual([s.count, s.mean, s.peakToPeak], [3, 3, 4]);
  assert.ok(Math.abs(s.rms - Math.sqrt(8 / 3)) < 1e-9);
  assert.equal(stats(new Float32Array(2).fill(NaN)).count, 0);

  const data = sine(6000, 7.5, 800, 2000);
  data.fill(NaN, 2000, 2600); // a gap does not move the peak
  const spectrum = amplitudeSpectrum(data, RATE);
  assert.ok(Math.abs(spectrum.peakFrequency - 7.5) < 0.02, `peak ${spectrum.peakFrequency}`);
  // scaled to the sine's amplitude (less what the gap and the padding take)
  const peak = Math.max(...spectrum.amps.slice(1));
  assert.ok(peak > 0.6 * 800 && peak < 1.05 * 800, `amplitude ${peak}`);
  const sg = spectrogram(data, RATE, 50);
  // the columns over the gap are left empty, the others hold the sine
  assert.ok(sg.columns.some((c) => Number.isNaN(c[0])) && sg.columns.filter((c) => !Number.isNaN(c[0])).length > 40);
  const col = sg.columns[0];
  const top = col.indexOf(Math.max(...col.slice(1)));
  assert.ok(Math.abs((top * RATE) / sg.size - 7.5) <= RATE / sg.size, `spectrogram peak bin ${top}`);
});

test("the download link asks dataselect for the window, an empty location as --", () => {
  const codes = { net: "XX", sta: "ORVX", loc: "", cha: "EHZ" };
  const url = new URL(dataselectUrl(codes, Date.UTC(2026, 0, 2, 3, 4, 5, 600), Date.UTC(2026, 0, 2, 3, 19, 5)), "http://h/");
  assert.equal(url.pathname, "/fdsnws/dataselect/1/query");
  assert.deepEqual(Object.fromEntries(url.searchParams), {
    net: "XX",
    sta: "ORVX",
    loc: "--",
    cha: "EHZ",
    starttime: "2026-01-02T03:04:05.600",
    endtime: "2026-01-02T03:19:05.000",
  });
  assert.equal(new URL(dataselectUrl({ ...codes, loc: "00" }, 0, 1000), "http://h/").searchParams.get("loc"), "00");
});

test("the station service's channel lines give codes, sample rates and a velocity sensitivity", () => {
  const text =
    "#Network | Station | Location | Channel | Latitude | Longitude | Elevation | Depth | Azimuth | Dip | SensorDescription | Scale | ScaleFreq | ScaleUnits | SampleRate | StartTime | EndTime\n" +
    "XX|ORVX||EHZ|0|0|0|0|0|-90||6.3e+08|1|M/S|200|2026-12-23T00:00:00|\n" +
    "XX|ORVX|00|EHN|0|0|0|0|90|0|||||100|2026-12-23T00:00:00|\n" +
    "XX|ORVX|00|HNE|0|0|0|0|90|0||4e5|1|M/S**2|100|2026-12-23T00:00:00|\n\n";
  assert.deepEqual(parseChannelText(text), [
    { net: "XX", sta: "ORVX", loc: "", cha: "EHZ", rate: 200, sensitivity: { value: 6.3e8, frequency: 1, unit: "m/s" } },
    { net: "XX", sta: "ORVX", loc: "00", cha: "EHN", rate: 100, sensitivity: null },
    { net: "XX", sta: "ORVX", loc: "00", cha: "HNE", rate: 100, sensitivity: null },
  ]);
  assert.deepEqual(parseChannelText("#Network|Station\n"), []);
});

test("the status's streams are read from each shape; only the object form says what is recorded", () => {
  const cases = [
    [
      {
        network: "XX",
        station: "ORVX",
        streams: [{ id: "XX_ORVX__EHZ", location: "", channel: "EHZ", sampleRate: 200, newest: "2026-12-24T12:00:03.120000Z", sensitivity: { value: 6.3e8, frequency: 1 } }],
      },
      [["", "EHZ"]],
    ],
    [{ network: "XX", station: "ORVX", location: "", channels: ["EHZ", "EHN"] }, [["", "EHZ"], ["", "EHN"]]],
    [{ network: "XX", station: "ORVX", location: "00", channels: "EHZ,EHE" }, [["00", "EHZ"], ["00", "EHE"]]],
    [{ network: "XX", station: "ORVX", streams: ["XX_ORVX__EHZ", "XX_ORVX_00_EHN", "YY_ORVX__EHE"] }, [["", "EHZ"], ["00", "EHN"]]],
    [{ network: "XX", station: "ORVX" }, []],
  ];
  for (const [status, want] of cases) {
    assert.deepEqual(streamList(status).map((s) => [s.loc, s.cha]), want, JSON.stringify(status));
  }
  const [obj] = streamList({ streams: [{ id: "XX_ORVX_00_EHN", sampleRate: 100, newest: "2026-12-24T12:00:03Z", sensitivity: { value: 5 } }] });
  assert.deepEqual(obj, { loc: "00", cha: "EHN", recorded: true, newestMs: Date.UTC(2026, 11, 24, 12, 0, 3), rate: 100, sensitivity: { value: 5, frequency: null, unit: "m/s" } });
  assert.equal(streamList({ network: "XX", station: "ORVX", streams: ["XX_ORVX__EHZ"] })[0].recorded, null);
});

test("the header's time line and its warnings", () => {
  const cases = [
    [{ source: "NTP", synchronised: true, hostErrorMs: 3, recorderPpm: 52 }, "time: NTP ±3 ms · recorder +52 ppm", null],
    [{ source: "NTP", synchronised: false, hostErrorMs: 250, recorderPpm: -1240.4 }, "time: NTP ±250 ms · recorder −1,240 ppm", /not synchronised.*1,000 ppm/],
    [{ synchronised: true }, "time: host clock", null],
  ];
  for (const [time, text, warning] of cases) {
    const s = timeSummary(time);
    assert.equal(s.text, text);
    if (warning) assert.match(s.warning, warning);
    else assert.equal(s.warning, null);
  }
  assert.equal(timeSummary(undefined), null);
});

test("the data's state follows the newest sample's age", () => {
  const cases = [
    [{ ageSeconds: 1.5, updateSeconds: 1, reachable: true }, "live"],
    [{ ageSeconds: 2.5, updateSeconds: 1, reachable: true }, "late"],
    [{ ageSeconds: 7, updateSeconds: 4, reachable: true }, "live"],
    [{ ageSeconds: 30.5, updateSeconds: 20, reachable: true }, "stopped"],
    [{ ageSeconds: NaN, updateSeconds: 1, reachable: true }, "waiting"],
    [{ ageSeconds: 1, updateSeconds: 1, reachable: false }, "unreachable"],
  ];
  for (const [input, want] of cases) assert.equal(health(input), want, JSON.stringify(input));
});

test("events from either shape, kept across answers that leave them out", () => {
  const doc = {
    events: [
      { start: "2026-12-24T12:01:00.450000Z", end: "2026-12-24T12:01:03.620000Z", peak_ratio: 9.87, peak_counts: 2031, stream: "XX_ORVX__EHZ" },
      { start: "not a time" },
    ],
  };
  const [ev, ...rest] = parseEvents(doc);
  assert.equal(rest.length, 0);
  assert.deepEqual(ev, { key: "XX_ORVX__EHZ@1798113660450", startMs: Date.UTC(2026, 11, 24, 12, 1, 0, 450), endMs: Date.UTC(2026, 11, 24, 12, 1, 3, 620), peakRatio: 9.87, peakCounts: 2031, stream: "XX_ORVX__EHZ" });
  assert.equal(parseEvents([{ start: "2026-12-24T12:00:00" }])[0].startMs, Date.UTC(2026, 11, 24, 12));
  const book = new EventBook();
  assert.deepEqual(book.merge([ev]), []); // the first answer is no news
  const later = { ...ev, key: "XX_ORVX__EHZ@1", startMs: ev.startMs + 600000, endMs: ev.endMs + 600000 };
  assert.deepEqual(book.merge([later]), [later]); // a restarted station lists only its new one
  assert.deepEqual(book.newestFirst(), [later, ev]);
  book.merge([], ev.endMs + 1); // older than the window: let go
  assert.deepEqual(book.newestFirst(), [later]);
});

test("axis ticks: round steps, decades, and times with room for their labels", () => {
  assert.deepEqual(niceTicks(-1600, 1600, 3).ticks, [-1000, 0, 1000]);
  assert.deepEqual(niceTicks(0, 20, 4).ticks, [0, 5, 10, 15, 20]);
  assert.deepEqual(logTicks(0.39, 100), [1, 10, 100]);
  assert.deepEqual(logTicks(3, 40), [5, 10, 20]);
  const start = Date.UTC(2026, 11, 31, 23, 58, 10);
  const ticks = timeTicks(start, start + 300000, 400, 70, "utc");
  assert.deepEqual(ticks.map((k) => k.label), ["23:59", "00:00", "00:01", "00:02", "00:03"]);
  assert.equal(ticks[1].date, "1 Jan");
  assert.ok(ticks.slice(2).every((k) => k.date === null));
  assert.deepEqual(timeTicks(start, start + 20000, 1000, 70, "utc").map((k) => k.label).slice(0, 2), ["23:58:10", "23:58:12"]);
});

test("rows on the chosen clock and the day's midnight", () => {
  const t = Date.UTC(2026, 11, 24, 12, 40);
  assert.equal(floorOnClock(t, 1800000, "utc"), Date.UTC(2026, 11, 24, 12, 30));
  assert.equal(midnightOf("2026-12-24", "utc"), Date.UTC(2026, 11, 24));
  assert.ok(Number.isNaN(midnightOf("24.12.2026", "utc")));
});

// A Steim-2 record of the given samples, every kind of difference word used in turn.
function steim2Record(samples, start) {
  const diffs = samples.map((v, i) => (i === 0 ? 0 : v - samples[i - 1]));
  const kinds = [[1, 0, 4, 8], [2, 1, 1, 30], [2, 2, 2, 15], [2, 3, 3, 10], [3, 0, 5, 6], [3, 1, 6, 5], [3, 2, 7, 4]];
  const words = [];
  let i = 0;
  let kind = 0;
  while (i < diffs.length) {
    // the next kind whose width holds the next differences
    let k = kinds[kind % kinds.length];
    const fits = (kk) => diffs.slice(i, i + kk[2]).length === kk[2] && diffs.slice(i, i + kk[2]).every((d) => d >= -(2 ** (kk[3] - 1)) && d < 2 ** (kk[3] - 1));
    let tries = 0;
    while (!fits(k) && tries++ < kinds.length) k = kinds[++kind % kinds.length];
    if (!fits(k)) k = kinds[1];
    const [nibble, dnib, n, bits] = k;
    let word = nibble === 1 ? 0 : dnib << 30;
    const shift0 = nibble === 1 ? 32 : nibble === 3 && dnib === 2 ? 28 : 30;
    for (let j = 0; j < n; j++) word |= (diffs[i + j] & (2 ** bits - 1)) << (shift0 - bits * (j + 1));
    words.push([nibble, word >>> 0]);
    i += n;
    kind++;
  }
  const frames = Math.ceil((words.length + 2) / 15);
  const buf = new ArrayBuffer(2 ** Math.ceil(Math.log2(64 + 64 * frames)));
  const v = new DataView(buf);
  const b = new Uint8Array(buf);
  const ascii = (at, t, w) => { for (let j = 0; j < w; j++) b[at + j] = j < t.length ? t.charCodeAt(j) : 32; };
  ascii(0, "000001D ", 8);
  ascii(8, "ORVX", 5);
  ascii(13, "", 2);
  ascii(15, "EHZ", 3);
  ascii(18, "XX", 2);
  const d = new Date(start);
  v.setUint16(20, d.getUTCFullYear());
  v.setUint16(22, Math.floor((start - Date.UTC(d.getUTCFullYear(), 0, 1)) / 86400000) + 1);
  b[24] = d.getUTCHours();
  b[25] = d.getUTCMinutes();
  b[26] = d.getUTCSeconds();
  v.setUint16(28, d.getUTCMilliseconds() * 10);
  v.setUint16(30, samples.length);
  v.setInt16(32, 100);
  v.setInt16(34, 1);
  b[39] = 1;
  v.setUint16(44, 64);
  v.setUint16(46, 48);
  v.setUint16(48, 1000);
  b[52] = 11;
  b[53] = 1;
  b[54] = Math.log2(buf.byteLength);
  const all = [[0, samples[0]], [0, samples[samples.length - 1]], ...words];
  for (let f = 0; f < frames; f++) {
    let control = 0;
    for (let w = 1; w < 16; w++) {
      const item = all[f * 15 + w - 1];
      if (!item) break;
      control |= item[0] << (30 - 2 * w);
      v.setUint32(64 + 64 * f + 4 * w, item[1] >>> 0);
    }
    v.setUint32(64 + 64 * f, control >>> 0);
  }
  return buf;
}

test("records are read as seisplotjs reads them: Steim-2 with every kind of difference, and 32-bit integers", () => {
  const samples = [7, 10, 8, 108, 8, 5008, -14992, -14992 + 5000000, -14992 + 5000000 - 300]; // Float32 holds these exactly
  for (let k = 0; k < 40; k++) samples.push(samples[samples.length - 1] + [1, -7, 13, -31, 200, -511, 16000][k % 7]);
  const start = Date.UTC(2026, 11, 24, 12, 0, 1, 250);
  const buf = steim2Record(samples, start);
  const got = [];
  assert.equal(readRecords(buf, { net: "XX", sta: "ORVX", loc: "", cha: "EHZ" }, (t, r, y) => got.push([t, r, Array.from(y)])), 1);
  assert.deepEqual(got, [[start, 100, samples]]);
  const theirs = sp.miniseed.createSeismogramSegment(sp.miniseed.parseDataRecords(buf)[0]);
  assert.deepEqual(Array.from(theirs.y), samples);
  // another stream's records are left out
  assert.equal(readRecords(buf, { net: "XX", sta: "ORVX", loc: "", cha: "EHN" }, () => {}), 0);

  const t0 = Date.UTC(2026, 11, 24, 11);
  const two = new Uint8Array(1024);
  two.set(fixture.record(t0, 5), 0);
  two.set(fixture.record(t0, 6), 512);
  const mine = [];
  readRecords(two.buffer, { net: "XX", sta: "FIXT", loc: "", cha: "EHZ" }, (t, r, y) => mine.push([t, r, Array.from(y)]));
  const ref = sp.miniseed.parseDataRecords(two.buffer).map((rec) => {
    const seg = sp.miniseed.createSeismogramSegment(rec);
    return [seg.startTime.toMillis(), seg.sampleRate, Array.from(seg.y)];
  });
  assert.deepEqual(mine, ref);
});
