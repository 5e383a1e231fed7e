// The station's page in a real browser: waits for the drum and the live trace, checks from the
// page's own data that the station's sine is what is drawn, that a filter changes it, that a
// drum row's rows stay in their bands, that a click on a row and a drag on the live trace open
// the zoom with the spectrum's peak at the sine's frequency, that the download link gives the
// window's miniSEED, and that the page logs no error. Screenshots go to --shots DIR.
//   node page_test.mjs --fixture WEBDIR [--shots DIR]
//   node page_test.mjs --orvex ORVEX --web WEBDIR [--shots DIR]      (exit 77: no --http yet)
//   node page_test.mjs --url http://127.0.0.1:8080/ [--shots DIR]
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { checks, launchBrowser, waitFor, watchPage } from "./browser.mjs";
import { loadSeisplotjs } from "./deps.mjs";
import { fitSine } from "./signal.mjs";
import { RECSIM_SIGNALS, SKIP, startFixtureStation, startOrvex } from "./station.mjs";

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const shots = opt("--shots");
const web = opt("--web") ?? opt("--fixture");

// --url: a station already running on recsim's default signal (for checks by hand)
const station = opt("--url")
  ? { url: opt("--url"), expected: RECSIM_SIGNALS.EHZ, expectedFor: (cha) => RECSIM_SIGNALS[cha], exact: null, stop: async () => 0 }
  : opt("--orvex")
    ? await startOrvex(opt("--orvex"), { web })
    : await startFixtureStation(opt("--fixture"));
if (!station) process.exit(SKIP);

