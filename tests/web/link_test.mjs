// Replay links in headless Chromium: a game played on the page, its "Copy link" address opened in
// a fresh browser context plays the same game back (checked identical frame by frame), and
// downfire-replay turns the address into a recording that checks identical natively, the same
// bytes as the page's own recording. A damaged link and one too long are refused, saying so.
//   node tests/web/link_test.mjs
// DOWNFIRE_GAME_DIR: the native build's game directory (build/game), with downfire-replay.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { serve, launch, openPage, sleep, waitFor, root } from './site.mjs';

const gameDir = process.env.DOWNFIRE_GAME_DIR || path.join(root, 'build', 'game');
const tool = path.join(gameDir, 'downfire-replay');
const step = what => console.log('link test: ' + what);
const log = [];
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'downfire-link-test-'));

async function hold(page, code, ms) {
  await page.keyboard.down(code);
  await sleep(ms);
  await page.keyboard.up(code);
}
const status = page => page.$eval('#status', e => e.textContent);

// A short game: the name, the opening cut, a sweep with the guns firing, Esc, the table, Esc.
async function playGame(page, url) {
  await page.goto(url);
  await waitFor(page, () => window.downfire && window.downfire.frames > 0, 'the name prompt');
  await page.keyboard.type('Linked');
  await page.keyboard.press('Enter');
  await waitFor(page, () => window.downfire.inGraphics, 'the game');
  await hold(page, 'KeyD', 100);
  await sleep(1000);
  await page.keyboard.down('ArrowLeft');
  for (let k = 0; k < 6; k++) await hold(page, 'Space', 50), await sleep(50);
  await page.keyboard.up('ArrowLeft');
  await hold(page, 'Escape', 100);
  await waitFor(page, () => localStorage.getItem('downfire/HIGHSCOR.E') !== null, 'the table',
                30000);
  await sleep(1500);
  await hold(page, 'Escape', 100);
  await waitFor(page, () => window.downfire.ended, 'the end of the game');
}

const pageRecording = page => page.evaluate(async () => {
  const b = new Uint8Array(await (await fetch(document.getElementById('replay').href)).arrayBuffer());
  let s = '';
  for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
  return btoa(s);
});

const server = await serve();
const chromium = await launch();
let failed = false;
try {
  const page = await openPage(chromium.browser, 'about:blank', log);
  step('a game, and its link');
  await playGame(page, server.url + '?seed=31');
  await page.click('#copy-link');
  await waitFor(page, () => window.downfire.lastLink, 'the link');
  const link = await page.evaluate(() => window.downfire.lastLink);
  assert.ok(link.startsWith(server.url + '#r='), link.slice(0, 80));
  assert.match(await status(page), /link is copied|Copy this link/);
  const recorded = Buffer.from(await pageRecording(page), 'base64');

  step('the link in a fresh browser context plays the same game');
  const context = await chromium.browser.createBrowserContext();
  const fresh = await context.newPage();
  fresh.on('console', m => log.push(m.text()));
  await fresh.goto(link);
  await waitFor(fresh, () => window.downfire && window.downfire.mode === 'replay', 'the playback');
  await waitFor(fresh, () => window.downfire.ended, 'the end of the playback', 60000);
  const back = await fresh.evaluate(() => ({ message: window.downfire.message,
                                             code: window.downfire.exitCode, hash: location.hash }));
  assert.match(back.message, /^played \d+ frames as recorded$/);
  assert.equal(back.code, 0);
  assert.equal(back.hash, '', 'the fragment is taken off the address');

  step('downfire-replay turns the link into the same recording');
  const out = path.join(scratch, 'linked.dfr');
  execFileSync(tool, ['unlink', link, out]);
  assert.match(execFileSync(tool, ['check', out], { encoding: 'utf8' }), /frames identical\n$/);
  assert.ok(fs.readFileSync(out).equals(recorded), 'the same bytes as the page\'s recording');

  step('a damaged link, pasted into the open page, says so');
  const at = link.indexOf('#r=') + 10;
  const damaged = link.slice(0, at) + (link[at] === 'A' ? 'B' : 'A') + link.slice(at + 1);
  await fresh.goto(damaged);  // only the fragment changes: the page loads anew by itself
  await waitFor(fresh, () => window.downfire && (window.downfire.notices || []).some(
    n => n.startsWith('This replay link could not be played: the link is damaged')),
                'the refusal');
  assert.equal(await fresh.evaluate(() => window.downfire.mode), 'play', 'a game instead');
  await context.close();

  step('a link too long is refused, offering the file');
  await page.evaluate(() => { window.downfireLink.max = 40; });  // the link is some 100
  await page.click('#copy-link');
  await waitFor(page, () => /too long/.test(document.getElementById('status').textContent),
                'the refusal');
  assert.match(await status(page), /too long for an address: send the file from Download replay/);
  assert.equal(await page.evaluate(() => window.downfire.lastLink), null);
  step('passed');
} catch (e) {
  failed = true;
  console.error('link test: FAILED: ' + (e.stack || e));
  console.error('page console:\n  ' + log.slice(-40).join('\n  '));
} finally {
  await chromium.close();
  await server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
