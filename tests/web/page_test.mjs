// The page's own features in a real browser (Debian's Chromium, headless), in groups: the table
// shared by two and three tabs (Web Locks, and the fallback without them); storage blocked (a
// sandboxed frame), full, or holding a damaged table; pause, a hidden tab and help; dropped files;
// the way from one game to the next; a whole game by touch alone in three layouts.
//   node tests/web/page_test.mjs [SHOTS_DIR]
// DOWNFIRE_GAME_DIR: the native build's game directory (build/game), with downfire-replay.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { serve, launch, openPage, sleep, waitFor, root } from './site.mjs';

const gameDir = process.env.DOWNFIRE_GAME_DIR || path.join(root, 'build', 'game');

const shots = process.argv[2] || null;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'downfire-page-test-'));
const log = [];
const step = what => console.log('page test: ' + what);
const shot = async (page, name) => { if (shots) await page.screenshot({ path: path.join(shots, name) }); };
const RECORD = 35;

// A table of twelve entries `name` with `scores` (the program's record: length, 30 characters,
// the score as a little-endian 32-bit number).
function table(entries) {
  const b = Buffer.alloc(RECORD * 12);
  entries.forEach(([name, score], i) => {
    b[RECORD * i] = name.length;
    b.write(name, RECORD * i + 1, 'latin1');
    b.writeInt32LE(score, RECORD * i + 31);
  });
  return b;
}
const names = bytes => {
  const out = [];
  for (let i = 0; i + RECORD <= bytes.length; i += RECORD)
    out.push(bytes.subarray(i + 1, i + 1 + bytes[i]).toString('latin1'));
  return out;
};
// Twelve old entries with negative scores: a game that scores nothing goes in above them.
const OLD = table(Array.from({ length: 12 }, (_, i) => ['Old' + (i + 1), -1 - i]));

// The page's stored table set to `b64` as an older page kept it (in localStorage alone).
const setTable = (page, b64) => page.evaluate(async text => {
  localStorage.setItem('downfire/HIGHSCOR.E', text);
  await new Promise(resolve => {
    const r = indexedDB.open('downfire', 1);
    r.onupgradeneeded = () => r.result.createObjectStore('files');
    r.onsuccess = () => {
      const tx = r.result.transaction('files', 'readwrite');
      tx.objectStore('files').delete('HIGHSCOR.E');
      tx.oncomplete = () => { r.result.close(); resolve(); };
    };
  });
}, b64);
const stored = page => page.evaluate(() => localStorage.getItem('downfire/HIGHSCOR.E'));
const storedNames = async page => names(Buffer.from(await stored(page), 'base64'));
const d = (page, expr) => page.evaluate(expr);
const notices = page => d(page, () => window.downfire.notices.join(' | '));

async function hold(target, code, ms = 80) {
  await target.keyboard.down(code);
  await sleep(ms);
  await target.keyboard.up(code);
}

// A page at the name prompt of a fresh load, in a window of its own (a tab behind another is
// hidden, and its timers slowed).
async function open(browser, url, before) {
  const page = await browser.newPage({ type: 'window' });
  page.on('console', m => log.push(m.text()));
  page.on('pageerror', e => log.push('page error: ' + e.message));
  await page.setViewport({ width: 800, height: 600 });
  if (before) await page.evaluateOnNewDocument(before);
  await page.goto(url);
  await waitFor(page, () => window.downfire && window.downfire.running && window.downfire.frames > 0,
                'the name prompt');
  return page;
}

// Types the name and waits for the game's pictures.
async function begin(page, name) {
  await page.focus('#screen');
  await page.keyboard.type(name);
  await hold(page, 'Enter');
  await waitFor(page, () => window.downfire.inGraphics, 'the game\'s pictures');
}

// Esc until the ship is down and the table is shown (the table saved), then Esc to the end.
async function finish(page) {
  const saves = await d(page, () => window.downfire.saves || 0);
  for (let i = 0; i < 60 && (await d(page, () => window.downfire.saves || 0)) === saves; i++) {
    await hold(page, 'Escape');
    await sleep(250);
  }
  await sleep(300);
  for (let i = 0; i < 20 && !(await d(page, () => window.downfire.ended)); i++) {
    await hold(page, 'Escape');
    await sleep(250);
  }
  await waitFor(page, () => window.downfire.ended, 'the end of the game');
}

