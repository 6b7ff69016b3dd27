// moment.test.mjs -- a shared moment: index.html#t=45000 shows the native recorder's frame at
// 45 s, paused and silent, on screen as the recorder draws it with nothing over it, and play
// goes on from there with sound.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { browser, comparePngs, nativeFrames, openPage, recorderPng, serve } from './harness.mjs';

let server, chrome;
before(async () => { server = await serve(); chrome = await browser(); });
after(async () => { await chrome?.close(); server?.close(); });

test('#t=45000 shows the recorder\'s frame at 45 s, paused and silent, then plays on', { timeout: 120000 }, async () => {
  const native = nativeFrames(25);
  const at = native.frames.find((l) => l.split(' ')[1] === '45000');
  assert.ok(at, 'the native show has a frame at 45000 ms');

  // WebGL as a GPU would draw it: here it is drawn in software, which the page declines unless
  // told otherwise.
  const { page, errors } = await openPage(chrome, server.url + 'index.html#t=45000',
                                          () => { window.tmcanSoftwareGl = true; });
  await page.waitForFunction(() => window.qmShown && window.qmShown.ready, null, { timeout: 60000 });
  const paused = await page.evaluate(() => ({
    line: Module.UTF8ToString(Module._web_state_line()).trim(), sound: Module.qmAudio.kind,
    button: document.getElementById('start').textContent, picture: document.getElementById('cells').width,
    webgl: !!Module.tmgl
  }));
  assert.equal(paused.line, at, 'frame, time, scene, generator state and grid hash');
  assert.equal(paused.sound, 'none', 'no sound before the user asks for it');
  assert.equal(paused.button, 'Play from here');
  assert.equal(paused.picture, 640, 'the frame is on the canvas');
  assert.equal(paused.webgl, true, 'drawn by WebGL');

  // Still there a moment later: paused.
  await page.waitForTimeout(500);
  assert.equal(await page.evaluate(() => Module._web_show_time()), 45000);

  // What the user sees where the picture is: the recorder's frame, pixel for pixel, at the
  // picture's own size (a window where it is drawn 1:1), not dimmed, covered by nothing.
  await page.setViewportSize({ width: 760, height: 620 });
  await page.waitForTimeout(100);
  const box = await page.locator('#cells').boundingBox();
  assert.deepEqual([box.width, box.height], [640, 400], 'the picture at its own size');
  const covered = await page.evaluate(([x0, y0]) => {
    const over = [];
    for (let y = 2; y < 400; y += 22) {
      for (let x = 2; x < 640; x += 22) {
        const el = document.elementFromPoint(x0 + x, y0 + y);
        if (el && el.id !== 'cells') over.push(`${el.tagName}#${el.id} at ${x},${y}`);
      }
    }
    return over;
  }, [box.x, box.y]);
  assert.deepEqual(covered.slice(0, 5), [], 'elements over the picture');
  const recorder = recorderPng(45000);
  const onScreen = await page.screenshot({ clip: box });
  const seen = await comparePngs(page, onScreen, recorder);
  assert.deepEqual(seen, { a: [640, 400], b: [640, 400], differ: 0 }, 'the screen against the recorder\'s frame');
  const canvasPng = Buffer.from((await page.evaluate(() =>
    document.getElementById('cells').toDataURL('image/png'))).split(',')[1], 'base64');
  assert.equal((await comparePngs(page, canvasPng, recorder)).differ, 0, 'the canvas against the recorder\'s frame');

  await page.click('#start');
  await page.waitForFunction(() => Module._web_show_time() > 46000, null, { timeout: 10000 });
  const playing = await page.evaluate(() => ({ t: Module._web_show_time(), s: Module.qmAudio.stats() }));
  assert.equal(playing.s.kind, 'worklet');
  assert.ok(playing.t < 49000, `the show goes on from 45 s (now ${playing.t} ms)`);

  // Escape ends it: the program tears down and the page says so, the sound stopped.
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.qmShown.ended, null, { timeout: 5000 });
  const ended = await page.evaluate(() => ({ ended: Module._web_ended(), sound: Module.qmAudio.kind,
                                             status: document.getElementById('status').textContent }));
  assert.match(ended.status, /^Stopped at 0:4[5-9]\.\d{3}\.$/, 'an early end is not the show\'s end');
  assert.deepEqual({ ...ended, status: '' }, { ended: 1, sound: 'none', status: '' });
  assert.deepEqual(errors, []);
});

test('without WebGL the 2D canvas shows the same frame', { timeout: 60000 }, async () => {
  const page = await chrome.newPage();
  await page.addInitScript(() => {
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return /webgl/.test(kind) ? null : getContext.call(this, kind, ...rest);
    };
  });
  await page.goto(server.url + 'index.html#t=45000');
  await page.waitForFunction(() => window.qmShown && window.qmShown.ready, null, { timeout: 60000 });
  assert.equal(await page.evaluate(() => !!Module.tmgl), false, 'drawn without WebGL');
  const canvasPng = Buffer.from((await page.evaluate(() =>
    document.getElementById('cells').toDataURL('image/png'))).split(',')[1], 'base64');
  assert.equal((await comparePngs(page, canvasPng, recorderPng(45000))).differ, 0, 'the canvas against the recorder\'s frame');
  await page.close();
});

test('without WebAssembly the page says so and loads nothing', { timeout: 30000 }, async () => {
  const page = await chrome.newPage();
  await page.addInitScript(() => { delete window.WebAssembly; });
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));
  await page.goto(server.url + 'index.html');
  await page.waitForTimeout(300);
  assert.match(await page.textContent('#status'), /no WebAssembly/);
  assert.ok(!requests.includes('/quartz-mirage.js'), requests.join(' '));
});
