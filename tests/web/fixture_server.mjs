// A small stand-in for the station's HTTP server, for the page's tests: it serves the built
// page, /status.json, /events.json (read from an events.csv it writes), dataselect, station
// text and availability extent queries, and SeedLink 3.1 over WebSocket, all from one synthetic
// stream that grows with the clock:
//   sample n at T0 + n / RATE is round(OFFSET + AMPLITUDE sin(2 pi FREQ n / RATE) + noise(n)),
// plus a BURST_HZ burst of BURST counts during each of its events.
// Test controls: GET /fixture/pause and /fixture/resume stop and restart the recorder (no
// records while paused; the station's state then flips between retrying and acquiring every
// 10 s, as a station with a restarting trace may report it); /fixture/down and /fixture/up
// make the station unreachable (503, WebSockets closed) and bring it back.
// --legacy serves the older status form: every configured stream as a "NET_STA_LOC_CHA" text
// (EHZ, EHN, EHE, of which only EHZ is recorded), no time object, no update time, and
// events.json with only the events since the station's start, ignoring its parameters.
// usage: node fixture_server.mjs --web DIR [--port N] [--history SECONDS] [--rate HZ]
//        [--no-websocket] [--legacy]
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { requireWeb } from "./deps.mjs";

const { WebSocketServer } = requireWeb("ws");

export const STREAM = { net: "XX", sta: "FIXT", loc: "", cha: "EHZ" };
export const RATE = 200;
export const FREQ = 1;
export const AMPLITUDE = 1500;
export const OFFSET = 300;
export const NOISE = 100;
export const BURST = 12000;
export const BURST_HZ = 5;
export const SENSITIVITY = 5.0e8; // counts per m/s
export const UPDATE_SECONDS = 1;
export const TIME = { source: "NTP", synchronised: true, hostErrorMs: 3, recorderRate: 200.0104, recorderPpm: 52, residualMs: 1.2, correctionMs: 0.4 };
const PER_RECORD = 112; // 32-bit integers in a 512-byte record after its 64-byte header

export function noise(n) {
  // a fixed pseudo-random value in [-NOISE, NOISE] for each sample number
  let x = (n * 2654435761) >>> 0;
  x ^= x >>> 16;
  x = Math.imul(x, 0x45d9f3b) >>> 0;
  x ^= x >>> 16;
  return ((x % 2001) / 1000 - 1) * NOISE;
}

// The fixture's trigger events, at fixed places in its history (seconds after T0): one long
// before the station's start (older than the page's ring of recent samples) and one shortly
// before it, each a 15-s burst. They are in events.csv, so they come "from before a restart".
export function fixtureEvents(t0, history) {
  const at = [Math.min(600, history * 0.2), Math.max(history - 240, history * 0.6)];
  return at.map((s, i) => ({ startMs: t0 + s * 1000, endMs: t0 + (s + 15) * 1000, peakRatio: [4.2, 9.87][i], peakCounts: BURST + [1790, 2031][i] }));
}

let burstWindows = [];

export function sample(n, rate = RATE) {
  const t = n / rate;
  let v = OFFSET + AMPLITUDE * Math.sin(2 * Math.PI * FREQ * t) + noise(n);
  for (const [a, b] of burstWindows) {
    if (t >= a && t < b) v += BURST * Math.sin((Math.PI * (t - a)) / (b - a)) ** 2 * Math.sin(2 * Math.PI * BURST_HZ * t);
  }
  return Math.round(v);
}

function writeBTime(view, offset, ms) {
  const d = new Date(ms);
  const startOfYear = Date.UTC(d.getUTCFullYear(), 0, 1);
  view.setUint16(offset, d.getUTCFullYear());
  view.setUint16(offset + 2, Math.floor((ms - startOfYear) / 86400000) + 1);
  view.setUint8(offset + 4, d.getUTCHours());
  view.setUint8(offset + 5, d.getUTCMinutes());
  view.setUint8(offset + 6, d.getUTCSeconds());
  view.setUint8(offset + 7, 0);
  view.setUint16(offset + 8, d.getUTCMilliseconds() * 10);
}

function ascii(view, offset, text, width) {
  for (let i = 0; i < width; i++) view.setUint8(offset + i, i < text.length ? text.charCodeAt(i) : 32);
}

