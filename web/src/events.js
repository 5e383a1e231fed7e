// The trigger's events: read from /events.json (asked for a time window and a limit, which a
// station reading its events file honours and an older one ignores), kept by the page across
// the station's restarts and outages, listed newest first, and announced by an optional sound
// and browser notification.
//
// /events.json: {"events":[{"start":"…Z","end":"…Z","peak_ratio":7.2,"peak_counts":1532,
// "stream":"XX_ORVX__EHZ"}, …newest first], "ratios":{…}}, or a bare list of events.
import { parseUtc } from "./timefmt.js";

export const EVENTS_LIMIT = 500;

export function eventsUrl(startMs, endMs, limit = EVENTS_LIMIT) {
  const q = new URLSearchParams({ limit: String(limit) });
  if (Number.isFinite(startMs)) q.set("starttime", new Date(startMs).toISOString());
  if (Number.isFinite(endMs)) q.set("endtime", new Date(endMs).toISOString());
  return `events.json?${q.toString()}`;
}

// Events as {key, startMs, endMs, peakRatio, peakCounts, stream}, from either shape.
export function parseEvents(doc) {
  const list = Array.isArray(doc) ? doc : Array.isArray(doc?.events) ? doc.events : [];
  const out = [];
  for (const x of list) {
    if (!x || typeof x !== "object") continue;
    const startMs = parseUtc(x.start);
    if (!Number.isFinite(startMs)) continue;
    const endMs = parseUtc(x.end);
    const stream = typeof x.stream === "string" ? x.stream : "";
    out.push({
      key: `${stream}@${startMs}`,
      startMs,
      endMs: Number.isFinite(endMs) ? endMs : startMs,
      peakRatio: Number(x.peak_ratio ?? x.peakRatio),
      peakCounts: Number(x.peak_counts ?? x.peakCounts),
      stream,
    });
  }
  return out;
}

// The events the page knows: what the station said last merged with what it said before, so
// that a restarted station that only reports its new events (or none while it is down) does
// not take the older ones off the page. Events before `fromMs` are let go.
export class EventBook {
  constructor() {
    this.byKey = new Map();
    this.loaded = false; // the station has answered once
  }

  // Adds the station's answer; returns the events not known before.
  merge(list, fromMs = -Infinity) {
    const fresh = [];
    for (const ev of list) {
      if (!this.byKey.has(ev.key)) fresh.push(ev);
      this.byKey.set(ev.key, ev);
    }
    for (const [k, ev] of this.byKey) if (ev.endMs < fromMs) this.byKey.delete(k);
    const first = !this.loaded;
    this.loaded = true;
    return first ? [] : fresh;
  }

  newestFirst() {
    return [...this.byKey.values()].sort((a, b) => b.startMs - a.startMs);
  }
}

// A short two-tone beep through Web Audio, made from the page (no sound file).
export function beep() {
  const AC = window.AudioContext || window.webkitAudioContext;
  if (!AC) return false;
  const ctx = beep.ctx ?? (beep.ctx = new AC());
  const t = ctx.currentTime;
  for (const [f, at] of [[880, 0], [660, 0.18]]) {
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.frequency.value = f;
    gain.gain.setValueAtTime(0.0001, t + at);
    gain.gain.exponentialRampToValueAtTime(0.2, t + at + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + at + 0.16);
    osc.connect(gain).connect(ctx.destination);
    osc.start(t + at);
    osc.stop(t + at + 0.17);
  }
  return true;
}

// Asks for the browser's permission to notify; resolves to whether notifications may be shown.
export async function askToNotify() {
  if (typeof Notification === "undefined") return false;
  if (Notification.permission === "granted") return true;
  if (Notification.permission === "denied") return false;
  try {
    return (await Notification.requestPermission()) === "granted";
  } catch {
    return false;
  }
}

export function notify(title, body) {
  if (typeof Notification === "undefined" || Notification.permission !== "granted") return false;
  try {
    new Notification(title, { body });
    return true;
  } catch {
    return false;
  }
}
