// The server a browser test talks to: the real orvex station on its recorder simulator, or
// the fixture server.
import { spawn } from "node:child_process";
import { existsSync, lstatSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import * as fixture from "./fixture_server.mjs";

// recsim's default signals, by the channel code the station gives each recorder channel
export const RECSIM_SIGNALS = {
  EHZ: { freq: 1, amplitude: 1500, noise: 100 },
  EHN: { freq: 5, amplitude: 800, noise: 60 },
  EHE: { freq: 12.5, amplitude: 400, noise: 200 },
};

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitForHttp(url, timeoutMs, child) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (child && child.exitCode !== null) throw new Error(`orvex ended early with ${child.exitCode}`);
    try {
      const r = await fetch(url);
      if (r.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`nothing answered at ${url}`);
}

// Starts orvex as a station on its simulator; `extra` adds options.
export async function startOrvex(orvex, { web, extra = [], simulated = true } = {}) {
  const archive = mkdtempSync(join(tmpdir(), "orvex-web-archive-"));
  const port = await freePort();
  const args = ["--station", "--headless", "--archive", archive, "--http", `127.0.0.1:${port}`];
  if (simulated) args.push("--simulated-recorder");
  if (web) args.push("--web", web);
  args.push(...extra);
  const child = spawn(orvex, args, { stdio: ["ignore", "inherit", "inherit"] });
  const url = `http://127.0.0.1:${port}/`;
  try {
    await waitForHttp(`${url}status.json`, 20000, child);
  } catch (e) {
    child.kill("SIGKILL");
    throw e;
  }
  return {
    url,
    archive,
    expected: RECSIM_SIGNALS.EHZ,
    expectedFor: (cha) => RECSIM_SIGNALS[cha],
    exact: null,
    async stop() {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      rmSync(archive, { recursive: true, force: true });
      return child.exitCode;
    },
  };
}

const exited = (child) => new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once("exit", r)));

async function until(fn, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

// The events of an events.csv, as the page lists them.
function csvEvents(path) {
  if (!existsSync(path)) return [];
  return readFileSync(path, "utf8")
    .split("\n")
    .slice(1)
    .filter((l) => l.split(",").length === 5)
    .map((l) => {
      const [start, end, ratio, counts, stream] = l.split(",");
      return { startMs: Date.parse(start), endMs: Date.parse(end), peakRatio: Number(ratio), peakCounts: Number(counts), stream };
    });
}

export const TRIGGER = "0.5,5,3,1.5";
// the burst recsim puts into the first run's EHZ signal: 8 s of 20,000 counts at 5 Hz, 8 s in
export const BURST = { amplitude: 20000, freq: 5, recsim: "--event 1=8:8:20000:5" };

// The real station after a restart: a first run with the trigger on the simulator, with a
// burst in its signal, until the trigger has written its event to events.csv; then a second run
// on the same archive, on a recsim of the test's own (so that the test can stop it with
// SIGSTOP: control("pause"), and let it go on: control("resume")).
export async function startOrvexAfterRestart(orvex, { web } = {}) {
  const archive = mkdtempSync(join(tmpdir(), "orvex-web-archive-"));
  const csv = join(archive, "events.csv");
  const common = ["--station", "--headless", "--archive", archive, "--trigger", TRIGGER, "--web", web];
  const first = spawn(orvex, [...common, "--http", `127.0.0.1:${await freePort()}`, "--simulated-recorder", "--simulated-recorder-args", BURST.recsim], { stdio: ["ignore", "inherit", "inherit"] });
  try {
    await until(() => csvEvents(csv).length > 0 || first.exitCode !== null, 90000, "the first run's event");
  } finally {
    first.kill("SIGTERM");
    await exited(first);
  }
  const events = csvEvents(csv);
  if (events.length === 0) throw new Error(`the first run ended with ${first.exitCode} and no event`);

  const link = join(archive, "..", `${archive.split("/").pop()}.rec`);
  const recsim = spawn(join(dirname(orvex), "recsim"), ["--link", link], { stdio: ["ignore", "ignore", "inherit"] });
  await until(() => {
    try {
      return lstatSync(link).isSymbolicLink();
    } catch {
      return false;
    }
  }, 10000, "recsim's link");
  const port = await freePort();
  const started = Date.now();
  const child = spawn(orvex, [...common, "--http", `127.0.0.1:${port}`, "--com1", link], { stdio: ["ignore", "inherit", "inherit"] });
  const url = `http://127.0.0.1:${port}/`;
  const stopAll = async () => {
    child.kill("SIGTERM");
    await exited(child);
    recsim.kill("SIGCONT");
    recsim.kill("SIGTERM");
    await exited(recsim);
  };
  try {
    await waitForHttp(`${url}status.json`, 20000, child);
    // A minute of the second run's data first, so that the live trace's last minute holds
    // neither the first run's burst nor the restart's gap.
    const since = Date.now();
    for (;;) {
      const s = await (await fetch(`${url}status.json`)).json();
      if (s.state === "acquiring" && Date.now() - Date.parse(s.stateSince) > 60000) break;
      if (Date.now() - since > 150000) throw new Error(`the second run is not acquiring: ${JSON.stringify(s)}`);
      await new Promise((r) => setTimeout(r, 1000));
    }
  } catch (e) {
    await stopAll();
    throw e;
  }
  return {
    url,
    kind: "station",
    expected: RECSIM_SIGNALS.EHZ,
    expectedFor: (cha) => RECSIM_SIGNALS[cha],
    exact: null,
    events,
    stream: "XX_ORVX__EHZ",
    burst: BURST,
    // the events are minutes old: their zooms come from the page's own samples
    eventSource: "the page's recent samples",
    recorded: ["EHZ"],
    started,
    async control(what) {
      if (what === "pause") recsim.kill("SIGSTOP");
      else if (what === "resume") recsim.kill("SIGCONT");
      else throw new Error(`the station cannot ${what}`);
    },
    async stop() {
      await stopAll();
      rmSync(archive, { recursive: true, force: true });
      return child.exitCode;
    },
  };
}

export async function startFixtureStation(web, { history = 3600, legacy = false } = {}) {
  const f = await fixture.startFixture({ web, history, legacy });
  const url = `http://127.0.0.1:${f.port}/`;
  const control = async (what) => {
    const r = await fetch(`${url}fixture/${what}`);
    await r.text();
    if (!r.ok) throw new Error(`fixture/${what} answered ${r.status}`);
  };
  return {
    url,
    kind: legacy ? "legacy fixture" : "fixture",
    expected: { freq: fixture.FREQ, amplitude: fixture.AMPLITUDE, noise: fixture.NOISE },
    // the value the fixture sends for the sample at a time (ms)
    exact: (ms) => fixture.sample(Math.round(((ms - f.t0) * f.rate) / 1000), f.rate),
    // the trigger events its events.csv holds, and the channels it records
    events: f.events,
    stream: "XX_FIXT__EHZ",
    burst: { amplitude: fixture.BURST, freq: fixture.BURST_HZ },
    recorded: ["EHZ"],
    sensitivity: legacy ? null : fixture.SENSITIVITY,
    t0: f.t0,
    started: f.started,
    control,
    requests: f.requests,
    async stop() {
      f.server.closeAllConnections?.();
      await new Promise((r) => f.server.close(r));
      f.cleanup();
      return 0;
    },
  };
}
