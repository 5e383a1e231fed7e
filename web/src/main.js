// The station's page: wires the status, the feed, the drum, the live trace, the zoom panel and
// the events together, and keeps what it shows in window.orvexPage for scripts (and the
// browser tests).
import { formatAmount } from "./axes.js";
import { Drum } from "./drum.js";
import { EventBook, askToNotify, beep, eventsUrl, notify, parseEvents } from "./events.js";
import {
  Feed,
  backfill,
  channelFromStation,
  loadSpan,
  recordedFromAvailability,
  recordsOf,
  sampleRateFromData,
} from "./feed.js";
import { checkFilter, describeFilter, filterMaker } from "./filters.js";
import { LiveTrace } from "./live.js";
import { ageText, health, streamList, timeSummary } from "./status.js";
import { Store, stats } from "./store.js";
import { clock, dateTime, floorOnClock, isoDate, loadZone, midnightOf, parseUtc, saveZone, zoneShort } from "./timefmt.js";
import { ZoomPanel, codesText } from "./zoom.js";

const STATUS_SECONDS = 5;
const EVENTS_SECONDS = 15;
const SPAN_KEY = "orvex.span";
const $ = (id) => document.getElementById(id);

const page = {
  ready: false,
  codes: null,
  rate: null,
  channelsOffered: [],
  feed: { mode: "starting", reason: "", liveRecords: 0, historyRecords: 0 },
  filter: { type: "none" },
  filterText: "no filter",
  scale: { mode: "auto", halfRange: 2000 },
  unit: { name: "counts", factor: 1 },
  sensitivity: null,
  status: null,
  health: { state: "waiting", ageSeconds: NaN, updateSeconds: NaN, history: [] },
  events: [],
  zoom: null,
  day: null, // the past day shown, "YYYY-MM-DD", or null while live
  errors: [],
  notices: {},
  // milliseconds from the start of the page's navigation
  timing: { script: performance.now(), firstDrumWithData: null, historyLoaded: null, backfills: [] },
};
window.orvexPage = page;

function reportError(text) {
  page.errors.push(text);
  showNotice("page", text);
}

window.addEventListener("error", (e) => reportError(`error: ${e.message}`));
window.addEventListener("unhandledrejection", (e) => reportError(`error: ${e.reason?.message ?? e.reason}`));

// Messages by their cause; each goes when its cause next succeeds.
function showNotice(source, text) {
  if (text) page.notices[source] = text;
  else delete page.notices[source];
  $("page-message").textContent = Object.values(page.notices).join(" · ");
}

function announce(text) {
  $("announce").textContent = text;
}

async function getJson(path) {
  const response = await fetch(path, { cache: "no-store" });
  if (!response.ok) throw new Error(`${path} answered ${response.status}`);
  return response.json();
}

const clientCount = (status, kind) => status[`${kind}Clients`] ?? status.clients?.[kind] ?? 0;

function remembered(key, allowed, dflt) {
  try {
    const v = window.localStorage.getItem(key);
    return allowed.includes(v) ? v : dflt;
  } catch {
    return dflt;
  }
}

function remember(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // not remembered
  }
}

// ---- status ---------------------------------------------------------------------------------

const statusClock = { skewMs: 0, failures: 0, reachable: true };

function showStatus(status) {
  page.status = status;
  const streams = streamList(status);
  const loc = status.location ?? streams[0]?.loc;
  const codes = [status.network, status.station, loc].filter((x) => x !== undefined && x !== "").join(".");
  $("station-title").textContent = `${codes}${status.site && status.site !== status.station ? " · " + status.site : ""}`;
  document.title = `${codes} station`;
  const coord =
    status.latitude !== undefined && status.latitude !== null && !(Number(status.latitude) === 0 && Number(status.longitude) === 0)
      ? `${Number(status.latitude).toFixed(4)}°, ${Number(status.longitude).toFixed(4)}°, ${status.elevation ?? 0} m`
      : "coordinates not set";
  const stateText =
    status.state === "retrying"
      ? `station: retrying${status.lastError ? ` (${status.lastError})` : ""}${parseUtc(status.retryAt) ? `, next try ${dateTime(parseUtc(status.retryAt), clock.zone)}` : ""}`
      : `station: ${status.state ?? "state not given"}`;
  const feedText = page.feed.mode === "websocket" ? "live data over SeedLink/WebSocket" : page.feed.mode === "polling" ? "live data by polling dataselect" : `live data: ${page.feed.mode}`;
  $("station-info").textContent =
    `${stateText} · ${coord} · channels ${page.channelsOffered.map((s) => s.cha).join(", ") || "–"} · clients: SeedLink ${clientCount(status, "seedlink")}, ` +
    `HTTP ${clientCount(status, "http")} · ${feedText}`;
  const t = timeSummary(status.time);
  const chip = $("time-info");
  chip.hidden = !t;
  if (t) {
    chip.textContent = t.warning ? `${t.text} · ⚠ ${t.warning}` : t.text;
    chip.className = `chip${t.warning ? " warning" : ""}`;
  }
}

