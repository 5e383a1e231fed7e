// seisplotjs's own SeedLink clients (3.1 and 4.0 over WebSocket, as a page of another
// project would use them) against the real station's /seedlink: each must get through its
// handshake and receive records whose samples are those dataselect gives for the same times.
//   node seedlink_clients_test.mjs --orvex ORVEX [--web WEBDIR]
import { checks, waitFor } from "./browser.mjs";
import { loadSeisplotjs, requireWeb } from "./deps.mjs";
import { startOrvex } from "./station.mjs";

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};

// node 20 has no WebSocket of its own; seisplotjs's clients use the browser's interface, which
// the ws package provides.
globalThis.WebSocket ??= requireWeb("ws").WebSocket;

const station = await startOrvex(opt("--orvex"), { web: opt("--web") });

const t = checks();
let code = 1;
const connections = [];
try {
  const sp = await loadSeisplotjs();
  const status = await (await fetch(new URL("status.json", station.url))).json();
  const net = status.network;
  const sta = status.station;
  const wsUrl = station.url.replace(/^http/, "ws") + "seedlink";
  const since = sp.luxon.DateTime.utc().minus({ seconds: 60 });

  // The samples of one record compared with those of the record dataselect gives at its start.
  const sameAsDataselect = async (record) => {
    const h = record.header;
    const start = h.startTime.toISO({ includeOffset: false });
    const end = h.startTime.plus({ milliseconds: 1 }).toISO({ includeOffset: false });
    const q = `fdsnws/dataselect/1/query?net=${net}&sta=${sta}&cha=${h.chanCode}&starttime=${start}&endtime=${end}`;
    const reply = await fetch(new URL(q, station.url));
    if (reply.status !== 200) return `dataselect ${reply.status} for ${q}`;
    const stored = sp.miniseed.parseDataRecords(await reply.arrayBuffer()).find((r) => +r.header.startTime === +h.startTime);
    if (!stored) return "no record at that time from dataselect";
    const a = Array.from(record.decompress());
    const b = Array.from(stored.decompress());
    return a.length > 0 && a.length === b.length && a.every((v, i) => v === b[i]) ? "" : `${a.length} samples, dataselect ${b.length}, some differ`;
  };

  const collect = (make) => {
    const got = { records: [], errors: [] };
    const conn = make(
      (record) => got.records.push(record),
      (e) => got.errors.push(e.message),
    );
    connections.push(conn);
    conn.connect();
    return got;
  };

  const v3 = collect((onRecord, onError) => {
    const c = new sp.seedlink.SeedlinkConnection(wsUrl, [`STATION ${sta} ${net}`, "SELECT EHZ"], (p) => onRecord(p.miniseed), onError);
    c.setTimeCommand(since);
    return c;
  });
  const v4 = collect((onRecord, onError) =>
    new sp.seedlink4.SeedlinkConnection(
      wsUrl,
      [`STATION ${net}_${sta}`, "SELECT *_Z", sp.seedlink4.createDataTimeCommand(since)],
      (p) => onRecord(p.asMiniseed()),
      onError,
    ),
  );

  for (const [name, got] of [["3.1", v3], ["4.0", v4]]) {
    await waitFor(() => got.errors.length > 0 || got.records.length >= 2, 90000, `two records over SeedLink ${name}`).catch(() => null);
    const compared = await Promise.all(got.records.slice(0, 2).map(sameAsDataselect));
    t.check(
      `seisplotjs's SeedLink ${name} client receives the station's records`,
      got.errors.length === 0 && got.records.length >= 2 && got.records.every((r) => r && r.header.chanCode === "EHZ") && compared.every((c) => c === ""),
      `${got.records.length} records${got.errors.length ? `, errors: ${got.errors.join(" | ")}` : ""}${compared.some((c) => c) ? `, ${compared.join("; ")}` : ""}`,
    );
  }
  code = t.summary();
} catch (e) {
  console.log(`not ok - ${e.message}`);
  t.summary();
} finally {
  for (const c of connections) c.close();
  await station.stop();
}
process.exit(code);