// Record k holds samples k*PER_RECORD .. (k+1)*PER_RECORD-1: a 512-byte miniSEED 2 record with
// blockette 1000, 32-bit big-endian integers.
export function record(t0, k, rate = RATE) {
  const buf = new ArrayBuffer(512);
  const v = new DataView(buf);
  ascii(v, 0, String((k % 999999) + 1).padStart(6, "0"), 6);
  ascii(v, 6, "D ", 2);
  ascii(v, 8, STREAM.sta, 5);
  ascii(v, 13, STREAM.loc, 2);
  ascii(v, 15, STREAM.cha, 3);
  ascii(v, 18, STREAM.net, 2);
  writeBTime(v, 20, t0 + (k * PER_RECORD * 1000) / rate);
  v.setUint16(30, PER_RECORD);
  v.setInt16(32, rate);
  v.setInt16(34, 1);
  v.setUint8(39, 1); // one blockette
  v.setUint16(44, 64);
  v.setUint16(46, 48);
  v.setUint16(48, 1000);
  v.setUint16(50, 0);
  v.setUint8(52, 3); // 32-bit integers
  v.setUint8(53, 1); // big-endian
  v.setUint8(54, 9); // 2^9 bytes
  for (let i = 0; i < PER_RECORD; i++) v.setInt32(64 + 4 * i, sample(k * PER_RECORD + i, rate));
  return new Uint8Array(buf);
}

function parseTime(text) {
  if (!text) return NaN;
  return Date.parse(/[zZ]$/.test(text) ? text : `${text}Z`);
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".txt": "text/plain" };

const micros = (ms) => new Date(ms).toISOString().replace("Z", "000Z");

