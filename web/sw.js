// The page's service worker: keeps one version of the site so that the game plays with the
// network off. The build fills in VERSION and FILES (scripts/site.cjs). The page asks for its
// files as NAME?v=VERSION, so the files of one version are never mixed with another's:
// - installing keeps the files of this version that this browser runs (the module of the other
//   build is left to the network) in a cache named after the version;
// - activating removes the caches of other versions;
// - the page itself (a navigation) comes from the network when it answers, so a new version
//   takes effect on the next load; from the cache when it does not;
// - a file of the site comes from whichever kept version holds it, else from the network (and,
//   when that fails, from the kept files by its name alone).
'use strict';
const VERSION = '@VERSION@';
const FILES = ['@FILES@'];
const CACHE = 'downfire-' + VERSION;
const JSPI = typeof WebAssembly === 'object' && typeof WebAssembly.Suspending === 'function' &&
             typeof WebAssembly.promising === 'function';
const OTHER_BUILD = JSPI ? 'downfire-asyncify.' : 'downfire-jspi.';

self.addEventListener('install', event => {
  const kept = FILES.filter(n => !n.startsWith(OTHER_BUILD)).map(n => n + '?v=' + VERSION);
  event.waitUntil(caches.open(CACHE)
    .then(c => c.addAll(['./', ...kept]))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', event => {
  event.waitUntil(caches.keys()
    .then(keys => Promise.all(keys.filter(k => k.startsWith('downfire-') && k !== CACHE)
                                  .map(k => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', event => {
  const req = event.request;
  if (req.method !== 'GET' || new URL(req.url).origin !== self.location.origin) return;
  if (req.mode === 'navigate') {
    event.respondWith(fetch(req).catch(() =>
      caches.open(CACHE).then(c => c.match('./')).then(r => r || Response.error())));
    return;
  }
  // Offline, a file asked for without the version (the manifest's icons) is the kept one.
  event.respondWith(caches.match(req).then(r => r || fetch(req).catch(() =>
    caches.match(req, { ignoreSearch: true }).then(k => k || Response.error()))));
});
