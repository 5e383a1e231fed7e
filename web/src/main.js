// The station's page: wires the status, the feed, the drum, the live trace and the zoom panel
// together, and keeps what it shows in window.orvexPage for scripts (and the browser tests).
import { Drum } from "./drum.js";
import { Feed, channelsFromStation, sampleRateFromData, sampleRateFromStation } from "./feed.js";
import { checkFilter, describeFilter, filterMaker } from "./filters.js";
import { LiveTrace } from "./live.js";
import { Timeline, stats } from "./timeline.js";
import { streamList } from "./status.js";
import { showZoom } from "./zoom.js";

const STATUS_SECONDS = 5;
const EVENTS_SECONDS = 15;
const $ = (id) => document.getElementById(id);

const page = {
  ready: false,
  codes: null,
  rate: null,
  feed: { mode: "starting", reason: "", liveRecords: 0, historyRecords: 0 },
  filter: { type: "none" },
  filterText: "no filter",
  scale: { mode: "auto", halfRange: 2000 },
  status: null,
  events: [],
  zoom: null,
  errors: [],
  // milliseconds from the start of the page's navigation
  timing: { script: performance.now(), firstDrumWithData: null, historyLoaded: null },
};
window.orvexPage = page;

function reportError(text) {
  page.errors.push(text);
  $("page-message").textContent = text;
}

window.addEventListener("error", (e) => reportError(`error: ${e.message}`));
window.addEventListener("unhandledrejection", (e) => reportError(`error: ${e.reason?.message ?? e.reason}`));

async function getJson(path) {
  const response = await fetch(path, { cache: "no-store" });
  if (!response.ok) throw new Error(`${path} answered ${response.status}`);
  return response.json();
}

function channelList(status) {
  return streamList(status).map((s) => s.cha);
}

const clientCount = (status, kind) => status[`${kind}Clients`] ?? status.clients?.[kind] ?? 0;

// Times in the station's JSON are UTC, with or without the zone letter.
function parseUtc(value) {
  if (typeof value !== "string") return NaN;
  return Date.parse(/[zZ]|[+-]\d\d:?\d\d$/.test(value) ? value : `${value}Z`);
}

function fmtTime(value) {
  if (!value) return "–";
  const d = new Date(typeof value === "string" ? parseUtc(value) : value);
  return Number.isNaN(d.getTime()) ? String(value) : d.toISOString().replace("T", " ").replace(/\.\d+Z$/, " UTC");
}

function showStatus(status) {
  page.status = status;
  const loc = status.location ?? streamList(status)[0]?.loc;
  const codes = [status.network, status.station, loc].filter((x) => x !== undefined && x !== "").join(".");
  $("station-title").textContent = `${codes}${status.site ? " · " + status.site : ""}`;
  document.title = `${codes} station`;
  const coord =
    status.latitude !== undefined && status.latitude !== null
      ? `${Number(status.latitude).toFixed(4)}°, ${Number(status.longitude).toFixed(4)}°, ${status.elevation ?? 0} m`
      : "coordinates not set";
  $("station-info").textContent =
    `${coord} · channels ${channelList(status).join(", ") || page.codes?.cha || "–"} · clients: SeedLink ${clientCount(status, "seedlink")}, ` +
    `HTTP ${clientCount(status, "http")} · last sample ${fmtTime(status.lastSampleTime ?? status.lastSample)} · live feed: ${page.feed.mode}`;
  const state = $("station-state");
  state.className = `state ${status.state ?? ""}`;
  state.textContent = status.state === "retrying" && status.lastError ? `retrying: ${status.lastError}` : status.state ?? "unknown";
}

// The trigger's events as /events.json gives them: start, end, peak_ratio (STA/LTA),
// peak_counts and stream (NET_STA_LOC_CHA). The table shows the newest first.
function showEvents(list) {
  page.events = list;
  const body = $("events").querySelector("tbody");
  body.replaceChildren();
  const newestFirst = [...list].sort((a, b) => (parseUtc(b.start) || 0) - (parseUtc(a.start) || 0));
  for (const ev of newestFirst.slice(0, 50)) {
    const tr = document.createElement("tr");
    const ratio = Number.isFinite(Number(ev.peak_ratio)) ? Number(ev.peak_ratio).toFixed(2) : "";
    for (const v of [fmtTime(ev.start), fmtTime(ev.end), ratio, ev.peak_counts, ev.stream]) {
      const td = document.createElement("td");
      td.textContent = v ?? "";
      tr.appendChild(td);
    }
    body.appendChild(tr);
  }
  $("events-empty").hidden = list.length > 0;
}

