// Replay links: after a game, "Copy link" puts an address on the clipboard whose fragment carries
// the game (#r= and the payload of its inputs, deflated raw, in base64url; docs/replays.md); an
// address with such a fragment plays that game back. The module makes the payload from the
// recording and turns a payload back into a recording by playing it headless; this file does
// the compression (CompressionStream) and the text.
'use strict';

window.downfireLink = (() => {
  const PAYLOAD = '/replay/link.bin';
  const api = { max: 64 * 1024 };  // the longest address offered (tests may lower it)

  const toBase64url = bytes => {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  };
  const fromBase64url = text => {
    if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) throw new Error('not base64url');
    const b64 = text.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((text.length + 3) % 4);
    return Uint8Array.from(atob(b64), c => c.charCodeAt(0));
  };
  const through = async (bytes, stream) =>
    new Uint8Array(await new Response(new Blob([bytes]).stream().pipeThrough(stream)).arrayBuffer());

  function withStrings(M, texts, fn) {
    const ptrs = texts.map(t => {
      const n = M.lengthBytesUTF8(t) + 1, p = M._malloc(n);
      M.stringToUTF8(t, p, n);
      return p;
    });
    try { return fn(...ptrs); } finally { ptrs.forEach(p => M._free(p)); }
  }

  // The game of the address's #r= fragment, written to `out` as a recording: null when the
  // address has none, { error } when it cannot be played, {} when written. The fragment is taken
  // off the address, so that a reload starts a game.
  api.take = async (page, out) => {
    if (!location.hash.startsWith('#r=')) return null;
    const text = location.hash.slice(3);
    history.replaceState(null, '', location.pathname + location.search);
    let payload;
    try {
      payload = await through(fromBase64url(text), new DecompressionStream('deflate-raw'));
    } catch (e) {
      return { error: 'the link is damaged: it does not decode' };
    }
    const M = page.module;
    M.FS.writeFile(PAYLOAD, payload);
    const error = withStrings(M, [PAYLOAD, out], (p, o) => M.UTF8ToString(M._web_unlink(p, o)));
    return error ? { error } : {};
  };

  // The address that plays the recording at `dfr`.
  api.make = async (page, dfr) => {
    const M = page.module;
    if (withStrings(M, [dfr, PAYLOAD], (d, p) => M._web_link_payload(d, p)) <= 0)
      throw new Error('the recording could not be read');
    const deflated = await through(M.FS.readFile(PAYLOAD), new CompressionStream('deflate-raw'));
    return location.origin + location.pathname + '#r=' + toBase64url(deflated);
  };

  // The "Copy link" button for the recording at `dfr` (made once, beside the download).
  api.offer = (page, dfr, say) => {
    let button = document.getElementById('copy-link');
    if (!button) {
      button = document.createElement('button');
      button.id = 'copy-link';
      button.type = 'button';
      button.textContent = 'Copy link';
      button.title = 'An address that plays this game in any browser';
      document.getElementById('replay').after(button);
    }
    button.onclick = async () => {
      let link;
      try {
        link = await api.make(page, dfr);
      } catch (e) {
        say('No link: ' + e.message + '.');
        return;
      }
      if (link.length > api.max) {
        page.lastLink = null;
        say(`This game makes a link of ${Math.ceil(link.length / 1024)} KB, too long for an ` +
            'address: send the file from Download replay instead.');
        return;
      }
      page.lastLink = link;
      try {
        await navigator.clipboard.writeText(link);
        say('The link is copied: it plays this game in any browser.');
      } catch (e) {
        say('Copy this link: ' + link);
      }
    };
  };

  // A link pasted into the address of a page already open changes only the fragment: load anew.
  window.addEventListener('hashchange', () => {
    if (location.hash.startsWith('#r=')) location.reload();
  });

  return api;
})();
