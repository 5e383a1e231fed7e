// Reading /status.json, whose stream list comes in one of two shapes.

// The station's streams as {loc, cha}: from "channels" (with "location"), or from "streams"
// given as source-id codes "NET_STA_LOC_CHA" (or with dots).
export function streamList(status) {
  const c = status.channels;
  let names = [];
  if (Array.isArray(c)) names = c.map((x) => (typeof x === "string" ? x : x.code ?? x.channel)).filter(Boolean);
  else if (typeof c === "string") names = c.split(",").map((s) => s.trim()).filter(Boolean);
  if (names.length > 0) return names.map((cha) => ({ loc: status.location ?? "", cha }));
  const out = [];
  for (const text of Array.isArray(status.streams) ? status.streams : []) {
    const f = String(text).split(/[_.]/);
    if (f.length === 4 && f[0] === status.network && f[1] === status.station) out.push({ loc: f[2], cha: f[3] });
  }
  return out;
}
