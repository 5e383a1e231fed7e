// Where the page's samples come from: the station's dataselect service for what is already
// recorded, then SeedLink over WebSocket for what arrives (dataselect polled every few seconds
// while the WebSocket is not available).
import { miniseed } from "seisplotjs";
import { SeedLinkSocket } from "./seedlink_ws.js";
import { dataselectUrl } from "./zoom.js";

export const POLL_SECONDS = 4;
const RECONNECT_SECONDS = 30;
const HISTORY_CHUNK_MS = 3600 * 1000;

// Decodes the records of one channel; calls put(startMs, rate, samples) for each.
export function decodeRecords(buffer, codes, put) {
  let n = 0;
  for (const record of miniseed.parseDataRecords(buffer)) {
    if (!matches(record.header, codes)) continue;
    const seg = miniseed.createSeismogramSegment(record);
    put(seg.startTime.toMillis(), seg.sampleRate, seg.y);
    n++;
  }
  return n;
}

function matches(h, codes) {
  return (
    h.netCode.trim() === codes.net &&
    h.staCode.trim() === codes.sta &&
    h.locCode.trim() === codes.loc &&
    h.chanCode.trim() === codes.cha
  );
}

async function fetchRecords(codes, startMs, endMs) {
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

export function parseChannelText(text) {
  const lines = text.split("\n").filter((l) => l.trim() !== "");
  if (lines.length < 2) return [];
  const header = lines[0].replace(/^#/, "").split("|").map((s) => s.trim().toLowerCase());
  const col = header.indexOf("samplerate");
  const out = [];
  for (const line of lines.slice(1)) {
    const f = line.split("|").map((x) => x.trim());
    if (f.length < 4) continue;
    out.push({ net: f[0], sta: f[1], loc: f[2], cha: f[3], rate: col >= 0 ? Number(f[col]) : NaN });
  }
  return out;
}

// The sample rate of a channel from the station service, or null.
export async function sampleRateFromStation(codes) {
  const found = (await channelsFromStation(codes.net, codes.sta, codes.cha)).find((c) => c.loc === codes.loc);
  return found && found.rate > 0 ? found.rate : null;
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

export class Feed {
  constructor(codes, timeline, onData, onState) {
    this.codes = codes;
    this.timeline = timeline;
    this.onData = onData;
    this.onState = onState;
    this.mode = "starting";
    this.liveRecords = 0;
    this.historyRecords = 0;
    this.connection = null;
    this.pollTimer = null;
    this.retryTimer = null;
    this.stopped = false;
  }

  put = (startMs, rate, samples) => this.timeline.put(startMs, rate, samples);

  // Fetches the span of the helicorder hour by hour, oldest first, drawing after each hour.
  async loadHistory() {
    const tl = this.timeline;
    const spanEnd = Date.now() + 60000;
    for (let a = tl.origin; a < spanEnd; a += HISTORY_CHUNK_MS) {
      const buffer = await fetchRecords(this.codes, a, Math.min(a + HISTORY_CHUNK_MS, spanEnd));
      if (!buffer) continue;
      this.historyRecords += decodeRecords(buffer, this.codes, this.put);
      this.onData("history");
    }
  }

  start() {
    if (typeof WebSocket === "undefined") {
      this.startPolling("this browser has no WebSocket");
      return;
    }
    this.connectWebSocket();
  }

  // SeedLink from the next new record (DATA), while dataselect keeps being polled until the
  // first packet arrives; then one last dataselect request fills what lies between the newest
  // sample held and that packet.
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
        if (!gotData) {
          gotData = true;
          this.stopPolling();
          this.setMode("websocket");
          const held = this.timeline.lastSampleTime;
          if (held !== null && start > held) this.poll(held + 500 / this.timeline.rate, start);
        }
        this.put(start, seg.sampleRate, seg.y);
        this.liveRecords++;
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

  // Records from `fromMs` (default: just after the newest sample held) to `toMs`.
  async poll(fromMs, toMs = Date.now() + 60000) {
    try {
      const from = fromMs ?? (this.timeline.lastSampleTime ?? Date.now() - 60000) + 500 / this.timeline.rate;
      const buffer = await fetchRecords(this.codes, from, toMs);
      if (buffer) {
        this.liveRecords += decodeRecords(buffer, this.codes, this.put);
        this.onData("poll");
      }
    } catch (e) {
      this.onState({ error: `dataselect: ${e.message}` });
    }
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
