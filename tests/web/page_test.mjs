// The station's page in a real browser, at a desktop's 1280x800 and a phone's 390x844 (touch):
// the newest data on the first screen, only recorded channels offered, the station's sine in
// the live trace, the drum's scale, filters, zooms from a row, a drag, a touch drag, an event
// row and the keyboard, the zoom's pan and pinch, the spectrum's and spectrogram's axes, local
// time, units, a past day from the archive, the saved picture and an accessibility audit.
// The events from before the station's (re)start, from its events.csv, listed, marked and
// zoomed into; the status through an outage of the recorder (amber, red, green again, without
// flipping, its messages gone). Against the fixture server also an outage of the station itself
// (unreachable, the events still listed) and an older station's status form; against the real
// station the station's own state through the outage (acquiring, waiting, retrying, without
// flipping). Screenshots go to --shots DIR.
//   node page_test.mjs --fixture WEBDIR [--shots DIR]
//   node page_test.mjs --orvex ORVEX --web WEBDIR [--shots DIR]
//   node page_test.mjs --url http://127.0.0.1:8080/ [--shots DIR]
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { checks, launchBrowser, waitFor, watchPage } from "./browser.mjs";
import { loadSeisplotjs, resolveWeb } from "./deps.mjs";
import { fitSine } from "./signal.mjs";
import { RECSIM_SIGNALS, startFixtureStation, startOrvexAfterRestart } from "./station.mjs";

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const shots = opt("--shots");
const web = opt("--web") ?? opt("--fixture");
const fixtureMode = opt("--fixture") !== undefined;

// --url: a station already running on recsim's default signal (for checks by hand)
const station = opt("--url")
  ? { url: opt("--url"), kind: "station", expected: RECSIM_SIGNALS.EHZ, expectedFor: (cha) => RECSIM_SIGNALS[cha], exact: null, stop: async () => 0 }
  : opt("--orvex")
    ? await startOrvexAfterRestart(opt("--orvex"), { web })
    : await startFixtureStation(opt("--fixture"));
station.kind ??= "station";

