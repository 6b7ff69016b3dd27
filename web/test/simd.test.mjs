// simd.test.mjs -- the program needs WebAssembly SIMD: a browser whose WebAssembly lacks it is
// told so on the page, and the program is not loaded.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { browser, serve } from './harness.mjs';

let server, chrome;
before(async () => { server = await serve(); chrome = await browser(); });
after(async () => { await chrome?.close(); server?.close(); });

test('without WebAssembly SIMD the page says so and loads nothing', { timeout: 30000 }, async () => {
  const page = await chrome.newPage();
  // Such a browser validates plain modules and refuses any that uses a 128-bit value.
  await page.addInitScript(() => {
    const validate = WebAssembly.validate.bind(WebAssembly);
    WebAssembly.validate = (bytes) => {
      const b = new Uint8Array(bytes);
      for (let i = 0; i + 1 < b.length; i++) if (b[i] === 0x60 && b[i + 1] === 0 && b[i + 2] === 1 && b[i + 3] === 0x7b) return false;
      return validate(bytes);
    };
  });
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));
  await page.goto(server.url + 'index.html');
  await page.waitForTimeout(300);
  assert.match(await page.textContent('#status'), /no SIMD/);
  assert.ok(!requests.includes('/quartz-mirage.js'), requests.join(' '));
  await page.close();
});

test('with WebAssembly SIMD the page loads the program', { timeout: 60000 }, async () => {
  const page = await chrome.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));
  await page.goto(server.url + 'index.html');
  await page.waitForFunction(() => window.qmShown && window.qmShown.ready, null, { timeout: 30000 });
  assert.doesNotMatch(await page.textContent('#status'), /cannot run/);
  assert.ok(requests.includes('/quartz-mirage.wasm'), requests.join(' '));
  await page.close();
});