const t = checks();
const { browser, close } = await launchBrowser();
let code = 1;
try {
  const page = await browser.newPage();
  const problems = watchPage(page);
  await page.goto(station.url, { waitUntil: "load" });

  // The drum and the live trace, with at least 30 s of samples drawn.
  await waitFor(
    () =>
      page.evaluate(() => {
        const p = window.orvexPage;
        if (!p || !p.ready || !p.liveDrawn) return false;
        const live = p.liveDrawn();
        const rows = p.drumRows().filter((r) => r.count > 0);
        return rows.length > 0 && live && live.samples.filter((v) => !Number.isNaN(v)).length > 30 * p.rate;
      }),
    90000,
    "the drum and the live trace",
  );
  const channel = await page.evaluate(() => window.orvexPage.codes.cha);
  const expected = (station.expectedFor && station.expectedFor(channel)) || station.expected;
  // filters that take the sine out (a band above or below it) and keep it (a low-pass above it)
  const nyquist = (await page.evaluate(() => window.orvexPage.rate)) / 2;
  const away = expected.freq * 8 < 0.9 * nyquist ? [expected.freq * 3, expected.freq * 8] : [expected.freq / 8, expected.freq / 3];
  const keep = Math.min(expected.freq * 5, 0.8 * nyquist);
  const lastSeconds = (seconds) =>
    page.evaluate((s) => {
      const live = window.orvexPage.liveDrawn();
      let end = live.samples.length;
      while (end > 0 && Number.isNaN(live.samples[end - 1])) end--;
      const n = Math.round(s * window.orvexPage.rate);
      return { start: live.start + ((end - n) * 1000) / window.orvexPage.rate, rate: window.orvexPage.rate, samples: live.samples.slice(end - n, end) };
    }, seconds);

  const before = await lastSeconds(20);
  const fit = fitSine(before.samples, before.rate, expected.freq);
  t.check(
    "the live trace draws the station's sine",
    Math.abs(fit.amplitude - expected.amplitude) < 0.1 * expected.amplitude && fit.residualRms < 1.5 * expected.noise,
    `amplitude ${fit.amplitude.toFixed(1)} at ${expected.freq} Hz, residual RMS ${fit.residualRms.toFixed(1)}`,
  );
  const offFrequency = fitSine(before.samples, before.rate, expected.freq * 1.37);
  t.check("...and nothing of the sort at another frequency", offFrequency.amplitude < 0.1 * expected.amplitude, `${offFrequency.amplitude.toFixed(1)}`);
  if (station.exact) {
    const wrong = before.samples.map((v, i) => [i, v, station.exact(before.start + (i * 1000) / before.rate)]).filter(([, v, e]) => v !== e);
    t.check(
      "every live sample equals the one the server sent",
      wrong.length === 0,
      `${wrong.length} of ${before.samples.length} differ${wrong.length ? `, first at ${wrong[0][0]}: ${wrong[0][1]} for ${wrong[0][2]}` : ""}`,
    );
  }

  const drum = await page.evaluate(() => ({ rows: window.orvexPage.drumRows(), half: window.orvexPage.drumHalfRange() }));
  const dataRows = drum.rows.filter((r) => r.count > 0);
  const newest = dataRows[dataRows.length - 1];
  t.check("the newest data is on the drum's bottom row", newest.row === drum.rows.length - 1 || newest.row === drum.rows.length - 2, `row ${newest.row} of ${drum.rows.length}`);
  t.check(
    "the automatic drum scale fits the rows' excursions",
    drum.half >= Math.min(...dataRows.map((r) => r.deviation)) && drum.half < 2 * expected.amplitude * 1.5,
    `±${drum.half.toFixed(0)} counts`,
  );

  // A fixed scale far below the sine's amplitude: the rows clip inside their own bands.
  await page.select("#scale-mode", "fixed");
  await page.$eval("#scale-counts", (e) => {
    e.value = "100";
    e.dispatchEvent(new Event("change"));
  });
  await waitFor(() => page.evaluate(() => window.orvexPage.drumHalfRange() === 100), 5000, "the fixed scale");
  const firstDataRow = dataRows[0].row;
  const bleed = await page.evaluate(
    (row) => {
      // ink in the band of the empty row just above the first row with data
      const canvas = document.getElementById("drum");
      const p = window.orvexPage;
      const dpr = window.devicePixelRatio || 1;
      const c0 = p.drumRows()[row].centre;
      const rowHeight = p.drum.rowHeight;
      const ctx = canvas.getContext("2d");
      const left = Math.round(p.drum.plotLeft * dpr);
      const width = Math.round(p.drum.plotWidth * dpr);
      const top = Math.round((c0.y - 1.5 * rowHeight) * dpr) + 1;
      const height = Math.max(1, Math.round(rowHeight * dpr) - 2);
      const img = ctx.getImageData(left, top, width, height).data;
      let ink = 0;
      for (let i = 0; i < img.length; i += 4) if (img[i] + img[i + 1] + img[i + 2] < 500) ink++;
      // and in the row itself, which must be full of the clipped trace
      const own = ctx.getImageData(left, Math.round((c0.y - 0.5 * rowHeight) * dpr) + 1, width, height).data;
      let ownInk = 0;
      for (let i = 0; i < own.length; i += 4) if (own[i] + own[i + 1] + own[i + 2] < 500) ownInk++;
      return { ink, ownInk, row };
    },
    firstDataRow,
  );
  t.check(
    "a clipped row stays in its band",
    firstDataRow > 0 && bleed.ink === 0 && bleed.ownInk > 0,
    `row ${firstDataRow}: ${bleed.ownInk} dark pixels in it, ${bleed.ink} in the row above`,
  );
  await page.select("#scale-mode", "auto");

  // A band-pass far from the sine removes it from the live trace and the drum alike.
  await page.select("#filter-type", "bandpass");
  for (const [id, v] of [["#filter-low", String(away[0])], ["#filter-high", String(away[1])], ["#filter-order", "4"]]) {
    await page.$eval(id, (e, val) => (e.value = val), v);
  }
  const drawn = () => page.evaluate(() => ({ drum: window.orvexPage.drum.drawCount, live: window.orvexPage.live.drawCount }));
  const beforeFilter = await drawn();
  await page.click("#filter-apply");
  await waitFor(() => page.evaluate(() => window.orvexPage.filter.type === "bandpass"), 5000, "the filter");
  // both drawn again since
  await waitFor(async () => {
    const now = await drawn();
    return now.drum > beforeFilter.drum && now.live > beforeFilter.live + 1;
  }, 10000, "the drum and the live trace drawn with the filter");
  const filtered = await lastSeconds(20);
  const fitFiltered = fitSine(filtered.samples, filtered.rate, expected.freq);
  t.check(
    `a ${away[0]}-${away[1]} Hz band-pass takes the ${expected.freq} Hz sine out of the live trace`,
    fitFiltered.amplitude < 0.05 * expected.amplitude,
    `amplitude ${fitFiltered.amplitude.toFixed(1)} (was ${fit.amplitude.toFixed(1)})`,
  );
  const drumFiltered = await page.evaluate(() => window.orvexPage.drumRows().filter((r) => r.count > 0).map((r) => r.deviation));
  t.check(
    "...and shrinks the drum's rows",
    Math.max(...drumFiltered) < 0.5 * Math.max(...dataRows.map((r) => r.deviation)),
    `largest excursion ${Math.max(...drumFiltered).toFixed(0)} (was ${Math.max(...dataRows.map((r) => r.deviation)).toFixed(0)})`,
  );
  await page.$eval("#filter-low", (e, v) => (e.value = v), String(away[1] + 1));
  await page.click("#filter-apply");
  const refusal = await page.$eval("#filter-message", (e) => e.textContent);
  t.check("corners in the wrong order are refused", /below the high corner/.test(refusal), refusal);
  await page.select("#filter-type", "lowpass");
  await page.$eval("#filter-high", (e, v) => (e.value = v), String(keep));
  await page.click("#filter-apply");
  await waitFor(() => page.evaluate(() => window.orvexPage.filter.type === "lowpass"), 5000, "the low-pass");

  // Click on whichever of the two newest rows with data holds more: a row that has only just
  // begun (the test may run a second after a quarter hour) holds too few samples to resolve
  // the sine in its spectrum.
  const previous = dataRows.length > 1 ? dataRows[dataRows.length - 2] : newest;
  const clicked = previous.count > newest.count ? previous : newest;
  const rowPoint = await page.evaluate((row) => {
    const rect = document.getElementById("drum").getBoundingClientRect();
    const c = window.orvexPage.drumRows()[row].centre;
    document.getElementById("drum").scrollIntoView();
    const r2 = document.getElementById("drum").getBoundingClientRect();
    return { x: r2.left + c.x, y: r2.top + c.y, moved: rect.top !== r2.top };
  }, clicked.row);
  await page.mouse.click(rowPoint.x, rowPoint.y);
  const zoom = await waitFor(() => page.evaluate(() => window.orvexPage.zoom), 10000, "the zoom");
  const rowStart = drum.rows[clicked.row].start;
  t.check("a click on a row zooms into that row", zoom.start === rowStart && zoom.end - zoom.start === 900000, `${new Date(zoom.start).toISOString()} + ${(zoom.end - zoom.start) / 1000} s`);
  t.check(
    "the zoom's spectrum peaks at the sine's frequency",
    Math.abs(zoom.peakFrequency - expected.freq) < 0.02 * expected.freq,
    `${zoom.peakFrequency.toFixed(4)} Hz, filter ${zoom.filter}`,
  );
  t.check(
    "peak-to-peak and RMS read-outs match the sine",
    zoom.peakToPeak > 1.8 * expected.amplitude && zoom.peakToPeak < 2.6 * expected.amplitude &&
      Math.abs(zoom.rms - expected.amplitude / Math.SQRT2) < 0.12 * expected.amplitude,
    `peak-to-peak ${zoom.peakToPeak.toFixed(0)}, RMS ${zoom.rms.toFixed(0)}`,
  );
  const shown = await page.evaluate(() => ({
    seismograph: !!document.querySelector("#zoom-seismogram sp-seismograph"),
    spectrum: !!document.querySelector("#zoom-spectrum sp-spectra"),
    spectrogram: !document.getElementById("zoom-spectrogram").hidden,
    readout: document.getElementById("zoom-readout").textContent,
    href: document.getElementById("zoom-download").href,
  }));
  t.check("the zoom shows a seismogram, a spectrum and a spectrogram", shown.seismograph && shown.spectrum && shown.spectrogram, shown.readout);

  // The download link: miniSEED of the window, the same samples as the page holds.
  const sp = await loadSeisplotjs();
  const dl = await fetch(shown.href);
  const records = dl.status === 200 ? sp.miniseed.parseDataRecords(await dl.arrayBuffer()) : [];
  const raw = await page.evaluate((a, b) => window.orvexPage.samples(a, b, false), zoom.start, zoom.end);
  let compared = 0;
  let differ = 0;
  for (const rec of records) {
    const seg = sp.miniseed.createSeismogramSegment(rec);
    const y = seg.y;
    for (let i = 0; i < y.length; i++) {
      const k = Math.round(((seg.startTime.toMillis() + (i * 1000) / seg.sampleRate - raw.start) * raw.rate) / 1000);
      if (k < 0 || k >= raw.samples.length || raw.samples[k] === null) continue;
      compared++;
      if (raw.samples[k] !== y[i]) differ++;
    }
  }
  t.check(
    "the download link gives the window's miniSEED",
    dl.status === 200 && records.length > 0 && compared > 0 && differ === 0,
    `HTTP ${dl.status}, ${records.length} records, ${compared} samples compared, ${differ} differ`,
  );
  if (shots) {
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, "station-page.png"), fullPage: true });
  }

  // Drag across the live trace: a zoom of the dragged window.
  const drag = await page.evaluate(() => {
    const p = window.orvexPage;
    const canvas = document.getElementById("live");
    canvas.scrollIntoView();
    const rect = canvas.getBoundingClientRect();
    const end = p.live.last.end;
    const a = p.live.pointOf(end - 50000);
    const b = p.live.pointOf(end - 20000);
    return { x0: rect.left + a.x, x1: rect.left + b.x, y: rect.top + a.y, from: end - 50000 };
  });
  await page.mouse.move(drag.x0, drag.y);
  await page.mouse.down();
  await page.mouse.move((drag.x0 + drag.x1) / 2, drag.y, { steps: 4 });
  await page.mouse.move(drag.x1, drag.y, { steps: 4 });
  await page.mouse.up();
  const dragZoom = await waitFor(
    () => page.evaluate((old) => (window.orvexPage.zoom && window.orvexPage.zoom.start !== old ? window.orvexPage.zoom : null), zoom.start),
    10000,
    "the zoom of a drag",
  );
  const length = (dragZoom.end - dragZoom.start) / 1000;
  t.check(
    "a drag on the live trace zooms into the dragged window",
    Math.abs(length - 30) < 3 && Math.abs(dragZoom.peakFrequency - expected.freq) < 0.05 * expected.freq,
    `${length.toFixed(1)} s, peak ${dragZoom.peakFrequency.toFixed(3)} Hz`,
  );
  if (shots) {
    await page.evaluate(() => document.getElementById("zoom").scrollIntoView());
    const panel = await page.$("#zoom");
    await panel.screenshot({ path: join(shots, "station-zoom.png") });
  }

  const status = await page.evaluate(() => ({
    title: document.getElementById("station-title").textContent,
    state: document.getElementById("station-state").textContent,
    feed: window.orvexPage.feed.mode,
    live: window.orvexPage.feed.liveRecords,
  }));
  t.check("the station's codes and state are shown", status.title.length > 0 && /acquiring|retrying|stopped/.test(status.state), `${status.title} · ${status.state}`);
  t.check("live records arrive over SeedLink on WebSocket", status.feed === "websocket" && status.live > 0, `${status.feed}, ${status.live} records`);
  // The station's trigger event: a row of the events table, and on the drum its span and the
  // mark at its start (which the same row does not show a minute away).
  if (station.event) {
    const ev = station.event;
    const shown = await waitFor(
      () =>
        page.evaluate(() => {
          const row = document.querySelector("#events tbody tr");
          return row ? [...row.cells].map((c) => c.textContent) : null;
        }),
      20000,
      "the events table",
    );
    t.check(
      "the trigger's event is a row of the events table",
      shown.length === 5 && shown[0].startsWith(new Date(ev.startMs).toISOString().slice(0, 19).replace("T", " ")) &&
        shown[2] === ev.peakRatio.toFixed(2) && shown[3] === String(ev.peakCounts) && shown[4] === "XX_FIXT__EHZ",
      shown.join(" | "),
    );
    const drawn = await page.evaluate((a) => {
      const p = window.orvexPage;
      const canvas = document.getElementById("drum");
      const ctx = canvas.getContext("2d");
      const dpr = canvas.width / canvas.clientWidth;
      // the event's mark hangs from the top of its row at its start
      const pixel = (ms) => {
        const pt = p.drumPoint(ms);
        const [r, g, b] = ctx.getImageData(Math.round(pt.x * dpr), Math.round((pt.top + 2) * dpr), 1, 1).data;
        return { row: pt.row, rgb: [r, g, b] };
      };
      const markColour = (px) => px.rgb[0] > 240 && Math.abs(px.rgb[1] - 140) < 20 && px.rgb[2] < 30;
      const mark = pixel(a);
      const away = [a - 60000, a + 60000].map(pixel).filter((px) => px.row === mark.row);
      return {
        spans: p.drum.events.map((e) => [e.startMs, e.endMs]),
        mark: markColour(mark),
        away: away.length > 0 && away.every((px) => !markColour(px)),
        pixels: [mark, ...away].map((px) => px.rgb.join(",")),
      };
    }, ev.startMs);
    t.check(
      "the trigger's event is marked on the drum over its span",
      drawn.spans.length === 1 && drawn.spans[0][0] === ev.startMs && drawn.spans[0][1] === ev.endMs && drawn.mark && drawn.away,
      JSON.stringify(drawn),
    );
  }
  const pageErrors = await page.evaluate(() => window.orvexPage.errors);
  t.check("the page logs no error", problems.length === 0 && pageErrors.length === 0, [...problems, ...pageErrors].join(" | "));
  code = t.summary();
} catch (e) {
  console.log(`not ok - ${e.message}`);
  t.summary();
  code = 1;
} finally {
  await close();
  await station.stop();
}
process.exit(code);