const VIEWPORTS = [
  { name: "desktop", width: 1280, height: 800, deviceScaleFactor: 1, isMobile: false, hasTouch: false },
  { name: "phone", width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
];
// a zone 5 h 45 min ahead of UTC, so that its half hours are not UTC's
const TIMEZONE = "Asia/Kathmandu";
const EVENT_RGB = [184, 69, 11];

const t = checks();
const { browser, close } = await launchBrowser();
const axeSource = readFileSync(resolveWeb("axe-core/axe.min.js"), "utf8");

async function openPage(viewport) {
  const page = await browser.newPage();
  const problems = watchPage(page);
  await page.emulateTimezone(TIMEZONE);
  await page.setViewport(viewport);
  await page.goto(station.url, { waitUntil: "load" });
  return { page, problems };
}

async function waitReady(page, seconds = 30) {
  await waitFor(
    () =>
      page.evaluate((s) => {
        const p = window.orvexPage;
        if (!p || !p.ready || !p.liveDrawn) return false;
        const live = p.liveDrawn();
        const rows = p.drumRows().filter((r) => r.count > 0);
        return rows.length > 0 && live && live.samples.filter((v) => !Number.isNaN(v)).length > s * p.rate && p.timing.historyLoaded !== null;
      }, seconds),
    120000,
    "the drum and the live trace",
  );
}

// The channels the station holds data for, from its availability service.
async function recordedChannels() {
  if (station.recorded) return station.recorded;
  const r = await fetch(`${station.url}fdsnws/availability/1/extent?format=json`);
  if (!r.ok) return null;
  return [...new Set((await r.json()).datasources.map((d) => d.channel))].sort();
}

const drumPixel = (page, ms, dy = 2) =>
  page.evaluate(
    (a, d) => {
      const p = window.orvexPage;
      const canvas = document.getElementById("drum");
      const dpr = canvas.width / canvas.clientWidth;
      const pt = p.drumPoint(a);
      const [r, g, b] = canvas.getContext("2d").getImageData(Math.round(pt.x * dpr), Math.round((pt.top + d) * dpr), 1, 1).data;
      return { row: pt.row, rgb: [r, g, b] };
    },
    ms,
    dy,
  );
const isEventColour = (rgb) => rgb.every((c, i) => Math.abs(c - EVENT_RGB[i]) < 30);

async function firstScreen(page, vp) {
  const seen = await page.evaluate(() => {
    const p = window.orvexPage;
    const newest = p.store.lastSampleTime;
    const pt = p.drumPoint(newest);
    const drum = document.getElementById("drum").getBoundingClientRect();
    const live = document.getElementById("live").getBoundingClientRect();
    return {
      newest,
      x: drum.left + pt.x,
      y: drum.top + pt.top + pt.height / 2,
      rowHeight: pt.height,
      liveBottom: live.bottom,
      scrollWidth: document.documentElement.scrollWidth,
      widest: Math.max(...[...document.querySelectorAll("body *")].filter((e) => e.offsetParent !== null).map((e) => e.getBoundingClientRect().right)),
      innerWidth,
      innerHeight,
      controlsOpen: document.getElementById("controls").open,
      controlsHeight: document.getElementById("controls").getBoundingClientRect().height,
    };
  });
  t.check(
    `${vp.name}: the newest sample is on the first screen, drum and live trace`,
    seen.y > 0 && seen.y < seen.innerHeight && seen.x > 0 && seen.x <= seen.innerWidth && seen.liveBottom < seen.innerHeight,
    `newest at (${seen.x.toFixed(0)}, ${seen.y.toFixed(0)}) of ${seen.innerWidth}x${seen.innerHeight}, rows ${seen.rowHeight.toFixed(1)} px, live trace ends at ${seen.liveBottom.toFixed(0)}`,
  );
  t.check(`${vp.name}: drum rows are readable (at least 14 px)`, seen.rowHeight >= 14, `${seen.rowHeight.toFixed(1)} px`);
  t.check(
    `${vp.name}: nothing is wider than the viewport`,
    seen.scrollWidth <= seen.innerWidth && seen.widest <= seen.innerWidth + 0.5,
    `page ${seen.scrollWidth} px, widest element ends at ${seen.widest.toFixed(1)} px`,
  );
  if (vp.isMobile) {
    t.check("phone: the settings are folded into one bar", !seen.controlsOpen && seen.controlsHeight < 60, `${seen.controlsHeight.toFixed(0)} px`);
  }
}

async function channelsOffered(page, vp) {
  const offered = await page.$$eval("#channel option", (os) => os.map((o) => o.value).sort());
  const recorded = await recordedChannels();
  t.check(`${vp.name}: only the recorded channels are offered`, recorded !== null && JSON.stringify(offered) === JSON.stringify(recorded), `offered ${offered}, recorded ${recorded}`);
}

async function eventsListedAndMarked(page, vp) {
  const evs = station.events;
  const rows = await waitFor(
    () => page.evaluate((n) => {
      const r = [...document.querySelectorAll("#events tbody tr")];
      return r.length >= n ? r.map((tr) => [...tr.cells].map((c) => c.textContent)) : null;
    }, evs.length),
    30000,
    "the events table",
  );
  const newestFirst = [...evs].sort((a, b) => b.startMs - a.startMs);
  const startsOk = newestFirst.every((e, i) => rows[i][0].startsWith(new Date(e.startMs).toISOString().slice(0, 19).replace("T", " ")));
  t.check(
    `${vp.name}: the events of events.csv from before the station's start are listed, newest first`,
    rows.length === evs.length && startsOk && rows[0][2] === newestFirst[0].peakRatio.toFixed(2) && rows.every((r) => r[4] === station.stream) && evs.every((e) => e.startMs < station.started),
    rows.map((r) => r.join(" | ")).join(" / "),
  );
  const marks = [];
  for (const e of evs) {
    const at = await drumPixel(page, e.startMs);
    const away = await drumPixel(page, e.startMs - 60000);
    marks.push({ at, away });
  }
  t.check(
    `${vp.name}: each event is marked on the drum at its start`,
    marks.every((m) => isEventColour(m.at.rgb) && !(m.away.row === m.at.row && isEventColour(m.away.rgb))),
    JSON.stringify(marks.map((m) => [m.at.rgb.join(","), m.away.rgb.join(",")])),
  );
  const phone = await page.$eval("#events", (e) => e.getBoundingClientRect().right <= innerWidth + 0.5);
  t.check(`${vp.name}: the events table fits the page`, phone);
}

// A zoom from an event row: the window around the event with its trigger marks, the burst's
// frequency at the spectrum's peak, and the spectrogram's axes.
async function eventZoom(page, vp) {
  // the oldest: on the fixture older than the ring, so that its zoom comes from dataselect
  const ev = [...station.events].sort((a, b) => a.startMs - b.startMs)[0];
  const index = await page.$$eval("#events .zoom-link", (bs, text) => bs.findIndex((b) => b.textContent.startsWith(text)), new Date(ev.startMs).toISOString().slice(0, 19).replace("T", " "));
  const links = await page.$$("#events .zoom-link");
  await links[index].click();
  const zoom = await waitFor(
    () => page.evaluate((a) => (window.orvexPage.zoom && window.orvexPage.zoom.start < a && window.orvexPage.zoom.end > a ? window.orvexPage.zoomPanel.result() : null), ev.startMs),
    20000,
    "the event's zoom",
  );
  const marks = zoom.marks.map((m) => `${m.text}@${m.t}`).sort();
  t.check(
    `${vp.name}: an event row opens a zoom on the event with its trigger on and off marks`,
    zoom.start <= ev.startMs - 10000 && zoom.end >= ev.endMs + 10000 && marks.includes(`on@${ev.startMs}`) && marks.includes(`off@${ev.endMs}`) && zoom.source === (station.eventSource ?? "dataselect"),
    `${new Date(zoom.start).toISOString()} + ${(zoom.end - zoom.start) / 1000} s from ${zoom.source}, marks ${marks}`,
  );
  t.check(
    `${vp.name}: the event's spectrum peaks at the burst's frequency`,
    Math.abs(zoom.peakFrequency - station.burst.freq) < 0.05 * station.burst.freq && zoom.peakToPeak > station.burst.amplitude,
    `${zoom.peakFrequency.toFixed(3)} Hz, peak-to-peak ${zoom.peakToPeak.toFixed(0)}`,
  );
  return zoom;
}

async function spectraAxes(page, vp, zoom) {
  const sg = zoom.spectrogram;
  const sp = zoom.spectrum;
  const rate = await page.evaluate(() => window.orvexPage.rate);
  const logOk =
    sg && sg.drawn && sg.scale === "log" && sg.fmax === rate / 2 && sg.fmin > 0 && sg.fmin < 1 &&
    sg.fTicks.includes(1) && sg.fTicks.includes(10) && sg.fTicks.every((f) => f >= sg.fmin * 0.999 && f <= sg.fmax * 1.001) &&
    sg.tTicks.length >= 2 && sg.dbRange[1] - sg.dbRange[0] === 60;
  t.check(
    `${vp.name}: the spectrogram has a log frequency axis to the Nyquist frequency, a time axis and a colour scale`,
    logOk,
    sg ? `${sg.fmin}–${sg.fmax} Hz, ticks ${sg.fTicks}, ${sg.tTicks.length} time ticks, ${sg.dbRange.map((v) => v.toFixed(0)).join(" to ")} dB` : "not drawn",
  );
  t.check(
    `${vp.name}: the spectrum has decades on both axes`,
    sp && sp.drawn && sp.xTicks.includes(1) && sp.xTicks.includes(10) && sp.yTicks.length >= 2 && sp.width > 0.6 * (await page.$eval("#zoom-spectrum", (c) => c.clientWidth)),
    sp ? `x ${sp.xTicks}, y ${sp.yTicks.map((v) => v.toPrecision(1))}, plot ${sp.width.toFixed(0)} px wide` : "not drawn",
  );
  await page.select("#sg-scale", "linear");
  await page.$eval("#sg-fmax", (e) => {
    e.value = "20";
    e.dispatchEvent(new Event("change"));
  });
  const lin = await waitFor(() => page.evaluate(() => {
    const s = window.orvexPage.zoomPanel.result().spectrogram;
    return s && s.scale === "linear" ? s : null;
  }), 5000, "the linear spectrogram");
  t.check(
    `${vp.name}: a linear frequency axis up to a chosen frequency`,
    lin.fmin === 0 && lin.fmax === 20 && lin.fTicks[0] === 0 && lin.fTicks[lin.fTicks.length - 1] <= 20 && lin.fTicks.length >= 3,
    `${lin.fmin}–${lin.fmax} Hz, ticks ${lin.fTicks}`,
  );
  await page.$eval("#sg-fmax", (e) => {
    e.value = "-3";
    e.dispatchEvent(new Event("change"));
  });
  const refused = await page.$eval("#sg-message", (e) => e.textContent);
  t.check(`${vp.name}: a highest frequency below 0 is refused`, /above 0/.test(refused), refused);
  await page.select("#sg-scale", "log");
  await page.$eval("#sg-fmax", (e) => {
    e.value = "";
    e.dispatchEvent(new Event("change"));
  });
}

// Touch: pinch out on the zoom's trace narrows its view about the fingers' middle, a
// one-finger drag pans it; a finger dragged across the live trace opens a zoom.
async function touchGestures(page, vp) {
  const cdp = await page.target().createCDPSession();
  const touch = async (type, points) => cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points });
  await page.$eval("#zoom-trace", (c) => c.scrollIntoView({ block: "center" }));
  const box = await page.$eval("#zoom-trace", (c) => {
    const r = c.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  });
  const viewOf = () => page.evaluate(() => ({ ...window.orvexPage.zoomPanel.trace.view, left: window.orvexPage.zoomPanel.trace.left, plotWidth: window.orvexPage.zoomPanel.trace.plotWidth }));
  await page.evaluate(() => window.orvexPage.zoomPanel.trace.reset());
  const before = await viewOf();
  const y = box.top + box.height / 2;
  const cx = box.left + before.left + before.plotWidth / 2;
  const tMid = before.start + (before.end - before.start) / 2;
  await touch("touchStart", [{ x: cx - 30, y, id: 1 }, { x: cx + 30, y, id: 2 }]);
  for (let k = 1; k <= 6; k++) {
    await touch("touchMove", [{ x: cx - 30 - 10 * k, y, id: 1 }, { x: cx + 30 + 10 * k, y, id: 2 }]);
  }
  await touch("touchEnd", []);
  const pinched = await viewOf();
  const ratio = (pinched.end - pinched.start) / (before.end - before.start);
  const mid = pinched.start + (pinched.end - pinched.start) / 2;
  t.check(
    `${vp.name}: a pinch zooms the trace in about the fingers' middle`,
    Math.abs(ratio - 60 / 180) < 0.05 && Math.abs(mid - tMid) < 0.03 * (before.end - before.start),
    `span x${ratio.toFixed(3)} (fingers 60 px -> 180 px apart), middle moved ${((mid - tMid) / 1000).toFixed(2)} s`,
  );
  await touch("touchStart", [{ x: cx, y, id: 3 }]);
  for (let k = 1; k <= 5; k++) await touch("touchMove", [{ x: cx + 16 * k, y, id: 3 }]);
  await touch("touchEnd", []);
  const panned = await viewOf();
  const expectMs = (80 / pinched.plotWidth) * (pinched.end - pinched.start);
  t.check(
    `${vp.name}: a one-finger drag pans the zoomed trace`,
    Math.abs(pinched.start - panned.start - expectMs) < 0.05 * expectMs && Math.abs(panned.end - panned.start - (pinched.end - pinched.start)) < 1,
    `moved ${((pinched.start - panned.start) / 1000).toFixed(2)} s back for 80 px (${(expectMs / 1000).toFixed(2)} s expected)`,
  );
  // a double tap is a double-click: back to the whole window
  await page.$eval("#zoom-trace", (c) => c.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
  const reset = await viewOf();
  t.check(`${vp.name}: a double-click resets the zoom`, reset.start === before.start && reset.end === before.end);

  // a finger across the live trace
  await page.$eval("#live", (c) => c.scrollIntoView({ block: "center" }));
  const drag = await page.evaluate(() => {
    const p = window.orvexPage;
    const rect = document.getElementById("live").getBoundingClientRect();
    const end = p.live.last.end;
    const a = p.live.pointOf(end - 60000);
    const b = p.live.pointOf(end - 20000);
    return { x0: rect.left + a.x, x1: rect.left + b.x, y: rect.top + a.y, old: p.zoom ? p.zoom.start : null };
  });
  await touch("touchStart", [{ x: drag.x0, y: drag.y, id: 4 }]);
  for (let k = 1; k <= 6; k++) await touch("touchMove", [{ x: drag.x0 + ((drag.x1 - drag.x0) * k) / 6, y: drag.y, id: 4 }]);
  await touch("touchEnd", []);
  const z = await waitFor(() => page.evaluate((old) => (window.orvexPage.zoom && window.orvexPage.zoom.start !== old ? window.orvexPage.zoom : null), drag.old), 10000, "the zoom of a touch drag");
  t.check(`${vp.name}: a finger dragged across the live trace opens a zoom of that stretch`, Math.abs((z.end - z.start) / 1000 - 40) < 4, `${((z.end - z.start) / 1000).toFixed(1)} s`);
  await cdp.detach();
}

