// The station page's weight in headless chromium, read through the DevTools protocol: the time
// to the first drum with data and to the whole day drawn, the day drawn again after a change of
// filter, then over LIVE seconds of live data the renderer's CPU (its process's CPU time, and
// the main thread's busy time) and its memory (resident and proportional set from /proc, the JS
// heap). Prints each figure against its goal; the memory goal is on the renderer's own pages
// (private to it, Chrome's "memory footprint"), the resident set with the browser's shared
// code beside it. Chromium is driven over a bare DevTools
// connection that enables no domain beyond Performance: a driver that follows the network
// (as puppeteer does) has the renderer keep every response's body for it, which would be
// counted as the page's memory.
//   node page_weight.mjs URL [--live SECONDS] [--settle SECONDS]
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { CHROMIUM } from "../../tests/web/browser.mjs";
import { requireWeb } from "../../tests/web/deps.mjs";

const [url, ...rest] = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = rest.indexOf(name);
  return i >= 0 ? Number(rest[i + 1]) : dflt;
};
const liveSeconds = opt("--live", 60);
const settleSeconds = opt("--settle", 15);

const kib = (pid, file, key) => {
  try {
    const m = new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(readFileSync(`/proc/${pid}/${file}`, "utf8"));
    return m ? Number(m[1]) : NaN;
  } catch {
    return NaN;
  }
};
const mib = (k) => (k / 1024).toFixed(1);
let failed = 0;
const goal = (ok, text) => {
  console.log(`  ${ok ? "goal met" : "GOAL MISSED"}: ${text}`);
  if (!ok) failed++;
};


