// The page around the game: loads the build that this browser can run (JSPI where the browser
// suspends WebAssembly itself, Asyncify elsewhere), puts the sprite libraries and the kept
// high-score table into the program's directory, shows each finished screen on the canvas, and
// hands keys, typed text, touches and game-controller input to the emulated PC. It pauses, shows
// help and lasting notices, plays dropped replays and starts the next game. Everything the PC
// does lives in the WebAssembly module; this file only connects it to the browser.
'use strict';

(() => {
  const LIBRARIES = ['SPSHIP', 'ALIENS', 'SPBULL', 'SPEXPL', 'SPBONUS', 'SPSCENAR', 'SCORE',
                     'BACK', 'SPPOWER'].map(n => n + '.WAD');
  const GAME_DIR = '/game';
  const TABLE_PATH = GAME_DIR + '/HIGHSCOR.E';
  const PLAY_PATH = '/replay/play.dfr';
  const STORE_SHOTS = 'downfire/screenshots';  // screenshots taken so far
  const STORE_SCALE = 'downfire/scaling';
  const STORE_PAUSE_HIDDEN = 'downfire/pause-when-hidden';  // 'off' turns it off
  const STORE_FULLSCREEN = 'downfire/fullscreen';  // 'on': the last visit ended in fullscreen
  const store = window.DownfireStore;

  const $ = id => document.getElementById(id);
  const canvas = $('screen');
  const status = $('status');
  const replayLink = $('replay');
  const scalingButton = $('scaling');
  const overlay = $('overlay');
  const nameField = $('name');
  const picture = document.createElement('canvas');  // the screen at its own size
  const pictureCtx = picture.getContext('2d', { alpha: false });
  // What the player sees: the picture (prescaled by whole pixels for sharp scaling) on a canvas
  // of its own over #screen, scaled onto the layout's rectangle by the compositor (linear for
  // sharp scaling, nearest for integer scaling); #screen holds the place and the focus.
  const view = document.createElement('canvas');
  view.id = 'view';
  view.setAttribute('aria-hidden', 'true');
  view.style.cssText = 'position:absolute;pointer-events:none;left:0;top:0;width:0;height:0';
  canvas.after(view);
  const viewCtx = view.getContext('2d', { alpha: false });
  const params = new URLSearchParams(location.search);

  // The built site's version (index.html asks for this script as downfire-page.js?v=VERSION):
  // every file is fetched as that version's, which the service worker keeps for offline play.
  const VERSION = new URL(document.currentScript.src).searchParams.get('v');
  const asset = name => VERSION ? name + '?v=' + VERSION : name;

  // ?wait=asyncify takes the Asyncify build where JSPI would do (to try it).
  const jspi = params.get('wait') !== 'asyncify' &&
               typeof WebAssembly.Suspending === 'function' &&
               typeof WebAssembly.promising === 'function';
  const page = {
    module: null,
    instance: null,
    running: false,
    ended: false,
    exitCode: null,
    sharp: store.get(STORE_SCALE) !== 'integer',
    pauseWhenHidden: store.get(STORE_PAUSE_HIDDEN) !== 'off',
    paused: new Set(),  // why the game stands still: 'key', 'hidden', 'help'
    layout: null,
    layoutKey: '',
    pictureData: null,
    frames: 0,          // screens presented in this game
    retrace: 0,         // the retrace of the last one
    graphicsFrames: 0,  // pictures of the game (the 360x240 graphics screen) presented
    inGraphics: false,  // the last screen was one
    paints: 0,          // animation frames that showed a new picture of the game
    repeats: 0,         // animation frames in the game that showed the picture before again
    skips: 0,           // pictures of the game that were never shown
    shownFrame: 0,
    captureAt: -1,      // the retrace whose picture the page keeps as `captured` (tests)
    captured: null,
    picture,            // the canvas of the screen at its own size
    firstPicture: null, // ms from the page's start to the first screen
    pads: new Map(),
    mode: 'play',
    replayName: '',     // the player's name of the replay being played
    pending: null,      // a replay to play once the game under way has stopped
    played: false,      // a key of play was pressed in the game under way
    jspi,
    seed: null,
    message: '',
    lock: null,         // the tabs' lock on the table: { held, release }
    notices: [],        // the lasting notices' texts
    saves: 0,           // tables the program has saved in this page
  };
  window.downfire = page;  // for the page's tests and the curious

  const say = text => { status.textContent = text; };
  const touch = () => document.body.classList.contains('touch');

  // ---- lasting notices: each stays until the player dismisses it

  // actions: [[label, fn], ...], the notice staying unless fn returns 'done'; `id` replaces a
  // notice of the same id.
  function notice(id, text, actions = [], dismiss = 'Dismiss') {
    const old = document.querySelector(`.notice[data-id="${id}"]`);
    if (old) old.remove();
    const n = document.createElement('div');
    n.className = 'notice';
    n.dataset.id = id;
    n.setAttribute('role', 'alert');
    const t = document.createElement('span');
    t.textContent = text;
    n.appendChild(t);
    for (const [label, fn] of [...actions, [dismiss, () => {}]]) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.addEventListener('click', () => {
        if (fn() === 'done' || label === dismiss) n.remove();
        page.notices = [...document.querySelectorAll('.notice span')].map(s => s.textContent);
        canvas.focus();
      });
      n.appendChild(b);
    }
    $('notices').appendChild(n);
    page.notices = [...document.querySelectorAll('.notice span')].map(s => s.textContent);
  }

  function download(blob, name) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }
  const downloadBytes = (bytes, name) =>
    download(new Blob([bytes], { type: 'application/octet-stream' }), name);

  // ---- the high-score table: the program's copy in /game, the tabs' copy in storage

  function tableBytes() {
    try { return page.module.FS.readFile(TABLE_PATH); } catch (e) { return null; }
  }
  function downloadTable() {
    const bytes = tableBytes();
    if (!bytes) { say('There is no high-score table yet.'); return false; }
    downloadBytes(bytes, 'HIGHSCOR.E');
    return true;
  }
  const onlyInThisTab = why => notice('table', `The high-score table cannot be kept in this ` +
    `browser (${why}): it is kept only in this tab.`, [['Download HIGHSCOR.E', downloadTable]]);

  // The stored table into /game, unless it is damaged (then it is set aside and offered).
  async function tableFromStore(first) {
    const t = await store.loadTable();
    if (!t) return;
    if (t.damaged) {
      if (!first) return;
      store.setAsideDamaged(t.bytes);
      notice('damaged', `The stored high-score table is damaged (${t.damaged}); it is set aside ` +
             'and the next score starts a new table.',
             [['Download the damaged table', () => downloadBytes(t.bytes, 'HIGHSCOR.E.damaged')]]);
      return;
    }
    page.module.FS.writeFile(TABLE_PATH, t.bytes);
  }

  // The module asks for the tabs' lock before the program reads the table to put its entry in,
  // and lets it go once the table is written: the stored table is read into /game when the lock
  // is had and the new one stored before it goes. A lock given up before it was had (the run
  // stopped meanwhile) stores nothing and goes as soon as it comes.
  function fileLock(path, held) {
    if (path !== TABLE_PATH) {
      page.lock = held ? { held: true, release: () => {} } : null;
      return;
    }
    if (held) {
      const lock = page.lock = { held: false, abandoned: false, release: () => {} };
      store.withTableLock(() => new Promise(release => {
        if (lock.abandoned) { release(); return; }
        tableFromStore(false).then(() => {
          lock.release = release;
          lock.held = true;
          if (lock.abandoned) release();
        });
      }));
      return;
    }
    const lock = page.lock;
    page.lock = null;
    if (!lock || !lock.held) {
      abandonLock(lock);
      return;
    }
    const bytes = tableBytes();
    // The lock goes once the table is kept.
    (bytes ? store.keepTable(bytes) : Promise.resolve('')).then(why => {
      if (why) onlyInThisTab(why);
      lock.release();
    });
    page.saves++;
    if (page.mode === 'play') say('The high-score table. Esc goes on.');
  }
  function abandonLock(lock) {
    if (!lock) return;
    lock.abandoned = true;
    if (lock.held) lock.release();
  }
  const fileLocked = () => !!(page.lock && page.lock.held);

  // Another tab stored a table: this tab's program sees it from now on.
  window.addEventListener('storage', e => {
    if (e.key === store.TABLE && page.module && !page.lock) tableFromStore(false);
  });

  function importTable(file) {
    file.arrayBuffer().then(buf => {
      const bytes = new Uint8Array(buf);
      const fault = store.tableFault(bytes);
      if (fault) { notice('import', `${file.name} is not a high-score table: ${fault}.`); return; }
      return store.withTableLock(async () => {
        page.module.FS.writeFile(TABLE_PATH, bytes);
        const why = await store.keepTable(bytes);
        if (why) onlyInThisTab(why);
        say(`The high-score table from ${file.name} is in place.`);
      });
    });
  }

  // ---- the picture

  function layoutFor(w, h) {
    const key = [canvas.width, canvas.height, w, h, page.sharp].join();
    if (key === page.layoutKey) return page.layout;
    const M = page.module;
    const out = M._malloc(7 * 4);
    M._web_layout(canvas.width, canvas.height, w, h, page.sharp ? 0 : 1, out);
    const v = M.HEAP32.subarray(out >> 2, (out >> 2) + 7);
    page.layout = { x: v[0], y: v[1], w: v[2], h: v[3], px: v[4], py: v[5], linear: v[6] !== 0 };
    M._free(out);
    page.layoutKey = key;
    return page.layout;
  }

  function fitCanvas() {
    const r = canvas.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(r.width * dpr)), h = Math.max(1, Math.round(r.height * dpr));
    page.area = { x: canvas.offsetLeft, y: canvas.offsetTop, dpr };  // in #screen's parent
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    page.viewKey = '';
    if (page.pictureData) draw(0, picture.height);
  }

  // Shows rows top..bottom-1 of the picture anew; the view's size and place change only with the
  // layout.
  function draw(top, bottom) {
    const w = picture.width, h = picture.height;
    const L = layoutFor(w, h);
    const a = page.area;
    const key = [L.x, L.y, L.w, L.h, L.px, L.py, L.linear, a.x, a.y, a.dpr].join();
    if (key !== page.viewKey) {
      page.viewKey = key;
      view.width = w * L.px;
      view.height = h * L.py;
      view.style.left = a.x + L.x / a.dpr + 'px';
      view.style.top = a.y + L.y / a.dpr + 'px';
      view.style.width = L.w / a.dpr + 'px';
      view.style.height = L.h / a.dpr + 'px';
      view.style.imageRendering = L.linear ? 'auto' : 'pixelated';
      viewCtx.imageSmoothingEnabled = false;
      top = 0;
      bottom = h;
    }
    const n = bottom - top;
    if (n > 0) viewCtx.drawImage(picture, 0, top, w, n, 0, top * L.py, w * L.px, n * L.py);
  }

  const playLine = () => touch()
    ? 'Drag the pad to steer, hold Fire to shoot, Esc ends the game. Tap the picture to pause.'
    : 'Arrow keys steer, Space fires, Esc ends the game. F9: pause, F1: help, F11: fullscreen.';

  // Called by the module with each finished screen as RGBA pixels: at every retrace, and while a
  // line is typed whenever the text screen changes. `retrace`: the emulated display's count.
  function present(ptr, w, h, retrace, top, bottom) {
    if (picture.width !== w || picture.height !== h) {
      picture.width = w;
      picture.height = h;
      page.pictureData = null;
    }
    // The module's pixels are read where they lie (a view of its memory, made anew when the
    // memory grows or the pixels move), and only the rows that changed are put.
    const heap = page.module.HEAPU8.buffer;
    if (!page.pictureData || page.pictureData.data.buffer !== heap || page.picturePtr !== ptr) {
      page.pictureData = new ImageData(new Uint8ClampedArray(heap, ptr, w * h * 4), w, h);
      page.picturePtr = ptr;
      top = 0;
      bottom = h;
    }
    if (bottom > top) {
      pictureCtx.putImageData(page.pictureData, 0, 0, 0, top, w, bottom - top);
      draw(top, bottom);
    }
    page.frames++;
    page.retrace = retrace;
    if (page.firstPicture === null) page.firstPicture = performance.now();
    const graphics = w === 360;
    if (graphics && !page.inGraphics && page.mode === 'play' && !page.lock) say(playLine());
    if (graphics) document.body.classList.add('playing');
    document.body.classList.toggle('prompt', !graphics && page.running && page.mode === 'play' &&
                                             !document.body.classList.contains('playing'));
    page.inGraphics = graphics;
    if (graphics) page.graphicsFrames++;
    if (retrace === page.captureAt) page.captured = pictureCtx.getImageData(0, 0, w, h);
  }

  // Every animation frame: whether it showed a new picture of the game, the one before again,
  // or came after more than one (some never shown); and the controllers.
  function countFrame() {
    if (page.running) {
      if (page.graphicsFrames > page.shownFrame) {
        page.skips += page.graphicsFrames - page.shownFrame - 1;
        page.paints++;
      } else if (page.inGraphics && page.paused.size === 0) {
        page.repeats++;
      }
      page.shownFrame = page.graphicsFrames;
    }
    pollPads();
    // Paused with no controller to go on from, nothing runs until the game goes on.
    frameLoop = !(page.paused.size > 0 && page.pads.size === 0);
    if (frameLoop) requestAnimationFrame(countFrame);
  }
  let frameLoop = false;
  const frameLoopOn = () => {
    if (!frameLoop && startEntry) {
      frameLoop = true;
      requestAnimationFrame(countFrame);
    }
  };
  window.addEventListener('gamepadconnected', frameLoopOn);

  // The module's wait for the next picture to be shown: the next animation frame (a timer where
  // the page is hidden and no animation frames come); while paused, until the game goes on.
  let resumeWaits = [];
  function nextFrame() {
    return new Promise(resolve => {
      if (page.paused.size > 0) resumeWaits.push(resolve);
      else if (document.hidden) setTimeout(resolve, 16);
      else requestAnimationFrame(() => resolve());
    });
  }

  // ---- pause and help, over the middle of the picture

  const HELP_ROWS = [
    ['Arrow keys', 'steer the ship'], ['Space', 'fire'], ['Esc', 'end the game; leave the table'],
    ['Esc or D', 'cut the opening\'s emblem short'], ['Pause or F9', 'pause and go on'],
    ['F1', 'this help'], ['F10', 'sharp or integer scaling'], ['F11, Alt+Enter', 'fullscreen'],
    ['F12', 'a screenshot'], ['Enter', 'after a game: the next one'],
    ['A game controller', 'd-pad or stick steer, the south button fires, Back is Esc, Start ' +
                          'is D (after a game: the next one; paused: go on)'],
  ];

  function showOverlay() {
    overlay.replaceChildren();
    let box = null;
    if (page.paused.has('help')) {
      box = document.createElement('div');
      box.innerHTML = '<h2>HELP</h2><table></table>' +
        '<p><label><input type="checkbox" id="pause-hidden"> Pause when this tab is hidden</label></p>' +
        '<p><button type="button" id="export">Export the table</button> ' +
        '<button type="button" id="import-table">Import a table</button> ' +
        '<button type="button" id="close-help">Go on (F1)</button></p>';
      const table = box.querySelector('table');
      for (const [k, v] of HELP_ROWS) {
        const tr = table.insertRow();
        tr.insertCell().textContent = k;
        tr.insertCell().textContent = v;
      }
      const check = box.querySelector('#pause-hidden');
      check.checked = page.pauseWhenHidden;
      check.addEventListener('change', () => {
        page.pauseWhenHidden = check.checked;
        store.set(STORE_PAUSE_HIDDEN, check.checked ? 'on' : 'off');
      });
      box.querySelector('#export').addEventListener('click', downloadTable);
      box.querySelector('#import-table').addEventListener('click', () => $('import').click());
      box.querySelector('#close-help').addEventListener('click', () => setPause('help', false));
    } else if (page.paused.size > 0) {
      box = document.createElement('div');
      box.innerHTML = '<h2>PAUSED</h2><p></p>';
      box.querySelector('p').textContent =
        touch() ? 'Tap here to go on.' : 'Press Pause or F9 to go on.';
      box.addEventListener('pointerup', () => { if (touch()) resume(); });
    } else if (page.ended && page.mode === 'play') {
      // The program's last text screen stands dimmed behind: it asks for nothing any more.
      box = document.createElement('div');
      box.innerHTML = '<h2>GAME OVER</h2><p></p>';
      box.querySelector('p').textContent = touch() ? 'Tap Play again for a new game.'
                                                   : 'Press Enter or Play again for a new game.';
    }
    if (box) overlay.appendChild(box);
    overlay.classList.toggle('shown', !!box);
  }

  function setPause(why, on) {
    const before = page.paused.size > 0;
    if (on) page.paused.add(why);
    else page.paused.delete(why);
    const now = page.paused.size > 0;
    if (page.module && before !== now) page.module._web_pause(now ? 1 : 0);
    if (!now) {
      frameLoopOn();
      const waits = resumeWaits;
      resumeWaits = [];
      for (const w of waits) w();
      canvas.focus();
    }
    showOverlay();
  }
  function resume() {
    setPause('key', false);
    setPause('hidden', false);
  }
  const togglePause = () => (page.paused.has('key') || page.paused.has('hidden'))
    ? resume() : setPause('key', true);

  // ---- keys

  function withString(text, fn) {
    const M = page.module;
    const n = M.lengthBytesUTF8(text) + 1;
    const p = M._malloc(n);
    M.stringToUTF8(text, p, n);
    try { return fn(p); } finally { M._free(p); }
  }
  const sendKey = (code, down, repeat = false) => {
    if (!page.module || !page.running) return;
    if (down && page.inGraphics) page.played = true;
    withString(code, p => page.module._web_key(p, down ? 1 : 0, repeat ? 1 : 0));
  };
  const sendText = text => {
    if (page.module && page.running) withString(text, p => page.module._web_text(p));
  };

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else document.documentElement.requestFullscreen().catch(e => say('No fullscreen: ' + e.message));
  }
  // Fullscreen is kept as the player leaves it; a browser enters it only at the player's own
  // key or tap, so a page opened after one left in fullscreen enters it at the first.
  document.addEventListener('fullscreenchange', () =>
    store.set(STORE_FULLSCREEN, document.fullscreenElement ? 'on' : 'off'));
  function fullscreenAgain(e) {
    window.removeEventListener('keydown', fullscreenAgain, true);
    window.removeEventListener('pointerup', fullscreenAgain, true);
    if (store.get(STORE_FULLSCREEN) !== 'on' || document.fullscreenElement) return;
    if (e.type === 'keydown' && (e.code === 'F11' || e.altKey)) return;  // the key toggles it
    document.documentElement.requestFullscreen().catch(() => {});
  }
  window.addEventListener('keydown', fullscreenAgain, true);
  window.addEventListener('pointerup', fullscreenAgain, true);

  function toggleScaling() {
    page.sharp = !page.sharp;
    store.set(STORE_SCALE, page.sharp ? 'sharp' : 'integer');
    scalingButton.textContent = page.sharp ? 'Sharp' : 'Integer';
    page.layoutKey = '';
    if (page.pictureData) draw(0, picture.height);
  }

  // F12: the picture at 1440x1080 as the window saves it: each pixel a block of whole pixels,
  // then scaled linearly onto the size.
  function screenshot() {
    if (!page.pictureData) return;
    const W = 1440, H = 1080;
    const block = document.createElement('canvas');
    block.width = picture.width * Math.ceil(W / picture.width);
    block.height = picture.height * Math.ceil(H / picture.height);
    const b = block.getContext('2d', { alpha: false });
    b.imageSmoothingEnabled = false;
    b.drawImage(picture, 0, 0, block.width, block.height);
    const shot = document.createElement('canvas');
    shot.width = W;
    shot.height = H;
    const c = shot.getContext('2d', { alpha: false });
    c.imageSmoothingEnabled = true;
    c.imageSmoothingQuality = 'high';
    c.drawImage(block, 0, 0, W, H);
    const n = (Number(store.get(STORE_SHOTS)) || 0) + 1;
    store.set(STORE_SHOTS, String(n));
    shot.toBlob(blob => download(blob, 'downfire-' + String(n).padStart(4, '0') + '.png'),
                'image/png');
  }

  // The browser keeps its own shortcuts (Ctrl or Cmd with a key, Alt with a key, the function
  // keys the page does not use) and Tab, which moves between the page's buttons.
  const browserKeeps = e => e.ctrlKey || e.metaKey || e.altKey || e.code === 'Tab' ||
                            /^F[2-8]$/.test(e.code);
  // A control of the page has the focus: Enter and Space are its own.
  const onControl = e => e.target !== canvas && e.target !== document.body &&
                         e.target !== document.documentElement;
  const isTyping = e => e.target === nameField;

  // The page's own keys, whatever the game is doing; true when the key was one.
  function pageKey(e) {
    const once = fn => { e.preventDefault(); if (!e.repeat) fn(); return true; };
    if (e.code === 'F11' || (e.altKey && (e.code === 'Enter' || e.code === 'NumpadEnter')))
      return once(toggleFullscreen);
    if (e.code === 'F12') return once(screenshot);
    if (e.code === 'F10') return once(toggleScaling);
    if (!page.running) return false;
    if (e.code === 'F1') return once(() => setPause('help', !page.paused.has('help')));
    if (e.code === 'Escape' && page.paused.has('help')) return once(() => setPause('help', false));
    if (e.code === 'Pause' || e.code === 'F9') return once(togglePause);
    return false;
  }

  function keyDown(e) {
    if (!page.module || isTyping(e)) return;
    if (pageKey(e)) return;
    if (page.ended) {
      if ((e.code === 'Enter' || e.code === 'NumpadEnter') && !e.repeat && !onControl(e) &&
          !browserKeeps(e)) {
        e.preventDefault();
        playAgain();
      }
      return;
    }
    if (browserKeeps(e) || (onControl(e) && (e.code === 'Enter' || e.code === 'Space'))) return;
    e.preventDefault();
    if (page.paused.size > 0) return;  // the game stands still: only a key let go reaches it
    // A printable character for the line being typed (one code point: a letter of the
    // keyboard's own layout comes through as it is labelled).
    if ([...e.key].length === 1) sendText(e.key);
    sendKey(e.code, true, e.repeat);
  }

  function keyUp(e) {
    if (!page.module || page.ended || isTyping(e)) return;
    if (['F1', 'F9', 'F10', 'F11', 'F12', 'Pause'].includes(e.code)) return;
    if (!browserKeeps(e)) e.preventDefault();
    sendKey(e.code, false);
  }

  // The name field of a touch screen: what is typed in it goes to the line the program reads,
  // as the keys would send it; Play (or the on-screen keyboard's Go) is Enter.
  let typed = '';
  nameField.addEventListener('input', () => {
    const now = nameField.value;
    let same = 0;
    while (same < typed.length && same < now.length && typed[same] === now[same]) same++;
    for (let i = same; i < typed.length; i++) { sendKey('Backspace', true); sendKey('Backspace', false); }
    if (now.length > same) sendText(now.slice(same));
    typed = now;
  });
  $('name-form').addEventListener('submit', e => {
    e.preventDefault();
    sendKey('Enter', true);
    sendKey('Enter', false);
    nameField.value = '';
    typed = '';
    if (!nameField.matches(':focus')) nameField.focus();
  });

  // ---- game controllers: the standard mapping's buttons as the window's controller buttons

  // Standard Gamepad button index -> the window's controller button number.
  const PAD_BUTTONS = { 0: 0, 1: 1, 2: 2, 3: 3, 8: 4, 16: 5, 9: 6, 10: 7, 11: 8, 4: 9, 5: 10,
                        12: 11, 13: 12, 14: 13, 15: 14 };
  const PAD_START = 9;

  function pollPads() {
    if (!page.module || !navigator.getGamepads) return;
    const seen = new Set();
    for (const pad of navigator.getGamepads()) {
      if (!pad || !pad.connected || pad.index >= 15) continue;
      seen.add(pad.index);
      let prev = page.pads.get(pad.index);
      if (!prev) {
        prev = { buttons: [], axes: [0, 0] };
        page.pads.set(pad.index, prev);
      }
      pad.buttons.forEach((b, i) => {
        const down = b.pressed ? 1 : 0;
        if ((prev.buttons[i] || 0) !== down) {
          // Start after a game plays the next one; while paused it goes on.
          if (down && i === PAD_START && page.ended) playAgain();
          else if (down && i === PAD_START && page.paused.size > 0) resume();
          else if (page.running && i in PAD_BUTTONS) {
            if (down && page.inGraphics) page.played = true;
            page.module._web_pad_button(pad.index, PAD_BUTTONS[i], down);
          }
        }
        prev.buttons[i] = down;
      });
      for (let a = 0; a < 2; a++) {
        const v = Math.round(Math.max(-1, Math.min(1, pad.axes[a] || 0)) * 32767);
        if (v !== prev.axes[a] && page.running) page.module._web_pad_axis(pad.index, a, v);
        prev.axes[a] = v;
      }
    }
    for (const index of [...page.pads.keys()]) {
      if (seen.has(index)) continue;
      page.pads.delete(index);
      page.module._web_pad_removed(index);
    }
  }

  // ---- replays: download the game just played, drop one to watch it

  // The recording of the game that just ended; the one before stays until then.
  function offerReplay() {
    let bytes;
    try { bytes = page.module.FS.readFile('/replay/last.dfr'); } catch (e) { return; }
    if (replayLink.href.startsWith('blob:')) URL.revokeObjectURL(replayLink.href);
    replayLink.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    replayLink.setAttribute('aria-disabled', 'false');
    if (window.downfireLink) window.downfireLink.offer(page, '/replay/last.dfr', say);
  }

  // Why `bytes` cannot be played ('' when they are a replay), with the player's file name.
  function replayFault(bytes) {
    page.module.FS.writeFile(PLAY_PATH, bytes);
    const why = page.module.UTF8ToString(page.module._web_replay_error());
    return why.startsWith(PLAY_PATH + ': ') ? why.slice(PLAY_PATH.length + 2) : why;
  }

  async function dropped(files) {
    if (!page.module || files.length === 0) return;
    let chosen = null, refused = '';
    for (const f of files) {
      const fault = replayFault(new Uint8Array(await f.arrayBuffer()));
      if (!fault) { chosen = f; break; }
      if (!refused) refused = `${f.name} could not be played: ${fault}.`;
    }
    if (!chosen) {
      notice('drop', files.length > 1 ? `None of the ${files.length} files is a replay. ` + refused
                                      : refused);
      return;
    }
    const left = files.length - 1;
    const play = () => {
      if (left > 0) notice('drop', `Playing ${chosen.name}; ${left} other file` +
                                   `${left > 1 ? 's were' : ' was'} left.`);
      if (page.running) {
        page.pending = chosen.name;
        page.module._web_stop();
      } else {
        startRun('replay', chosen.name);
      }
    };
    // A game under way is ended only when the player says so.
    if (page.running && page.mode === 'play' && page.played) {
      notice('drop', `Stop this game and play ${chosen.name}?`,
             [['Play the replay', () => { play(); return 'done'; }]],
             'Keep playing');
    } else {
      play();
    }
  }

  window.addEventListener('dragover', e => { e.preventDefault(); document.body.classList.add('dragging'); });
  window.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  window.addEventListener('drop', e => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    dropped([...e.dataTransfer.files]);
  });

  // ---- a run of the program: a game or the playback of a replay

  function ended(code, message) {
    page.running = false;
    page.ended = true;
    page.exitCode = code;
    page.message = message;
    abandonLock(page.lock);
    page.lock = null;
    page.paused.clear();
    resumeWaits = [];
    frameLoopOn();
    showOverlay();
    touchControls.releaseAll();
    document.body.classList.remove('prompt');
    document.body.classList.add('ended');
    if (page.mode !== 'replay') offerReplay();
    if (message) console.log('downfire: ' + message);
    // A game that ended with an error (a table that could not be saved) says so until dismissed.
    if (page.mode === 'play' && code !== 0 && message && !page.pending)
      notice('error', `The game ended with an error: ${message}.`, [['Download HIGHSCOR.E', downloadTable]]);
    if (page.afterRun) {  // the viewer's Stop: back to the game
      page.afterRun = null;
      setTimeout(() => startRun('play'));
      return;
    }
    if (page.pending) {
      const name = page.pending;
      page.pending = null;
      // Started once the module has returned from the run that ended.
      setTimeout(() => startRun('replay', name));
      return;
    }
    const next = touch() ? 'Tap Play again for a new game.' : 'Press Enter or Play again for a new game.';
    if (page.mode === 'replay') {
      say(code === 2 ? `${page.replayName} could not be played: ${message.replace(PLAY_PATH + ': ', '')}. ${next}`
                     : `${page.replayName}: ${message}. ${next}`);
    } else {
      say((message ? message + '. ' : '') + 'Game over. ' + next);
    }
    $('again').focus();
  }

  function playAgain() {
    if (!page.running) startRun('play');
  }

  // What the clock gives the program when it seeds its generator: ?seed=N fixes it (a game that
  // can be played again key for key), otherwise a fresh one.
  function gameSeed() {
    const fixed = params.get('seed');
    if (fixed !== null && /^[0-9]+$/.test(fixed)) return BigInt(fixed) & 0xFFFFFFFFFFFFFFFFn;
    const w = new Uint32Array(2);
    crypto.getRandomValues(w);
    return BigInt(w[0]) | BigInt(w[1]) << 32n;
  }

  let startEntry = null;
  function startRun(mode, replayName = '') {
    page.mode = mode;
    page.replayName = replayName;
    page.running = true;
    page.ended = false;
    page.exitCode = null;
    page.message = '';
    page.frames = 0;
    page.inGraphics = false;
    page.played = false;
    page.paused.clear();
    showOverlay();
    document.body.classList.remove('ended', 'playing');
    if (window.downfireViewer) window.downfireViewer.show(page, mode === 'replay');
    say(mode === 'replay' ? `Playing ${replayName}.`
                          : (touch() ? 'Type your name in the field above and tap Play.'
                                     : 'Type your name and press Enter. F1: help.'));
    const seed = gameSeed();
    page.seed = seed.toString();
    const lo = Number(seed & 0xFFFFFFFFn), hi = Number(seed >> 32n);
    canvas.focus();
    Promise.resolve(startEntry(mode === 'replay' ? 1 : 0, lo, hi))
      .catch(e => { say('The game stopped: ' + e.message); console.error(e); });
  }

  async function fetchBytes(name) {
    const r = await fetch(asset(name));
    if (!r.ok) throw new Error(name + ': ' + r.status);
    return new Uint8Array(await r.arrayBuffer());
  }

  const touchControls = window.DownfireTouch.attach((code, down) => sendKey(code, down), isTyping);

  async function loadModule() {
    const build = jspi ? 'downfire-jspi' : 'downfire-asyncify';
    const imports = { present, ended, nextFrame, fileLock, fileLocked };
    // The module's script takes its settings from the global Module and calls back once its
    // runtime is up.
    return new Promise((resolve, reject) => {
      const M = window.Module = {
        noInitialRun: true,
        print: t => console.log(t),
        printErr: t => console.warn(t),
        downfire: imports,
        instantiateWasm(wasmImports, ok) {
          if (jspi) wasmImports.env.web_next_frame = new WebAssembly.Suspending(nextFrame);
          WebAssembly.instantiateStreaming(fetch(asset(build + '.wasm')), wasmImports)
            .then(r => { page.instance = r.instance; ok(r.instance, r.module); })
            .catch(reject);
          return {};
        },
        onRuntimeInitialized: () => resolve(M),
        onAbort: what => reject(new Error(String(what))),
      };
      const s = document.createElement('script');
      s.src = asset(build + '.js');
      s.onerror = () => reject(new Error('cannot load ' + s.src));
      document.head.appendChild(s);
    });
  }

  function listen() {
    new ResizeObserver(fitCanvas).observe(canvas);
    window.addEventListener('keydown', keyDown);
    window.addEventListener('keyup', keyUp);
    window.addEventListener('blur', () => page.running && page.module._web_blur());
    document.addEventListener('visibilitychange', () => {
      if (!page.running) return;
      if (document.hidden) {
        page.module._web_blur();
        if (page.pauseWhenHidden) setPause('hidden', true);
      } else if (page.paused.has('hidden')) {
        // Back in view: still paused, until the player goes on.
        page.paused.add('key');
        setPause('hidden', false);
      }
    });
    $('fullscreen').addEventListener('click', () => { toggleFullscreen(); canvas.focus(); });
    scalingButton.addEventListener('click', () => { toggleScaling(); canvas.focus(); });
    $('help').addEventListener('click', () => {
      if (page.running) setPause('help', !page.paused.has('help'));
    });
    $('again').addEventListener('click', playAgain);
    $('import').addEventListener('change', e => {
      if (e.target.files[0]) importTable(e.target.files[0]);
      e.target.value = '';
    });
    // A tap on the picture pauses a game on a touch screen.
    canvas.addEventListener('pointerup', e => {
      if (e.pointerType === 'touch' && page.running && page.inGraphics && page.mode === 'play')
        togglePause();
    });
  }

  async function start() {
    const libs = Promise.all(LIBRARIES.map(n => fetchBytes(n).catch(() => null)));
    const M = page.module = await loadModule();
    if (VERSION && 'serviceWorker' in navigator)
      page.offline = navigator.serviceWorker.register('sw.js').catch(e => console.warn(e));
    const FS = M.FS;
    FS.mkdir(GAME_DIR);
    FS.mkdir('/replay');
    (await libs).forEach((bytes, i) => { if (bytes) FS.writeFile(GAME_DIR + '/' + LIBRARIES[i], bytes); });
    if (store.blocked) onlyInThisTab('the browser keeps no data for this page');
    await tableFromStore(true);
    scalingButton.textContent = page.sharp ? 'Sharp' : 'Integer';
    fitCanvas();
    listen();
    // ?idle: the module is loaded and nothing started (benchmarks call into it themselves).
    if (params.has('idle')) {
      page.idle = true;
      say('Loaded.');
      return;
    }
    startEntry = jspi ? WebAssembly.promising(page.instance.exports.web_start) : M._web_start;
    frameLoopOn();
    // An address with a game in its #r= fragment plays it back (web/link.js).
    const linked = window.downfireLink && await window.downfireLink.take(page, PLAY_PATH);
    if (linked && linked.error)
      notice('link', 'This replay link could not be played: ' + linked.error + '.');
    if (linked && !linked.error) startRun('replay', 'the linked game');
    else startRun('play');
  }

  start().catch(e => { say('The game could not start: ' + e.message); console.error(e); });
})();
