// Reading /status.json, and what the header says about it.
//
// A station names its streams in one of three shapes: "channels" (codes, with "location"),
// "streams" as source-id texts "NET_STA_LOC_CHA" (every stream it could record), or "streams"
// as objects, one per stream that holds data:
//   {"id":"XX_ORVX__EHZ","location":"","channel":"EHZ","sampleRate":200,
//    "newest":"2026-12-24T12:00:03.120000Z","oldest":"…","sensitivity":{"value":6.3e8,
//    "frequency":1,"unit":"m/s"}}
// Only the last tells which streams are recorded; for the others the page asks the
// availability service.
import { parseUtc } from "./timefmt.js";

// The station's streams as {loc, cha, recorded, newestMs, rate, sensitivity}; `recorded` is
// null where the station does not say.
export function streamList(status) {
  const c = status.channels;
  let names = [];
  if (Array.isArray(c)) names = c.map((x) => (typeof x === "string" ? x : x.code ?? x.channel)).filter(Boolean);
  else if (typeof c === "string") names = c.split(",").map((s) => s.trim()).filter(Boolean);
  if (names.length > 0) return names.map((cha) => ({ loc: status.location ?? "", cha, recorded: null, newestMs: NaN, rate: NaN, sensitivity: null }));
  const out = [];
  for (const item of Array.isArray(status.streams) ? status.streams : []) {
    if (item && typeof item === "object") {
      const f = String(item.id ?? "").split(/[_.]/);
      const loc = item.location ?? (f.length === 4 ? f[2] : "");
      const cha = item.channel ?? (f.length === 4 ? f[3] : "");
      if (!cha) continue;
      const s = item.sensitivity;
      out.push({
        loc,
        cha,
        recorded: item.recorded === false ? false : true,
        newestMs: parseUtc(item.newest),
        rate: Number(item.sampleRate) || NaN,
        sensitivity: s && Number(s.value) > 0 ? { value: Number(s.value), frequency: Number(s.frequency) || null, unit: s.unit ?? "m/s" } : null,
      });
      continue;
    }
    const f = String(item).split(/[_.]/);
    if (f.length === 4 && f[0] === status.network && f[1] === status.station) {
      out.push({ loc: f[2], cha: f[3], recorded: null, newestMs: NaN, rate: NaN, sensitivity: null });
    }
  }
  return out;
}

// The header's time line from the station's "time" object:
//   {"source":"NTP","synchronised":true,"hostErrorMs":3,"fitted":true,"settled":true,
//    "nominalRate":200,"recorderRate":200.0104,"recorderPpm":52,"residualMs":1.2,
//    "correctionSeconds":0.0004}
// {text, warning} or null when the station says nothing about its time.
export function timeSummary(time) {
  if (!time || typeof time !== "object") return null;
  const parts = [];
  const source = time.source ? String(time.source) : "host clock";
  const err = Number(time.hostErrorMs);
  parts.push(`time: ${source}${Number.isFinite(err) ? ` ±${err < 10 ? Number(err.toPrecision(2)) : Math.round(err)} ms` : ""}`);
  const ppm = Number(time.recorderPpm);
  if (Number.isFinite(ppm)) parts.push(`recorder ${ppm >= 0 ? "+" : "−"}${Math.abs(Math.round(ppm)).toLocaleString("en-US")} ppm`);
  const warnings = [];
  if (time.synchronised === false) warnings.push("the station's clock is not synchronised");
  if (Number.isFinite(ppm) && Math.abs(ppm) > 1000) warnings.push("the recorder's rate is more than 1,000 ppm off");
  return { text: parts.join(" · "), warning: warnings.join("; ") || null };
}

// The page's verdict on the data: "live" while samples keep coming (the newest at most twice
// the update time old), "late" past that, "stopped" past 30 s, and "unreachable" when the
// station does not answer. It follows the age of the newest sample only, which grows steadily
// while nothing comes, so it does not flip back and forth with the station's own retries.
export const LATE_AFTER_UPDATES = 2;
export const STOPPED_AFTER_S = 30;

export function health({ ageSeconds, updateSeconds, reachable }) {
  if (!reachable) return "unreachable";
  if (!Number.isFinite(ageSeconds)) return "waiting";
  if (ageSeconds > STOPPED_AFTER_S) return "stopped";
  if (ageSeconds > LATE_AFTER_UPDATES * updateSeconds) return "late";
  return "live";
}

export function ageText(seconds) {
  if (!Number.isFinite(seconds)) return "no sample yet";
  const s = Math.max(0, Math.round(seconds));
  if (s < 120) return `last sample ${s} s ago`;
  if (s < 7200) return `last sample ${Math.round(s / 60)} min ago`;
  return `last sample ${Math.round(s / 3600)} h ago`;
}