// Chromium headless with a fresh profile, and a DevTools connection to it.
async function startChromium() {
  const profile = mkdtempSync(join(tmpdir(), "orvex-weight-"));
  const args = ["--headless", "--remote-debugging-port=0", `--user-data-dir=${profile}`, "--no-first-run", "--disable-gpu", "--disable-dev-shm-usage", "--disable-background-networking", "--disable-component-update", "--window-size=1280,800", "about:blank"];
  if (process.getuid && process.getuid() === 0) args.unshift("--no-sandbox");
  const child = spawn(CHROMIUM, args, { stdio: ["ignore", "ignore", "pipe"] });
  const endpoint = await new Promise((resolve, reject) => {
    let err = "";
    child.stderr.on("data", (d) => {
      err += d;
      const m = /DevTools listening on (ws:\/\/\S+)/.exec(err);
      if (m) resolve(m[1]);
    });
    child.on("exit", () => reject(new Error(`chromium ended: ${err.slice(-300)}`)));
    setTimeout(() => reject(new Error("chromium did not start")), 90000);
  });
  const WebSocket = requireWeb("ws");
  const ws = new WebSocket(endpoint, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
  await new Promise((r, j) => {
    ws.once("open", r);
    ws.once("error", j);
  });
  let id = 0;
  const waiting = new Map();
  ws.on("message", (data) => {
    const msg = JSON.parse(data.toString());
    const w = waiting.get(msg.id);
    if (!w) return;
    waiting.delete(msg.id);
    if (msg.error) w.reject(new Error(`${msg.error.message}`));
    else w.resolve(msg.result);
  });
  const send = (method, params = {}, sessionId) =>
    new Promise((resolve, reject) => {
      const n = ++id;
      waiting.set(n, { resolve, reject });
      ws.send(JSON.stringify({ id: n, method, params, ...(sessionId ? { sessionId } : {}) }));
    });
  const close = async () => {
    ws.close();
    const gone = new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once("exit", r)));
    child.kill("SIGKILL");
    await gone;
    // its helper processes may still be writing the profile for a moment
    for (let i = 0; i < 20; i++) {
      try {
        rmSync(profile, { recursive: true, force: true });
        break;
      } catch {
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  };
  return { send, close };
}

const chromium = await startChromium();
try {
  const { targetId } = await chromium.send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await chromium.send("Target.attachToTarget", { targetId, flatten: true });
  const cdp = { send: (m, p) => chromium.send(m, p, sessionId) };
  const evaluate = async (expression) => (await cdp.send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true })).result.value;
  const waitFor = async (expression, ms, what) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = await evaluate(expression);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  await cdp.send("Emulation.setDeviceMetricsOverride", { width: 1280, height: 800, deviceScaleFactor: 1, mobile: false });
  await cdp.send("Performance.enable");
  const renderers = async () => (await chromium.send("SystemInfo.getProcessInfo")).processInfo.filter((p) => p.type === "renderer");

  await cdp.send("Page.navigate", { url });
  const timing = await waitFor("window.orvexPage?.timing?.historyLoaded ? window.orvexPage.timing : null", 180000, "the whole day on the drum");
  const held = await evaluate("({ samples: window.orvexPage.drumRows().reduce((a, r) => a + r.count, 0), rate: window.orvexPage.rate, bytes: window.orvexPage.memory().storeBytes })");
  console.log(`page at ${url}: ${held.samples.toLocaleString("en-US")} samples on the drum at ${held.rate} samples/s, ${mib(held.bytes / 1024)} MiB in the store's arrays`);
  console.log(`first drum with data ${Math.round(timing.firstDrumWithData)} ms, whole day drawn ${Math.round(timing.historyLoaded)} ms after navigation began`);
  goal(timing.firstDrumWithData < 1000, "first drum within 1 s");
  goal(timing.historyLoaded < 3000, "whole day drawn within 3 s");

  // the day drawn again with a band-pass
  await evaluate(`(() => {
    document.getElementById("filter-type").value = "bandpass";
    document.getElementById("filter-low").value = "1";
    document.getElementById("filter-high").value = "10";
    document.getElementById("filter-apply").click();
  })()`);
  const refill = await waitFor("window.orvexPage.timing.backfills[1] ?? null", 180000, "the day with the filter");
  console.log(`the day drawn again with a 1-10 Hz band-pass: ${Math.round(refill.ms)} ms (${refill.samples.toLocaleString("en-US")} samples fetched, filtered and summarised)`);
  goal(refill.ms < 3000, "whole day drawn again within 3 s");

  await new Promise((r) => setTimeout(r, settleSeconds * 1000));
  const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  const procs0 = await renderers();
  const m0 = await metrics();
  const w0 = Date.now();
  const rssSeen = [];
  const end = Date.now() + liveSeconds * 1000;
  while (Date.now() < end) {
    await new Promise((r) => setTimeout(r, 5000));
    for (const p of await renderers()) rssSeen.push([p.id, kib(p.id, "status", "VmRSS"), kib(p.id, "smaps_rollup", "Private_Clean") + kib(p.id, "smaps_rollup", "Private_Dirty")]);
  }
  const m1 = await metrics();
  const procs1 = await renderers();
  const wall = (Date.now() - w0) / 1000;
  const live = await evaluate("({ records: window.orvexPage.feed.liveRecords, mode: window.orvexPage.feed.mode, errors: window.orvexPage.errors })");
  // the page's renderer: the one whose CPU time grew most
  const grown = procs1
    .map((p) => ({ pid: p.id, cpu: p.cpuTime - (procs0.find((q) => q.id === p.id)?.cpuTime ?? p.cpuTime) }))
    .sort((a, b) => b.cpu - a.cpu)[0];
  const mainBusy = (m1.TaskDuration - m0.TaskDuration) / wall;
  const processCpu = grown.cpu / wall;
  console.log(
    `live for ${wall.toFixed(0)} s (${live.records} records over ${live.mode}): renderer process ${(100 * processCpu).toFixed(2)} % of a core, ` +
      `main thread busy ${(100 * mainBusy).toFixed(2)} % (scripts ${(100 * (m1.ScriptDuration - m0.ScriptDuration) / wall).toFixed(2)} %)`,
  );
  goal(processCpu < 0.05, "renderer under 5 % of a core while live");
  const pid = grown.pid;
  const rss = kib(pid, "status", "VmRSS");
  const hwm = kib(pid, "status", "VmHWM");
  const pss = kib(pid, "smaps_rollup", "Pss");
  // what the renderer holds alone (its "memory footprint"): pages no other process maps
  const own = kib(pid, "smaps_rollup", "Private_Clean") + kib(pid, "smaps_rollup", "Private_Dirty");
  const largest = Math.max(...rssSeen.filter(([p]) => p === pid).map(([, v]) => v));
  const largestOwn = Math.max(own, ...rssSeen.filter(([p]) => p === pid).map(([, , v]) => v));
  console.log(
    `renderer ${pid}: its own memory ${mib(own)} MiB (largest seen live ${mib(largestOwn)} MiB); resident ${mib(rss)} MiB with the pages it shares ` +
      `(largest ${mib(largest)} MiB, peak ${mib(hwm)} MiB), proportional ${mib(pss)} MiB; JS heap ${mib(m1.JSHeapUsedSize / 1024)} MiB used of ${mib(m1.JSHeapTotalSize / 1024)} MiB`,
  );
  goal(largestOwn < 150 * 1024, "renderer's own memory under 150 MB while live");
  if (live.errors.length) console.log(`page errors: ${live.errors.join(" | ")}`);
} catch (e) {
  console.log(`page_weight: ${e.message}`);
  failed++;
} finally {
  await chromium.close();
}
process.exit(failed ? 1 : 0);
