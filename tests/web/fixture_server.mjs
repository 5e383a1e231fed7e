// A small stand-in for the station's HTTP server, for the page's tests: it serves the built
// page, /status.json, /events.json, dataselect and station text queries and SeedLink 3.1 over
// WebSocket, all from one synthetic stream that grows with the clock:
//   sample n at T0 + n / RATE is round(OFFSET + AMPLITUDE sin(2 pi FREQ n / RATE) + noise(n)).
// usage: node fixture_server.mjs --web DIR [--port N] [--history SECONDS] [--no-websocket]
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import { requireWeb } from "./deps.mjs";

const { WebSocketServer } = requireWeb("ws");

export const STREAM = { net: "XX", sta: "FIXT", loc: "", cha: "EHZ" };
export const RATE = 200;
export const FREQ = 1;
export const AMPLITUDE = 1500;
export const OFFSET = 300;
export const NOISE = 100;
const PER_RECORD = 112; // 32-bit integers in a 512-byte record after its 64-byte header

export function noise(n) {
  // a fixed pseudo-random value in [-NOISE, NOISE] for each sample number
  let x = (n * 2654435761) >>> 0;
  x ^= x >>> 16;
  x = Math.imul(x, 0x45d9f3b) >>> 0;
  x ^= x >>> 16;
  return ((x % 2001) / 1000 - 1) * NOISE;
}

// The one trigger event the fixture reports, in the station's form of /events.json (times in
// microseconds, stream as NET_STA_LOC_CHA).
export function fixtureEvent(t0) {
  return { startMs: t0 + 60000, endMs: t0 + 75000, peakRatio: 4.2, peakCounts: 1790 };
}

export function sample(n) {
  return Math.round(OFFSET + AMPLITUDE * Math.sin((2 * Math.PI * FREQ * n) / RATE) + noise(n));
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
export function record(t0, k) {
  const buf = new ArrayBuffer(512);
  const v = new DataView(buf);
  ascii(v, 0, String((k % 999999) + 1).padStart(6, "0"), 6);
  ascii(v, 6, "D ", 2);
  ascii(v, 8, STREAM.sta, 5);
  ascii(v, 13, STREAM.loc, 2);
  ascii(v, 15, STREAM.cha, 3);
  ascii(v, 18, STREAM.net, 2);
  writeBTime(v, 20, t0 + (k * PER_RECORD * 1000) / RATE);
  v.setUint16(30, PER_RECORD);
  v.setInt16(32, RATE);
  v.setInt16(34, 1);
  v.setUint8(39, 1); // one blockette
  v.setUint16(44, 64);
  v.setUint16(46, 48);
  v.setUint16(48, 1000);
  v.setUint16(50, 0);
  v.setUint8(52, 3); // 32-bit integers
  v.setUint8(53, 1); // big-endian
  v.setUint8(54, 9); // 2^9 bytes
  for (let i = 0; i < PER_RECORD; i++) v.setInt32(64 + 4 * i, sample(k * PER_RECORD + i));
  return new Uint8Array(buf);
}

function parseTime(text) {
  if (!text) return NaN;
  return Date.parse(/[zZ]$/.test(text) ? text : `${text}Z`);
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".txt": "text/plain" };

export function startFixture({ web, port = 0, history = 600, websocket = true }) {
  const t0 = Math.floor((Date.now() - history * 1000) / 1000) * 1000;
  const recordMs = (PER_RECORD * 1000) / RATE;
  // records whose last sample is already in the past
  const recordsDone = () => Math.floor((Date.now() - t0) / recordMs);
  const requests = [];

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://fixture");
    requests.push(url.pathname + url.search);
    const send = (code, type, body) => {
      res.writeHead(code, { "Content-Type": type, "Cache-Control": "no-store" });
      res.end(body);
    };
    if (url.pathname === "/status.json") {
      return send(200, "application/json", JSON.stringify({
        network: STREAM.net, station: STREAM.sta, location: STREAM.loc, channels: [STREAM.cha],
        latitude: 46.5, longitude: 6.6, elevation: 420, site: "Fixture hill", state: "acquiring",
        lastError: "", seedlinkClients: 0, httpClients: 1,
        lastSampleTime: new Date(t0 + recordsDone() * recordMs).toISOString(),
      }));
    }
    if (url.pathname === "/events.json") {
      const ev = fixtureEvent(t0);
      const micros = (ms) => new Date(ms).toISOString().replace("Z", "000Z");
      const stream = `${STREAM.net}_${STREAM.sta}_${STREAM.loc}_${STREAM.cha}`;
      return send(200, "application/json", JSON.stringify({
        events: [{ start: micros(ev.startMs), end: micros(ev.endMs), peak_ratio: ev.peakRatio, peak_counts: ev.peakCounts, stream }],
        ratios: { [stream]: 1.02 },
      }));
    }
    if (url.pathname === "/fdsnws/station/1/query") {
      return send(200, "text/plain",
        "#Network | Station | Location | Channel | Latitude | Longitude | Elevation | Depth | Azimuth | Dip | SensorDescription | Scale | ScaleFreq | ScaleUnits | SampleRate | StartTime | EndTime\n" +
        `XX|FIXT||EHZ|46.5|6.6|420|0|0|-90||||counts|${RATE}|${new Date(t0).toISOString()}|\n`);
    }
    if (url.pathname === "/fdsnws/dataselect/1/query") {
      const q = url.searchParams;
      const a = parseTime(q.get("starttime") ?? q.get("start"));
      const b = parseTime(q.get("endtime") ?? q.get("end"));
      if (!Number.isFinite(a) || !Number.isFinite(b) || b <= a) return send(400, "text/plain", "bad starttime or endtime\n");
      const nodata = q.get("nodata") === "404" ? 404 : 204;
      if ((q.get("sta") ?? STREAM.sta) !== STREAM.sta || (q.get("cha") ?? STREAM.cha) !== STREAM.cha) return send(nodata, "text/plain", "");
      const first = Math.max(0, Math.floor((a - t0) / recordMs));
      const last = Math.min(recordsDone() - 1, Math.ceil((b - t0) / recordMs) - 1);
      if (last < first) return send(nodata, "text/plain", "");
      const out = Buffer.alloc((last - first + 1) * 512);
      for (let k = first; k <= last; k++) out.set(record(t0, k), (k - first) * 512);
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
      if (new URL(req.url, "http://fixture").pathname !== "/seedlink") return socket.destroy();
      wss.handleUpgrade(req, socket, head, (ws) => seedlinkSession(ws, t0, recordMs, recordsDone));
    });
  }

  return new Promise((resolveListen) => {
    server.listen(port, "127.0.0.1", () => resolveListen({ server, port: server.address().port, t0, requests }));
  });
}

// SeedLink 3.1 as far as the page uses it: HELLO, STATION, SELECT, TIME or DATA, END. The
// WebSocket messages do not follow the protocol's units, as a server may send them: HELLO's two
// lines come in two messages (text, then binary), OK in text messages, and the packets due are
// sent together cut into 700-byte messages, so that packets straddle messages.
function seedlinkSession(ws, t0, recordMs, recordsDone) {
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
            const packet = Buffer.alloc(520);
            packet.write("SL" + (next % 0xffffff).toString(16).toUpperCase().padStart(6, "0"), 0, "ascii");
            packet.set(record(t0, next), 8);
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
    websocket: !args.includes("--no-websocket"),
  });
  console.log(`listening http://127.0.0.1:${port}/`);
}
