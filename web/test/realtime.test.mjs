// realtime.test.mjs -- the show in real time with sound: the show clock follows the audio clock,
// the worklet never runs dry, and every Zxx event is delivered as its row is heard.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { browser, openPage, serve } from './harness.mjs';

let server, chrome;
before(async () => { server = await serve(); chrome = await browser(); });
after(async () => { await chrome?.close(); server?.close(); });

// From 86 s the module has six rows of Zxx commands within 14 s, the first 2.3 s in, once the
// page has settled.
const FROM_MS = 86000, RUN_MS = 14500;

// Starts the page and records, every animation frame for run_ms, [page clock, show time of the
// last frame, the audio clock at the moment that frame read its time (stream ms)], with the
// sync events' deliveries and, for each row with commands, where it starts and where the ear was
// (stream frames) when it was delivered, and how long the system held the page from it (ms). The audio clock is the context's output timestamp
// carried to that moment, from where the worklet says the stream began.
async function run(page, runMs) {
  await page.waitForFunction(() => window.qmShown && window.qmShown.ready, null, { timeout: 60000 });
  await page.evaluate(() => { Module.syncLog = []; Module.qmAudio.rowLog = []; });
  await page.click('#start');
  await page.waitForFunction(() => window.qmShown.playing, null, { timeout: 10000 });
  return page.evaluate((ms) => new Promise((resolve) => {
    const frames = [], t0 = performance.now();
    const A = Module.qmAudio;
    (function tick() {
      let audio = 0;
      if (A.ctx && A.reports > 0) {
        const ts = A.ctx.getOutputTimestamp();
        const at = ts.contextTime + (Module._web_show_time_read_at() - ts.performanceTime) / 1000;
        audio = (at * A.rate - A.offset) * 1000 / A.rate;
      } else if (A.kind === 'clock') {
        audio = Module._web_show_time_read_at() - A.clockStart;
      }
      frames.push([performance.now(), Module._web_show_time(), audio, Module._web_show_time_read_at()]);
      if (performance.now() - t0 < ms) requestAnimationFrame(tick);
      else resolve({ frames, sync: Module.syncLog, rows: A.rowLog, stats: A.stats(), note: document.getElementById('note').textContent });
    })();
  }), runMs);
}

