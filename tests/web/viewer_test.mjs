// The replay viewer in headless Chromium, on a golden replay opened from its link: played at 8x,
// paused, stepped frame by frame, sought back to frame 100, to a frame with points and forward to
// the end; at each stop the frame and score shown are those of the native dump of that frame, and
// the playback still ends checked identical.
//   node tests/web/viewer_test.mjs
// DOWNFIRE_GAME_DIR: the native build's game directory (build/game), with downfire-replay.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { serve, launch, openPage, sleep, waitFor, root } from './site.mjs';

const gameDir = process.env.DOWNFIRE_GAME_DIR || path.join(root, 'build', 'game');
const tool = path.join(gameDir, 'downfire-replay');
const golden = path.join(root, 'replays', 'death.dfr');
const step = what => console.log('viewer test: ' + what);
const log = [];

// Frame number -> score, from the native dump.
const scores = new Map();
for (const m of execFileSync(tool, ['dump', golden], { encoding: 'utf8', maxBuffer: 64 << 20 })
  .matchAll(/^frame (\d+) retrace \d+ score (\d+)/gm))
  scores.set(Number(m[1]), Number(m[2]));
const total = scores.size;
const scoring = [...scores].filter(([, s]) => s > 0).map(([f]) => f);
const withPoints = scoring[Math.floor(scoring.length / 2)];

const view = page => page.evaluate(() => window.downfire.view);
async function seek(page, frame) {
  await page.$eval('#view-seek', (e, f) => {
    e.value = String(f);
    e.dispatchEvent(new Event('change'));
  }, frame);
  await waitFor(page, f => window.downfire.view && window.downfire.view.frame === f &&
                           !window.downfire.view.seeking, `frame ${frame}`, 20000, frame);
  const v = await view(page);
  assert.equal(v.score, scores.get(frame), `the score at frame ${frame}`);
  assert.ok((await page.$eval('#view-info', e => e.textContent)).startsWith(
    `frame ${frame} / ${total}  score ${scores.get(frame)}  time `));
}

const server = await serve();
const chromium = await launch();
let failed = false;
try {
  const link = execFileSync(tool, ['link', golden, server.url], { encoding: 'utf8' }).trim();
  const page = await openPage(chromium.browser, link, log);
  await waitFor(page, () => window.downfire && window.downfire.view, 'the viewer');
  assert.equal((await view(page)).total, total);

  step('8x');
  await page.select('#view-speed', '8');
  await waitFor(page, () => window.downfire.view.frame > 600, 'frame 600');

  step('paused, stepped');
  await page.click('#view-play');
  await waitFor(page, () => window.downfire.view.paused, 'the pause');
  await sleep(300);
  const paused = (await view(page)).frame;
  await sleep(300);
  assert.equal((await view(page)).frame, paused, 'a paused viewer stands still');
  for (let i = 1; i <= 3; i++) {
    await page.click('#view-step');
    await waitFor(page, f => window.downfire.view.frame === f, `step ${i}`, 5000, paused + i);
  }
  await page.keyboard.press('Period');
  await waitFor(page, f => window.downfire.view.frame === f, 'a step by key', 5000, paused + 4);
  assert.equal((await view(page)).score, scores.get(paused + 4));

  step('sought back to frame 100, to a frame with points, to the end');
  await seek(page, 100);
  await seek(page, withPoints);
  assert.ok(scores.get(withPoints) > 0);
  await seek(page, total);

  step('played on to the end: checked identical');
  await page.click('#view-play');
  await waitFor(page, () => window.downfire.ended, 'the end of the playback', 30000);
  assert.equal(await page.evaluate(() => window.downfire.message), `played ${total} frames as recorded`);
  assert.equal((await view(page)).score, scores.get(total));
  step('passed');
} catch (e) {
  failed = true;
  console.error('viewer test: FAILED: ' + (e.stack || e));
  console.error('page console:\n  ' + log.slice(-40).join('\n  '));
} finally {
  await chromium.close();
  await server.close();
}
process.exit(failed ? 1 : 0);
