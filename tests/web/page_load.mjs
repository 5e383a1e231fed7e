// Opens the station's page in headless chromium and waits for its drum to show data; prints how
// long that took (from the start of the page's navigation) and optionally leaves a screenshot.
//   node page_load.mjs URL [--shot FILE] [--until history|drum] [--timeout SECONDS]
// Prints one JSON line: {"firstDrumMs":..., "historyMs":..., "samples":..., "heapMB":...}.
import { launchBrowser, waitFor, watchPage } from "./browser.mjs";

const [url, ...rest] = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = rest.indexOf(name);
  return i >= 0 ? rest[i + 1] : dflt;
};
const until = opt("--until", "drum");
const timeoutMs = Number(opt("--timeout", "120")) * 1000;

const { browser, close } = await launchBrowser();
let code = 0;
try {
  const page = await browser.newPage();
  const problems = watchPage(page);
  const t0 = Date.now();
  await page.goto(url, { waitUntil: "load" });
  const timing = await waitFor(
    () =>
      page.evaluate((u) => {
        const p = window.orvexPage;
        if (!p || !p.timing || p.timing.firstDrumWithData === null) return null;
        if (u === "history" && p.timing.historyLoaded === null) return null;
        return p.timing;
      }, until),
    timeoutMs,
    until === "history" ? "the whole history on the drum" : "the drum with data",
  );
  const extra = await page.evaluate(() => ({
    samples: window.orvexPage.drumRows().reduce((a, r) => a + r.count, 0),
    heapMB: performance.memory ? performance.memory.usedJSHeapSize / 1048576 : null,
  }));
  const shot = opt("--shot");
  if (shot) {
    await new Promise((r) => setTimeout(r, 1500));
    await page.screenshot({ path: shot, fullPage: true });
  }
  console.log(JSON.stringify({
    firstDrumMs: Math.round(timing.firstDrumWithData),
    historyMs: timing.historyLoaded === null ? null : Math.round(timing.historyLoaded),
    wallMs: Date.now() - t0,
    samples: extra.samples,
    heapMB: extra.heapMB === null ? null : Math.round(extra.heapMB),
    problems,
  }));
} catch (e) {
  console.error(`page_load: ${e.message}`);
  code = 1;
} finally {
  await close();
}
process.exit(code);
