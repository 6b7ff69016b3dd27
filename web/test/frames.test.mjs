// frames.test.mjs -- the whole show at 25 frames per second in the page, twice from a fresh
// start: every frame's scene, generator state and cell grid equal the native build's.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { browser, nativeFrames, openPage, serve, splitProbe } from './harness.mjs';

let server, chrome;
before(async () => { server = await serve(); chrome = await browser(); });
after(async () => { await chrome?.close(); server?.close(); });

function fps(scenes, s) { return scenes[s] ? scenes[s].frames / (scenes[s].ms / 1000) : 0; }

test('every frame of the show at 25 fps equals the native one', { timeout: 300000 }, async (t) => {
  const native = nativeFrames(25);
  const { page, errors } = await openPage(chrome, server.url + 'index.html#probe=25');
  await page.waitForFunction(() => window.qmProbe && window.qmProbe.done, null, { timeout: 240000 });
  const web = splitProbe(await page.evaluate(() => window.qmProbe.lines));
  // The cells are drawn by WebGL only where a GPU draws it; software WebGL takes the 2D path.
  const drawing = await page.evaluate(() => {
    const gl = document.createElement('canvas').getContext('webgl');
    const info = gl && gl.getExtension('WEBGL_debug_renderer_info');
    const name = gl ? String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER)) : '';
    return { webgl: !!Module.tmgl, gpu: !!gl && !/swiftshader|llvmpipe|softpipe|software|basic render/i.test(name), name };
  });
  assert.equal(drawing.webgl, drawing.gpu, `WebGL only on a GPU (${drawing.name})`);

  assert.ok(native.frames.length > 4000, `native show of ${native.frames.length} frames`);
  for (const [pass, run] of [['first pass', web.first], ['second pass', web]]) {
    assert.equal(run.frames.length, native.frames.length, `${pass}: both shows end on the same frame`);
    const differ = [];
    for (let i = 0; i < native.frames.length; i++) {
      if (run.frames[i] !== native.frames[i]) differ.push(`native ${native.frames[i]} | web ${run.frames[i]}`);
    }
    assert.deepEqual(differ.slice(0, 10), [], `${pass}: ${differ.length} frames differ (frame t scene rand_state hash)`);
  }
  assert.deepEqual(errors, []);

  // Drawing speed in the same run, per scene: the page's second pass (its code compiled by the
  // optimizing compiler) against native; the first pass's figure beside it.
  const lines = [];
  let heaviest = null;
  for (const s of Object.keys(web.scenes)) {
    const ratio = fps(web.scenes, s) / fps(native.scenes, s);
    lines.push(`scene ${s}: ${fps(web.scenes, s).toFixed(0)} frames/s in the page (first pass ` +
               `${fps(web.first.scenes, s).toFixed(0)}), ${fps(native.scenes, s).toFixed(0)} native: ` +
               `${ratio.toFixed(2)} of native`);
    if (web.scenes[s].frames > 100 && (!heaviest || fps(web.scenes, s) < fps(web.scenes, heaviest))) heaviest = s;
  }
  lines.push(`heaviest: scene ${heaviest}`);
  for (const l of lines) t.diagnostic(l);
});