export function startFixture({ web, port = 0, history = 600, websocket = true, legacy = false, rate = RATE }) {
  const started = Date.now();
  const t0 = Math.floor((started - history * 1000) / 1000) * 1000;
  const recordMs = (PER_RECORD * 1000) / rate;
  const events = fixtureEvents(t0, history);
  burstWindows = events.map((e) => [(e.startMs - t0) / 1000, (e.endMs - t0) / 1000]);
  const stream = `${STREAM.net}_${STREAM.sta}_${STREAM.loc}_${STREAM.cha}`;
  const dir = mkdtempSync(join(tmpdir(), "orvex-fixture-"));
  const csv = join(dir, "events.csv");
  writeFileSync(csv, "start,end,peak_ratio,peak_counts,stream\n" + events.map((e) => `${micros(e.startMs)},${micros(e.endMs)},${e.peakRatio.toFixed(3)},${e.peakCounts},${stream}`).join("\n") + "\n");
  const pauses = []; // [startMs, endMs or Infinity]
  let down = false;
  const sockets = new Set();
  // records whose last sample is already in the past, and whether one was sent (not paused)
  const recordsDone = () => Math.floor((Date.now() - t0) / recordMs);
  const exists = (k) => {
    const t = t0 + k * recordMs;
    return !pauses.some(([a, b]) => t >= a && t < b);
  };
  const newestRecord = () => {
    let k = recordsDone() - 1;
    while (k >= 0 && !exists(k)) k--;
    return k;
  };
  const requests = [];

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://fixture");
    requests.push(url.pathname + url.search);
    const send = (code, type, body) => {
      res.writeHead(code, { "Content-Type": type, "Cache-Control": "no-store" });
      res.end(body);
    };
    if (url.pathname.startsWith("/fixture/")) {
      const what = url.pathname.slice(9);
      if (what === "pause") pauses.push([Date.now(), Infinity]);
      else if (what === "resume" && pauses.length && pauses[pauses.length - 1][1] === Infinity) pauses[pauses.length - 1][1] = Date.now();
      else if (what === "down") {
        down = true;
        for (const ws of sockets) ws.terminate();
      } else if (what === "up") down = false;
      else return send(404, "text/plain", "unknown control\n");
      return send(200, "text/plain", `${what}\n`);
    }
    const api = url.pathname.endsWith(".json") || url.pathname.startsWith("/fdsnws/");
    if (down && api) return send(503, "text/plain", "down\n");
    if (url.pathname === "/status.json") {
      const newest = newestRecord();
      const lastSample = newest >= 0 ? t0 + ((newest + 1) * PER_RECORD - 1) * (1000 / rate) : null;
      const paused = pauses.length > 0 && pauses[pauses.length - 1][1] === Infinity;
      // while paused past 10 s the state flips every 10 s, as a restarting trace may report it
      const pausedFor = paused ? Date.now() - pauses[pauses.length - 1][0] : 0;
      const state = pausedFor > 10000 && Math.floor(pausedFor / 10000) % 2 === 1 ? "retrying" : "acquiring";
      const common = {
        network: STREAM.net, station: STREAM.sta, latitude: 46.5, longitude: 6.6, elevation: 420, site: "Fixture hill",
        state, lastError: state === "retrying" ? "no block within 30 s" : "", retryAt: null,
        lastSample: lastSample === null ? null : new Date(lastSample).toISOString(),
        clients: { seedlink: 0, http: 1 }, now: new Date().toISOString(),
      };
      if (legacy) {
        return send(200, "application/json", JSON.stringify({ ...common, streams: ["EHZ", "EHN", "EHE"].map((c) => `${STREAM.net}_${STREAM.sta}_${STREAM.loc}_${c}`) }));
      }
      return send(200, "application/json", JSON.stringify({
        ...common,
        updateSeconds: UPDATE_SECONDS,
        stateSince: new Date(started).toISOString(),
        streams: [{
          id: stream, location: STREAM.loc, channel: STREAM.cha, sampleRate: rate, recorded: true,
          oldest: new Date(t0).toISOString(), newest: common.lastSample,
          sensitivity: { value: SENSITIVITY, frequency: 1, unit: "m/s" },
        }],
        time: { ...TIME, recorderRate: rate * (1 + TIME.recorderPpm / 1e6) },
      }));
    }
    if (url.pathname === "/events.json") {
      const q = url.searchParams;
      const lines = readFileSync(csv, "utf8").trim().split("\n").slice(1).map((l) => l.split(","));
      let list = lines.map(([start, end, ratio, counts, id]) => ({ start, end, peak_ratio: Number(ratio), peak_counts: Number(counts), stream: id }));
      if (legacy) {
        list = list.filter((e) => Date.parse(e.start) >= started);
      } else {
        const from = Date.parse(q.get("starttime") ?? "");
        const to = Date.parse(q.get("endtime") ?? "");
        if (Number.isFinite(from)) list = list.filter((e) => Date.parse(e.end) >= from);
        if (Number.isFinite(to)) list = list.filter((e) => Date.parse(e.start) < to);
      }
      list.sort((a, b) => Date.parse(b.start) - Date.parse(a.start));
      const limit = Math.min(1000, Math.max(1, Number(q.get("limit")) || 100));
      return send(200, "application/json", JSON.stringify({ events: legacy ? list : list.slice(0, limit), ratios: { [stream]: 1.02 } }));
    }
    if (url.pathname === "/fdsnws/station/1/query") {
      const scale = legacy ? "" : String(SENSITIVITY);
      return send(200, "text/plain",
        "#Network | Station | Location | Channel | Latitude | Longitude | Elevation | Depth | Azimuth | Dip | SensorDescription | Scale | ScaleFreq | ScaleUnits | SampleRate | StartTime | EndTime\n" +
        `XX|FIXT||EHZ|46.5|6.6|420|0|0|-90||${scale}|${scale ? 1 : ""}|${scale ? "M/S" : ""}|${rate}|${new Date(t0).toISOString()}|\n`);
    }
    if (url.pathname === "/fdsnws/availability/1/extent") {
      const newest = newestRecord();
      if (newest < 0) return send(204, "text/plain", "");
      return send(200, "application/json", JSON.stringify({
        created: new Date().toISOString(), version: 1.0,
        datasources: [{ network: STREAM.net, station: STREAM.sta, location: STREAM.loc, channel: STREAM.cha, quality: "D", samplerate: rate,
          earliest: new Date(t0).toISOString(), latest: new Date(t0 + (newest + 1) * recordMs).toISOString() }],
      }));
    }
    if (url.pathname === "/fdsnws/dataselect/1/query") {
      const q = url.searchParams;
      const a = parseTime(q.get("starttime") ?? q.get("start"));
      const b = parseTime(q.get("endtime") ?? q.get("end"));
      if (!Number.isFinite(a) || !Number.isFinite(b) || b <= a) return send(400, "text/plain", "bad starttime or endtime\n");
      const nodata = q.get("nodata") === "404" ? 404 : 204;
      const loc = q.get("loc") ?? "--";
      if ((q.get("sta") ?? STREAM.sta) !== STREAM.sta || (q.get("cha") ?? STREAM.cha) !== STREAM.cha || !(loc === "--" || loc === STREAM.loc || loc === "*")) return send(nodata, "text/plain", "");
      const first = Math.max(0, Math.floor((a - t0) / recordMs));
      const last = Math.min(recordsDone() - 1, Math.ceil((b - t0) / recordMs) - 1);
      const ks = [];
      for (let k = first; k <= last; k++) if (exists(k)) ks.push(k);
      if (ks.length === 0) return send(nodata, "text/plain", "");
      const out = Buffer.alloc(ks.length * 512);
      ks.forEach((k, i) => out.set(record(t0, k, rate), i * 512));
      return send(200, "application/vnd.fdsn.mseed", out);
    }
    // the page's files
    const root = resolve(web);
    const path = normalize(join(root, url.pathname === "/" ? "index.html" : decodeURIComponent(url.pathname)));
    if (!path.startsWith(root)) return send(403, "text/plain", "no\n");
    try {
      const body = await readFile(path);
      return send(200, TYPES[extname(path)] ?? "application/octet-stream", body);
    } catch {
      return send(404, "text/plain", "not found\n");
    }
  });

  if (websocket) {
    const wss = new WebSocketServer({
      noServer: true,
      handleProtocols: (protocols) => (protocols.has("SeedLink3.1") ? "SeedLink3.1" : false),
    });
    server.on("upgrade", (req, socket, head) => {
      if (down || new URL(req.url, "http://fixture").pathname !== "/seedlink") return socket.destroy();
      wss.handleUpgrade(req, socket, head, (ws) => {
        sockets.add(ws);
        ws.on("close", () => sockets.delete(ws));
        seedlinkSession(ws, t0, recordMs, recordsDone, exists, rate);
      });
    });
  }

  return new Promise((resolveListen) => {
    server.listen(port, "127.0.0.1", () =>
      resolveListen({
        server, port: server.address().port, t0, requests, events, rate, started,
        cleanup: () => rmSync(dir, { recursive: true, force: true }),
      }));
  });
}

