// The replay viewer: while a recording plays back (dropped on the page or opened from a link), a
// bar above the page's bar with Pause / Play, Step (one frame), the speed (1x, 2x, 4x, 8x, as
// fast as it goes), a timeline to seek by, the frame, score and time, and Stop, which returns to
// the game. Seeking re-runs the recording to the frame without pictures (the module's web_view);
// the keys: Space pauses and plays, . or Right steps, 1 2 4 8 and 0 set the speed, Esc stops.
'use strict';

window.downfireViewer = (() => {
  const SPEEDS = [['1x', 1], ['2x', 2], ['4x', 4], ['8x', 8], ['as fast as it goes', 0]];
  const HZ = 59.98;  // the game's display: retraces a second
  let page = null, state = null, bar = null, shown = false, els = {};

  const style = document.createElement('style');
  style.textContent = `
    #viewer { display: flex; flex-wrap: wrap; gap: 0.4em 0.8em; align-items: center;
              padding: 0.3em 0.8em; background: #181818; color: #ddd; }
    #viewer button, #viewer select { color: #ddd; background: #222; border: 1px solid #444;
              font: inherit; padding: 0.1em 0.6em; }
    #viewer[hidden] { display: none; }
    #viewer input[type=range] { flex: 1; min-width: 6em; }
    #view-info { font-variant-numeric: tabular-nums; white-space: nowrap; }`;

  const call = (cmd, arg = 0) => { if (shown && !page.ended) page.module._web_view(cmd, arg); };
  const time = retrace => {
    const s = retrace / HZ;
    return `${Math.floor(s / 60)}:${(s % 60).toFixed(1).padStart(4, '0')}`;
  };

  function read() {
    const M = page.module;
    M._web_view_state(state);
    const v = M.HEAPF64.subarray(state >> 3, (state >> 3) + 6);
    return { frame: v[0], total: v[1], score: v[2], retrace: v[3], paused: v[4] !== 0,
             seeking: v[5] !== 0 };
  }

  // The bar as the module's viewer stands, every animation frame.
  function update() {
    if (!shown) return;
    const v = read();
    page.view = v;
    els.play.textContent = v.paused ? 'Play' : 'Pause';
    els.step.disabled = !v.paused || page.ended;
    els.seek.max = String(Math.max(1, v.total));
    if (!els.seek.matches(':active')) els.seek.value = String(v.frame);
    els.info.textContent = `frame ${v.frame} / ${v.total}  score ${v.score}  time ` +
                           time(v.retrace) + (v.seeking ? '  seeking…' : '');
    requestAnimationFrame(update);
  }

  const make = (tag, props) => Object.assign(document.createElement(tag), props);

  function build() {
    document.head.appendChild(style);
    bar = make('div', { id: 'viewer' });
    els.play = make('button', { id: 'view-play', type: 'button', textContent: 'Pause' });
    els.step = make('button', { id: 'view-step', type: 'button', textContent: 'Step',
                                title: 'One frame (. or Right)' });
    els.speed = make('select', { id: 'view-speed', title: 'Speed (1, 2, 4, 8, 0)' });
    for (const [label, value] of SPEEDS) els.speed.appendChild(make('option', { value, textContent: label }));
    els.seek = make('input', { id: 'view-seek', type: 'range', min: '1', max: '1', value: '1',
                               title: 'Go to a frame' });
    els.info = make('span', { id: 'view-info', role: 'status' });
    els.stop = make('button', { id: 'view-stop', type: 'button', textContent: 'Stop',
                                title: 'Back to the game (Esc)' });
    bar.append(els.play, els.step, els.speed, els.seek, els.info, els.stop);
    document.getElementById('bar').before(bar);
    els.play.onclick = () => api.pause(!read().paused);
    els.step.onclick = () => api.step();
    els.speed.onchange = () => api.speed(Number(els.speed.value));
    els.seek.onchange = () => api.seek(Number(els.seek.value));
    els.stop.onclick = () => api.stop();
    // The viewer's keys come before the page's (which would hand them to the playback).
    window.addEventListener('keydown', e => {
      if (!shown || page.ended || e.ctrlKey || e.metaKey || e.altKey) return;
      const speed = { Digit1: 1, Digit2: 2, Digit4: 4, Digit8: 8, Digit0: 0 }[e.code];
      if (e.code === 'Space') api.pause(!read().paused);
      else if (e.code === 'Period' || e.code === 'ArrowRight') api.step();
      else if (speed !== undefined) { els.speed.value = String(speed); api.speed(speed); }
      else if (e.code === 'Escape') api.stop();
      else return;
      e.preventDefault();
      e.stopImmediatePropagation();
    }, true);
  }

  const api = {
    // Shows the viewer for the playback the page starts (on), or takes it away (a game).
    show(p, on) {
      page = p;
      if (on && !bar) {
        state = page.module._malloc(6 * 8);
        build();
      }
      if (bar) bar.hidden = !on;
      document.body.classList.toggle('viewing', on);
      if (on && !shown) requestAnimationFrame(update);
      shown = on;
      if (on) els.speed.value = '1';
    },
    pause: on => call(0, on ? 1 : 0),
    step: () => call(1),
    speed: s => call(2, s),
    seek: frame => call(3, Math.round(frame)),
    // Back to the game: the playback ends, and a game starts.
    stop: () => {
      if (page.ended) {
        document.getElementById('again').click();
        return;
      }
      page.afterRun = 'play';
      page.module._web_view(4, 0);
    },
  };
  return api;
})();