async function readStatus() {
  const sent = Date.now();
  try {
    const status = await getJson("status.json");
    const now = parseUtc(status.now);
    // the station's clock against the browser's, so that ages do not depend on the browser's
    if (Number.isFinite(now)) statusClock.skewMs = now - (sent + Date.now()) / 2;
    statusClock.failures = 0;
    statusClock.reachable = true;
    showNotice("status", "");
    showStatus(status);
    return status;
  } catch (e) {
    statusClock.failures++;
    if (statusClock.failures >= 2) statusClock.reachable = false;
    showNotice("status", `The station's status could not be read: ${e.message}`);
    return null;
  }
}

// The streams to offer: those the station reports as recorded, or (an older station) those
// the availability service has data for.
async function recordedStreams(status) {
  const all = streamList(status);
  if (all.some((s) => s.recorded !== null)) return all.filter((s) => s.recorded);
  const extents = await recordedFromAvailability(status.network, status.station).catch(() => null);
  if (extents === null) return all;
  const byKey = new Map(extents.map((x) => [`${x.loc}.${x.cha}`, x]));
  if (all.length === 0) return extents.map((x) => ({ loc: x.loc, cha: x.cha, recorded: true, newestMs: x.newestMs, rate: x.rate, sensitivity: null }));
  return all
    .filter((s) => byKey.has(`${s.loc}.${s.cha}`))
    .map((s) => ({ ...s, recorded: true, newestMs: byKey.get(`${s.loc}.${s.cha}`).newestMs, rate: byKey.get(`${s.loc}.${s.cha}`).rate }));
}

// ---- the page -------------------------------------------------------------------------------

async function main() {
  loadZone();
  for (const r of document.querySelectorAll('input[name="zone"]')) r.checked = r.value === clock.zone;
  $("span").value = remembered(SPAN_KEY, ["6", "12", "24"], "12");
  if (window.matchMedia("(max-width: 600px)").matches) $("controls").open = false;

  let status = await readStatus();
  while (!status) {
    await new Promise((r) => setTimeout(r, STATUS_SECONDS * 1000));
    status = await readStatus();
  }
  let streams = await recordedStreams(status);
  while (streams.length === 0) {
    showNotice("waiting", "Waiting for the station's first records…");
    await new Promise((r) => setTimeout(r, STATUS_SECONDS * 1000));
    status = (await readStatus()) ?? status;
    streams = await recordedStreams(status);
  }
  showNotice("waiting", "");
  page.channelsOffered = streams;
  const wanted = new URLSearchParams(window.location.search).get("cha");
  const chosen = streams.find((s) => s.cha === wanted) ?? streams[0];
  const select = $("channel");
  for (const s of streams) {
    const o = document.createElement("option");
    o.value = s.cha;
    o.textContent = s.loc ? `${s.loc}.${s.cha}` : s.cha;
    select.appendChild(o);
  }
  select.value = chosen.cha;
  select.addEventListener("change", () => {
    const u = new URL(window.location.href);
    u.searchParams.set("cha", select.value);
    window.location.assign(u.toString());
  });
  const codes = { net: status.network, sta: status.station, loc: chosen.loc, cha: chosen.cha };
  page.codes = codes;
  showStatus(status);

  // sample rate and sensitivity: from the status, else the station service, else the data
  const line = await channelFromStation(codes).catch(() => null);
  let rate = chosen.rate > 0 ? chosen.rate : line?.rate ?? null;
  page.sensitivity = chosen.sensitivity ?? line?.sensitivity ?? null;
  while (!rate) {
    rate = await sampleRateFromData(codes).catch(() => null);
    if (!rate) {
      showNotice("waiting", "Waiting for the station's first records…");
      await new Promise((r) => setTimeout(r, STATUS_SECONDS * 1000));
    }
  }
  showNotice("waiting", "");
  page.rate = rate;
  run(codes, rate);
}