// One real-time run from FROM_MS, judged: the problems found (none when it keeps time) and a
// line of figures.
async function measure() {
  const { page, errors } = await openPage(chrome, server.url + `index.html#t=${FROM_MS}`);
  const r = await run(page, RUN_MS);
  await page.close();
  const problems = [...errors];
  if (r.stats.kind !== 'worklet') problems.push(`sound through ${r.stats.kind}, not the worklet`);
  if (r.stats.underruns !== 0) problems.push(`${r.stats.underruns} underruns, ${r.stats.missing} frames of silence`);

  // The show clock is the song's heard position: the audio clock plus the start, to the
  // millisecond it is counted in, and it moves with the page's clock. The output timestamp
  // read here now and then comes stale by tens of milliseconds (the sink carries its last good
  // reading over those), so the comparison is over nearly all frames, not the worst one.
  const frames = r.frames.filter((f) => f[2] > 0).slice(1);
  if (frames.length < 300) problems.push(`only ${frames.length} frames drawn with sound`);
  const off = frames.map(([, show, audio]) => Math.abs(show - (FROM_MS + audio))).sort((x, y) => x - y);
  const median = off[Math.floor(off.length / 2)] ?? Infinity, p95 = off[Math.floor(off.length * 0.95)] ?? Infinity;
  const worst = off[off.length - 1] ?? Infinity;
  if (median > 1 || p95 > 2) problems.push(`show clock off the audio clock by ${median.toFixed(2)} ms (median), ${p95.toFixed(2)} ms (95 %)`);
  const [a, b] = [frames[10], frames[frames.length - 1]];
  const rate = (b[1] - a[1]) / (b[0] - a[0]);
  if (Math.abs(rate - 1) > 0.02) problems.push(`show clock runs at ${rate.toFixed(4)} of the page's clock`);

  // Each event reaches the queue as its row is heard: within 1 ms of the row's start, to the
  // sample, either way. The queue's times are whole milliseconds; the rows are judged by the
  // frames the sound layer knows them by, and every row the queue heard of is among them.
  // Where the ear was at each delivery is taken from the audio clock as this test reads it,
  // carried to the page's time of the delivery: the median over the frames of the half second
  // around it of the audio clock less the page's clock, which is constant but for stale
  // timestamps.
  const times = new Set(r.sync.map(([, time]) => time));
  const heardAt = (at) => {
    const near = r.frames.filter((f) => f[2] > 0 && Math.abs(f[3] - at) < 250).map((f) => f[2] - f[3]).sort((x, y) => x - y);
    return near.length ? (at + near[Math.floor(near.length / 2)]) * r.stats.rate / 1000 : -Infinity;
  };
  if (r.rows.length < 6) problems.push(`only ${r.rows.length} rows with events delivered`);
  if (times.size !== r.rows.length) problems.push(`${r.rows.length} rows delivered, the queue has events of ${times.size}`);
  // A row whose wait the system interrupted past the row's start (the page found a stretch
  // between two of its clock readings, or its timer came late: r.rows[i][3] > 0) could not be
  // delivered before the page ran again: it may be late by that stretch more. Never earlier.
  const errs = r.rows.map(([row, , at]) => (heardAt(at) - row) * 1000 / r.stats.rate);
  const held = r.rows.map((row) => row[3]);
  errs.forEach((e, i) => {
    if (e < -1 || e > 1 + held[i]) {
      const why = held[i] > 0 ? ` (the page was held ${held[i].toFixed(3)} ms past it)` : '';
      problems.push(`row ${i} (stream frame ${r.rows[i][0]}) delivered ${e.toFixed(3)} ms from its start${why}`);
    }
  });
  const undisturbed = held.filter((h) => h === 0).length;
  const heldRows = errs.map((e, i) => `${e.toFixed(3)} ms, held ${held[i].toFixed(3)}`).filter((_, i) => held[i] > 0);
  const own = r.rows.map(([row, heard]) => (heard - row) * 1000 / r.stats.rate);
  const figures = `events: ${r.sync.length} in ${errs.length} rows, delivered ${Math.min(...errs).toFixed(3)} .. ${Math.max(...errs).toFixed(3)} ms from their rows' starts ` +
    `(${undisturbed} rows undisturbed, held to 1 ms; ${errs.length - undisturbed} judged by the time the page was held${heldRows.length ? ': ' + heldRows.join('; ') : ''}) ` +
    `(by the sink's own reading ${Math.min(...own).toFixed(3)} .. ${Math.max(...own).toFixed(3)}); ` +
    `show clock off the audio clock by ${median.toFixed(3)} ms (median), ${p95.toFixed(3)} (95 %), ${worst.toFixed(3)} (worst), rate ${rate.toFixed(4)}; underruns ${r.stats.underruns}; ` +
    `output latency ${(r.stats.outputLatency * 1000).toFixed(1)} ms, longest wait between pumps ${r.stats.gapMaxMs.toFixed(1)} ms`;
  return { problems, figures };
}

// A page cannot make the system schedule it: on a busy machine its waits and timers end late
// now and then, by as long as the system ran something else (each row is allowed for what the
// page measured of that, above), and the audio clock's readings come stale more often. A run
// that misses is made again, up to three runs in all, each held to the same bounds; every
// run's figures are reported.
test('real time with sound: clock, underruns and Zxx delivery', { timeout: 240000 }, async (t) => {
  let m = await measure();
  t.diagnostic(m.figures);
  for (let again = 0; again < 2 && m.problems.length; ++again) {
    t.diagnostic(`run missed: ${m.problems.join('; ')}; once more`);
    m = await measure();
    t.diagnostic(m.figures);
  }
  assert.deepEqual(m.problems, []);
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
