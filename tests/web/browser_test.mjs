// SPDX-License-Identifier: MIT
// The page in a real browser (Debian's Chromium, headless): a name typed, a game played with keys
// held for frames, ended with Esc, the table seen, the page reloaded and the table found kept.
// The game's recording, downloaded from the page, checks identical in the native replay tool,
// and one picture of the page equals the native headless picture of the same seed and keys,
// pixel for pixel, in both builds of the module (JSPI, Asyncify). A dropped recording plays back.
//   node tests/web/browser_test.mjs [SHOTS_DIR]
// DOWNFIRE_GAME_DIR: the native build's game directory (build/game), with downfire-replay and
// downfire-web-capture.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { serve, launch, openPage, sleep, waitFor, root } from './site.mjs';

const gameDir = process.env.DOWNFIRE_GAME_DIR || path.join(root, 'build', 'game');
const shots = process.argv[2] || null;
const SEED = 4242;
const NAME = 'Browser';
const CAPTURE_AT = 40;  // a retrace of the opening: the ship flying in
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'downfire-web-test-'));

const log = [];
const step = what => console.log('web test: ' + what);

async function shot(page, name) {
  if (shots) await page.screenshot({ path: path.join(shots, name) });
}

// Holds a key down for `ms` (several frames), then lets it go.
async function hold(page, code, ms) {
  await page.keyboard.down(code);
  await sleep(ms);
  await page.keyboard.up(code);
}

const status = page => page.$eval('#status', e => e.textContent);
const state = page => page.evaluate(() => {
  const d = window.downfire;
  return { frames: d.frames, retrace: d.retrace, ended: d.ended, exitCode: d.exitCode,
           message: d.message, inGraphics: d.inGraphics, mode: d.mode };
});

function readPpm(file) {
  const b = fs.readFileSync(file);
  const m = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(b.subarray(0, 32).toString('latin1'));
  assert.ok(m, 'a binary PPM');
  return { w: Number(m[1]), h: Number(m[2]), rgb: b.subarray(m[0].length) };
}

// The page's picture of retrace CAPTURE_AT, as RGBA bytes.
async function capturedPicture(page) {
  await waitFor(page, () => window.downfire.captured !== null, `the picture of retrace ${CAPTURE_AT}`);
  const c = await page.evaluate(() => {
    const img = window.downfire.captured;
    let s = '';
    for (let i = 0; i < img.data.length; i += 0x8000)
      s += String.fromCharCode.apply(null, img.data.subarray(i, i + 0x8000));
    return { w: img.width, h: img.height, rgba: btoa(s) };
  });
  return { w: c.w, h: c.h, rgba: Buffer.from(c.rgba, 'base64') };
}

function samePixels(pagePic, native, what) {
  assert.equal(pagePic.w, native.w, what + ': width');
  assert.equal(pagePic.h, native.h, what + ': height');
  let differ = 0, first = -1;
  for (let i = 0; i < native.w * native.h; i++) {
    for (let c = 0; c < 3; c++) {
      if (pagePic.rgba[4 * i + c] !== native.rgb[3 * i + c]) {
        if (first < 0) first = i;
        differ++;
        break;
      }
    }
  }
  assert.equal(differ, 0, `${what}: ${differ} pixels differ, the first at ` +
               `(${first % native.w}, ${Math.floor(first / native.w)})`);
}

// Starts a game on a fresh page load: the prompt shown, the capture asked for, the name typed.
async function startGame(page, url) {
  await page.goto(url);
  await waitFor(page, () => window.downfire && window.downfire.frames > 0, 'the name prompt');
  await page.evaluate(at => { window.downfire.captureAt = at; }, CAPTURE_AT);
  assert.match(await status(page), /Type your name/);
}

