// The page's pictures for the README (see station-screenshots.sh): URL OUTDIR.
import { join } from "node:path";
import { launchBrowser, waitFor } from "../tests/web/browser.mjs";

const [url, out] = process.argv.slice(2);
const { browser, close } = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(url, { waitUntil: "load" });
  await waitFor(() => page.evaluate(() => window.orvexPage?.ready && window.orvexPage.timing.historyLoaded !== null), 120000, "the day");
  await page.evaluate(() => {
    document.getElementById("filter-type").value = "bandpass";
    document.getElementById("filter-low").value = "0.5";
    document.getElementById("filter-high").value = "20";
    document.getElementById("filter-apply").click();
  });
  await waitFor(() => page.evaluate(() => window.orvexPage.timing.backfills.length >= 2), 120000, "the day with the filter");
  await new Promise((r) => setTimeout(r, 3000));
  await page.screenshot({ path: join(out, "station-page.png") });
  await page.evaluate(() => document.querySelector("#events .zoom-link").click());
  await waitFor(() => page.evaluate(() => window.orvexPage.zoom), 30000, "the zoom");
  await new Promise((r) => setTimeout(r, 1500));
  const panel = await page.$("#zoom");
  await panel.screenshot({ path: join(out, "station-zoom.png") });
  console.log(`wrote ${join(out, "station-page.png")} and ${join(out, "station-zoom.png")}`);
} finally {
  await close();
}
