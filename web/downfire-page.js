// The page around the game: loads the build that this browser can run (JSPI where the browser
// suspends WebAssembly itself, Asyncify elsewhere), puts the sprite libraries and the kept
// high-score table into the program's directory, shows each finished screen on the canvas, and
// hands keys, typed text and game-controller input to the emulated PC. Everything the PC does
// lives in the WebAssembly module; this file only connects it to the browser.
'use strict';

(() => {
  const LIBRARIES = ['SPSHIP', 'ALIENS', 'SPBULL', 'SPEXPL', 'SPBONUS', 'SPSCENAR', 'SCORE',
                     'BACK', 'SPPOWER'].map(n => n + '.WAD');
  const GAME_DIR = '/game';
  const TABLE = 'HIGHSCOR.E';
  const STORE_TABLE = 'downfire/HIGHSCOR.E';   // localStorage: the table's bytes, base64
  const STORE_SHOTS = 'downfire/screenshots';  // localStorage: screenshots taken so far
  const STORE_PLAY = 'downfire/play-replay';   // sessionStorage: a dropped replay to play
  const STORE_SCALE = 'downfire/scaling';

  const canvas = document.getElementById('screen');
  const status = document.getElementById('status');
  const replayLink = document.getElementById('replay');
  const scalingButton = document.getElementById('scaling');
  const picture = document.createElement('canvas');  // the screen at its own size
  const pictureCtx = picture.getContext('2d', { alpha: false });
  // What the player sees: the picture (prescaled by whole pixels for sharp scaling) on a canvas
  // of its own over #screen, scaled onto the layout's rectangle by the compositor (linear for
  // sharp scaling, nearest for integer scaling); #screen holds the place and the focus.
  const view = document.createElement('canvas');
  view.setAttribute('aria-hidden', 'true');
  view.style.cssText = 'position:absolute;pointer-events:none;left:0;top:0;width:0;height:0';
  canvas.after(view);
  const viewCtx = view.getContext('2d', { alpha: false });

  // The built site's version (index.html asks for this script as downfire-page.js?v=VERSION):
  // every file is fetched as that version's, which the service worker keeps for offline play.
  const VERSION = new URL(document.currentScript.src).searchParams.get('v');
  const asset = name => VERSION ? name + '?v=' + VERSION : name;

  // ?wait=asyncify takes the Asyncify build where JSPI would do (to try it).
  const jspi = new URLSearchParams(location.search).get('wait') !== 'asyncify' &&
               typeof WebAssembly.Suspending === 'function' &&
               typeof WebAssembly.promising === 'function';
  const page = {
    module: null,
    instance: null,
    running: false,
    ended: false,
    exitCode: null,
    sharp: localStorage.getItem(STORE_SCALE) !== 'integer',
    layout: null,
    layoutKey: '',
    pictureData: null,
    frames: 0,          // screens presented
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
    tableKept: null,    // the table's bytes as last kept, base64
    pads: new Map(),
    mode: 'play',
    jspi,
    seed: null,
    message: '',
  };
  window.downfire = page;  // for the page's tests and the curious

  const say = text => { status.textContent = text; };

  // ---- storage of the table

  const toBase64 = bytes => {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };
  const fromBase64 = text => Uint8Array.from(atob(text), c => c.charCodeAt(0));

  // Keeps the table the program has written in /game (the same bytes); called every half
  // second and at the end, so a table written is kept even if the page is closed at once.
  function keepTable() {
    let text;
    try {
      text = toBase64(page.module.FS.readFile(GAME_DIR + '/' + TABLE));
    } catch (e) {
      return;  // no table yet
    }
    if (text === page.tableKept) return;
    try {
      localStorage.setItem(STORE_TABLE, text);
      page.tableKept = text;
    } catch (e) {
      say('The high-score table could not be kept in this browser: ' + e.message);
    }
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
    page.area = { x: r.left + window.scrollX, y: r.top + window.scrollY, dpr };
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
    if (graphics && !page.inGraphics && page.mode === 'play')
      say('Arrow keys steer, Space fires, Esc ends the game. F11 fullscreen, F12 screenshot.');
    page.inGraphics = graphics;
    if (graphics) page.graphicsFrames++;
    if (retrace === page.captureAt) page.captured = pictureCtx.getImageData(0, 0, w, h);
    if (page.frames % 30 === 0) keepTable();
  }

  // Every animation frame while the game runs: whether it showed a new picture of the game, the
  // one before again, or came after more than one (some never shown); and the controllers.
  function countFrame() {
    if (page.graphicsFrames > page.shownFrame) {
      page.skips += page.graphicsFrames - page.shownFrame - 1;
      page.paints++;
    } else if (page.inGraphics) {
      page.repeats++;
    }
    page.shownFrame = page.graphicsFrames;
    pollPads();
    if (page.running) requestAnimationFrame(countFrame);
  }

  // The module's wait for the next picture to be shown: the next animation frame (a timer where
  // the page is hidden and no animation frames come).
  function nextFrame() {
    return new Promise(resolve => {
      if (document.hidden) setTimeout(resolve, 16);
      else requestAnimationFrame(() => resolve());
    });
  }

  // ---- keys

  function withString(text, fn) {
    const M = page.module;
    const n = M.lengthBytesUTF8(text) + 1;
    const p = M._malloc(n);
    M.stringToUTF8(text, p, n);
    try { return fn(p); } finally { M._free(p); }
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else document.documentElement.requestFullscreen().catch(e => say('No fullscreen: ' + e.message));
  }

  function toggleScaling() {
    page.sharp = !page.sharp;
    localStorage.setItem(STORE_SCALE, page.sharp ? 'sharp' : 'integer');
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
    const n = (Number(localStorage.getItem(STORE_SHOTS)) || 0) + 1;
    localStorage.setItem(STORE_SHOTS, String(n));
    shot.toBlob(blob => download(blob, 'downfire-' + String(n).padStart(4, '0') + '.png'),
                'image/png');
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

  // The browser keeps its own shortcuts (Ctrl or Cmd with a key, Alt with a key, the function
  // keys the game does not use); the game's keys do not scroll or leave the page.
  const browserKeeps = e => e.ctrlKey || e.metaKey || e.altKey || /^F[1-9]$/.test(e.code);

  function keyDown(e) {
    if (!page.module) return;
    if (page.ended) {
      if (!browserKeeps(e) && !e.repeat) location.reload();
      return;
    }
    if (e.code === 'F11' || (e.code === 'Enter' && e.altKey) ||
        (e.code === 'NumpadEnter' && e.altKey)) {
      e.preventDefault();
      if (!e.repeat) toggleFullscreen();
      return;
    }
    if (e.code === 'F12') { e.preventDefault(); if (!e.repeat) screenshot(); return; }
    if (e.code === 'F10') { e.preventDefault(); if (!e.repeat) toggleScaling(); return; }
    if (browserKeeps(e)) return;
    e.preventDefault();
    // A printable character for the line being typed (one code point: a letter of the
    // keyboard's own layout comes through as it is labelled).
    if ([...e.key].length === 1) withString(e.key, p => page.module._web_text(p));
    withString(e.code, p => page.module._web_key(p, 1, e.repeat ? 1 : 0));
  }

  function keyUp(e) {
    if (!page.module || page.ended) return;
    if (['F10', 'F11', 'F12'].includes(e.code)) return;
    if (!browserKeeps(e)) e.preventDefault();
    withString(e.code, p => page.module._web_key(p, 0, 0));
  }

  // ---- game controllers: the standard mapping's buttons as the window's controller buttons

  // Standard Gamepad button index -> the window's controller button number.
  const PAD_BUTTONS = { 0: 0, 1: 1, 2: 2, 3: 3, 8: 4, 16: 5, 9: 6, 10: 7, 11: 8, 4: 9, 5: 10,
                        12: 11, 13: 12, 14: 13, 15: 14 };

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
        if ((prev.buttons[i] || 0) !== down && i in PAD_BUTTONS)
          page.module._web_pad_button(pad.index, PAD_BUTTONS[i], down);
        prev.buttons[i] = down;
      });
      for (let a = 0; a < 2; a++) {
        const v = Math.round(Math.max(-1, Math.min(1, pad.axes[a] || 0)) * 32767);
        if (v !== prev.axes[a]) page.module._web_pad_axis(pad.index, a, v);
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

  function offerReplay() {
    const FS = page.module.FS;
    let bytes;
    try { bytes = FS.readFile('/replay/last.dfr'); } catch (e) { return; }
    replayLink.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    replayLink.setAttribute('aria-disabled', 'false');
    if (window.downfireLink) window.downfireLink.offer(page, '/replay/last.dfr', say);
  }

  window.addEventListener('dragover', e => { e.preventDefault(); document.body.classList.add('dragging'); });
  window.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  window.addEventListener('drop', e => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    const file = e.dataTransfer.files[0];
    if (!file) return;
    file.arrayBuffer().then(buf => {
      sessionStorage.setItem(STORE_PLAY, toBase64(new Uint8Array(buf)));
      location.reload();
    });
  });

  // ---- start

  function ended(code, message) {
    page.running = false;
    page.ended = true;
    page.exitCode = code;
    page.message = message;
    keepTable();
    if (page.mode !== 'replay') offerReplay();
    if (message) console.log('downfire: ' + message);
    say(page.mode === 'replay'
          ? 'The replay has ended: ' + message + '. Press a key to play.'
          : (message ? message + '. ' : '') + 'Game over. Press a key to play again.');
  }

  // What the clock gives the program when it seeds its generator: ?seed=N fixes it (a game that
  // can be played again key for key), otherwise a fresh one.
  function gameSeed() {
    const fixed = new URLSearchParams(location.search).get('seed');
    if (fixed !== null && /^[0-9]+$/.test(fixed)) return BigInt(fixed) & 0xFFFFFFFFFFFFFFFFn;
    const w = new Uint32Array(2);
    crypto.getRandomValues(w);
    return BigInt(w[0]) | BigInt(w[1]) << 32n;
  }

  async function fetchBytes(name) {
    const r = await fetch(asset(name));
    if (!r.ok) throw new Error(name + ': ' + r.status);
    return new Uint8Array(await r.arrayBuffer());
  }

  async function start() {
    const build = jspi ? 'downfire-jspi' : 'downfire-asyncify';
    const libs = Promise.all(LIBRARIES.map(n => fetchBytes(n).catch(() => null)));
    const imports = { present, ended, nextFrame };
    // The module's script takes its settings from the global Module and calls back once its
    // runtime is up.
    const M = await new Promise((resolve, reject) => {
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
    page.module = M;
    if (VERSION && 'serviceWorker' in navigator)
      page.offline = navigator.serviceWorker.register('sw.js').catch(e => console.warn(e));
    const FS = M.FS;
    FS.mkdir(GAME_DIR);
    FS.mkdir('/replay');
    (await libs).forEach((bytes, i) => { if (bytes) FS.writeFile(GAME_DIR + '/' + LIBRARIES[i], bytes); });
    const kept = localStorage.getItem(STORE_TABLE);
    if (kept) {
      try { FS.writeFile(GAME_DIR + '/' + TABLE, fromBase64(kept)); } catch (e) { /* a damaged copy is no table */ }
      page.tableKept = kept;
    }
    const dropped = sessionStorage.getItem(STORE_PLAY);
    if (dropped) {
      sessionStorage.removeItem(STORE_PLAY);
      FS.writeFile('/replay/play.dfr', fromBase64(dropped));
      page.mode = 'replay';
    }
    scalingButton.textContent = page.sharp ? 'Sharp' : 'Integer';
    fitCanvas();
    new ResizeObserver(fitCanvas).observe(canvas);
    window.addEventListener('keydown', keyDown);
    window.addEventListener('keyup', keyUp);
    window.addEventListener('blur', () => page.module && page.module._web_blur());
    document.addEventListener('visibilitychange', () => {
      if (document.hidden && page.module) page.module._web_blur();
    });
    document.getElementById('fullscreen').addEventListener('click', () => { toggleFullscreen(); canvas.focus(); });
    scalingButton.addEventListener('click', () => { toggleScaling(); canvas.focus(); });
    canvas.focus();
    // An address with a game in its #r= fragment plays it back (web/link.js).
    const linked = window.downfireLink && await window.downfireLink.take(page, '/replay/play.dfr');
    if (linked && linked.error) {
      page.ended = true;
      say('This replay link could not be played: ' + linked.error + '. Press a key to play.');
      return;
    }
    if (linked) page.mode = 'replay';
    // ?idle: the module is loaded and nothing started (benchmarks call into it themselves).
    if (new URLSearchParams(location.search).has('idle')) {
      page.idle = true;
      say('Loaded.');
      return;
    }
    say(page.mode === 'replay' ? 'Playing a replay.' : 'Type your name and press Enter.');
    page.running = true;
    requestAnimationFrame(countFrame);
    const mode = page.mode === 'replay' ? 1 : 0;
    if (mode === 1 && window.downfireViewer) window.downfireViewer.start(page);
    const seed = gameSeed();
    page.seed = seed.toString();
    const lo = Number(seed & 0xFFFFFFFFn), hi = Number(seed >> 32n);
    if (jspi) {
      WebAssembly.promising(page.instance.exports.web_start)(mode, lo, hi)
        .catch(e => { say('The game stopped: ' + e.message); console.error(e); });
    } else {
      M._web_start(mode, lo, hi);
    }
  }

  start().catch(e => { say('The game could not start: ' + e.message); console.error(e); });
})();