const server = await serve();
const chromium = await launch();
let failed = false;
try {
  const page = await openPage(chromium.browser, 'about:blank', log);
  const url = `${server.url}?seed=${SEED}`;

  step('the name prompt');
  const t0 = Date.now();
  await startGame(page, url);
  assert.equal(await page.evaluate(() => localStorage.getItem('downfire/HIGHSCOR.E')), null);
  assert.equal(await page.evaluate(() => window.downfire.jspi), true, 'Chromium has JSPI');
  // Enter without a name: the program refuses it on its text screen and asks again.
  await hold(page, 'Enter', 50);
  await waitFor(page, () => {
    const p = window.downfire.picture;
    if (p.width !== 720) return false;
    // Row 4 of the text screen (scan lines 48-63) holds the refusal, 66 characters long.
    const row = p.getContext('2d').getImageData(0, 48, 720, 16).data;
    let right = 0;
    for (let i = 0; i < row.length; i += 4)
      if (row[i] + row[i + 1] + row[i + 2] > 0) right = Math.max(right, (i / 4) % 720);
    return right > 60 * 9;
  }, 'the refusal of an empty name');
  await shot(page, 'refused.png');
  await page.keyboard.type(NAME.slice(0, 3) + 'x');
  await hold(page, 'Backspace', 30);
  await page.keyboard.type(NAME.slice(3));
  await sleep(100);
  await shot(page, 'prompt.png');
  await page.keyboard.press('Enter');

  step('the opening, and its picture beside the native one');
  await waitFor(page, () => window.downfire.inGraphics, 'the game\'s pictures');
  const opening = await capturedPicture(page);
  await hold(page, 'KeyD', 100);  // cut the opening short

  step('play: keys held for frames, sweeping and firing until an alien is shot down');
  let score = 0;
  for (let sweep = 0; sweep < 60 && score === 0; sweep++) {
    const arrow = (sweep >> 1) % 2 ? 'ArrowRight' : 'ArrowLeft';
    await page.keyboard.down(arrow);
    for (let k = 0; k < 6; k++) await hold(page, 'Space', 50), await sleep(50);
    await page.keyboard.up(arrow);
    score = await page.evaluate(() => window.downfire.module._web_score());
  }
  assert.ok(score > 0, 'an alien shot down');
  await shot(page, 'play.png');
  const before = await state(page);
  assert.equal(before.ended, false);
  assert.ok(before.inGraphics);

  step('Esc ends the game; the table');
  await hold(page, 'Escape', 100);
  await waitFor(page, () => localStorage.getItem('downfire/HIGHSCOR.E') !== null,
                'the high-score table written and kept', 30000);
  await sleep(1500);
  await shot(page, 'table.png');
  assert.equal((await state(page)).ended, false, 'the table waits for a key');
  await hold(page, 'Escape', 100);
  await waitFor(page, () => window.downfire.ended, 'the end of the program');
  const end = await state(page);
  assert.equal(end.exitCode, 0, 'exit code: ' + end.message);
  assert.match(await status(page), /Game over/);
  const played = (Date.now() - t0) / 1000;

  step('the kept table holds the game');
  const kept = Buffer.from(await page.evaluate(() => localStorage.getItem('downfire/HIGHSCOR.E')),
                           'base64');
  assert.ok(kept.length >= 12 * 35 && kept.length % 35 === 0, 'twelve 35-byte records and more');
  const names = [];
  for (let i = 0; i < 12; i++) names.push(kept.subarray(35 * i + 1, 35 * i + 1 + kept[35 * i]).toString('latin1'));
  assert.ok(names.includes(NAME), 'the name is in the table: ' + names.join(', '));

  step('the recording: the download, the native check, the native picture');
  assert.equal(await page.$eval('#replay', a => a.getAttribute('aria-disabled')), 'false');
  const dfr = Buffer.from(await page.evaluate(async () => {
    const r = await fetch(document.getElementById('replay').href);
    const b = new Uint8Array(await r.arrayBuffer());
    let s = '';
    for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
    return btoa(s);
  }), 'base64');
  const dfrFile = path.join(scratch, 'browser.dfr');
  fs.writeFileSync(dfrFile, dfr);
  const checked = execFileSync(path.join(gameDir, 'downfire-replay'), ['check', dfrFile],
                               { encoding: 'utf8' });
  assert.match(checked, /frames identical\n$/, 'pictures compared too: ' + checked);
  const ppm = path.join(scratch, 'opening.ppm');
  execFileSync(path.join(gameDir, 'downfire-web-capture'), [dfrFile, String(CAPTURE_AT), ppm]);
  const native = readPpm(ppm);
  samePixels(opening, native, `JSPI build, retrace ${CAPTURE_AT}`);

  step('reloaded: the table is kept and read by the program');
  await page.reload();
  await waitFor(page, () => window.downfire && window.downfire.frames > 0, 'the prompt again');
  const read = Buffer.from(await page.evaluate(() => {
    const b = window.downfire.module.FS.readFile('/game/HIGHSCOR.E');
    return btoa(String.fromCharCode.apply(null, b));
  }), 'base64');
  assert.deepEqual(read, kept);

  step('the Asyncify build: the same picture');
  await page.evaluate(() => localStorage.clear());
  await startGame(page, url + '&wait=asyncify');
  assert.equal(await page.evaluate(() => window.downfire.jspi), false);
  await page.keyboard.type(NAME);
  await page.keyboard.press('Enter');
  samePixels(await capturedPicture(page), native, `Asyncify build, retrace ${CAPTURE_AT}`);

  step('a dropped recording plays back');
  await page.evaluate(b64 => {
    const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'browser.dfr'));
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, cancelable: true }));
  }, dfr.toString('base64'));
  await waitFor(page, () => window.downfire && window.downfire.mode === 'replay' &&
                            window.downfire.frames > 0, 'the playback');
  await waitFor(page, () => window.downfire.ended, 'the end of the playback', 120000);
  const back = await state(page);
  assert.match(back.message, /^played \d+ frames as recorded$/);
  assert.equal(back.exitCode, 0);
  step(`passed (the game took ${played.toFixed(1)} s)`);
} catch (e) {
  failed = true;
  console.error('web test: FAILED: ' + (e.stack || e));
  console.error('page console:\n  ' + log.slice(-40).join('\n  '));
} finally {
  await chromium.close();
  await server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
