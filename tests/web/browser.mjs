// Debian's chromium, headless, through puppeteer-core, with a fresh profile; and a few helpers
// the browser tests share.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { requireWeb } from "./deps.mjs";

export const CHROMIUM = process.env.ORVEX_CHROMIUM ?? "/usr/bin/chromium";

export async function launchBrowser() {
  const puppeteer = requireWeb("puppeteer-core");
  const profile = mkdtempSync(join(tmpdir(), "orvex-chromium-"));
  const args = [
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    "--disable-gpu",
    "--disable-dev-shm-usage",
    "--window-size=1280,1400",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    args,
    defaultViewport: { width: 1280, height: 1400 },
    timeout: 90000, // chromium can be slow to start on a busy machine
  });
  const close = async () => {
    await browser.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

// Everything the page reports as going wrong: console errors, uncaught exceptions, failed
// requests and HTTP errors.
export function watchPage(page) {
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
  page.on("response", (r) => {
    if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`);
  });
  return problems;
}

// A tiny runner: named checks, a summary line, exit code 1 on any failure.
export function checks() {
  let passed = 0;
  let failed = 0;
  return {
    check(name, ok, detail = "") {
      if (ok) {
        passed++;
        console.log(`ok - ${name}${detail ? ` (${detail})` : ""}`);
      } else {
        failed++;
        console.log(`not ok - ${name}${detail ? ` (${detail})` : ""}`);
      }
      return ok;
    },
    summary() {
      console.log(`${passed} passed, ${failed} failed`);
      return failed === 0 ? 0 : 1;
    },
  };
}

export async function waitFor(fn, timeoutMs, what, intervalMs = 250) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}
