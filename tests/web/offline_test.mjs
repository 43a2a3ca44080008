// The site served compressed, installed and played offline, in headless Chromium:
// - the server sends each file's .br (or .gz) with its Content-Encoding, the bytes of the file;
// - the manifest names the game, a display mode and icons that load;
// - loaded once, the page's service worker keeps the site; with the server gone and the browser
//   offline, the page reloaded plays a whole game, from the name to the table;
// - a new version of the site served at the same address takes effect on the next load: every
//   file that load fetched is of the new version, and the old version's cache is removed.
//   node tests/web/offline_test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { serveSite, launch, openPage, sleep, waitFor, siteDir } from './site.mjs';

async function hold(page, code, ms) {
  await page.keyboard.down(code);
  await sleep(ms);
  await page.keyboard.up(code);
}

const step = what => console.log('offline test: ' + what);
const log = [];

function get(url, encoding) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers: { 'Accept-Encoding': encoding } }, res => {
      const parts = [];
      res.on('data', d => parts.push(d));
      res.on('end', () => resolve({ headers: res.headers, body: Buffer.concat(parts) }));
    }).on('error', reject);
  });
}

async function checkEncodings(url) {
  const wasm = fs.readFileSync(path.join(siteDir, 'downfire-jspi.wasm'));
  const decode = { br: zlib.brotliDecompressSync, gzip: zlib.gunzipSync, none: b => b };
  for (const [accept, sent] of [['gzip, deflate, br', 'br'], ['gzip', 'gzip'], ['', 'none']]) {
    const r = await get(url + 'downfire-jspi.wasm?v=x', accept);
    assert.equal(r.headers['content-encoding'] || 'none', sent, `Accept-Encoding "${accept}"`);
    assert.equal(r.headers['content-type'], 'application/wasm');
    assert.ok(decode[sent](r.body).equals(wasm), `${sent}: the module's own bytes`);
  }
}

const version = page => page.evaluate(() =>
  new URL(document.querySelector('script[src^="downfire-page.js"]').src).searchParams.get('v'));

// The page's own files fetched since it loaded (not the worker, not the icons), by the version each
// was asked for.
const fetchedVersions = page => page.evaluate(() => performance.getEntriesByType('resource')
  .map(e => new URL(e.name)).filter(u => u.origin === location.origin && !/(sw\.js|\.png)$/.test(u.pathname))
  .map(u => u.pathname + ' ' + u.searchParams.get('v')));

// The page with its service worker in control and the site kept.
async function installed(page) {
  await waitFor(page, () => window.downfire && window.downfire.offline, 'the worker registered');
  await page.evaluate(() => navigator.serviceWorker.ready);
  await waitFor(page, () => navigator.serviceWorker.controller !== null, 'the worker in control');
}

// A copy of the site as a new version: the same files, asked for under another version.
function newVersion(dir, from, to) {
  fs.cpSync(siteDir, dir, { recursive: true });
  for (const name of ['index.html', 'sw.js']) {
    const f = path.join(dir, name);
    fs.writeFileSync(f, fs.readFileSync(f, 'utf8').replaceAll(from, to));
    for (const ext of ['.gz', '.br']) fs.rmSync(f + ext, { force: true });
  }
}

let server = null;
const chromium = await launch();
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'downfire-offline-'));
let failed = false;
try {
  server = await serveSite(siteDir, 0, { 'Cache-Control': 'no-store' });
  const port = Number(new URL(server.url).port);
  step('the files are sent compressed');
  await checkEncodings(server.url);

  step('the manifest');
  const page = await openPage(chromium.browser, server.url + '?seed=77', log);
  const manifest = await page.evaluate(async () => {
    const m = await (await fetch(document.querySelector('link[rel=manifest]').href)).json();
    const icons = await Promise.all(m.icons.map(async i => {
      const img = new Image();
      img.src = new URL(i.src, location.href).href;
      await img.decode();
      return `${img.naturalWidth}x${img.naturalHeight}` === i.sizes;
    }));
    return { name: m.name, display: m.display, icons };
  });
  assert.equal(manifest.name, 'Downfire');
  assert.match(manifest.display, /^(fullscreen|standalone)$/);
  assert.ok(manifest.icons.length >= 2 && manifest.icons.every(Boolean), 'icons of their sizes');

  step('loaded once: the site kept');
  await installed(page);
  const v1 = await version(page);
  assert.deepEqual(await page.evaluate(() => caches.keys()), ['downfire-' + v1]);

  step('the network off: a whole game');
  await server.close();
  server = null;
  await page.setOfflineMode(true);
  await page.reload();
  await waitFor(page, () => window.downfire && window.downfire.frames > 0, 'the name prompt');
  await page.keyboard.type('Offline');
  await page.keyboard.press('Enter');
  await waitFor(page, () => window.downfire.inGraphics, 'the game');
  await sleep(500);
  await hold(page, 'Escape', 100);
  await waitFor(page, () => localStorage.getItem('downfire/HIGHSCOR.E') !== null,
                'the table written', 30000);
  await sleep(1500);
  await hold(page, 'Escape', 100);
  await waitFor(page, () => window.downfire.ended, 'the end of the game');
  assert.equal(await page.evaluate(() => window.downfire.exitCode), 0);
  assert.ok((await fetchedVersions(page)).every(e => e.endsWith(' ' + v1)));

  step('a new version: taken at the next load, none of the old');
  const v2 = 'a' + v1.slice(1);
  newVersion(path.join(scratch, 'site'), v1, v2);
  server = await serveSite(path.join(scratch, 'site'), port, { 'Cache-Control': 'no-store' });
  await page.setOfflineMode(false);
  await page.reload();
  await waitFor(page, () => window.downfire && window.downfire.frames > 0, 'the new version');
  assert.equal(await version(page), v2);
  const fetched = await fetchedVersions(page);
  assert.ok(fetched.length >= 12, 'the files fetched: ' + fetched.join(', '));
  assert.deepEqual(fetched.filter(e => !e.endsWith(' ' + v2)), [], 'files of the old version');
  await waitFor(page, v => caches.keys().then(k => k.length === 1 && k[0] === 'downfire-' + v),
                'the old version\'s cache removed', 20000, v2);
  step('passed');
} catch (e) {
  failed = true;
  console.error('offline test: FAILED: ' + (e.stack || e));
  console.error('page console:\n  ' + log.slice(-40).join('\n  '));
} finally {
  await chromium.close();
  if (server) await server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