async function localTime(page, vp) {
  const labels = () => page.evaluate(() => ({ labels: window.orvexPage.drum.labels.map((l) => l.time), starts: window.orvexPage.drumRows().map((r) => r.start), zone: document.querySelector('input[name="zone"]:checked').value }));
  const hm = (ms, offsetMin) => new Date(ms + offsetMin * 60000).toISOString().slice(11, 16);
  const utc = await labels();
  await page.click('input[name="zone"][value="local"]');
  const local = await waitFor(async () => {
    const l = await labels();
    return l.labels[l.labels.length - 1] !== utc.labels[utc.labels.length - 1] ? l : null;
  }, 5000, "the local labels");
  const last = local.labels.length - 1;
  t.check(
    `${vp.name}: local time changes the drum's labels (and rows start on its half hours)`,
    utc.labels[last] === hm(utc.starts[last], 0) && local.labels[last] === hm(local.starts[last], 345) && /:(00|30)$/.test(local.labels[last]) && local.starts[last] !== utc.starts[last],
    `newest row ${utc.labels[last]} UTC -> ${local.labels[last]} local (UTC+05:45)`,
  );
  const liveTicks = await page.evaluate(() => {
    const p = window.orvexPage;
    return p.live.last ? p.live.last.end : null;
  });
  await page.reload({ waitUntil: "load" });
  await waitReady(page, 1);
  const again = await labels();
  t.check(`${vp.name}: the choice of local time is remembered`, again.zone === "local" && again.labels[again.labels.length - 1] === hm(again.starts[again.labels.length - 1], 345), `${again.zone}, ${again.labels[again.labels.length - 1]}, live end ${liveTicks !== null}`);
  await page.click('input[name="zone"][value="utc"]');
  await waitFor(() => page.evaluate(() => document.querySelector('input[name="zone"]:checked').value === "utc"), 5000, "UTC again");
}

