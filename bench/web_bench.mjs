// Figures of the web page, each beside a baseline measured in the same run, printed as
// `bench: NAME: VALUE UNIT (BASELINE_NAME BASELINE_VALUE UNIT, ratio R)`:
// - page-weight: what a browser with JSPI fetches on a first visit (the module, its script, the
//   page and its scripts, the nine libraries), gzip -9, beside the same files uncompressed; the
//   Asyncify build's too; and page-weight-jspi-br, the same files as brotli 11 (the site's .br);
// - first-picture-slow: navigation to the first screen over 150 ms latency at 1.6 Mbit/s (a
//   fresh browser context each load: nothing cached, no service worker; median of 3), beside a
//   page of the same conditions that loads one 36 KiB script (what emscripten's SDL1
//   hello-world weighs gzipped);
// - load-to-first-picture: from navigation to the first screen presented, on 127.0.0.1 in
//   headless Chromium (median of 7 loads), beside the load of an empty page from the same server;
// - pacing: pictures of the game a second over 60 s of play, beside the animation frames a
//   second of the same stretch; pictures shown twice and pictures skipped, per 600;
// - play-cpu-chromium: the CPU time of all the browser's processes over the same stretch of play,
//   in % of one core, beside a plain canvas animation (a 360x240 picture made in script each
//   frame, drawn over the whole window) measured over 20 s in the same browser; and
//   play-cpu-chromium-integer, 20 s more of play with integer scaling;
// - replay-speed: a golden replay checked headless inside Chromium in frames a second, beside the
//   native downfire-replay check of the same file;
// - seek-to-end: the viewer, paused at the start of a 150,271-frame recording (made by the bot),
//   sought to its last frame in the page, beside the native check of the same file, one process.
//   node bench/web_bench.mjs [--pacing-seconds N]
// DOWNFIRE_GAME_DIR: the native game directory (build/game) with downfire-replay.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { serve, launch, openPage, sleep, waitFor, root, siteDir } from '../tests/web/site.mjs';

const args = process.argv.slice(2);
const pacingSeconds = args[0] === '--pacing-seconds' ? Number(args[1]) : 60;
const gameDir = process.env.DOWNFIRE_GAME_DIR || path.join(root, 'build', 'game');
const GOLDEN = path.join(root, 'replays', 'death.dfr');

function line(name, value, unit, baseName, base, baseUnit) {
  const r = base > 0 ? value / base : 0;
  const g = v => Number(v.toPrecision(4)).toString();
  console.log(`bench: ${name}: ${g(value)} ${unit} (${baseName} ${g(base)} ${baseUnit}, ratio ${Number(r.toPrecision(3))})`);
}
// CPU seconds so far of the process `pid` and all its descendants (Linux /proc).
function treeCpu(pid) {
  const procs = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      procs.set(Number(d), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
    } catch { /* gone */ }
  }
  const inTree = p => { for (let n = 0; p > 1 && n < 64; n++, p = procs.get(p)?.ppid ?? 0) if (p === pid) return true; return false; };
  let ticks = 0;
  for (const [p, v] of procs) if (inTree(p)) ticks += v.ticks;
  return ticks / 100;  // USER_HZ
}

// The baseline of play-cpu: a plain canvas animation over the whole window.
const CANVAS_PAGE = `<!doctype html><title>canvas</title>
<style>html,body{margin:0;height:100%;overflow:hidden;background:#000}canvas{display:block;width:100%;height:100%}</style>
<canvas id=c></canvas><script>
const c = document.getElementById('c'), ctx = c.getContext('2d', { alpha: false });
const pic = document.createElement('canvas'); pic.width = 360; pic.height = 240;
const pctx = pic.getContext('2d'), img = pctx.createImageData(360, 240), px = new Uint32Array(img.data.buffer);
let t = 0;
function frame() {
  const r = c.getBoundingClientRect(), d = devicePixelRatio;
  if (c.width !== Math.round(r.width * d)) { c.width = Math.round(r.width * d); c.height = Math.round(r.height * d); }
  t++;
  for (let y = 0; y < 240; y++) for (let x = 0; x < 360; x++) px[y * 360 + x] = 0xFF000000 | ((x + t) & 255) << 8 | ((y * 3 + t) & 255);
  pctx.putImageData(img, 0, 0);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(pic, 0, 0, c.width, c.height);
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
</script>`;