// The recording the page offers for download.
const offered = async page => Buffer.from(await page.evaluate(async () => {
  const bytes = new Uint8Array(await (await fetch(document.getElementById('replay').href)).arrayBuffer());
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}), 'base64');
function checkNatively(dfr, name) {
  const file = path.join(scratch, name);
  fs.writeFileSync(file, dfr);
  const checked = execFileSync(path.join(gameDir, 'downfire-replay'), ['check', file], { encoding: 'utf8' });
  assert.match(checked, /frames identical\n$/, checked);
}

async function tabs(browser, url, what, before) {
  step(`${what}: two tabs, one after the other`);
  const a = await open(browser, url, before);
  await setTable(a, OLD.toString('base64'));
  const b = await open(browser, url, before);
  await begin(a, 'Ann');
  await begin(b, 'Ben');
  await finish(a);
  await finish(b);
  if (what === 'Web Locks') {
    // Tab A's program found the table only under the lock: its recording starts from that table
    // and checks identical natively.
    checkNatively(await offered(a), 'tab-a.dfr');
  }
  // Both entries, in the order the program's own rule gives: Ben, saved second, goes above Ann
  // only with a higher score (below an equal one).
  const kept = Buffer.from(await stored(a), 'base64');
  const score = name => kept.readInt32LE(RECORD * names(kept).indexOf(name) + 31);
  const order = score('Ben') > score('Ann') ? ['Ben', 'Ann'] : ['Ann', 'Ben'];
  assert.deepEqual(names(kept).slice(0, 4), [...order, 'Old1', 'Old2']);
  // Tab A's program sees what tab B saved.
  assert.deepEqual(names(Buffer.from(await a.evaluate(() =>
    btoa(String.fromCharCode(...window.downfire.module.FS.readFile('/game/HIGHSCOR.E'))
  )), 'base64')).slice(0, 2), order);

  step(`${what}: three tabs ending at once`);
  await setTable(a, OLD.toString('base64'));
  await Promise.all([a.reload(), b.reload()]);
  const c = await open(browser, url, before);
  const all = [a, b, c];
  for (const p of [a, b])
    await waitFor(p, () => window.downfire && window.downfire.running && window.downfire.frames > 0, 'the prompt');
  await Promise.all(all.map((p, i) => begin(p, ['Cy', 'Di', 'Ed'][i])));
  await Promise.all(all.map(finish));
  const got = await storedNames(a);
  assert.deepEqual([...got.slice(0, 3)].sort(), ['Cy', 'Di', 'Ed'], got.join(', '));
  assert.equal(got[3], 'Old1');
  for (const p of all) await p.close();
}

