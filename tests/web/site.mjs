// What the browser tests and the benchmark share: the built site served on 127.0.0.1 (a free
// port) by a small static server, and Debian's Chromium started headless by puppeteer-core.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const siteDir = process.env.DOWNFIRE_SITE || path.join(root, 'build-web', 'site');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.WAD': 'application/octet-stream',
};

// Serves `dir` on 127.0.0.1 at a free port; resolves with { url, close }.
export function serve(dir = siteDir) {
  if (!fs.existsSync(path.join(dir, 'index.html')))
    throw new Error(`${dir}/index.html is missing: run scripts/web.sh --build first`);
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
    const file = path.join(dir, name === '' ? 'index.html' : name);
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    // Any origin may fetch the files, as from a portal's sandboxed frame (an opaque origin).
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
                         'Cache-Control': 'no-store', 'Access-Control-Allow-Origin': '*' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise(r => server.close(r)) });
    });
  });
}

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