const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// ---- page weight
const libraries = fs.readdirSync(siteDir).filter(f => f.endsWith('.WAD'));
function weight(build) {
  const index = fs.readFileSync(path.join(siteDir, 'index.html'), 'utf8');
  const scripts = [...index.matchAll(/<script src="([^"?]+)/g)].map(m => m[1]);
  const files = ['index.html', ...scripts, `${build}.js`, `${build}.wasm`, ...libraries];
  let raw = 0, gz = 0, br = 0;
  for (const f of files) {
    const b = fs.readFileSync(path.join(siteDir, f));
    raw += b.length;
    gz += zlib.gzipSync(b, { level: 9 }).length;
    br += fs.existsSync(path.join(siteDir, f + '.br')) ? fs.statSync(path.join(siteDir, f + '.br')).size : b.length;
  }
  return { raw: raw / 1024, gz: gz / 1024, br: br / 1024 };
}
for (const build of ['downfire-jspi', 'downfire-asyncify']) {
  const w = weight(build);
  line(`page-weight-${build.slice(9)}`, w.gz, 'KiB gzip -9', 'uncompressed', w.raw, 'KiB');
  if (build === 'downfire-jspi') line('page-weight-jspi-br', w.br, 'KiB brotli', 'uncompressed', w.raw, 'KiB');
}

// The first screen of a page over a slow network, in a fresh browser context (nothing cached);
// `done` (run in the page) says when it is there and returns its time from navigation.
async function slowLoad(browser, url, done) {
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await page.setViewport({ width: 1024, height: 800 });
    await page.emulateNetworkConditions({ download: 1.6e6 / 8, upload: 1.6e6 / 8, latency: 150 });
    await page.goto(url, { waitUntil: 'domcontentloaded', timeout: 60000 });
    await page.waitForFunction(done, { timeout: 60000, polling: 20 });
    return await page.evaluate(done);
  } finally {
    await context.close();
  }
}

