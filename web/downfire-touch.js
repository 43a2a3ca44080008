// The on-screen controls of a touch screen: a round pad steered by one finger (the arrow keys it
// points to are held, two at once on a diagonal), and Fire and Esc held while touched, any of
// them at once. They are shown while the player uses a touch screen and hidden once a key or a
// game controller is used.
'use strict';

window.DownfireTouch = (() => {
  // key(code, down): a key of the PC held or let go, by its KeyboardEvent.code.
  function attach(key, isTyping) {
    const body = document.body;
    const stick = document.getElementById('stick');
    const held = new Set();
    let stickPointer = null;

    const SECTORS = [['ArrowRight'], ['ArrowRight', 'ArrowDown'], ['ArrowDown'],
                     ['ArrowDown', 'ArrowLeft'], ['ArrowLeft'], ['ArrowLeft', 'ArrowUp'],
                     ['ArrowUp'], ['ArrowUp', 'ArrowRight']];
    // x, y: the finger from the pad's middle, -1..1 at its rim.
    function steer(x, y) {
      const want = new Set();
      if (Math.hypot(x, y) > 0.3) {
        const sector = (Math.round(Math.atan2(y, x) / (Math.PI / 4)) + 8) % 8;
        for (const c of SECTORS[sector]) want.add(c);
      }
      for (const c of [...held]) if (!want.has(c)) { held.delete(c); key(c, false); }
      for (const c of want) if (!held.has(c)) { held.add(c); key(c, true); }
      const r = Math.min(1, Math.hypot(x, y)) / (Math.hypot(x, y) || 1);
      stick.style.setProperty('--dx', (x * r * 2.9).toFixed(2) + 'em');
      stick.style.setProperty('--dy', (y * r * 2.9).toFixed(2) + 'em');
    }
    function fromEvent(e) {
      const b = stick.getBoundingClientRect();
      steer((e.clientX - b.left) / (b.width / 2) - 1, (e.clientY - b.top) / (b.height / 2) - 1);
    }
    stick.addEventListener('pointerdown', e => {
      e.preventDefault();
      stickPointer = e.pointerId;
      try { stick.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer */ }
      fromEvent(e);
    });
    stick.addEventListener('pointermove', e => { if (e.pointerId === stickPointer) fromEvent(e); });
    const let_go = e => {
      if (e.pointerId !== stickPointer) return;
      stickPointer = null;
      steer(0, 0);
    };
    for (const ev of ['pointerup', 'pointercancel', 'lostpointercapture'])
      stick.addEventListener(ev, let_go);

    for (const [id, code] of [['fire', 'Space'], ['esc', 'Escape']]) {
      const b = document.getElementById(id);
      const pointers = new Set();
      b.addEventListener('pointerdown', e => {
        e.preventDefault();
        if (pointers.size === 0) key(code, true);
        pointers.add(e.pointerId);
        b.classList.add('held');
        try { b.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer */ }
      });
      const up = e => {
        if (!pointers.delete(e.pointerId) || pointers.size > 0) return;
        b.classList.remove('held');
        key(code, false);
      };
      for (const ev of ['pointerup', 'pointercancel', 'lostpointercapture'])
        b.addEventListener(ev, up);
      b.addEventListener('contextmenu', e => e.preventDefault());
    }

    const show = on => body.classList.toggle('touch', on);
    if (navigator.maxTouchPoints > 0 || matchMedia('(pointer: coarse)').matches) show(true);
    window.addEventListener('pointerdown', e => { if (e.pointerType === 'touch') show(true); },
                            true);
    // A key of a real keyboard (not the on-screen one typing the name) or a controller.
    window.addEventListener('keydown', e => {
      if (!isTyping(e) && e.key !== 'Unidentified' && !e.isComposing) show(false);
    }, true);
    window.addEventListener('gamepadconnected', () => show(false));
    // Every held control comes up (the page lost the focus, the game ended).
    return {
      releaseAll() {
        steer(0, 0);
        stickPointer = null;
      },
    };
  }
  return { attach };
})();
