// Times as the page writes them, in UTC or in the browser's local time (the user's choice,
// remembered in localStorage), and row boundaries that fall on whole minutes of that clock.
import { pad2 } from "./canvas.js";

const ZONE_KEY = "orvex.zone";
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export const clock = { zone: "utc" };

export function loadZone() {
  try {
    const z = window.localStorage.getItem(ZONE_KEY);
    if (z === "utc" || z === "local") clock.zone = z;
  } catch {
    // storage refused (private mode): UTC
  }
  return clock.zone;
}

export function saveZone(zone) {
  clock.zone = zone === "local" ? "local" : "utc";
  try {
    window.localStorage.setItem(ZONE_KEY, clock.zone);
  } catch {
    // not remembered, still used
  }
}

// The fields of a time on the chosen clock.
export function parts(ms, zone = clock.zone) {
  const d = new Date(ms);
  if (zone === "local") {
    return { y: d.getFullYear(), mo: d.getMonth(), d: d.getDate(), h: d.getHours(), mi: d.getMinutes(), s: d.getSeconds(), ms: d.getMilliseconds() };
  }
  return { y: d.getUTCFullYear(), mo: d.getUTCMonth(), d: d.getUTCDate(), h: d.getUTCHours(), mi: d.getUTCMinutes(), s: d.getUTCSeconds(), ms: d.getUTCMilliseconds() };
}

// Minutes the chosen clock is ahead of UTC at a time.
export function offsetMinutes(ms, zone = clock.zone) {
  return zone === "local" ? -new Date(ms).getTimezoneOffset() : 0;
}

export function zoneName(zone = clock.zone, ms = Date.now()) {
  if (zone !== "local") return "UTC";
  const off = offsetMinutes(ms, "local");
  const sign = off < 0 ? "−" : "+";
  const a = Math.abs(off);
  return `local (UTC${sign}${pad2(Math.floor(a / 60))}:${pad2(a % 60)})`;
}

export const zoneShort = (zone = clock.zone, ms = Date.now()) => (zone === "local" ? zoneName(zone, ms).replace(/^local \((.*)\)$/, "$1") : "UTC");

export function hm(ms, zone) {
  const p = parts(ms, zone);
  return `${pad2(p.h)}:${pad2(p.mi)}`;
}

export function hms(ms, zone) {
  const p = parts(ms, zone);
  return `${pad2(p.h)}:${pad2(p.mi)}:${pad2(p.s)}`;
}

export function dayMonth(ms, zone) {
  const p = parts(ms, zone);
  return `${p.d} ${MONTHS[p.mo]}`;
}

export function isoDate(ms, zone) {
  const p = parts(ms, zone);
  return `${p.y}-${pad2(p.mo + 1)}-${pad2(p.d)}`;
}

export function dateTime(ms, zone, seconds = true) {
  if (!Number.isFinite(ms)) return "–";
  return `${isoDate(ms, zone)} ${seconds ? hms(ms, zone) : hm(ms, zone)}`;
}

export function sameDay(a, b, zone) {
  const p = parts(a, zone);
  const q = parts(b, zone);
  return p.y === q.y && p.mo === q.mo && p.d === q.d;
}

// The start of the step of `stepMs` (a whole number of minutes) holding `ms`, on the chosen
// clock: a half-hour row starts at :00 or :30 of local time too.
export function floorOnClock(ms, stepMs, zone = clock.zone) {
  const off = offsetMinutes(ms, zone) * 60000;
  return Math.floor((ms + off) / stepMs) * stepMs - off;
}

// Midnight of the chosen clock for an ISO date "YYYY-MM-DD".
export function midnightOf(date, zone = clock.zone) {
  const m = /^(\d{4})-(\d\d)-(\d\d)$/.exec(date ?? "");
  if (!m) return NaN;
  const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  return zone === "local" ? new Date(y, mo, d).getTime() : Date.UTC(y, mo, d);
}

// Times in the station's JSON are UTC, with or without the zone letter.
export function parseUtc(value) {
  if (typeof value !== "string") return NaN;
  return Date.parse(/[zZ]|[+-]\d\d:?\d\d$/.test(value) ? value : `${value}Z`);
}

export function isoNoZone(ms) {
  return new Date(ms).toISOString().replace("Z", "");
}