const server = await serve();
const chromium = await launch();
try {
  const page = await openPage(chromium.browser, 'about:blank');
  fs.writeFileSync(path.join(siteDir, 'bench-canvas.html'), CANVAS_PAGE);
  fs.writeFileSync(path.join(siteDir, 'bench-empty.html'),
                   '<!doctype html><title>empty</title><script>window.t = performance.now()</script>');

  // ---- the first picture over a slow network, beside a 36 KiB page
  fs.writeFileSync(path.join(siteDir, 'bench-peer.js'),
                   `window.t = performance.now(); // ${Buffer.from(Array.from({ length: 27648 }, (_, i) => (i * 7919 + (i >> 3) * 104729) & 255)).toString('base64')}`);
  fs.writeFileSync(path.join(siteDir, 'bench-peer.html'),
                   '<!doctype html><title>peer</title><script src="bench-peer.js"></script>');
  const slow = [], peer = [];
  for (let i = 0; i < 3; i++) {
    peer.push(await slowLoad(chromium.browser, server.url + 'bench-peer.html', () => window.t));
    slow.push(await slowLoad(chromium.browser, server.url + '?seed=1',
                             () => window.downfire && window.downfire.firstPicture));
  }
  line('first-picture-slow', median(slow), 'ms', 'a-36KiB-page', median(peer), 'ms');

  // ---- load to the first picture
  const loads = [], empties = [];
  for (let i = 0; i < 7; i++) {
    await page.goto(server.url + 'bench-empty.html');
    empties.push(await page.evaluate(() => window.t));
    await page.goto(server.url + '?seed=1');
    await waitFor(page, () => window.downfire && window.downfire.firstPicture !== null, 'the first picture');
    loads.push(await page.evaluate(() => window.downfire.firstPicture));
  }
  line('load-to-first-picture', median(loads), 'ms', 'empty-page', median(empties), 'ms');

  // ---- pacing over a stretch of play
  await page.goto(server.url + '?seed=7');
  await waitFor(page, () => window.downfire && window.downfire.frames > 0, 'the name prompt');
  await page.keyboard.type('Bench');
  await page.keyboard.press('Enter');
  await waitFor(page, () => window.downfire.inGraphics, 'the game');
  await sleep(1000);
  const count = () => page.evaluate(() => new Promise(resolve => requestAnimationFrame(() => {
    const d = window.downfire;
    resolve({ t: performance.now(), pictures: d.graphicsFrames, paints: d.paints,
              repeats: d.repeats, skips: d.skips, rafs: d.paints + d.repeats });
  })));
  const browserPid = chromium.browser.process().pid;
  const a = await count();
  const cpu0 = treeCpu(browserPid);
  await sleep(pacingSeconds * 1000);
  const cpu1 = treeCpu(browserPid);
  const b = await count();
  const secs = (b.t - a.t) / 1000;
  const pictures = b.pictures - a.pictures, rafs = b.rafs - a.rafs;
  line('pacing-pictures', pictures / secs, 'pictures/s', 'animation-frames', rafs / secs, 'frames/s');
  line('pacing-repeats', 600 * (b.repeats - a.repeats) / pictures, 'per 600 pictures',
       'aim', 1, 'per 600');
  line('pacing-skips', 600 * (b.skips - a.skips) / pictures, 'per 600 pictures', 'aim', 1,
       'per 600');
  // The same with integer scaling (F10): the compositor copies the picture's pixels as blocks
  // rather than resampling a prescaled picture.
  await page.keyboard.press('F10');
  await sleep(500);
  const integerSeconds = Math.min(20, pacingSeconds);
  const i0 = treeCpu(browserPid), it0 = Date.now();
  await sleep(integerSeconds * 1000);
  const integerCpu = 100 * (treeCpu(browserPid) - i0) / ((Date.now() - it0) / 1000);
  await page.keyboard.press('F10');

  await page.goto(server.url + 'bench-canvas.html');
  await sleep(1000);
  const canvasSeconds = Math.min(20, pacingSeconds);
  const c0 = treeCpu(browserPid), t0 = Date.now();
  await sleep(canvasSeconds * 1000);
  const canvasCpu = 100 * (treeCpu(browserPid) - c0) / ((Date.now() - t0) / 1000);
  line('play-cpu-chromium', 100 * (cpu1 - cpu0) / secs, '% of a core', 'plain-canvas', canvasCpu,
       '% of a core');
  line('play-cpu-chromium-integer', integerCpu, '% of a core', 'plain-canvas', canvasCpu,
       '% of a core');

  // ---- replay speed, in the browser and natively
  await page.goto(server.url + '?idle');
  await waitFor(page, () => window.downfire && window.downfire.idle, 'the module');
  const dfr = fs.readFileSync(GOLDEN).toString('base64');
  const inBrowser = await page.evaluate(b64 => {
    const M = window.downfire.module;
    M.FS.writeFile('/bench.dfr', Uint8Array.from(atob(b64), c => c.charCodeAt(0)));
    const p = M._malloc(16);
    M.stringToUTF8('/bench.dfr', p, 16);
    let best = 1e9, frames = 0;
    for (let i = 0; i < 3; i++) {
      const t = performance.now();
      frames = M._web_check(p);
      best = Math.min(best, performance.now() - t);
    }
    M._free(p);
    return { frames, ms: best };
  }, dfr);
  if (inBrowser.frames <= 0)
    throw new Error('the golden replay did not check identical in the browser: ' + inBrowser.frames);
  let nativeMs = 1e9;
  for (let i = 0; i < 3; i++) {
    const t = process.hrtime.bigint();
    execFileSync(path.join(gameDir, 'downfire-replay'), ['check', GOLDEN]);
    nativeMs = Math.min(nativeMs, Number(process.hrtime.bigint() - t) / 1e6);
  }
  line('replay-speed-chromium', inBrowser.frames / (inBrowser.ms / 1000), 'frames/s',
       'native-check', inBrowser.frames / (nativeMs / 1000), 'frames/s');

  // ---- the viewer: seeking to the end of a long recording
  const long = path.join(fs.mkdtempSync(path.join(siteDir, '..', 'bench-')), 'long.dfr');
  execFileSync(path.join(gameDir, 'downfire-replay'),
               ['bot', long, '--frames', '150000', '--dodge', '100', '--seed', '3']);
  const link = execFileSync(path.join(gameDir, 'downfire-replay'), ['link', long, server.url],
                            { encoding: 'utf8' }).trim();
  await page.goto('about:blank');
  await page.goto(link);
  await waitFor(page, () => window.downfire && window.downfire.view && window.downfire.view.frame > 0,
                'the viewer', 60000);
  await page.click('#view-play');
  await waitFor(page, () => window.downfire.view.paused, 'the pause');
  const seekMs = await page.evaluate(() => new Promise(resolve => {
    const total = window.downfire.view.total;
    const t = performance.now();
    window.downfireViewer.seek(total);
    const poll = () => {
      const v = window.downfire.view;
      if (v.frame === total && !v.seeking) resolve(performance.now() - t);
      else requestAnimationFrame(poll);
    };
    requestAnimationFrame(poll);
  }));
  let longNative = 1e9;
  for (let i = 0; i < 2; i++) {
    const t = process.hrtime.bigint();
    execFileSync(path.join(gameDir, 'downfire-replay'), ['check', '--jobs', '1', long]);
    longNative = Math.min(longNative, Number(process.hrtime.bigint() - t) / 1e6);
  }
  fs.rmSync(path.dirname(long), { recursive: true, force: true });
  line('seek-to-end-150k', seekMs, 'ms', 'native-check-one-process', longNative, 'ms');

} finally {
  for (const f of ['bench-empty.html', 'bench-canvas.html', 'bench-peer.html', 'bench-peer.js'])
    fs.rmSync(path.join(siteDir, f), { force: true });
  await chromium.close();
  await server.close();
}
