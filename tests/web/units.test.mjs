// The page's pure parts in node: the timeline and its incremental filter, the filter settings,
// the read-outs and the spectrum's peak.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { loadSeisplotjs, webDir } from "./deps.mjs";

await loadSeisplotjs(); // puts the stand-ins for the browser's element classes in place
const load = (name) => import(pathToFileURL(join(webDir, "src", name)).href);
const { Timeline, stats } = await load("timeline.js");
const { checkFilter, filterMaker } = await load("filters.js");
const { amplitudeSpectrum, dataselectUrl, spectrogram } = await load("zoom.js");
const { streamList } = await load("status.js");
const { parseChannelText } = await load("feed.js");

const RATE = 100;
const ROW = 60; // seconds a row, to keep the arrays small
const NOW = Date.UTC(2026, 11, 24, 12, 30, 20);

function sine(n, freq = 2, amp = 1000, offset = 50, first = 0) {
  return Float32Array.from({ length: n }, (_, i) => offset + amp * Math.sin((2 * Math.PI * freq * (first + i)) / RATE));
}

test("the span ends with the row holding the clock, and new rows push old ones up", () => {
  const tl = new Timeline({ rate: RATE, rowSeconds: ROW, rows: 4, now: NOW, clock: () => NOW });
  assert.equal(tl.origin, Date.UTC(2026, 11, 24, 12, 27, 0));
  const data = sine(500);
  assert.equal(tl.put(NOW, RATE, data), 500);
  const at = tl.indexOf(NOW);
  assert.deepEqual(Array.from(tl.raw.subarray(at, at + 500)), Array.from(data));
  // one record two rows later: the span moves down by two rows, samples keep their times
  const later = NOW + 2 * ROW * 1000;
  tl.put(later, RATE, sine(10));
  assert.equal(tl.origin, Date.UTC(2026, 11, 24, 12, 29, 0));
  const w = tl.window(NOW, NOW + 5000, false);
  assert.equal(w.start, NOW);
  assert.deepEqual(Array.from(w.samples), Array.from(data));
  // samples older than the span are dropped; another rate is refused
  assert.equal(tl.put(tl.origin - 10000, RATE, sine(100)), 0);
  assert.equal(tl.put(NOW, RATE * 2, sine(10)), 0);
  // a record two days ahead of the clock and of the data is refused and moves nothing
  assert.equal(tl.put(later + 2 * 86400000, RATE, sine(10)), 0);
  assert.equal(tl.origin, Date.UTC(2026, 11, 24, 12, 29, 0));
  assert.deepEqual(Array.from(tl.window(NOW, NOW + 5000, false).samples), Array.from(data));
});

test("filtering record by record gives the same samples as filtering the whole run at once", () => {
  for (const setting of [
    { type: "highpass", low: 1, order: 4 },
    { type: "lowpass", high: 5, order: 2 },
    { type: "bandpass", low: 1, high: 10, order: 3 },
  ]) {
    const whole = new Timeline({ rate: RATE, rowSeconds: ROW, rows: 4, now: NOW, clock: () => NOW, makeFilter: filterMaker(setting) });
    const pieces = new Timeline({ rate: RATE, rowSeconds: ROW, rows: 4, now: NOW, clock: () => NOW, makeFilter: filterMaker(setting) });
    const data = sine(3000, 3);
    whole.put(NOW - 20000, RATE, data);
    whole.updateFiltered();
    for (let a = 0; a < data.length; a += 128) {
      pieces.put(NOW - 20000 + (a * 1000) / RATE, RATE, data.subarray(a, a + 128));
      pieces.updateFiltered();
    }
    assert.deepEqual(Array.from(pieces.filtered), Array.from(whole.filtered), setting.type);
    assert.notDeepEqual(Array.from(whole.filtered.subarray(whole.indexOf(NOW - 20000), 100)), Array.from(data.subarray(0, 100)));
  }
});

