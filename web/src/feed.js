// Where the page's samples come from: the station's dataselect service for what is already
// recorded, then SeedLink over WebSocket for what arrives (dataselect polled every few seconds
// while the WebSocket is not available). The store takes samples in time order only, so the
// feed hands them over in that order: packets that arrive while the gap before them is being
// fetched wait for it.
import { miniseed } from "seisplotjs";
import { readRecords } from "./mseed.js";
import { SeedLinkSocket } from "./seedlink_ws.js";
import { Backfill } from "./store.js";
import { dataselectUrl } from "./zoom.js";

export const POLL_SECONDS = 4;
const RECONNECT_SECONDS = 30;
const HISTORY_CHUNK_MS = 3600 * 1000;

// Decodes the records of one channel; calls put(startMs, rate, samples) for each.
export function decodeRecords(buffer, codes, put) {
  return readRecords(buffer, codes, put);
}

function matches(h, codes) {
  return (
    h.netCode.trim() === codes.net &&
    h.staCode.trim() === codes.sta &&
    h.locCode.trim() === codes.loc &&
    h.chanCode.trim() === codes.cha
  );
}

export async function fetchRecords(codes, startMs, endMs) {
  const url = `${dataselectUrl(codes, startMs, endMs)}&nodata=204`;
  const response = await fetch(url, { cache: "no-store" });
  if (response.status === 204 || response.status === 404) {
    await response.arrayBuffer(); // read to its end, so the request counts as complete
    return null;
  }
  if (!response.ok) throw new Error(`dataselect answered ${response.status}: ${(await response.text()).slice(0, 200)}`);
  return response.arrayBuffer();
}

// The channels of a station from the station service's text format: [{loc, cha, rate}].
export async function channelsFromStation(net, sta, cha = "*") {
  const q = new URLSearchParams({ net, sta, cha, level: "channel", format: "text", nodata: "204" });
  const response = await fetch(`fdsnws/station/1/query?${q.toString()}`, { cache: "no-store" });
  const text = await response.text(); // read whole even when unused: the request completes
  if (!response.ok || response.status === 204) return [];
  return parseChannelText(text).filter((c) => c.net === net && c.sta === sta);
}