async function pastDay(page, vp) {
  const first = await page.evaluate(() => window.orvexPage.drumRows().find((r) => r.count > 0).start);
  const date = new Date(station.t0 ?? first).toISOString().slice(0, 10);
  await page.$eval("#controls", (d) => (d.open = true));
  await page.$eval("#day-date", (e, v) => (e.value = v), date);
  await page.click("#day-show");
  const loaded = await waitFor(() => page.evaluate(() => window.orvexPage.timing.dayLoadedMs ?? null), 60000, "the past day");
  const day = await page.evaluate(() => ({
    view: window.orvexPage.drumView(),
    rows: window.orvexPage.drumRows().filter((r) => r.count > 0).length,
    received: window.orvexPage.drum.store.received,
    message: document.getElementById("day-message").textContent,
  }));
  const midnight = Date.parse(`${date}T00:00:00Z`);
  const asked = station.requests ? station.requests.filter((r) => r.startsWith("/fdsnws/dataselect") && r.includes(`starttime=${date}`)).length : null;
  t.check(
    `${vp.name}: a past day loads from the archive into 24 hourly rows`,
    day.view.startMs === midnight && day.view.rowMs === 3600000 && day.rows > 0 && day.received > 0 && (asked === null || asked >= 1) && day.message.includes(date),
    `${date}: ${day.rows} rows with data, ${day.received} samples, ${asked ?? "?"} dataselect requests, ${Math.round(loaded)} ms; "${day.message}"`,
  );
  const future = new Date(Date.now() + 3 * 86400000).toISOString().slice(0, 10);
  await page.$eval("#day-date", (e, v) => (e.value = v), future);
  await page.click("#day-show");
  const refused = await page.$eval("#day-message", (e) => e.textContent);
  t.check(`${vp.name}: a day still to come is refused`, /not begun/.test(refused), refused);
  await page.click("#day-live");
  await waitFor(() => page.evaluate(() => window.orvexPage.day === null && window.orvexPage.drum.store === window.orvexPage.store), 5000, "back to live");
}

async function audit(page, vp) {
  await page.addScriptTag({ content: axeSource });
  const result = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.length, help: v.help, target: v.nodes[0]?.target }));
  });
  const bad = result.filter((v) => v.impact === "serious" || v.impact === "critical");
  t.check(`${vp.name}: the accessibility audit finds no serious or critical violation`, bad.length === 0, JSON.stringify(bad.length ? bad : result));
  const names = await page.evaluate(() => {
    const unnamed = [...document.querySelectorAll("select, input, button, canvas")].filter((e) => {
      const label = e.labels && e.labels.length > 0 ? e.labels[0].textContent.trim() : "";
      return !(label || e.getAttribute("aria-label") || e.textContent.trim());
    });
    const canvases = [...document.querySelectorAll("canvas")].map((c) => ({ id: c.id, tab: c.tabIndex, label: c.getAttribute("aria-label") ?? "" }));
    return { unnamed: unnamed.map((e) => e.id), canvases };
  });
  t.check(
    `${vp.name}: every control has a name and every canvas can be focused and has a text alternative`,
    names.unnamed.length === 0 && names.canvases.every((c) => c.tab === 0 && c.label.length > 10),
    `unnamed: ${names.unnamed.join(",") || "none"}; ${names.canvases.map((c) => `${c.id}: "${c.label.slice(0, 60)}…"`).join("; ")}`,
  );
}

