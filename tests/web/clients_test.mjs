// seisplotjs's own FDSN clients against the real station: orvex on a recsim that logs what it
// sends. The station service must describe the stream, and every sample dataselect gives must
// be the contiguous run recsim sent.
//   node clients_test.mjs --orvex ORVEX --recsim RECSIM [--web WEBDIR]
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { checks, waitFor } from "./browser.mjs";
import { loadSeisplotjs, webDir } from "./deps.mjs";
import { startOrvex } from "./station.mjs";

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};

const scratch = mkdtempSync(join(tmpdir(), "orvex-web-clients-"));
const link = join(scratch, "recorder");
const sentFile = join(scratch, "sent.raw");
const recsim = spawn(opt("--recsim"), ["--link", link, "--sent", sentFile], { stdio: ["ignore", "ignore", "inherit"] });
let station = null;
let code = 1;
const t = checks();
try {
  await waitFor(() => existsSync(link), 10000, "recsim's terminal");
  station = await startOrvex(opt("--orvex"), { web: opt("--web"), simulated: false, extra: ["--com1", link] });
  const sp = await loadSeisplotjs();
  const url = new URL(station.url);
  const status = await (await fetch(new URL("status.json", url))).json();
  const { streamList } = await import(pathToFileURL(join(webDir, "src", "status.js")).href);
  const codes = { net: status.network, sta: status.station, ...streamList(status)[0] };
  const started = Date.now();
  const dataselect = () => {
    const q = new sp.fdsndataselect.DataSelectQuery()
      .protocol("http")
      .host(url.hostname)
      .port(Number(url.port))
      .networkCode(codes.net)
      .stationCode(codes.sta)
      .channelCode(codes.cha)
      .startTime(sp.luxon.DateTime.fromMillis(started - 120000, { zone: "utc" }))
      .endTime(sp.luxon.DateTime.fromMillis(Date.now() + 60000, { zone: "utc" }));
    if (codes.loc) q.locationCode(codes.loc);
    return q.querySeismograms();
  };
  // 40 s of samples in the archive
  const seismograms = await waitFor(async () => {
    const s = await dataselect().catch(() => []);
    return s.length > 0 && s[0].numPoints >= 40 * s[0].sampleRate ? s : null;
  }, 120000, "40 s of samples from dataselect", 3000);

  const networks = await new sp.fdsnstation.StationQuery()
    .protocol("http")
    .host(url.hostname)
    .port(Number(url.port))
    .networkCode(codes.net)
    .stationCode(codes.sta)
    .queryChannels();
  const stationXml = networks[0]?.stations?.[0];
  const channel = stationXml?.channels?.find((c) => c.channelCode === codes.cha);
  // The metadata give the nominal rate, the records the recorder's as measured: within 100 ppm.
  t.check(
    "fdsnstation reads the station and its channel",
    networks.length === 1 &&
      stationXml?.stationCode === codes.sta &&
      channel &&
      Math.abs(channel.sampleRate / seismograms[0].sampleRate - 1) < 1e-4,
    `${networks[0]?.networkCode}.${stationXml?.stationCode} ${channel?.channelCode} at ${channel?.sampleRate} Hz, the data at ${seismograms[0]?.sampleRate} Hz`,
  );

  const seis = seismograms[0];
  t.check("fdsndataselect gives one stream without a gap", seismograms.length === 1 && seis.segments.length === 1, `${seismograms.length} streams, ${seis.segments.length} segments`);
  const y = seis.y;
  const raw = readFileSync(sentFile);
  const sent = new Int16Array(raw.buffer, raw.byteOffset, Math.floor(raw.length / 2));
  // where the run starts in what recsim sent
  let offset = -1;
  for (let k = 0; k + 16 <= sent.length && offset < 0; k++) {
    let same = true;
    for (let i = 0; i < 16 && same; i++) same = sent[k + i] === y[i];
    if (same) offset = k;
  }
  let differ = 0;
  for (let i = 0; i < y.length; i++) if (offset < 0 || sent[offset + i] !== y[i]) differ++;
  t.check(
    "every sample from fdsndataselect is the run recsim sent",
    offset >= 0 && differ === 0 && y.length >= 40 * seis.sampleRate,
    `${y.length} samples from word ${offset} of ${sent.length} sent, ${differ} differ`,
  );
  code = t.summary();
} catch (e) {
  console.log(`not ok - ${e.message}`);
  t.summary();
} finally {
  if (station) await station.stop();
  recsim.kill("SIGTERM");
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(code);