function run(codes, rate) {
  let makeFilter = null;
  const liveStore = new Store({ rate });
  // bins before this time come from a backfill: the ring's start when the page began, or
  // when the filter last changed
  let barrierMs = liveStore.ringStartMs;
  let dayStore = null; // the past day's bins, while one is shown
  const drum = new Drum($("drum"));
  drum.store = liveStore;
  const book = new EventBook();
  let streamEvents = [];

  const unitNow = () => page.unit;
  const titleText = () => `${codesText(codes)} · ${page.filterText} · ${page.unit.name}`;
  const zoomPanel = new ZoomPanel($("zoom"), {
    codes,
    rate,
    store: () => (page.day ? null : liveStore),
    makeFilter: () => makeFilter,
    filterText: () => page.filterText,
    unit: unitNow,
    fetchRecords: (a, b) => recordsOf(codes, a, b),
  });
  const openZoom = async (startMs, endMs, reason = "", focus = true) => {
    zoomPanel.setEvents(streamEvents);
    const r = await zoomPanel.open(startMs, endMs, reason);
    // a zoom asked for later has taken the panel over
    if (r === null) return zoomPanel.result();
    page.zoom = r;
    if (focus) {
      $("zoom").scrollIntoView({ behavior: "instant", block: "start" });
      $("zoom-title").focus({ preventScroll: true });
    }
    return r;
  };
  // the zoom's read-outs follow its view
  const refreshZoom = () => {
    if (zoomPanel.state) page.zoom = zoomPanel.result();
  };
  setInterval(refreshZoom, 500);

  const live = new LiveTrace($("live"), (a, b) => openZoom(a, b, "from the live trace"));
  live.store = liveStore;
  $("zoom-close").addEventListener("click", () => {
    zoomPanel.close();
    page.zoom = null;
    $("drum").focus({ preventScroll: true });
  });

  // ---- units ----
  const unitSelect = $("unit");
  const sens = page.sensitivity;
  unitSelect.querySelector('option[value="m/s"]').disabled = !sens;
  unitSelect.title = sens ? `sensitivity ${sens.value.toPrecision(4)} counts per m/s${sens.frequency ? ` at ${sens.frequency} Hz` : ""}` : "counts only: the station gives no sensitivity";
  const setUnit = (name) => {
    const previous = page.unit;
    page.unit = name === "m/s" && sens ? { name: "m/s", factor: 1 / sens.value } : { name: "counts", factor: 1 };
    unitSelect.value = page.unit.name;
    // a fixed scale keeps its size on the drum
    if (page.scale.mode === "fixed") {
      page.scale.halfRange = (page.scale.halfRange / previous.factor) * page.unit.factor;
      $("scale-value").value = String(Number(page.scale.halfRange.toPrecision(4)));
    }
    $("scale-unit").textContent = page.unit.name;
    $("events-peak").textContent = `peak (${page.unit.name})`;
    applyLooks();
  };
  unitSelect.addEventListener("change", () => setUnit(unitSelect.value));

  // ---- drawing ----
  const spanHours = () => (page.day ? 24 : Number($("span").value));
  const drumView = () => {
    if (page.day) {
      const start = midnightOf(page.day, clock.zone);
      return { endMs: start + 86400000, rowMs: 3600000, rows: 24 };
    }
    const rowMs = (spanHours() * 3600000) / 24;
    const newest = Math.max(Date.now(), liveStore.lastSampleTime ?? 0);
    return { endMs: floorOnClock(newest, rowMs, clock.zone) + rowMs, rowMs, rows: 24 };
  };
  const sameView = (a, b) => a.endMs === b.endMs && a.rowMs === b.rowMs && a.rows === b.rows;

  let drawPending = false;
  let fullDraw = true;
  const drawNow = () => {
    drawPending = false;
    const view = drumView();
    const store = drum.store;
    const dirty = store.bins.takeDirty();
    if (!sameView(view, drum.view) || fullDraw) {
      drum.view = view;
      drum.draw();
    } else if (dirty < Infinity) {
      drum.draw(dirty);
    }
    fullDraw = false;
    live.draw();
    if (page.timing.firstDrumWithData === null && drum.rows.some((r) => r && r.count > 0)) {
      page.timing.firstDrumWithData = performance.now();
    }
    describeDrum();
  };
  const scheduleDraw = (full = false) => {
    fullDraw = fullDraw || full;
    if (drawPending) return;
    drawPending = true;
    requestAnimationFrame(drawNow);
  };

  // the drum's height: what is left of the first screen under it, so that its newest row is on it
  const fitLayout = () => {
    const canvas = $("drum");
    const top = canvas.getBoundingClientRect().top + window.scrollY;
    const help = document.querySelector(".drum-bar").getBoundingClientRect().height + 10;
    const h = Math.max(window.innerWidth <= 600 ? 300 : 320, Math.floor(window.innerHeight - top - help));
    canvas.style.height = `${h}px`;
    scheduleDraw(true);
  };
  fitLayout();
  window.addEventListener("resize", fitLayout);
  $("controls").addEventListener("toggle", fitLayout);
  if (typeof ResizeObserver !== "undefined") {
    const seen = new WeakMap();
    const ro = new ResizeObserver((entries) => {
      for (const e of entries) {
        const w = Math.round(e.contentRect.width);
        if (seen.get(e.target) === w) continue;
        seen.set(e.target, w);
        if (e.target.id === "zoom" && zoomPanel.state) {
          zoomPanel.trace.draw();
          zoomPanel.drawSpectra();
        } else scheduleDraw(true);
      }
    });
    for (const id of ["drum", "live", "zoom"]) ro.observe($(id));
  }

  const describeDrum = () => {
    const v = drum.view;
    const start = v.endMs - v.rows * v.rowMs;
    const events = drum.events.filter((e) => e.endMs >= start && e.startMs < v.endMs).length;
    const newest = drum.store.lastSampleTime;
    const scale = page.scale.mode === "fixed" ? formatAmount(page.scale.halfRange, page.unit.name) : `${formatAmount(drum.halfRange * page.unit.factor, page.unit.name)} (automatic)`;
    $("drum").setAttribute(
      "aria-label",
      `Drum of ${codesText(codes)}, ${v.rows} rows of ${v.rowMs / 60000} minutes from ${dateTime(start, clock.zone, false)} to ${dateTime(v.endMs, clock.zone, false)} ${zoneShort()}, ` +
        `${page.filterText}, scale ±${scale} a row; ${newest ? `newest sample ${dateTime(newest, clock.zone)}` : "no samples yet"}; ${events} event${events === 1 ? "" : "s"} marked.` +
        (drum.selected >= 0 ? ` Row ${drum.selected + 1} chosen: ${dateTime(drum.rowStart(drum.selected), clock.zone, false)}.` : ""),
    );
    const amp = live.recentAmplitude();
    $("live").setAttribute(
      "aria-label",
      `Live trace of ${codesText(codes)}, the last ${live.minutes} minutes, ${page.filterText}; ` +
        (amp ? `peak-to-peak over the last 10 s: ${amp}` : "no samples in the last minutes"),
    );
  };

  const applyLooks = () => {
    const t = titleText();
    drum.title = t;
    drum.unit = page.unit;
    drum.scale = page.scale;
    live.title = `${page.filterText} · ${page.unit.name}`;
    live.unit = page.unit;
    $("controls-summary").textContent =
      `Settings: ${codes.cha} · ${page.day ? `day ${page.day}` : `${spanHours()} h`} · ${page.filterText} · ${page.unit.name} · ${clock.zone === "utc" ? "UTC" : "local time"}`;
    scheduleDraw(true);
    if (zoomPanel.state) {
      const st = zoomPanel.state;
      const view = zoomPanel.trace.view;
      openZoom(st.start, st.end, st.reason, false).then(() => {
        if (view) zoomPanel.trace.setView(view.start, view.end);
      });
    }
  };

  // ---- history: the ring first (the newest data at once), then the rest of the day ----
  let currentFill = null;
  const fillDay = (barrier) => {
    if (currentFill) currentFill.fill.cancelled = true;
    const from = floorOnClock(Date.now() - 25 * 3600000, 3600000, "utc");
    const began = performance.now();
    const job = backfill(codes, liveStore, from, barrier, () => scheduleDraw());
    currentFill = job;
    $("drum-state").textContent = "Loading the day…";
    job.done
      .then(() => {
        if (job.fill.cancelled) return;
        page.timing.backfills.push({ ms: performance.now() - began, samples: job.fill.received });
        if (page.timing.historyLoaded === null) page.timing.historyLoaded = performance.now();
        $("drum-state").textContent = "";
        showNotice("history", "");
        scheduleDraw(true);
      })
      .catch((e) => {
        if (!job.fill.cancelled) showNotice("history", `The day could not be loaded: ${e.message}`);
        $("drum-state").textContent = "";
      });
  };

  // ---- the feed ----
  const arrivals = [];
  const feed = new Feed(
    codes,
    liveStore,
    (why) => {
      if (why !== "history") {
        arrivals.push(Date.now());
        if (arrivals.length > 12) arrivals.shift();
      }
      scheduleDraw();
    },
    (s) => {
      if (s.mode) {
        page.feed.mode = s.mode;
        page.feed.reason = s.reason ?? "";
        if (page.status) showStatus(page.status);
      }
      if (s.error) showNotice(s.source ?? "feed", s.error);
      if (s.ok) showNotice(s.ok, "");
    },
  );

  // ---- filter ----
  const filterBoxes = (f) => {
    $("filter-type").value = f.type;
    if (f.type !== "none") {
      $("filter-low").value = String(f.low);
      $("filter-high").value = String(f.high);
      $("filter-order").value = String(f.order);
    }
  };
  const readFilter = () => ({
    type: $("filter-type").value,
    low: Number($("filter-low").value),
    high: Number($("filter-high").value),
    order: Number($("filter-order").value),
  });
  const applyFilter = () => {
    const setting = readFilter();
    const problem = checkFilter(setting, rate);
    if (problem) {
      // the boxes show the filter in effect again, beside the reason the other was refused
      filterBoxes(page.filter);
      $("filter-message").textContent = `Refused: ${problem}; still ${page.filterText}.`;
      return;
    }
    $("filter-message").textContent = "";
    page.filter = setting.type === "none" ? { type: "none" } : setting;
    page.filterText = describeFilter(setting);
    makeFilter = filterMaker(setting);
    barrierMs = liveStore.setFilter(makeFilter);
    if (page.ready) fillDay(barrierMs);
    if (page.day) showDay(page.day);
    applyLooks();
  };
  $("filter-apply").addEventListener("click", applyFilter);
  $("filter-type").addEventListener("change", applyFilter);
  for (const id of ["filter-low", "filter-high", "filter-order"]) {
    $(id).addEventListener("keydown", (e) => {
      if (e.key === "Enter") applyFilter();
    });
  }

  // ---- drum scale ----
  const applyScale = () => {
    const mode = $("scale-mode").value;
    if (mode === "auto") {
      page.scale = { mode: "auto", halfRange: page.scale.halfRange };
      $("scale-message").textContent = "";
      applyLooks();
      return;
    }
    const text = $("scale-value").value.trim();
    const v = Number(text);
    if (text === "" || !Number.isFinite(v) || v <= 0) {
      $("scale-message").textContent = `Refused: the scale must be a number above 0 (${page.unit.name} for half a row).`;
      if (page.scale.mode === "fixed") $("scale-value").value = String(page.scale.halfRange);
      else $("scale-mode").value = "auto";
      return;
    }
    $("scale-message").textContent = "";
    page.scale = { mode: "fixed", halfRange: v };
    applyLooks();
  };
  $("scale-mode").addEventListener("change", () => {
    // a fixed scale starts from what the automatic one chose
    if ($("scale-mode").value === "fixed" && page.scale.mode === "auto" && drum.halfRange > 1) {
      $("scale-value").value = String(Number((drum.halfRange * page.unit.factor).toPrecision(3)));
    }
    applyScale();
  });
  $("scale-apply").addEventListener("click", applyScale);
  $("scale-value").addEventListener("change", applyScale);

  $("live-minutes").addEventListener("change", () => {
    live.minutes = Number($("live-minutes").value);
    live.draw();
  });
  $("span").addEventListener("change", () => {
    remember(SPAN_KEY, $("span").value);
    applyLooks();
  });
  for (const r of document.querySelectorAll('input[name="zone"]')) {
    r.addEventListener("change", () => {
      if (!r.checked) return;
      saveZone(r.value);
      renderEvents();
      if (page.day) showDay(page.day);
      applyLooks();
    });
  }

  // ---- drum: click, keyboard, picture ----
  $("drum").addEventListener("click", (e) => {
    const rect = e.currentTarget.getBoundingClientRect();
    const row = drum.rowAt(e.clientX - rect.left, e.clientY - rect.top);
    if (row < 0) return;
    drum.selected = row;
    const start = drum.rowStart(row);
    openZoom(start, start + drum.view.rowMs, "a drum row");
  });
  $("drum").addEventListener("keydown", (e) => {
    const rows = drum.view.rows;
    if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      if (drum.selected < 0) drum.selected = rows - 1;
      else drum.selected = Math.min(rows - 1, Math.max(0, drum.selected + (e.key === "ArrowUp" ? -1 : 1)));
      scheduleDraw(true);
    } else if ((e.key === "Enter" || e.key === " ") && drum.selected >= 0) {
      e.preventDefault();
      const start = drum.rowStart(drum.selected);
      openZoom(start, start + drum.view.rowMs, "a drum row");
    } else if (e.key === "Escape") {
      drum.selected = -1;
      scheduleDraw(true);
    }
  });
  $("drum").addEventListener("focus", () => {
    if (drum.selected < 0) {
      const last = drum.rows.reduce((a, r, i) => (r && r.count > 0 ? i : a), drum.view.rows - 1);
      drum.selected = last;
      scheduleDraw(true);
    }
  });
  $("drum").addEventListener("blur", () => {
    drum.selected = -1;
    scheduleDraw(true);
  });
  $("save-picture").addEventListener("click", () => {
    const canvas = $("drum");
    const name = `${codesText(codes)}-drum-${isoDate(drum.view.endMs - 1, clock.zone)}-${clock.zone}.png`;
    canvas.toBlob((blob) => {
      if (!blob) return;
      const url = URL.createObjectURL(blob);
      const a = document.createElement("a");
      a.href = url;
      a.download = name;
      document.body.appendChild(a);
      a.click();
      a.remove();
      page.savedPicture = { name, bytes: blob.size, type: blob.type };
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    }, "image/png");
  });

  // ---- a past day from the archive ----
  $("day-date").max = isoDate(Date.now(), clock.zone);
  let dayTicket = 0;
  const showDay = async (date) => {
    const start = midnightOf(date, clock.zone);
    if (!Number.isFinite(start)) {
      $("day-message").textContent = "Refused: choose a date.";
      return;
    }
    if (start > Date.now()) {
      $("day-message").textContent = "Refused: that day has not begun yet.";
      return;
    }
    const ticket = ++dayTicket;
    page.day = date;
    $("day-live").hidden = false;
    $("span").disabled = true;
    $("day-message").textContent = `Loading ${date}…`;
    dayStore = new Store({ rate, ring: false, makeFilter });
    drum.store = dayStore;
    drum.selected = -1;
    applyLooks();
    loadEvents();
    const began = performance.now();
    try {
      await loadSpan(codes, dayStore, start, start + 86400000, () => {
        if (ticket === dayTicket) scheduleDraw();
      }, () => ticket !== dayTicket);
    } catch (e) {
      if (ticket === dayTicket) $("day-message").textContent = `The day could not be loaded: ${e.message}`;
      return;
    }
    if (ticket !== dayTicket) return;
    page.timing.dayLoadedMs = performance.now() - began;
    $("day-message").textContent = dayStore.received > 0 ? `${date}: ${dayStore.received.toLocaleString("en-US")} samples from the archive.` : `No data on ${date}.`;
    scheduleDraw(true);
  };
  $("day-show").addEventListener("click", () => showDay($("day-date").value));
  $("day-live").addEventListener("click", () => {
    dayTicket++;
    page.day = null;
    dayStore = null;
    drum.store = liveStore;
    drum.selected = -1;
    $("day-live").hidden = true;
    $("span").disabled = false;
    $("day-message").textContent = "";
    applyLooks();
    loadEvents();
  });

  // ---- events ----
  const renderEvents = () => {
    const list = book.newestFirst();
    page.events = list;
    const stream = `${codes.net}_${codes.sta}_${codes.loc}_${codes.cha}`;
    streamEvents = list.filter((e) => !e.stream || e.stream === stream);
    drum.events = streamEvents;
    live.events = streamEvents;
    zoomPanel.setEvents(streamEvents);
    const body = $("events").querySelector("tbody");
    body.replaceChildren();
    for (const ev of list.slice(0, 100)) {
      const tr = document.createElement("tr");
      const startCell = document.createElement("td");
      const button = document.createElement("button");
      button.type = "button";
      button.className = "zoom-link";
      button.textContent = dateTime(ev.startMs, clock.zone);
      button.setAttribute("aria-label", `Zoom into the event of ${dateTime(ev.startMs, clock.zone)} ${zoneShort()}`);
      startCell.appendChild(button);
      tr.appendChild(startCell);
      const length = Math.max(0, (ev.endMs - ev.startMs) / 1000);
      const peak =
        Number.isFinite(ev.peakCounts) && page.unit.name === "m/s" ? formatAmount(ev.peakCounts * page.unit.factor, "m/s") : Number.isFinite(ev.peakCounts) ? ev.peakCounts.toLocaleString("en-US") : "";
      for (const v of [`${length.toFixed(1)} s`, Number.isFinite(ev.peakRatio) ? ev.peakRatio.toFixed(2) : "", peak, ev.stream]) {
        const td = document.createElement("td");
        td.textContent = v ?? "";
        tr.appendChild(td);
      }
      const zoomIt = () => {
        const len = Math.max(ev.endMs - ev.startMs, 1000);
        const pad = Math.max(10000, len * 0.5);
        openZoom(ev.startMs - pad, ev.endMs + Math.max(20000, len), "an event");
      };
      tr.addEventListener("click", zoomIt);
      body.appendChild(tr);
    }
    const empty = $("events-empty");
    empty.hidden = list.length > 0;
    if (list.length === 0) {
      empty.textContent = book.loaded
        ? `No events ${page.day ? `on ${page.day}` : "in the last 24 hours"} (the station lists its trigger's events).`
        : "The events could not be read yet.";
    }
    scheduleDraw(true);
  };
  const loadEvents = async () => {
    const from = page.day ? midnightOf(page.day, clock.zone) : Date.now() - 25 * 3600000;
    const to = page.day ? from + 86400000 : undefined;
    try {
      const list = parseEvents(await getJson(eventsUrl(from, to))).filter((e) => e.endMs >= from && (to === undefined || e.startMs < to));
      if (page.day) book.byKey.clear();
      const fresh = book.merge(list, page.day ? -Infinity : from);
      showNotice("events", "");
      renderEvents();
      if (fresh.length > 0 && !page.day) newEvents(fresh);
    } catch (e) {
      showNotice("events", `The events could not be read: ${e.message}`);
      renderEvents();
    }
  };
  const alerts = $("alerts");
  alerts.checked = false;
  alerts.addEventListener("change", async () => {
    if (!alerts.checked) return;
    const allowed = await askToNotify();
    beep(); // the first sound is made from the click, which lets the page play sound later
    announce(allowed ? "A sound and a notification will tell you of new events." : "A sound will tell you of new events; the browser does not allow notifications.");
  });
  const newEvents = (fresh) => {
    page.alerts = (page.alerts ?? 0) + fresh.length;
    const ev = fresh.sort((a, b) => b.startMs - a.startMs)[0];
    const text = `New event at ${codesText(codes)}: ${dateTime(ev.startMs, clock.zone)} ${zoneShort()}, STA/LTA ${Number.isFinite(ev.peakRatio) ? ev.peakRatio.toFixed(1) : "?"}`;
    announce(text);
    if (!alerts.checked) return;
    beep();
    notify(`${codesText(codes)} event`, text);
  };

  // ---- the state of the data ----
  const updateHealth = () => {
    const st = page.status;
    const stream = st ? streamList(st).find((s) => s.cha === codes.cha && s.loc === codes.loc) : null;
    const newest = Math.max(liveStore.lastSampleTime ?? -Infinity, stream && Number.isFinite(stream.newestMs) ? stream.newestMs : -Infinity);
    const nowOnStation = Date.now() + statusClock.skewMs;
    const ageSeconds = Number.isFinite(newest) ? (nowOnStation - newest) / 1000 : NaN;
    // the update time: the station's, else the spacing of the last arrivals
    let updateSeconds = Number(st?.updateSeconds);
    if (!(updateSeconds > 0)) {
      const gaps = arrivals.slice(1).map((t, i) => (t - arrivals[i]) / 1000).sort((a, b) => a - b);
      updateSeconds = gaps.length >= 3 ? Math.min(15, Math.max(1, gaps[Math.floor(gaps.length / 2)])) : 2;
    }
    const state = health({ ageSeconds, updateSeconds, reachable: statusClock.reachable });
    const h = page.health;
    const changed = state !== h.state;
    Object.assign(h, { state, ageSeconds, updateSeconds });
    h.history.push(state);
    if (h.history.length > 600) h.history.shift();
    const badge = $("health");
    badge.className = `badge ${state}`;
    const label = { live: "live", late: "late", stopped: "no data", unreachable: "station unreachable", waiting: "waiting" }[state];
    badge.textContent = state === "unreachable" ? `${label} · ${ageText(ageSeconds)}` : `${label} · ${ageText(ageSeconds)}`;
    badge.title = `amber when the newest sample is more than ${2 * updateSeconds} s old (twice the update time), red past 30 s`;
    if (changed) {
      const say = {
        live: "Data is arriving.",
        late: `Data is late: ${ageText(ageSeconds)}.`,
        stopped: `No data: ${ageText(ageSeconds)}.`,
        unreachable: "The station does not answer.",
        waiting: "Waiting for data.",
      }[state];
      announce(say);
    }
  };

  // What the tests and scripts read: the samples behind the drawings, not the pixels.
  Object.assign(page, {
    store: liveStore,
    drum,
    live,
    zoomPanel,
    feedObject: feed,
    openZoom,
    // the ring's samples (the last half hour or so), or null outside it
    samples(startMs, endMs, filtered = true) {
      const w = liveStore.window(startMs, endMs, filtered);
      return w ? { start: w.start, rate, samples: Array.from(w.samples) } : null;
    },
    liveDrawn() {
      const l = live.last;
      if (!l) return null;
      return { start: l.first, end: l.end, rate, samples: Array.from(l.samples), drawCount: live.drawCount, marks: live.marksDrawn ?? [] };
    },
    drumRows() {
      return drum.rows.map((r, i) => ({
        row: i,
        start: r.start,
        count: r.count,
        mean: r.mean,
        // the largest excursion from the row's mean, counts
        deviation: r.count > 0 ? Math.max(...Array.from(r.colMax).filter((v) => v === v).map((v) => v - r.mean), ...Array.from(r.colMin).filter((v) => v === v).map((v) => r.mean - v)) : 0,
        top: drum.rowTop(i),
      }));
    },
    drumHalfRange: () => drum.halfRange,
    drumView: () => ({ ...drum.view, startMs: drum.startMs, rowHeight: drum.rowHeight, plotLeft: drum.plotLeft, plotWidth: drum.plotWidth, noise: drum.noise }),
    // Where a time lies on the drum, in CSS pixels of its canvas: x, and the row's top and height.
    drumPoint(ms) {
      const row = drum.rowOf(ms);
      return { row, x: drum.xOfTime(ms, row), top: drum.rowTop(row), height: drum.rowHeight };
    },
    stats: (startMs, endMs) => {
      const w = liveStore.window(startMs, endMs, true);
      return w ? stats(w.samples) : null;
    },
    memory: () => ({ storeBytes: liveStore.bytes() + (dayStore ? dayStore.bytes() : 0) }),
  });

  setUnit("counts");
  applyLooks();
  setInterval(async () => {
    await readStatus();
    updateHealth();
  }, STATUS_SECONDS * 1000);
  loadEvents();
  setInterval(loadEvents, EVENTS_SECONDS * 1000);

  (async () => {
    scheduleDraw(true);
    try {
      await feed.loadRecent();
    } catch (e) {
      showNotice("dataselect", `dataselect: ${e.message}`);
    }
    page.feed.historyRecords = feed.historyRecords;
    scheduleDraw(true);
    feed.start();
    fillDay(barrierMs);
    page.ready = true;
    setInterval(() => {
      page.feed.liveRecords = feed.liveRecords;
      updateHealth();
      // the drum moves on with the clock even while no data comes
      if (!page.day && !sameView(drumView(), drum.view)) scheduleDraw(true);
      live.draw();
      describeDrum();
    }, 1000);
  })();
}

main().catch((e) => reportError(`error: ${e.message}`));