// The station's sine in the live trace and on the drum, the scale, the filters and the zooms
// of a row and of a drag, and the download (the checks of the desktop pass).
async function signalAndZooms(page, vp) {
  const channel = await page.evaluate(() => window.orvexPage.codes.cha);
  const expected = (station.expectedFor && station.expectedFor(channel)) || station.expected;
  const nyquist = (await page.evaluate(() => window.orvexPage.rate)) / 2;
  const away = expected.freq * 8 < 0.9 * nyquist ? [expected.freq * 3, expected.freq * 8] : [expected.freq / 8, expected.freq / 3];
  const keep = Math.min(expected.freq * 3, 0.8 * nyquist);
  const lastSeconds = (seconds) =>
    page.evaluate((s) => {
      const p = window.orvexPage;
      const end = p.store.lastSampleTime + 1000 / p.rate;
      return p.samples(end - s * 1000, end, true);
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
      "every recent sample equals the one the server sent",
      wrong.length === 0,
      `${wrong.length} of ${before.samples.length} differ${wrong.length ? `, first at ${wrong[0][0]}: ${wrong[0][1]} for ${wrong[0][2]}` : ""}`,
    );
  }

  const drum = await page.evaluate(() => ({ rows: window.orvexPage.drumRows(), half: window.orvexPage.drumHalfRange(), view: window.orvexPage.drumView() }));
  const dataRows = drum.rows.filter((r) => r.count > 0);
  const newest = dataRows[dataRows.length - 1];
  t.check("the newest data is on the drum's bottom row", newest.row === drum.rows.length - 1, `row ${newest.row} of ${drum.rows.length}`);
  // the automatic scale follows the sine and noise, not the bursts of the events
  const sineRange = 2 * expected.amplitude + 2 * expected.noise;
  t.check(
    "the automatic drum scale is the noise level, not the events' bursts",
    drum.half > 0.7 * sineRange && drum.half < 1.6 * sineRange && (!station.burst || drum.half < 0.3 * station.burst.amplitude),
    `±${drum.half.toFixed(0)} counts a row, the sine's range ${sineRange}${station.burst ? `, bursts of ${station.burst.amplitude}` : ""}`,
  );

  // Fixed scales: 0 and an empty box are refused with a message, 100 clips inside the rows.
  await page.$eval("#controls", (d) => (d.open = true));
  await page.select("#scale-mode", "fixed");
  for (const bad of ["0", ""]) {
    await page.$eval("#scale-value", (e, v) => {
      e.value = v;
      e.dispatchEvent(new Event("change"));
    }, bad);
    const msg = await page.$eval("#scale-message", (e) => e.textContent);
    const scale = await page.evaluate(() => window.orvexPage.scale);
    t.check(`a drum scale of "${bad}" is refused with a message`, /Refused/.test(msg) && scale.halfRange !== 0 && Number.isFinite(scale.halfRange), `${msg}; in effect ${JSON.stringify(scale)}`);
  }
  await page.$eval("#scale-value", (e) => {
    e.value = "100";
    e.dispatchEvent(new Event("change"));
  });
  await waitFor(() => page.evaluate(() => window.orvexPage.drumHalfRange() === 100), 5000, "the fixed scale");
  const firstDataRow = dataRows[0].row;
  const bleed = await page.evaluate((row) => {
    const canvas = document.getElementById("drum");
    const p = window.orvexPage;
    const dpr = canvas.width / canvas.clientWidth;
    const top = p.drumRows()[row].top;
    const h = p.drum.rowHeight;
    const ctx = canvas.getContext("2d");
    const left = Math.round(p.drum.plotLeft * dpr);
    const width = Math.round(p.drum.plotWidth * dpr);
    const ink = (y0) => {
      const img = ctx.getImageData(left, Math.round(y0 * dpr) + 1, width, Math.max(1, Math.round(h * dpr) - 2)).data;
      let n = 0;
      for (let i = 0; i < img.length; i += 4) if (img[i] + img[i + 1] + img[i + 2] < 500) n++;
      return n;
    };
    return { above: ink(top - h), own: ink(top) };
  }, firstDataRow);
  t.check("a clipped row stays in its band", firstDataRow > 0 && bleed.above === 0 && bleed.own > 0, `row ${firstDataRow}: ${bleed.own} dark pixels in it, ${bleed.above} in the row above`);
  await page.select("#scale-mode", "auto");

  // A band-pass away from the sine removes it from the live trace and the drum alike.
  await page.select("#filter-type", "bandpass");
  for (const [id, v] of [["#filter-low", String(away[0])], ["#filter-high", String(away[1])], ["#filter-order", "4"]]) {
    await page.$eval(id, (e, val) => (e.value = val), v);
  }
  await page.click("#filter-apply");
  await waitFor(() => page.evaluate(() => window.orvexPage.filter.type === "bandpass"), 5000, "the filter");
  const fills = await page.evaluate(() => window.orvexPage.timing.backfills.length);
  await waitFor(() => page.evaluate((n) => window.orvexPage.timing.backfills.length > n, fills), 60000, "the day drawn again with the filter");
  await new Promise((r) => setTimeout(r, 1500));
  const filtered = await lastSeconds(20);
  const fitFiltered = fitSine(filtered.samples, filtered.rate, expected.freq);
  t.check(
    `a ${away[0]}-${away[1]} Hz band-pass takes the ${expected.freq} Hz sine out of the live trace`,
    fitFiltered.amplitude < 0.05 * expected.amplitude,
    `amplitude ${fitFiltered.amplitude.toFixed(1)} (was ${fit.amplitude.toFixed(1)})`,
  );
  const after = await page.evaluate(() => ({ noise: window.orvexPage.drumView().noise, rows: window.orvexPage.drumRows().filter((r) => r.count > 0).length }));
  t.check(
    "...and from the drum's rows, the older ones too",
    after.noise < 0.2 * drum.view.noise && after.rows >= dataRows.length,
    `the rows' noise level ${after.noise.toFixed(0)} counts (was ${drum.view.noise.toFixed(0)}), ${after.rows} rows drawn again`,
  );
  const titles = await page.evaluate(() => ({ drum: window.orvexPage.drum.title, live: window.orvexPage.live.title }));
  t.check("the drum and the live trace name the filter and the unit", [titles.drum, titles.live].every((s) => s.includes("band-pass") && s.includes("counts")), JSON.stringify(titles));

  await page.$eval("#filter-low", (e, v) => (e.value = v), String(away[1] + 1));
  await page.click("#filter-apply");
  const refusal = await page.$eval("#filter-message", (e) => e.textContent);
  const boxes = await page.evaluate(() => ({ type: document.getElementById("filter-type").value, low: Number(document.getElementById("filter-low").value), high: Number(document.getElementById("filter-high").value) }));
  t.check(
    "corners in the wrong order are refused, and the boxes show the filter in effect again",
    /below the high corner/.test(refusal) && boxes.type === "bandpass" && boxes.low === away[0] && boxes.high === away[1],
    `${refusal} · boxes ${JSON.stringify(boxes)}`,
  );
  await page.select("#filter-type", "lowpass");
  await page.$eval("#filter-high", (e, v) => (e.value = v), String(keep));
  await page.click("#filter-apply");
  await waitFor(() => page.evaluate(() => window.orvexPage.filter.type === "lowpass"), 5000, "the low-pass");

  // A click on the fuller of the two newest rows (one just begun holds too little).
  const rowsNow = await page.evaluate(() => window.orvexPage.drumRows().filter((r) => r.count > 0));
  const n1 = rowsNow[rowsNow.length - 1];
  const n2 = rowsNow.length > 1 ? rowsNow[rowsNow.length - 2] : n1;
  const clicked = n2.count > n1.count ? n2 : n1;
  const rowPoint = await page.evaluate((row) => {
    const canvas = document.getElementById("drum");
    canvas.scrollIntoView({ block: "center" });
    const r = canvas.getBoundingClientRect();
    const p = window.orvexPage;
    return { x: r.left + p.drum.plotLeft + p.drum.plotWidth / 2, y: r.top + p.drumRows()[row].top + p.drum.rowHeight / 2 };
  }, clicked.row);
  await page.mouse.click(rowPoint.x, rowPoint.y);
  const zoom = await waitFor(() => page.evaluate((s) => (window.orvexPage.zoom && window.orvexPage.zoom.start === s ? window.orvexPage.zoom : null), clicked.start), 20000, "the zoom");
  t.check("a click on a row zooms into that row", zoom.end - zoom.start === drum.view.rowMs, `${new Date(zoom.start).toISOString()} + ${(zoom.end - zoom.start) / 1000} s from ${zoom.source}`);
  t.check("the zoom's spectrum peaks at the sine's frequency", Math.abs(zoom.peakFrequency - expected.freq) < 0.02 * expected.freq, `${zoom.peakFrequency.toFixed(4)} Hz, ${zoom.filter}`);
  // the wheel zooms about the pointer
  const tbox = await page.$eval("#zoom-trace", (c) => {
    c.scrollIntoView({ block: "center" });
    const r = c.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  const v0 = zoom.view;
  await page.mouse.move(tbox.x, tbox.y);
  await page.mouse.wheel({ deltaY: -400 });
  const wheeled = await waitFor(() => page.evaluate((s) => {
    const v = window.orvexPage.zoomPanel.trace.view;
    return v.end - v.start < s ? { ...v } : null;
  }, v0.end - v0.start), 5000, "the wheel's zoom");
  t.check("the wheel zooms the trace in", (wheeled.end - wheeled.start) < 0.7 * (v0.end - v0.start), `${((wheeled.end - wheeled.start) / 1000).toFixed(1)} s of ${((v0.end - v0.start) / 1000).toFixed(1)} s`);
  // a mouse drag pans
  await page.mouse.move(tbox.x, tbox.y);
  await page.mouse.down();
  await page.mouse.move(tbox.x - 120, tbox.y, { steps: 6 });
  await page.mouse.up();
  const dragged = await page.evaluate(() => ({ ...window.orvexPage.zoomPanel.trace.view }));
  t.check("a mouse drag pans the zoomed trace", dragged.start > wheeled.start && Math.abs(dragged.end - dragged.start - (wheeled.end - wheeled.start)) < 1, `${((dragged.start - wheeled.start) / 1000).toFixed(2)} s later`);
  // the keyboard: +, -, arrows, 0
  await page.focus("#zoom-trace");
  await page.keyboard.press("0");
  const keyReset = await page.evaluate(() => ({ ...window.orvexPage.zoomPanel.trace.view }));
  await page.keyboard.press("+");
  const keyZoom = await page.evaluate(() => ({ ...window.orvexPage.zoomPanel.trace.view }));
  t.check(
    "the keyboard resets (0) and zooms (+) the trace",
    keyReset.start === zoom.start && keyReset.end === zoom.end && Math.abs(keyZoom.end - keyZoom.start - (zoom.end - zoom.start) / 2) < 2,
    `${((keyZoom.end - keyZoom.start) / 1000).toFixed(1)} s`,
  );
  await page.keyboard.press("0");

  // The download link: miniSEED of the view, the same samples as the page holds (raw).
  const sp = await loadSeisplotjs();
  const shown = await page.evaluate(() => ({ href: document.getElementById("zoom-download").href, view: window.orvexPage.zoomPanel.trace.view }));
  const dl = await fetch(shown.href);
  const records = dl.status === 200 ? sp.miniseed.parseDataRecords(await dl.arrayBuffer()) : [];
  // the page keeps raw samples for its ring only: compare where the view and the ring meet
  const raw = await page.evaluate((a, b) => {
    const st = window.orvexPage.store;
    return window.orvexPage.samples(Math.max(a, st.ringStartMs), Math.min(b, st.lastSampleTime), false);
  }, shown.view.start, shown.view.end);
  // Records carry the recorder's measured rate and start within a fraction of a sample of where
  // the one before ends, so a record whose start lies near half a sample off the page's grid may
  // sit one grid place from where its own start rounds to: each record is compared at the best of
  // its place and the two beside it, all its samples at once.
  let compared = 0;
  let differ = 0;
  for (const rec of records) {
    if (!raw) break;
    const seg = sp.miniseed.createSeismogramSegment(rec);
    const y = seg.y;
    let best = null;
    for (const shift of [0, -1, 1]) {
      let n = 0;
      let bad = 0;
      for (let i = 0; i < y.length; i++) {
        const k = shift + Math.round(((seg.startTime.toMillis() + (i * 1000) / seg.sampleRate - raw.start) * raw.rate) / 1000);
        if (k < 0 || k >= raw.samples.length || raw.samples[k] === null) continue;
        n++;
        if (raw.samples[k] !== y[i]) bad++;
      }
      if (best === null || bad < best.bad) best = { n, bad };
    }
    compared += best.n;
    differ += best.bad;
  }
  t.check("the download link gives the window's miniSEED", dl.status === 200 && records.length > 0 && compared > 0 && differ === 0, `HTTP ${dl.status}, ${records.length} records, ${compared} samples compared, ${differ} differ`);

  // Keyboard on the drum: focus, an arrow, Enter opens the chosen row.
  await page.focus("#drum");
  await page.keyboard.press("ArrowUp");
  const chosen = await page.evaluate(() => ({ row: window.orvexPage.drum.selected, start: window.orvexPage.drum.rowStart(window.orvexPage.drum.selected) }));
  await page.keyboard.press("Enter");
  const keyed = await waitFor(() => page.evaluate((s) => (window.orvexPage.zoom && window.orvexPage.zoom.start === s ? window.orvexPage.zoom : null), chosen.start), 20000, "the keyboard's zoom");
  t.check("from the keyboard a drum row opens a zoom", keyed.start === chosen.start, `row ${chosen.row}`);

  // Drag across the live trace: a zoom of the dragged window.
  // The zoom just opened may still be laying itself out and move the trace: measure once the
  // trace's place holds still over a few frames and the point is on the trace itself.
  const drag = await waitFor(
    () =>
      page.evaluate(async () => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
        const p = window.orvexPage;
        const canvas = document.getElementById("live");
        canvas.scrollIntoView({ block: "center" });
        await frame();
        await frame();
        const before = canvas.getBoundingClientRect();
        await frame();
        await frame();
        const rect = canvas.getBoundingClientRect();
        if (rect.top !== before.top || rect.left !== before.left) return null;
        const end = p.live.last.end;
        const a = p.live.pointOf(end - 50000);
        const b = p.live.pointOf(end - 20000);
        const point = { x0: rect.left + a.x, x1: rect.left + b.x, y: rect.top + a.y };
        const on = (x) => document.elementFromPoint(x, point.y) === canvas;
        return on(point.x0) && on(point.x1) ? point : null;
      }),
    10000,
    "the live trace to hold still",
  );
  // the pointer events the live trace gets, to say what went wrong if no zoom opens
  await page.evaluate(() => {
    window.liveEvents = [];
    for (const type of ["pointerdown", "pointerup"]) document.getElementById("live").addEventListener(type, (e) => window.liveEvents.push(`${type}@${Math.round(e.clientX)}`));
  });
  await page.mouse.move(drag.x0, drag.y);
  await page.mouse.down();
  await page.mouse.move((drag.x0 + drag.x1) / 2, drag.y, { steps: 4 });
  await page.mouse.move(drag.x1, drag.y, { steps: 4 });
  await page.mouse.up();
  const dragZoom = await waitFor(() => page.evaluate((old) => (window.orvexPage.zoom && window.orvexPage.zoom.start !== old ? window.orvexPage.zoom : null), keyed.start), 10000, "the zoom of a drag").catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(drag)}, the trace got ${await page.evaluate(() => window.liveEvents.join(" "))}`);
  });
  const length = (dragZoom.end - dragZoom.start) / 1000;
  t.check(
    "a drag on the live trace zooms into the dragged window",
    Math.abs(length - 30) < 3 && Math.abs(dragZoom.peakFrequency - expected.freq) < 0.05 * expected.freq && dragZoom.source.includes("recent"),
    `${length.toFixed(1)} s, peak ${dragZoom.peakFrequency.toFixed(3)} Hz, from ${dragZoom.source}`,
  );
  t.check(
    "peak-to-peak and RMS read-outs match the sine",
    dragZoom.peakToPeak > 1.8 * expected.amplitude && dragZoom.peakToPeak < 2.6 * expected.amplitude && Math.abs(dragZoom.rms - expected.amplitude / Math.SQRT2) < 0.12 * expected.amplitude,
    `peak-to-peak ${dragZoom.peakToPeak.toFixed(0)}, RMS ${dragZoom.rms.toFixed(0)}`,
  );
  await page.select("#filter-type", "none");
}

async function unitsAndPicture(page, vp) {
  const disabled = await page.$eval('#unit option[value="m/s"]', (o) => o.disabled);
  if (!station.sensitivity) {
    t.check(`${vp.name}: without a sensitivity only counts are offered`, disabled);
  } else {
    await page.select("#unit", "m/s");
    const z = await waitFor(() => page.evaluate(() => (window.orvexPage.zoom && window.orvexPage.zoom.unit === "m/s" ? window.orvexPage.zoom : null)), 10000, "the zoom in m/s");
    const shown = await page.evaluate(() => ({ readout: document.getElementById("zoom-readout").textContent, live: window.orvexPage.live.title, drum: window.orvexPage.drum.title, csv: !document.getElementById("zoom-csv").hidden }));
    const m = /peak-to-peak ([\d.]+) (µ|n|m|)m\/s/.exec(shown.readout);
    const scale = { "": 1, m: 1e-3, "µ": 1e-6, n: 1e-9 };
    const value = m ? Number(m[1]) * scale[m[2]] : NaN;
    t.check(
      `${vp.name}: with the station's sensitivity the read-outs and plots are in m/s`,
      Math.abs(value - z.peakToPeak / station.sensitivity) < 0.01 * (z.peakToPeak / station.sensitivity) && shown.live.includes("m/s") && shown.drum.includes("m/s") && shown.csv,
      `${m ? m[0] : shown.readout} for ${z.peakToPeak.toFixed(0)} counts / ${station.sensitivity}`,
    );
    await page.select("#unit", "counts");
  }
  await page.click("#save-picture");
  const pic = await waitFor(() => page.evaluate(() => window.orvexPage.savedPicture ?? null), 10000, "the saved picture");
  t.check(`${vp.name}: "Save picture" makes a PNG of the drum`, pic.type === "image/png" && pic.bytes > 5000 && /drum.*\.png$/.test(pic.name), JSON.stringify(pic));
}