// SeedLink 3.1 as far as the page uses it: HELLO, STATION, SELECT, TIME or DATA, END. The
// WebSocket messages do not follow the protocol's units, as a server may send them: HELLO's two
// lines come in two messages (text, then binary), OK in text messages, and the packets due are
// sent together cut into 700-byte messages, so that packets straddle messages.
function seedlinkSession(ws, t0, recordMs, recordsDone, exists, rate) {
  let next = null;
  let timer = null;
  ws.on("message", (data) => {
    for (const line of data.toString().split(/\r\n|\r|\n/).filter((l) => l.trim())) {
      const [cmd, ...args] = line.trim().split(/\s+/);
      const word = cmd.toUpperCase();
      if (word === "HELLO") {
        ws.send("SeedLink v3.1 (fixture)\r\n");
        ws.send(Buffer.from("fixture\r\n"));
      } else if (word === "STATION" || word === "SELECT") ws.send("OK\r\n");
      else if (word === "DATA") {
        next = recordsDone();
        ws.send("OK\r\n");
      } else if (word === "TIME") {
        const [y, mo, d, h, mi, s] = args[0].split(",").map(Number);
        next = Math.max(0, Math.floor((Date.UTC(y, mo - 1, d, h, mi, s) - t0) / recordMs));
        ws.send("OK\r\n");
      } else if (word === "END") {
        if (next === null) next = recordsDone();
        let pending = Buffer.alloc(0);
        const pump = () => {
          const packets = [];
          while (next < recordsDone()) {
            if (!exists(next)) {
              next++;
              continue;
            }
            const packet = Buffer.alloc(520);
            packet.write("SL" + (next % 0xffffff).toString(16).toUpperCase().padStart(6, "0"), 0, "ascii");
            packet.set(record(t0, next, rate), 8);
            packets.push(packet);
            next++;
          }
          pending = Buffer.concat([pending, ...packets]);
          while (pending.length >= 700) {
            ws.send(pending.subarray(0, 700));
            pending = pending.subarray(700);
          }
          // what is left goes once it has waited one round
          if (packets.length === 0 && pending.length > 0) {
            ws.send(pending);
            pending = Buffer.alloc(0);
          }
        };
        pump();
        timer = setInterval(pump, 200);
      } else if (word === "BYE") ws.close();
      else ws.send(Buffer.from("ERROR\r\n"));
    }
  });
  ws.on("close", () => clearInterval(timer));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const opt = (name, dflt) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : dflt;
  };
  const { port } = await startFixture({
    web: opt("--web", "build/web"),
    port: Number(opt("--port", "0")),
    history: Number(opt("--history", "600")),
    rate: Number(opt("--rate", String(RATE))),
    websocket: !args.includes("--no-websocket"),
    legacy: args.includes("--legacy"),
  });
  console.log(`listening http://127.0.0.1:${port}/`);
}