// The station service's channel lines: codes, sample rate and, when the channel has a
// response, its sensitivity (Scale, ScaleFreq, ScaleUnits).
export function parseChannelText(text) {
  const lines = text.split("\n").filter((l) => l.trim() !== "");
  if (lines.length < 2) return [];
  const header = lines[0].replace(/^#/, "").split("|").map((s) => s.trim().toLowerCase());
  const col = (name) => header.indexOf(name);
  const out = [];
  for (const line of lines.slice(1)) {
    const f = line.split("|").map((x) => x.trim());
    if (f.length < 4) continue;
    const field = (name) => (col(name) >= 0 ? f[col(name)] ?? "" : "");
    const scale = Number(field("scale"));
    const units = field("scaleunits").toUpperCase();
    const sensitivity =
      field("scale") !== "" && scale > 0 && (units === "M/S" || units === "M/SEC")
        ? { value: scale, frequency: Number(field("scalefreq")) || null, unit: "m/s" }
        : null;
    out.push({ net: f[0], sta: f[1], loc: f[2], cha: f[3], rate: col("samplerate") >= 0 ? Number(field("samplerate")) : NaN, sensitivity });
  }
  return out;
}

// The channel's line from the station service ({rate, sensitivity}), or null.
export async function channelFromStation(codes) {
  const found = (await channelsFromStation(codes.net, codes.sta, codes.cha)).find((c) => c.loc === codes.loc);
  return found && found.rate > 0 ? found : null;
}

// The streams that hold data, from the availability service's extents: [{loc, cha, rate,
// newestMs}], or null when the station has no such service.
export async function recordedFromAvailability(net, sta) {
  const q = new URLSearchParams({ net, sta, format: "json", nodata: "204" });
  const response = await fetch(`fdsnws/availability/1/extent?${q.toString()}`, { cache: "no-store" });
  const text = await response.text();
  if (response.status === 204) return [];
  if (!response.ok) return null;
  let doc;
  try {
    doc = JSON.parse(text);
  } catch {
    return null;
  }
  const out = [];
  for (const d of doc.datasources ?? []) {
    if (d.network !== net || d.station !== sta) continue;
    out.push({ loc: d.location ?? "", cha: d.channel, rate: Number(d.samplerate), newestMs: Date.parse(d.latest?.endsWith("Z") ? d.latest : `${d.latest}Z`) });
  }
  return out;
}

// The sample rate from the newest records, for a station without a station service.
export async function sampleRateFromData(codes) {
  const now = Date.now();
  const buffer = await fetchRecords(codes, now - 600000, now + 60000);
  if (!buffer) return null;
  let rate = null;
  decodeRecords(buffer, codes, (_t, r) => {
    rate = r;
  });
  return rate;
}


// Records of a window as [{startMs, rate, samples}], for the zoom.
export async function recordsOf(codes, startMs, endMs) {
  const buffer = await fetchRecords(codes, startMs, endMs);
  const out = [];
  if (buffer) decodeRecords(buffer, codes, (t, rate, samples) => out.push({ startMs: t, rate, samples }));
  out.sort((a, b) => a.startMs - b.startMs);
  return out;
}

// Fetches [fromMs, toMs) hour by hour, oldest first, into `sink` (a Store or a Backfill),
// calling onChunk() after each hour; the next hour is asked for while one is being read. Stops
// early when `cancelled()` says so.
export async function loadSpan(codes, sink, fromMs, toMs, onChunk, cancelled = () => false) {
  let records = 0;
  const scratch = {};
  const ask = (a) => (a < toMs ? fetchRecords(codes, a, Math.min(a + HISTORY_CHUNK_MS, toMs)) : null);
  let pending = ask(fromMs);
  for (let a = fromMs; a < toMs; a += HISTORY_CHUNK_MS) {
    if (cancelled()) break;
    const buffer = await pending;
    pending = ask(a + HISTORY_CHUNK_MS);
    if (cancelled()) break;
    if (buffer) records += readRecords(buffer, codes, (t, rate, samples) => sink.put(t, rate, samples), scratch);
    onChunk(a);
  }
  if (pending) pending.catch(() => {});
  return records;
}

// The day before the ring, through a backfill of its own: [fromMs, store's barrier).
export function backfill(codes, store, fromMs, barrierMs, onChunk) {
  const fill = new Backfill(store, barrierMs);
  const done = loadSpan(codes, fill, fromMs, barrierMs, onChunk, () => fill.cancelled);
  return { fill, done };
}

export class Feed {
  // onData(): samples were taken; onState({mode, reason} | {error, source} | {ok: source}).
  constructor(codes, store, onData, onState) {
    this.codes = codes;
    this.store = store;
    this.onData = onData;
    this.onState = onState;
    this.mode = "starting";
    this.liveRecords = 0;
    this.historyRecords = 0;
    this.connection = null;
    this.pollTimer = null;
    this.retryTimer = null;
    this.polling = null; // the poll in flight
    this.waiting = null; // packets held back while the gap before them is fetched
    this.stopped = false;
    this.lastArrival = null; // ms (clock) when new samples last came
  }

  put = (startMs, rate, samples) => {
    const n = this.store.put(startMs, rate, samples);
    if (n > 0) this.lastArrival = Date.now();
    return n;
  };

  // The ring's span, from its start to a minute ahead of the clock.
  async loadRecent() {
    const st = this.store;
    const records = await loadSpan(this.codes, this, st.ringStartMs, Date.now() + 60000, () => this.onData("history"));
    this.historyRecords += records;
    this.onState({ ok: "dataselect" });
  }

  start() {
    if (typeof WebSocket === "undefined") {
      this.startPolling("this browser has no WebSocket");
      return;
    }
    this.connectWebSocket();
  }

  stop() {
    this.stopped = true;
    this.stopPolling();
    clearTimeout(this.retryTimer);
    const c = this.connection;
    this.connection = null;
    if (c) c.close();
  }

  // SeedLink from the next new record (DATA), while dataselect keeps being polled until the
  // first packet arrives; then one last dataselect request fills what lies between the newest
  // sample held and that packet, and the packets that came meanwhile follow it.
  connectWebSocket() {
    const url = new URL("seedlink", window.location.href);
    url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
    const { net, sta, loc, cha } = this.codes;
    let gotData = false;
    const conn = new SeedLinkSocket(url.toString(), [`STATION ${sta} ${net}`, `SELECT ${loc}${cha}.D`, "DATA"], {
      onRecord: (record) => {
        if (!matches(record.header, this.codes)) return;
        const seg = miniseed.createSeismogramSegment(record);
        const start = seg.startTime.toMillis();
        const item = [start, seg.sampleRate, seg.y];
        this.liveRecords++;
        if (!gotData) {
          gotData = true;
          this.stopPolling();
          this.setMode("websocket");
          this.onState({ ok: "websocket" });
          const held = this.store.lastSampleTime;
          if (held !== null && start > held + 1500 / this.store.rate) {
            this.waiting = [item];
            const fill = (this.polling ?? Promise.resolve()).then(() => this.poll(this.store.lastSampleTime + 500 / this.store.rate, start));
            fill.finally(() => {
              const queued = this.waiting ?? [];
              this.waiting = null;
              for (const [t, r, y] of queued) this.put(t, r, y);
              this.onData("live");
            });
            return;
          }
        }
        if (this.waiting) {
          this.waiting.push(item);
          return;
        }
        this.put(start, seg.sampleRate, seg.y);
        this.onData("live");
      },
      onError: (error) => {
        if (this.connection === conn) this.webSocketFailed(`SeedLink over WebSocket: ${error.message}`);
      },
      onClose: () => {
        if (this.connection === conn) this.webSocketFailed("SeedLink over WebSocket closed");
      },
    });
    this.connection = conn;
    this.setMode("connecting");
    this.keepPolling();
    conn.connect();
  }

  webSocketFailed(reason) {
    if (this.stopped) return;
    const conn = this.connection;
    this.connection = null;
    if (conn) conn.close();
    if (this.waiting) {
      for (const [t, r, y] of this.waiting) this.put(t, r, y);
      this.waiting = null;
    }
    this.startPolling(reason);
    clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => {
      if (!this.stopped && !this.connection) this.connectWebSocket();
    }, RECONNECT_SECONDS * 1000);
  }

  startPolling(reason) {
    this.pollReason = reason;
    this.setMode("polling");
    this.keepPolling();
  }

  // Records from `fromMs` (default: just after the newest sample held) to `toMs`; one poll at a
  // time, so that they arrive in order.
  poll(fromMs, toMs) {
    if (this.polling) return this.polling;
    const run = async () => {
      try {
        const from = fromMs ?? (this.store.lastSampleTime ?? Date.now() - 60000) + 500 / this.store.rate;
        const list = await recordsOf(this.codes, from, toMs ?? Date.now() + 60000);
        let n = 0;
        for (const r of list) n += this.put(r.startMs, r.rate, r.samples) > 0 ? 1 : 0;
        if (this.mode === "polling") this.liveRecords += n;
        if (n > 0) this.onData("poll");
        this.onState({ ok: "dataselect" });
      } catch (e) {
        this.onState({ error: `dataselect: ${e.message}`, source: "dataselect" });
      }
    };
    this.polling = run().finally(() => {
      this.polling = null;
    });
    return this.polling;
  }

  keepPolling() {
    if (this.pollTimer) return;
    this.pollTimer = setInterval(() => this.poll(), POLL_SECONDS * 1000);
    this.poll();
  }

  stopPolling() {
    clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  setMode(mode) {
    this.mode = mode;
    this.onState({ mode, reason: mode === "polling" ? this.pollReason : "" });
  }
}