// Through an outage of the recorder and (on the fixture) then of the station itself.
async function outage() {
  const { page, problems } = await openPage(VIEWPORTS[0]);
  await waitReady(page, 5);
  await waitFor(() => page.evaluate(() => window.orvexPage.health.state === "live"), 20000, "live data");
  const seen = [];
  const watch = async () => {
    const s = await page.evaluate(() => ({ state: window.orvexPage.health.state, text: document.getElementById("health").textContent, cls: document.getElementById("health").className, station: window.orvexPage.status?.state, info: document.getElementById("station-info").textContent, message: document.getElementById("page-message").textContent, events: document.querySelectorAll("#events tbody tr").length, empty: !document.getElementById("events-empty").hidden, marks: window.orvexPage.drum.events.length }));
    seen.push(s);
    return s;
  };
  const changes = (key) => seen.map((s) => s[key]).filter((s, i, a) => i === 0 || a[i - 1] !== s);
  await station.control("pause");
  const red = await waitFor(async () => {
    const s = await watch();
    return s.state === "stopped" ? s : null;
  }, 60000, "the red indicator", 500);
  const order = changes("state");
  t.check(
    "data stopping turns the indicator amber, then red, without flipping back",
    JSON.stringify(order) === JSON.stringify(["live", "late", "stopped"]) || JSON.stringify(order) === JSON.stringify(["late", "stopped"]),
    `${order.join(" -> ")}; while the station said ${changes("station").join(" -> ")}`,
  );
  const late = seen.find((s) => s.state === "late");
  t.check("the indicator says how old the last sample is", /last sample (\d+) s ago/.test(red.text) && Number(/(\d+) s ago/.exec(red.text)[1]) >= 30 && late && /late/.test(late.text), `${late?.text} / ${red.text}`);
  const colours = await page.evaluate(() => {
    const el = document.getElementById("health");
    return getComputedStyle(el).backgroundColor;
  });
  t.check("...in red", colours === "rgb(164, 38, 44)", colours);
  if (station.kind === "station") {
    // The trace gives up 30 s after the last block and is retried while the recorder is silent.
    const retrying = await waitFor(async () => {
      const s = await watch();
      return s.station === "retrying" && seen.filter((x) => x.station === "retrying").length >= 12 ? s : null;
    }, 60000, "the station retrying", 500);
    const states = changes("station");
    t.check(
      "the station's own state goes from acquiring to waiting to retrying without flipping",
      JSON.stringify(states) === JSON.stringify(["acquiring", "waiting", "retrying"]) && changes("state").at(-1) === "stopped",
      `${states.join(" -> ")}; "${retrying.info.split(" · ")[0]}"`,
    );
  } else {
    t.check("the station's own flipping state did not move the indicator", changes("station").includes("retrying") && changes("station").includes("acquiring"), changes("station").join(", "));
    await station.control("down");
    const unreachable = await waitFor(async () => {
      const s = await watch();
      return s.state === "unreachable" ? s : null;
    }, 40000, "the station unreachable", 500);
    t.check(
      "while the station is down its events stay listed and marked",
      unreachable.events === station.events.length && !unreachable.empty && unreachable.marks === station.events.length && unreachable.message.length > 0,
      `${unreachable.events} rows, ${unreachable.marks} marks, message "${unreachable.message}"`,
    );
    await station.control("up");
  }
  await station.control("resume");
  const back = await waitFor(async () => {
    const s = await watch();
    return s.state === "live" && s.message === "" ? s : null;
  }, 90000, "green again with no message", 500);
  t.check("when data comes back the indicator is green and the errors are gone", back.cls.includes("live") && back.events === station.events.length, `${back.text}; the station ${back.station}`);
  const pageErrors = await page.evaluate(() => window.orvexPage.errors);
  // the outage's own failed requests are expected; nothing else
  const other = problems.filter((p) => !/503|ERR_|request failed|WebSocket/.test(p));
  t.check("the outage leaves no page error", pageErrors.length === 0 && other.length === 0, [...pageErrors, ...other].join(" | "));
  await page.close();
}

