// Figures of the web page, each beside a baseline measured in the same run, printed as
// `bench: NAME: VALUE UNIT (BASELINE_NAME BASELINE_VALUE UNIT, ratio R)`:
// - page-weight: what a browser with JSPI fetches (module, its script, the page and its script,
//   the nine libraries), gzip -9, beside the same files uncompressed; the Asyncify build's too;
// - load-to-first-picture: from navigation to the first screen presented, on 127.0.0.1 in
//   headless Chromium (median of 7 loads), beside the load of an empty page from the same server;
// - pacing: pictures of the game a second over 60 s of play, beside the animation frames a
//   second of the same stretch; pictures shown twice and pictures skipped, per 600;
// - play-cpu-chromium: the CPU time of all the browser's processes over the same stretch of play,
//   in % of one core, beside a plain canvas animation (a 360x240 picture made in script each
//   frame, drawn over the whole window) measured over 20 s in the same browser;
// - replay-speed: a golden replay checked headless inside Chromium in frames a second, beside the
//   native downfire-replay check of the same file.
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
  const files = ['index.html', 'downfire-store.js', 'downfire-touch.js', 'downfire-page.js', `${build}.js`, `${build}.wasm`, ...libraries];
  let raw = 0, gz = 0;
  for (const f of files) {
    const b = fs.readFileSync(path.join(siteDir, f));
    raw += b.length;
    gz += zlib.gzipSync(b, { level: 9 }).length;
  }
  return { raw: raw / 1024, gz: gz / 1024 };
}
for (const build of ['downfire-jspi', 'downfire-asyncify']) {
  const w = weight(build);
  line(`page-weight-${build.slice(9)}`, w.gz, 'KiB gzip -9', 'uncompressed', w.raw, 'KiB');
}

const server = await serve();
const chromium = await launch();
try {
  const page = await openPage(chromium.browser, 'about:blank');
  fs.writeFileSync(path.join(siteDir, 'bench-canvas.html'), CANVAS_PAGE);
  fs.writeFileSync(path.join(siteDir, 'bench-empty.html'),
                   '<!doctype html><title>empty</title><script>window.t = performance.now()</script>');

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
  await page.goto(server.url + 'bench-canvas.html');
  await sleep(1000);
  const canvasSeconds = Math.min(20, pacingSeconds);
  const c0 = treeCpu(browserPid), t0 = Date.now();
  await sleep(canvasSeconds * 1000);
  const canvasCpu = 100 * (treeCpu(browserPid) - c0) / ((Date.now() - t0) / 1000);
  line('play-cpu-chromium', 100 * (cpu1 - cpu0) / secs, '% of a core', 'plain-canvas', canvasCpu,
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

} finally {
  for (const f of ['bench-empty.html', 'bench-canvas.html'])
    fs.rmSync(path.join(siteDir, f), { force: true });
  await chromium.close();
  await server.close();
}