function readFilter() {
  return {
    type: $("filter-type").value,
    low: Number($("filter-low").value),
    high: Number($("filter-high").value),
    order: Number($("filter-order").value),
  };
}

async function main() {
  let status;
  try {
    status = await getJson("status.json");
  } catch (e) {
    reportError(`The station's status could not be read: ${e.message}`);
    return;
  }
  showStatus(status);
  // the status names the streams; a station that does not is asked for its channels
  let streams = streamList(status);
  if (streams.length === 0) {
    streams = await channelsFromStation(status.network, status.station).catch(() => []);
  }
  const channels = streams.map((x) => x.cha);
  const wanted = new URLSearchParams(window.location.search).get("cha");
  const cha = channels.includes(wanted) ? wanted : channels[0];
  if (!cha) {
    reportError("The station names no channel.");
    return;
  }
  const select = $("channel");
  for (const c of channels) {
    const o = document.createElement("option");
    o.value = o.textContent = c;
    select.appendChild(o);
  }
  select.value = cha;
  select.addEventListener("change", () => {
    const u = new URL(window.location.href);
    u.searchParams.set("cha", select.value);
    window.location.assign(u.toString());
  });
  const codes = { net: status.network, sta: status.station, loc: streams.find((x) => x.cha === cha).loc, cha };
  page.codes = codes;

  let rate = await sampleRateFromStation(codes).catch(() => null);
  while (!rate) {
    rate = await sampleRateFromData(codes).catch(() => null);
    if (!rate) {
      $("page-message").textContent = "Waiting for the station's first records…";
      await new Promise((r) => setTimeout(r, STATUS_SECONDS * 1000));
    }
  }
  $("page-message").textContent = "";
  page.rate = rate;

  const timeline = new Timeline({ rate });
  const drum = new Drum($("drum"), timeline);
  const zoomPanel = $("zoom");
  let zoomWindow = null;
  const openZoom = (startMs, endMs) => {
    zoomWindow = [startMs, endMs];
    page.zoom = showZoom(zoomPanel, timeline, codes, startMs, endMs, page.filterText);
  };
  const live = new LiveTrace($("live"), timeline, (a, b) => {
    openZoom(a, b);
    zoomPanel.scrollIntoView({ behavior: "instant", block: "nearest" });
  });

  let drawPending = false;
  let fullDraw = true;
  const drawNow = () => {
    drawPending = false;
    timeline.updateFiltered();
    const dirty = timeline.takeDirty();
    drum.draw(fullDraw ? 0 : Number.isFinite(dirty) ? dirty : timeline.length);
    fullDraw = false;
    live.draw();
    if (page.timing.firstDrumWithData === null && drum.rows.some((r) => r && r.count > 0)) {
      page.timing.firstDrumWithData = performance.now();
    }
  };
  const scheduleDraw = (full = false) => {
    fullDraw = fullDraw || full;
    if (drawPending) return;
    drawPending = true;
    requestAnimationFrame(drawNow);
  };

  const feed = new Feed(
    codes,
    timeline,
    () => scheduleDraw(),
    (s) => {
      if (s.mode) {
        page.feed.mode = s.mode;
        page.feed.reason = s.reason ?? "";
        if (page.status) showStatus(page.status);
      }
      if (s.error) $("page-message").textContent = s.error;
    },
  );

  // filter chooser
  const applyFilter = () => {
    const setting = readFilter();
    const problem = checkFilter(setting, rate);
    $("filter-message").textContent = problem ?? "";
    if (problem) return;
    page.filter = setting.type === "none" ? { type: "none" } : setting;
    page.filterText = describeFilter(setting);
    timeline.setFilter(filterMaker(setting));
    scheduleDraw(true);
    if (zoomWindow) {
      timeline.updateFiltered();
      openZoom(zoomWindow[0], zoomWindow[1]);
    }
  };
  $("filter-apply").addEventListener("click", applyFilter);
  $("filter-type").addEventListener("change", applyFilter);

  // drum scale
  const applyScale = () => {
    drum.scale = { mode: $("scale-mode").value, halfRange: Number($("scale-counts").value) };
    page.scale = { ...drum.scale };
    scheduleDraw(true);
  };
  $("scale-mode").addEventListener("change", applyScale);
  $("scale-counts").addEventListener("change", applyScale);

  $("live-minutes").addEventListener("change", () => {
    live.minutes = Number($("live-minutes").value);
    live.draw();
  });

  $("drum").addEventListener("click", (e) => {
    const rect = e.currentTarget.getBoundingClientRect();
    const row = drum.rowAt(e.clientX - rect.left, e.clientY - rect.top);
    if (row < 0 || !drum.rows[row] || drum.rows[row].count === 0) return;
    const start = timeline.rowStart(row);
    openZoom(start, start + timeline.rowSeconds * 1000);
    zoomPanel.scrollIntoView({ behavior: "instant", block: "nearest" });
  });
  $("zoom-close").addEventListener("click", () => {
    zoomPanel.hidden = true;
    zoomWindow = null;
    page.zoom = null;
  });
  window.addEventListener("resize", () => scheduleDraw(true));

  // What the tests and scripts read: the samples behind the drawings, not the pixels.
  Object.assign(page, {
    timeline,
    drum,
    live,
    feedObject: feed,
    samples(startMs, endMs, filtered = true) {
      const w = timeline.window(startMs, endMs, filtered);
      return { start: w.start, rate, samples: Array.from(w.samples) };
    },
    liveDrawn() {
      const l = live.last;
      if (!l) return null;
      return { start: l.first, end: l.end, rate, samples: Array.from(l.samples), drawCount: live.drawCount };
    },
    drumRows() {
      return drum.rows.map((r, i) => ({
        row: i,
        start: r.start,
        count: r.count,
        mean: r.mean,
        deviation: r.deviation,
        centre: drum.rowCentre(i),
      }));
    },
    drumHalfRange: () => drum.halfRange,
    // Where a time lies on the drum, in CSS pixels of its canvas: x, and the row's top and height.
    drumPoint(ms) {
      const row = Math.floor((ms - timeline.origin) / (timeline.rowSeconds * 1000));
      const top = drum.rowCentre(row).y - drum.rowHeight / 2;
      return { row, x: drum.xOfTime(ms), top, height: drum.rowHeight };
    },
    stats: (startMs, endMs) => stats(timeline.window(startMs, endMs, true).samples),
  });

  setInterval(async () => {
    try {
      showStatus(await getJson("status.json"));
    } catch (e) {
      $("station-state").className = "state stopped";
      $("station-state").textContent = `status: ${e.message}`;
    }
  }, STATUS_SECONDS * 1000);
  const loadEvents = async () => {
    try {
      const ev = await getJson("events.json");
      const list = (Array.isArray(ev) ? ev : ev.events ?? []).filter((x) => x && x.start);
      showEvents(list);
      drum.events = list.map((x) => ({ startMs: parseUtc(x.start), endMs: parseUtc(x.end) }));
      scheduleDraw(true);
    } catch (e) {
      // a station without the trigger has no events
      showEvents([]);
    }
  };
  loadEvents();
  setInterval(loadEvents, EVENTS_SECONDS * 1000);

  scheduleDraw(true);
  await feed.loadHistory();
  page.feed.historyRecords = feed.historyRecords;
  page.timing.historyLoaded = performance.now();
  scheduleDraw(true);
  feed.start();
  setInterval(() => {
    page.feed.liveRecords = feed.liveRecords;
    // the drum moves on with the clock even while no data comes
    if (timeline.advanceTo(Date.now()) > 0) scheduleDraw(true);
    live.draw();
  }, 1000);
  page.ready = true;
}

main().catch((e) => reportError(`error: ${e.message}`));
