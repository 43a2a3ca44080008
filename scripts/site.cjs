// Finishes a staged web site in place (scripts/web.sh runs it):
// - the scripts minified (terser, Debian's node-terser);
// - the site's version, a digest of its files, put into the URLs index.html asks for
//   (`?v=VERSION`), so a page only ever fetches the files of its own version;
// - the service worker (sw.js from web/sw.js) told that version and the files to keep;
// - each file compressed beside itself as FILE.gz (gzip -9) and FILE.br (brotli, quality 11)
//   where that is smaller, for a server that sends them with Content-Encoding.
//   NODE_PATH=/usr/share/nodejs node scripts/site.cjs SITE_DIR SW_TEMPLATE
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { minify } = require('terser');

async function main() {
  const [site, template] = process.argv.slice(2);
  if (!site || !template) {
    console.error('usage: node scripts/site.cjs SITE_DIR SW_TEMPLATE');
    process.exit(2);
  }
  const names = () => fs.readdirSync(site).filter(n => !/\.(gz|br)$/.test(n)).sort();

  for (const name of names().filter(n => n.endsWith('.js'))) {
    const file = path.join(site, name);
    const out = await minify(fs.readFileSync(file, 'utf8'),
                             { ecma: 2020, compress: { passes: 2 }, mangle: true });
    fs.writeFileSync(file, out.code);
  }

  const files = names().filter(n => n !== 'index.html' && n !== 'sw.js');
  const digest = crypto.createHash('sha256');
  for (const name of ['index.html', ...files]) {
    digest.update(name + '\0');
    digest.update(fs.readFileSync(path.join(site, name)));
  }
  const version = digest.digest('hex').slice(0, 12);

  const index = path.join(site, 'index.html');
  fs.writeFileSync(index, fs.readFileSync(index, 'utf8')
    .replace(/(src|href)="([\w.-]+\.(js|webmanifest))"/g, `$1="$2?v=${version}"`));
  const sw = (await minify(fs.readFileSync(template, 'utf8')
    .replace("'@VERSION@'", JSON.stringify(version))
    .replace("['@FILES@']", JSON.stringify(files)), { ecma: 2020, mangle: true })).code;
  fs.writeFileSync(path.join(site, 'sw.js'), sw);

  for (const name of names()) {
    const bytes = fs.readFileSync(path.join(site, name));
    const packed = {
      gz: zlib.gzipSync(bytes, { level: 9 }),
      br: zlib.brotliCompressSync(bytes, {
        params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
                  [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length } }),
    };
    for (const [ext, b] of Object.entries(packed))
      if (b.length < bytes.length) fs.writeFileSync(path.join(site, `${name}.${ext}`), b);
  }
  console.log(`site version ${version}`);
}

main().catch(e => { console.error('scripts/site.cjs: ' + (e.stack || e)); process.exit(1); });