const server = await serve();
const chromium = await launch();
let failed = false;
try {
  const { browser } = chromium;
  const url = `${server.url}?seed=77`;
  const first = await openPage(browser, url, log);
  await first.evaluate(() => localStorage.setItem('downfire/pause-when-hidden', 'off'));
  await first.close();

  await tabs(browser, url, 'Web Locks');
  await tabs(browser, url, 'without Web Locks', () => { delete Navigator.prototype.locks; });

  step('storage full: the table is kept in the tab, said until dismissed');
  {
    // localStorage filled to the last byte; the database refuses as a full one does.
    const p = await open(browser, url, () => {
      IDBObjectStore.prototype.put = () => { throw new DOMException('full', 'QuotaExceededError'); };
    });
    await p.evaluate(() => {
      localStorage.clear();
      localStorage.setItem('downfire/pause-when-hidden', 'off');
      for (let size = 1 << 22, i = 0; size >= 1; ) {
        try { localStorage.setItem('fill' + i++, 'x'.repeat(size)); } catch (e) { size >>= 1; }
      }
    });
    await begin(p, 'Full');
    await finish(p);
    assert.match(await notices(p), /cannot be kept in this browser \(the storage is full\): it is kept only in this tab/);
    assert.match(await p.$eval('#status', e => e.textContent), /Game over/);
    const size = await p.evaluate(() => new Promise(resolve => {
      const make = URL.createObjectURL;
      URL.createObjectURL = blob => { resolve(blob.size); return make(blob); };
      [...document.querySelectorAll('.notice button')].find(b => /HIGHSCOR/.test(b.textContent)).click();
    }));
    assert.equal(size, RECORD * 13);
    assert.match(await notices(p), /kept only in this tab/, 'still said after the download');
    await shot(p, 'storage-full.png');
    await p.evaluate(() => { localStorage.clear(); localStorage.setItem('downfire/pause-when-hidden', 'off'); });
    await p.close();
  }

  step('a damaged stored table is named, set aside and not shown');
  {
    const p = await open(browser, url);
    await setTable(p, Buffer.alloc(50, 0xff).toString('base64'));
    await p.reload();
    await waitFor(p, () => window.downfire && window.downfire.running, 'the page again');
    assert.match(await notices(p), /The stored high-score table is damaged \(50 bytes where a table has 420 or 455\)/);
    assert.equal(await p.evaluate(() => localStorage.getItem('downfire/HIGHSCOR.E.damaged')), btoa('\xff'.repeat(50)));
    assert.equal(await p.evaluate(() => window.downfire.module.FS.analyzePath('/game/HIGHSCOR.E').exists), false);

    step('a table imported: the same bytes in storage and for the program');
    const file = path.join(scratch, 'HIGHSCOR.E');
    fs.writeFileSync(file, OLD);
    const input = await p.$('#import');
    await input.uploadFile(file);
    await waitFor(p, () => localStorage.getItem('downfire/HIGHSCOR.E') !== null &&
                           localStorage.getItem('downfire/HIGHSCOR.E').length > 100, 'the import');
    assert.deepEqual(Buffer.from(await stored(p), 'base64'), OLD);
    await p.evaluate(() => localStorage.removeItem('downfire/HIGHSCOR.E.damaged'));
    await p.close();
  }

  step('a sandboxed frame without storage: the page plays, and says so until dismissed');
  {
    const p = await browser.newPage();
    p.on('console', m => log.push(m.text()));
    await p.setViewport({ width: 800, height: 600 });
    await p.setContent(`<iframe sandbox="allow-scripts" src="${url}" style="width:780px;height:560px"></iframe>`);
    let f = null;
    for (let i = 0; i < 100 && !f; i++) {
      f = p.frames().find(x => x.url().startsWith(server.url));
      if (!f) await sleep(100);
    }
    await f.waitForFunction(() => window.downfire && window.downfire.running && window.downfire.frames > 0,
                            { timeout: 20000, polling: 50 });
    assert.match(await f.evaluate(() => window.downfire.notices.join()), /the browser keeps no data for this page/);
    await f.focus('#screen');
    await p.keyboard.type('Box');
    await hold(p, 'Enter');
    await f.waitForFunction(() => window.downfire.inGraphics, { timeout: 20000, polling: 50 });
    await shot(p, 'sandboxed.png');
    await p.close();
  }

  step('settings kept: scaling, and fullscreen entered again at the first key');
  {
    const p = await open(browser, url);
    await p.focus('#screen');
    await hold(p, 'F10');
    await hold(p, 'F11');
    await waitFor(p, () => document.fullscreenElement !== null, 'fullscreen');
    await p.reload();
    await waitFor(p, () => window.downfire && window.downfire.running, 'the page again');
    assert.equal(await p.$eval('#scaling', b => b.textContent), 'Integer');
    assert.equal(await p.evaluate(() => document.fullscreenElement), null);
    await p.focus('#screen');
    await p.keyboard.type('F');
    await waitFor(p, () => document.fullscreenElement !== null, 'fullscreen again');
    await hold(p, 'F11');
    await hold(p, 'F10');
    await waitFor(p, () => localStorage.getItem('downfire/fullscreen') === 'off', 'fullscreen left');
    await p.close();
  }

  step('pause: F9 stands the game still and goes on; a hidden tab pauses; help');
  {
    const p = await open(browser, url, () => localStorage.setItem('downfire/pause-when-hidden', 'on'));
    await begin(p, 'Pia');
    await sleep(300);
    await hold(p, 'F9');
    await sleep(100);
    const at = await d(p, () => window.downfire.retrace);
    await sleep(600);
    assert.equal(await d(p, () => window.downfire.retrace), at, 'the clock stands still');
    assert.match(await p.$eval('#overlay', e => e.textContent), /PAUSED.*F9 to go on/);
    await shot(p, 'paused.png');
    await hold(p, 'Pause');
    await waitFor(p, at0 => window.downfire.retrace > at0 + 10, 'the game going on', 5000, at);
    assert.equal(await p.$eval('#overlay', e => e.classList.contains('shown')), false);

    const hide = hidden => p.evaluate(h => {
      Object.defineProperty(document, 'hidden', { value: h, configurable: true });
      Object.defineProperty(document, 'visibilityState', { value: h ? 'hidden' : 'visible', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    await hide(true);
    await sleep(100);
    const hiddenAt = await d(p, () => window.downfire.retrace);
    await sleep(500);
    assert.equal(await d(p, () => window.downfire.retrace), hiddenAt, 'hidden: paused');
    await hide(false);
    await sleep(300);
    assert.equal(await d(p, () => window.downfire.retrace), hiddenAt, 'back: still paused');
    await hold(p, 'F9');
    await waitFor(p, at0 => window.downfire.retrace > at0 + 10, 'the game going on', 5000, hiddenAt);

    step('help: F1 over the picture, paused while shown; its setting turns the hidden pause off');
    await hold(p, 'F1');
    await sleep(100);
    const helpAt = await d(p, () => window.downfire.retrace);
    assert.match(await p.$eval('#overlay', e => e.textContent), /HELP.*F9.*pause/);
    await shot(p, 'help.png');
    await sleep(400);
    assert.equal(await d(p, () => window.downfire.retrace), helpAt);
    await p.click('#pause-hidden');
    assert.equal(await p.evaluate(() => localStorage.getItem('downfire/pause-when-hidden')), 'off');
    await hold(p, 'F1');
    await waitFor(p, at0 => window.downfire.retrace > at0 + 10, 'the game going on', 5000, helpAt);
    await hide(true);
    await sleep(300);
    const on = await d(p, () => window.downfire.retrace);
    await sleep(300);
    assert.ok(await d(p, () => window.downfire.retrace) > on, 'the setting off: no pause');
    await hide(false);

    step('drops: asked during a game; a file not a replay named; several files');
    const drop = (files) => p.evaluate(list => {
      const dt = new DataTransfer();
      for (const [name, b64] of list) dt.items.add(new File([Uint8Array.from(atob(b64), c => c.charCodeAt(0))], name));
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, cancelable: true }));
    }, files.map(([n, b]) => [n, b.toString('base64')]));
    const golden = fs.readFileSync(new URL('../../replays/cut-esc.dfr', import.meta.url));
    await hold(p, 'ArrowLeft');  // a key of play: the game is under way
    await drop([['notes.txt', Buffer.from('hello')], ['cut-esc.dfr', golden], ['more.dfr', golden]]);
    await waitFor(p, () => /Stop this game/.test(window.downfire.notices.join()), 'the question');
    assert.match(await notices(p), /Stop this game and play cut-esc\.dfr\?/);
    await p.evaluate(() => [...document.querySelectorAll('.notice button')].find(b => b.textContent === 'Keep playing').click());
    await sleep(300);
    assert.equal(await d(p, () => window.downfire.mode), 'play');
    assert.equal(await d(p, () => window.downfire.ended), false);
    await drop([['notes.txt', Buffer.from('hello')], ['big.bin', Buffer.alloc(5 << 20, 7)]]);
    await waitFor(p, () => /None of the 2 files/.test(window.downfire.notices.join()), 'the refusal');
    assert.match(await notices(p), /notes\.txt could not be played: [^/]*$/);
    await drop([['cut-esc.dfr', golden], ['more.dfr', golden]]);
    await waitFor(p, () => /Stop this game/.test(window.downfire.notices.join()), 'the question');
    await p.evaluate(() => [...document.querySelectorAll('.notice button')].find(b => b.textContent === 'Play the replay').click());
    await waitFor(p, () => window.downfire.mode === 'replay' && window.downfire.running, 'the playback');
    assert.match(await notices(p), /Playing cut-esc\.dfr; 1 other file was left/);
    await waitFor(p, () => window.downfire.ended, 'the end of the playback', 60000);
    assert.match(await p.$eval('#status', e => e.textContent), /^cut-esc\.dfr: played \d+ frames as recorded\. Press Enter/);

    step('after a game: the replay kept, Tab to the buttons, Enter plays again');
    const link = await p.$eval('#replay', a => a.href);
    assert.match(link, /^blob:/, 'the stopped game\'s recording');
    // Paused by F9, Pause, a hidden tab and help, then stopped for the replay: the recording
    // checks identical, the pause keys never in it.
    checkNatively(await offered(p), 'paused.dfr');
    await p.focus('#screen');
    await p.keyboard.press('Tab');
    assert.equal(await p.evaluate(() => document.activeElement.tagName), 'BUTTON');
    assert.equal(await p.$eval('#status', e => e.getAttribute('aria-live')), 'polite');
    await p.focus('#screen');
    await hold(p, 'Enter');
    await waitFor(p, () => window.downfire.running && window.downfire.mode === 'play' && window.downfire.frames > 0, 'a new game');
    assert.match(await p.$eval('#status', e => e.textContent), /Type your name/);
    assert.equal(await p.$eval('#replay', a => a.href), link, 'kept until the next game ends');
    await p.close();
  }

  step('touch alone: the name, play, the table and again, at 390x844; 844x390 and a tablet');
  {
    const ctx = await browser.createBrowserContext();
    const p = await ctx.newPage();
    p.on('console', m => log.push(m.text()));
    p.on('pageerror', e => log.push('page error: ' + e.message));
    await p.emulate({ viewport: { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
                      userAgent: 'Mozilla/5.0 (Linux; Android 14) Mobile' });
    await p.goto(url);
    await setTable(p, OLD.toString('base64'));
    await p.reload();
    await waitFor(p, () => window.downfire && window.downfire.frames > 0, 'the prompt');
    assert.equal(await p.evaluate(() => document.body.classList.contains('touch')), true);
    const box = async sel => {
      const b = await (await p.$(sel)).boundingBox();
      assert.ok(b && b.width > 0, sel + ' is shown');
      return { x: b.x + b.width / 2, y: b.y + b.height / 2, w: b.width, h: b.height, top: b.y,
               bottom: b.y + b.height, left: b.x, right: b.x + b.width };
    };
    // Nothing is cut: the status line wraps inside the page.
    const st = await box('#status');
    assert.ok(st.bottom <= 844, 'the status within the page');
    assert.equal(await p.$eval('#status', e => e.scrollWidth <= e.clientWidth), true);
    await shot(p, 'touch-portrait-prompt.png');
    const tap = async sel => { const b = await box(sel); await p.touchscreen.tap(b.x, b.y); };
    await tap('#name');
    await p.type('#name', 'Tia');
    await tap('#name-form button');
    await waitFor(p, () => window.downfire.inGraphics, 'the game by touch');
    const stick = await box('#stick');
    const picture = await box('#screen');
    assert.ok(picture.w >= 380 && picture.bottom <= stick.top, 'the picture over the controls');
    // Steer right while firing: two fingers at once.
    const fire = await box('#fire');
    const cdp = await p.target().createCDPSession();
    const touches = pts => pts.map((q, i) => ({ x: q.x, y: q.y, id: i }));
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: touches([{ x: stick.x + stick.w * 0.4, y: stick.y }, fire]) });
    await sleep(400);
    assert.equal(await d(p, () => window.downfire.inGraphics), true);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await shot(p, 'touch-portrait-play.png');
    let tableShot = false;
    for (let i = 0; i < 80 && !(await d(p, () => window.downfire.ended)); i++) {
      const esc = await box('#esc');
      await p.touchscreen.touchStart(esc.x, esc.y);
      await sleep(80);
      await p.touchscreen.touchEnd();
      await sleep(250);
      if (!tableShot && await d(p, () => window.downfire.saves > 0)) {
        tableShot = true;
        await sleep(300);
        await shot(p, 'touch-portrait-table.png');
      }
    }
    assert.equal(await d(p, () => window.downfire.exitCode), 0);
    assert.ok((await storedNames(p)).includes('Tia'), 'the name in the table');
    await tap('#again');
    await waitFor(p, () => window.downfire.running && window.downfire.frames > 0, 'the next game');
    await p.setViewport({ width: 844, height: 390, deviceScaleFactor: 2, isMobile: true, hasTouch: true, isLandscape: true });
    await sleep(300);
    await tap('#name');
    await p.type('#name', 'Lan');
    await tap('#name-form button');
    await waitFor(p, () => window.downfire.inGraphics, 'the game in landscape');
    const l = { stick: await box('#stick'), fire: await box('#fire'), pic: await box('#screen') };
    assert.ok(l.stick.right <= l.pic.left && l.fire.left >= l.pic.right,
              'the controls beside the picture: ' + JSON.stringify(l));
    await shot(p, 'touch-landscape.png');
    await p.setViewport({ width: 820, height: 1180, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
    await sleep(300);
    await shot(p, 'touch-tablet.png');
    assert.ok((await box('#screen')).w >= 800);
    await ctx.close();
  }
  step('passed');
} catch (e) {
  failed = true;
  console.error('page test: FAILED: ' + (e.stack || e));
  console.error('page console:\n  ' + log.slice(-40).join('\n  '));
} finally {
  await chromium.close();
  await server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