// An older station: all configured streams in its status, no sensitivity, no time, events only
// since its start.
async function legacy() {
  const old = await startFixtureStation(web, { history: 900, legacy: true });
  const page = await browser.newPage();
  const problems = watchPage(page);
  await page.setViewport(VIEWPORTS[0]);
  await page.goto(old.url, { waitUntil: "load" });
  await waitFor(() => page.evaluate(() => window.orvexPage?.ready), 60000, "the page on an older station");
  const s = await page.evaluate(() => ({
    offered: [...document.querySelectorAll("#channel option")].map((o) => o.value),
    mps: document.querySelector('#unit option[value="m/s"]').disabled,
    time: document.getElementById("time-info").hidden,
    status: window.orvexPage.status.streams,
  }));
  t.check(
    "an older station listing every configured stream: only the recorded one is offered",
    s.status.length === 3 && JSON.stringify(s.offered) === JSON.stringify(["EHZ"]) && s.mps && s.time,
    `status ${s.status.join(",")}, offered ${s.offered}, m/s disabled ${s.mps}, time hidden ${s.time}`,
  );
  await waitFor(() => page.evaluate(() => window.orvexPage.health.state === "live"), 30000, "live on the older station");
  const text = await page.$eval("#events-empty", (e) => (e.hidden ? "" : e.textContent));
  t.check("...its empty event list says so", /No events/.test(text), text);
  t.check("...and the page logs no error there", problems.length === 0, problems.join(" | "));
  await page.close();
  await old.stop();
}

