// page.test.mjs -- the page around the show: an address it cannot use gets a note and the show
// starts from its beginning; after Stop, "Play again" plays the show once more from its start.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { browser, openPage, serve } from './harness.mjs';

let server, chrome;
before(async () => { server = await serve(); chrome = await browser(); });
after(async () => { await chrome?.close(); server?.close(); });

const ready = (page) => page.waitForFunction(() => window.qmShown && window.qmShown.ready, null, { timeout: 60000 });
const visible = (page, id) => page.evaluate((id) => {
  const el = document.getElementById(id);
  return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
}, id);

test('a moment the page cannot use gets a note, and the show starts from its beginning', { timeout: 120000 }, async () => {
  for (const hash of ['#t=abc', '#t=-5', '#t=', '#t=1e4', '#start']) {
    const { page, errors } = await openPage(chrome, server.url + 'index.html' + hash);
    await ready(page);
    const seen = await page.evaluate(() => ({
      note: document.getElementById('note').textContent, t: Module._web_show_time(),
      button: document.getElementById('start').textContent
    }));
    assert.ok(await visible(page, 'note'), `${hash}: the note is shown`);
    assert.ok(seen.note.includes(`"${hash}"`) && seen.note.includes('#t=45000'), `${hash}: ${seen.note}`);
    assert.deepEqual([seen.t, seen.button], [0, 'Start the show'], `${hash}: not paused part-way`);
    if (hash === '#t=-5') {
      await page.click('#start');
      await page.waitForFunction(() => Module._web_show_time() > 500, null, { timeout: 10000 });
      assert.ok(await page.evaluate(() => Module._web_show_time()) < 5000, 'plays from the beginning');
    }
    assert.deepEqual(errors, [], hash);
    await page.close();
  }
  // A moment it can use has no note.
  const { page } = await openPage(chrome, server.url + 'index.html#t=3000');
  await ready(page);
  assert.equal(await visible(page, 'note'), false);
  await page.close();
});

test('after Stop, Play again plays the show from its beginning with sound', { timeout: 120000 }, async () => {
  const { page, errors } = await openPage(chrome, server.url + 'index.html');
  await ready(page);
  assert.equal(await visible(page, 'again'), false, 'no Play again before the show');
  await page.click('#start');
  await page.waitForFunction(() => Module._web_show_time() > 2500, null, { timeout: 15000 });
  assert.equal(await visible(page, 'panel'), false, 'the panel goes while the show plays');

  await page.click('#stop');
  await page.waitForFunction(() => window.qmShown.ended, null, { timeout: 5000 });
  assert.match(await page.textContent('#status'), /^Stopped at 0:0\d\.\d{3}\.$/);
  assert.ok(await visible(page, 'again'), 'Play again is offered');
  assert.equal(await page.evaluate(() => Module.qmAudio.kind), 'none', 'the sound stopped');

  await page.click('#again');
  await page.waitForFunction(() => window.qmShown.playing, null, { timeout: 10000 });
  const first = await page.evaluate(() => ({
    t: Module._web_show_time(), line: Module.UTF8ToString(Module._web_state_line()).trim()
  }));
  assert.ok(first.t < 1000, `starts again from the beginning (at ${first.t} ms)`);
  assert.equal(first.line.split(' ')[2], '0', `in the first scene: ${first.line}`);
  await page.waitForFunction(() => Module._web_show_time() > 2000, null, { timeout: 15000 });
  const again = await page.evaluate(() => ({ ended: Module._web_ended(), s: Module.qmAudio.stats() }));
  assert.equal(again.ended, 0);
  assert.equal(again.s.kind, 'worklet', 'with sound');
  assert.ok(again.s.reports > 0 && again.s.heard > 0, 'the second run is heard');
  assert.equal(await visible(page, 'again'), false);
  assert.equal(await visible(page, 'panel'), false);

  // And it can be ended again.
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.qmShown.ended, null, { timeout: 5000 });
  assert.ok(await visible(page, 'again'));
  assert.deepEqual(errors, []);
  await page.close();
});
