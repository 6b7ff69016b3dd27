// realtime.test.mjs -- the show in real time with sound: the show clock follows the audio clock,
// the worklet never runs dry, and every Zxx event is delivered as its row is heard.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { browser, openPage, serve } from './harness.mjs';

let server, chrome;
before(async () => { server = await serve(); chrome = await browser(); });
after(async () => { await chrome?.close(); server?.close(); });

// From 88 s the module has six rows of Zxx commands within 12 s.
const FROM_MS = 88000, RUN_MS = 12500;

// Starts the page at from_ms and records every animation frame [page clock, show time, heard]
// for run_ms, with the sync events' deliveries.
async function run(page, runMs) {
  await page.waitForFunction(() => window.qmShown && window.qmShown.ready, null, { timeout: 60000 });
  await page.evaluate(() => { Module.syncLog = []; });
  await page.click('#start');
  await page.waitForFunction(() => window.qmShown.playing, null, { timeout: 10000 });
  return page.evaluate((ms) => new Promise((resolve) => {
    const frames = [], t0 = performance.now();
    const A = Module.qmAudio;
    (function tick() {
      frames.push([performance.now(), Module._web_show_time(), A.heardLast * 1000 / A.rate]);
      if (performance.now() - t0 < ms) requestAnimationFrame(tick);
      else resolve({ frames, sync: Module.syncLog, stats: A.stats(), note: document.getElementById('note').textContent });
    })();
  }), runMs);
}

test('real time with sound: clock, underruns and Zxx delivery', { timeout: 120000 }, async (t) => {
  const { page, errors } = await openPage(chrome, server.url + `index.html#t=${FROM_MS}`);
  const r = await run(page, RUN_MS);
  assert.equal(r.stats.kind, 'worklet');
  assert.equal(r.stats.underruns, 0, `${r.stats.missing} frames of silence`);

  // The show clock is the song's heard position: the sink's heard position plus the start, to
  // the millisecond, and it moves with the page's clock.
  const frames = r.frames.filter((f) => f[2] > 0);
  assert.ok(frames.length > 300, `${frames.length} frames drawn with sound`);
  let worst = 0;
  for (const [, show, heard] of frames) worst = Math.max(worst, Math.abs(show - (FROM_MS + heard)));
  assert.ok(worst <= 1.5, `show clock within ${worst.toFixed(2)} ms of the audio clock`);
  const [a, b] = [frames[10], frames[frames.length - 1]];
  const rate = (b[1] - a[1]) / (b[0] - a[0]);
  assert.ok(Math.abs(rate - 1) < 0.02, `show clock runs at ${rate.toFixed(4)} of the page's clock`);

  // Each event reaches the queue when its row is heard: within 1 ms of the row's time.
  assert.ok(r.sync.length >= 6, `${r.sync.length} events delivered`);
  const errs = r.sync.map(([, time, heard]) => heard - time);
  for (const [i, e] of errs.entries()) {
    assert.ok(e >= -1 && e <= 1, `event ${i} (Z${r.sync[i][0].toString(16)} at ${r.sync[i][1]} ms) delivered ${e.toFixed(3)} ms from its row`);
  }
  t.diagnostic(`events: ${errs.length}, delivered ${Math.min(...errs).toFixed(3)} .. ${Math.max(...errs).toFixed(3)} ms from their rows' times; ` +
               `show clock within ${worst.toFixed(3)} ms of the audio clock, rate ${rate.toFixed(4)}; ` +
               `output latency ${(r.stats.outputLatency * 1000).toFixed(1)} ms, longest wait between pumps ${r.stats.gapMaxMs.toFixed(1)} ms`);
  assert.deepEqual(errors, []);
});

test('without Web Audio the show runs silently in time and says so', { timeout: 60000 }, async () => {
  const page = await chrome.newPage();
  await page.addInitScript(() => { delete window.AudioWorkletNode; });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(server.url + 'index.html');
  const r = await run(page, 2000);
  assert.equal(r.stats.kind, 'clock');
  assert.match(r.note, /no sound/);
  const last = r.frames[r.frames.length - 1][1];
  assert.ok(last > 1500 && last < 2600, `the show reached ${last} ms in 2 s`);
  assert.deepEqual(errors, []);
});
