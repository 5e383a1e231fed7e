// The server a browser test talks to: the real orvex station on its recorder simulator, or
// the fixture server. An orvex without the --http option makes the test skip (exit 77).
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import * as fixture from "./fixture_server.mjs";

export const SKIP = 77;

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

// Options orvex accepts, from its --help.
export function orvexOptions(orvex) {
  const r = spawnSync(orvex, ["--help"], { encoding: "utf8", timeout: 10000 });
  return `${r.stdout ?? ""}${r.stderr ?? ""}`;
}

// Starts orvex as a station on its simulator; `extra` adds options. Returns null (after saying
// why) when this orvex has no HTTP server yet.
export async function startOrvex(orvex, { web, extra = [], simulated = true } = {}) {
  const help = orvexOptions(orvex);
  if (!/--http\b/.test(help)) {
    console.log(`SKIP: ${orvex} has no --http option yet; the station's page cannot be served`);
    return null;
  }
  const archive = mkdtempSync(join(tmpdir(), "orvex-web-archive-"));
  const port = await freePort();
  const args = ["--station", "--headless", "--archive", archive, "--http", `127.0.0.1:${port}`];
  if (simulated) args.push("--simulated-recorder");
  const webOption = help.match(/--(web-root|web-dir|web)\b/);
  if (web && webOption) args.push(webOption[0], web);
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

export async function startFixtureStation(web, history = 600) {
  const f = await fixture.startFixture({ web, history });
  return {
    url: `http://127.0.0.1:${f.port}/`,
    expected: { freq: fixture.FREQ, amplitude: fixture.AMPLITUDE, noise: fixture.NOISE },
    // the value the fixture sends for the sample at a time (ms)
    exact: (ms) => fixture.sample(Math.round(((ms - f.t0) * fixture.RATE) / 1000)),
    // the trigger event its /events.json reports
    event: fixture.fixtureEvent(f.t0),
    requests: f.requests,
    async stop() {
      f.server.closeAllConnections?.();
      await new Promise((r) => f.server.close(r));
      return 0;
    },
  };
}