test("a gap restarts the filter and a late record refilters from the start of its run", () => {
  const setting = { type: "highpass", low: 0.5, order: 2 };
  const tl = new Timeline({ rate: RATE, rowSeconds: ROW, rows: 4, now: NOW, clock: () => NOW, makeFilter: filterMaker(setting) });
  const t0 = NOW - 30000;
  const data = sine(2000, 2, 500, 3000);
  tl.put(t0, RATE, data.subarray(0, 800));
  tl.put(t0 + 10000, RATE, data.subarray(1000)); // a 2 s gap
  tl.updateFiltered();
  const i0 = tl.indexOf(t0);
  assert.ok(Number.isNaN(tl.filtered[i0 + 900]));
  // each run starts at its first value: no step from the offset of 3000 counts
  assert.equal(tl.filtered[i0], 0);
  assert.equal(tl.filtered[i0 + 1000], 0);
  // the missing samples arrive: the result is as if they had never been missing
  tl.put(t0 + 8000, RATE, data.subarray(800, 1000));
  tl.updateFiltered();
  const ref = new Timeline({ rate: RATE, rowSeconds: ROW, rows: 4, now: NOW, clock: () => NOW, makeFilter: filterMaker(setting) });
  ref.put(t0, RATE, data);
  ref.updateFiltered();
  assert.deepEqual(Array.from(tl.filtered), Array.from(ref.filtered));
  // the same record again changes nothing and asks for no refiltering
  const before = tl.filteredUpTo;
  tl.put(t0 + 8000, RATE, data.subarray(800, 1000));
  assert.equal(tl.filteredUpTo, before);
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
  const setting = amplitudeSpectrum(data, RATE);
  assert.ok(Math.abs(setting.peakFrequency - 7.5) < 0.02, `peak ${setting.peakFrequency}`);
  const sg = spectrogram(data, RATE, 50);
  const col = sg.columns[0];
  const top = col.indexOf(Math.max(...col.slice(1)));
  assert.ok(Math.abs((top * RATE) / sg.size - 7.5) <= RATE / sg.size, `spectrogram peak bin ${top}`);
});

test("the download link asks dataselect for the window, leaving out an empty location", () => {
  const codes = { net: "XX", sta: "ORVX", loc: "", cha: "EHZ" };
  const url = new URL(dataselectUrl(codes, Date.UTC(2026, 0, 2, 3, 4, 5, 600), Date.UTC(2026, 0, 2, 3, 19, 5)), "http://h/");
  assert.equal(url.pathname, "/fdsnws/dataselect/1/query");
  assert.deepEqual(Object.fromEntries(url.searchParams), {
    net: "XX",
    sta: "ORVX",
    cha: "EHZ",
    starttime: "2026-01-02T03:04:05.600",
    endtime: "2026-01-02T03:19:05.000",
  });
  assert.equal(new URL(dataselectUrl({ ...codes, loc: "00" }, 0, 1000), "http://h/").searchParams.get("loc"), "00");
});

test("the station service's channel lines give codes and sample rates", () => {
  const text =
    "#Network | Station | Location | Channel | Latitude | Longitude | Elevation | Depth | Azimuth | Dip | SensorDescription | Scale | ScaleFreq | ScaleUnits | SampleRate | StartTime | EndTime\n" +
    "XX|ORVX||EHZ|0|0|0|0|0|-90|||||200|2026-12-23T00:00:00|\n" +
    "XX|ORVX|00|EHN|0|0|0|0|90|0|||||100|2026-12-23T00:00:00|\n\n";
  assert.deepEqual(parseChannelText(text), [
    { net: "XX", sta: "ORVX", loc: "", cha: "EHZ", rate: 200 },
    { net: "XX", sta: "ORVX", loc: "00", cha: "EHN", rate: 100 },
  ]);
  assert.deepEqual(parseChannelText("#Network|Station\n"), []);
});

test("the status's streams are read from either shape", () => {
  const cases = [
    [{ network: "XX", station: "ORVX", location: "", channels: ["EHZ", "EHN"] }, [["", "EHZ"], ["", "EHN"]]],
    [{ network: "XX", station: "ORVX", location: "00", channels: "EHZ,EHE" }, [["00", "EHZ"], ["00", "EHE"]]],
    [{ network: "XX", station: "ORVX", streams: ["XX_ORVX__EHZ", "XX_ORVX_00_EHN", "YY_ORVX__EHE"] }, [["", "EHZ"], ["00", "EHN"]]],
    [{ network: "XX", station: "ORVX" }, []],
  ];
  for (const [status, want] of cases) {
    assert.deepEqual(streamList(status).map((s) => [s.loc, s.cha]), want, JSON.stringify(status));
  }
});
