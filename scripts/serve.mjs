// A static server for the built site on 127.0.0.1: each file with its type, and its FILE.br or
// FILE.gz beside it instead when the browser accepts that encoding (Content-Encoding, Vary).
// The query (the site's `?v=VERSION`) names no other file.
//   node scripts/serve.mjs DIR PORT     serve until stopped
// tests/web/site.mjs imports serve() for the browser tests and the benchmark (port 0: a free one).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.webmanifest': 'application/manifest+json',
  '.png': 'image/png',
  '.WAD': 'application/octet-stream',
};

const isFile = f => { try { return fs.statSync(f).isFile(); } catch { return false; } };

// Which encoding of `file` to send for an Accept-Encoding header: br, gzip or none.
function encodingFor(file, accept) {
  const offered = new Set((accept || '').split(',').map(s => s.split(';')[0].trim()));
  if (offered.has('br') && isFile(file + '.br')) return ['br', file + '.br'];
  if (offered.has('gzip') && isFile(file + '.gz')) return ['gzip', file + '.gz'];
  return [null, file];
}

// Serves `dir` on 127.0.0.1 at `port`; resolves with { url, close, server }. `headers`: sent
// with every file (the tests send Cache-Control: no-store).
export function serve(dir, port = 0, headers = {}) {
  dir = path.resolve(dir);
  if (!isFile(path.join(dir, 'index.html')))
    throw new Error(`${dir}/index.html is missing: run scripts/web.sh --build first`);
  const server = http.createServer((req, res) => {
    let name;
    try {
      name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
    } catch {
      name = '\0';
    }
    const file = path.join(dir, name === '' ? 'index.html' : name);
    if (!file.startsWith(dir + path.sep) || !isFile(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    const [encoding, sent] = encodingFor(file, req.headers['accept-encoding']);
    const head = { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
                   'Content-Length': fs.statSync(sent).size, Vary: 'Accept-Encoding', ...headers };
    if (encoding) head['Content-Encoding'] = encoding;
    res.writeHead(200, head);
    if (req.method === 'HEAD') res.end();
    else fs.createReadStream(sent).pipe(res);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}/`;
      resolve({ url, server, close: () => new Promise(r => {
        server.close(r);
        server.closeAllConnections();
      }) });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [dir, port] = process.argv.slice(2);
  const s = await serve(dir, Number(port || 8080));
  console.log(`Downfire: ${s.url} (Ctrl-C stops the server)`);
}
