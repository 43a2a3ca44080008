// What the browser tests and the benchmark share: the built site served on 127.0.0.1 (a free
// port) by a small static server, and Debian's Chromium started headless by puppeteer-core.
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { serve as serveSite } from '../../scripts/serve.mjs';

export { serveSite };

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const siteDir = process.env.DOWNFIRE_SITE || path.join(root, 'build-web', 'site');

// Serves `dir` on 127.0.0.1 at a free port, as scripts/web.sh serves it (the precompressed
// files with their Content-Encoding); resolves with { url, close }. Any origin may fetch the
// files, as from a portal's sandboxed frame (an opaque origin).
export const serve = (dir = siteDir) =>
  serveSite(dir, 0, { 'Cache-Control': 'no-store', 'Access-Control-Allow-Origin': '*' });

// Chromium headless with a profile of its own, removed again by close().
export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'downfire-chromium-'));
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--no-first-run', '--disable-quic', `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
  });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page of the browser that reports its errors; `log` collects its console lines.
export async function openPage(browser, url, log = []) {
  const page = await browser.newPage();
  page.on('console', m => log.push(m.text()));
  page.on('pageerror', e => log.push('page error: ' + e.message));
  await page.setViewport({ width: 1024, height: 800 });
  await page.goto(url);
  return page;
}

export const sleep = ms => new Promise(r => setTimeout(r, ms));

// Waits until fn() (run in the page) is true; throws with `what` after `ms`.
export async function waitFor(page, fn, what, ms = 20000, arg = undefined) {
  try {
    await page.waitForFunction(fn, { timeout: ms, polling: 50 }, arg);
  } catch (e) {
    throw new Error(`timed out waiting for ${what}`);
  }
}
