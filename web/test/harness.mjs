// harness.mjs -- what the browser tests share: the built page served from dist/web on the
// loopback, headless Chromium (the system's, driven by playwright-core), the native reference
// lines of every frame and the recorder's pictures.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '..', '..');
export const site = process.env.QM_WEB_SITE || path.join(root, 'dist', 'web');
// A native build folder with frame_hashes and data/ (tools/test-web.sh makes sure of both).
export const nativeDir = path.resolve(root, process.env.QM_NATIVE_BUILD_DIR || 'build-test');
export const chromiumPath = process.env.QM_CHROMIUM || '/usr/lib/chromium/chromium';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.data': 'application/octet-stream'
};

// Serves the site on 127.0.0.1 at a free port; resolves to {url, close}.
export function serve() {
  return new Promise((resolve, reject) => {
    const server = http.createServer((req, res) => {
      const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      const file = path.join(site, name === '/' ? 'index.html' : name);
      if (!file.startsWith(site) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        res.statusCode = 404;
        res.end();
        return;
      }
      res.setHeader('content-type', TYPES[path.extname(file)] || 'application/octet-stream');
      fs.createReadStream(file).pipe(res);
    });
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() });
    });
  });
}

// Headless Chromium that may play sound without a gesture. Root needs --no-sandbox.
export async function browser() {
  const args = ['--autoplay-policy=no-user-gesture-required', '--mute-audio=false'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath, headless: true, args });
}

// A page that keeps every console error, page error and failed request; initScript, when
// given, runs in it before the page's own scripts.
export async function openPage(b, url, initScript) {
  const page = await b.newPage();
  if (initScript) await page.addInitScript(initScript);
  const errors = [];
  // Chrome's software GL (headless here, and on machines without a GPU) reads a WebGL canvas back
  // for compositing and says so as a driver's performance note ("GPU stall due to ReadPixels"):
  // a remark on its own speed, not a fault of the page.
  const driverNote = /^\[\.WebGL-[0-9a-fx]+\]GL Driver Message \(OpenGL, Performance,/;
  page.on('console', (m) => {
    if ((m.type() === 'error' || m.type() === 'warning') && !driverNote.test(m.text())) errors.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => errors.push(`request failed: ${r.url()}`));
  page.on('response', (r) => { if (r.status() >= 400) errors.push(`HTTP ${r.status()}: ${r.url()}`); });
  await page.goto(url);
  return { page, errors };
}

// The native lines "<frame> <t_ms> <scene> <rand_state> <hash>" at fps, and the drawing time
// of each scene's frames.
export function nativeFrames(fps) {
  const exe = path.join(nativeDir, 'frame_hashes');
  const run = spawnSync(exe, [String(fps), '--state'], { cwd: nativeDir, encoding: 'utf8', maxBuffer: 64 << 20 });
  if (run.status !== 0) throw new Error(`frame_hashes failed (${run.status}): ${run.stderr}`);
  const { frames } = splitProbe(run.stdout.split('\n'));
  const scenes = {};
  for (const line of run.stderr.split('\n')) {
    const m = /^frame_hashes: scene (\d+): (\d+) frames in ([\d.]+) ms$/.exec(line);
    if (m) scenes[m[1]] = { frames: +m[2], ms: +m[3] };
  }
  return { frames, scenes };
}

// Frame lines and "# scene S frames N ms M" lines, apart; the page's probe lists its first pass
// with its lines begun by "first ", given apart as `first`.
export function splitProbe(lines) {
  const split = () => ({ frames: [], scenes: {} });
  const last = split(), first = split();
  for (const line of lines) {
    const pass = line.startsWith('first ') ? first : last;
    const text = pass === first ? line.slice(6) : line;
    let m;
    if ((m = /^# scene (\d+) frames (\d+) ms ([\d.]+)$/.exec(text))) pass.scenes[m[1]] = { frames: +m[2], ms: +m[3] };
    else if (/^\d+ \d+ \d+ \d+ [0-9a-f]{16}$/.test(text)) pass.frames.push(text);
  }
  return { ...last, first };
}

// The recorder's picture of the first frame at or after ms (25 frames a second), drawn with the
// page's 8 x 8 console font: a PNG of 640 x 400 pixels, as a Buffer.
export function recorderPng(ms) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-recorder-'));
  try {
    const exe = path.join(nativeDir, 'quartz-capture');
    const frame = Math.ceil(ms * 25 / 1000);
    const run = spawnSync(exe, ['--png-dir', dir, '--png-time', String(ms), '--frames', String(frame + 1),
                                '--font', '/usr/share/consolefonts/Lat15-VGA8.psf.gz', '--quiet'],
                          { cwd: nativeDir, encoding: 'utf8' });
    if (run.status !== 0) throw new Error(`quartz-capture failed (${run.status}): ${run.stderr}`);
    return fs.readFileSync(path.join(dir, `frame_${String(frame).padStart(6, '0')}.png`));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Pixels of two PNG pictures compared in the page (the browser decodes them): their sizes and
// how many pixels differ.
export async function comparePngs(page, a, b) {
  return page.evaluate(async ([a64, b64]) => {
    const pixels = async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = c.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      return { w: bitmap.width, h: bitmap.height, d: ctx.getImageData(0, 0, bitmap.width, bitmap.height).data };
    };
    const [p, q] = [await pixels(a64), await pixels(b64)];
    let differ = 0;
    if (p.w === q.w && p.h === q.h) {
      for (let i = 0; i < p.d.length; i += 4) {
        if (p.d[i] !== q.d[i] || p.d[i + 1] !== q.d[i + 1] || p.d[i + 2] !== q.d[i + 2]) differ++;
      }
    }
    return { a: [p.w, p.h], b: [q.w, q.h], differ };
  }, [a.toString('base64'), b.toString('base64')]);
}