let code = 1;
try {
  for (const vp of VIEWPORTS) {
    const { page, problems } = await openPage(vp);
    await waitReady(page, 30);
    await firstScreen(page, vp);
    await channelsOffered(page, vp);
    if (shots && vp.name === "desktop") {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, "station-page.png") });
    }
    if (vp.name === "desktop") {
      await signalAndZooms(page, vp);
      await localTime(page, vp);
    }
    if (station.events) {
      await eventsListedAndMarked(page, vp);
      const zoom = await eventZoom(page, vp);
      await spectraAxes(page, vp, zoom);
      if (shots && vp.name === "desktop") {
        const panel = await page.$("#zoom");
        await panel.screenshot({ path: join(shots, "station-zoom.png") });
      }
    } else {
      // a zoom of the newest rows, for the spectra's axes and the gestures
      const start = await page.evaluate(() => window.orvexPage.store.lastSampleTime - 120000);
      const zoom = await page.evaluate((a) => window.orvexPage.openZoom(a, a + 120000, "test", false), start);
      await spectraAxes(page, vp, zoom);
      if (shots && vp.name === "desktop") {
        const panel = await page.$("#zoom");
        await panel.screenshot({ path: join(shots, "station-zoom.png") });
      }
    }
    if (vp.hasTouch) await touchGestures(page, vp);
    if (vp.name === "desktop") {
      await pastDay(page, vp);
      await unitsAndPicture(page, vp);
      // (the page counts the WebSocket's records once a second)
      const liveOf = () => page.evaluate(() => ({ title: document.getElementById("station-title").textContent, feed: window.orvexPage.feed.mode, live: window.orvexPage.feed.liveRecords }));
      const status = await waitFor(async () => {
        const s = await liveOf();
        return s.feed === "websocket" && s.live > 0 ? s : null;
      }, 30000, "a live record").catch(liveOf);
      t.check("live records arrive over SeedLink on WebSocket", status.feed === "websocket" && status.live > 0, `${status.title}: ${status.feed}, ${status.live} records`);
    }
    await audit(page, vp);
    const pageErrors = await page.evaluate(() => window.orvexPage.errors);
    t.check(`${vp.name}: the page logs no error`, problems.length === 0 && pageErrors.length === 0, [...problems, ...pageErrors].join(" | "));
    await page.close();
  }
  if (station.control) await outage();
  if (fixtureMode) await legacy();
  code = t.summary();
} catch (e) {
  console.log(`not ok - ${e.stack ?? e.message}`);
  t.summary();
  code = 1;
} finally {
  await close();
  await station.stop();
}
process.exit(code);
