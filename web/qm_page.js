// qm_page.js -- the page of the show: loads the program, starts it from the user's gesture (a
// browser starts sound only after one), hands keys over, scales the picture, and opens a shared
// moment: index.html#t=MS shows the frame at show time MS, paused and silent, and play goes on
// from there with sound.
//
// index.html#probe=FPS is for tests: the whole show stepped at FPS frames per second, its
// per-frame lines collected in window.qmProbe.lines (done when window.qmProbe.done).
(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var canvas = $('cells'), overlay = $('overlay'), status = $('status'), start = $('start');
  var note = $('note'), stop = $('stop'), full = $('full'), link = $('link'), time = $('time');

  function say(text) { status.textContent = text; }
  function warn(text) { note.textContent = text; note.hidden = false; }

  // ---- What the address asks for ----
  var hash = location.hash;
  var atMs = 0, probeFps = 0, m;
  if ((m = /^#t=(\d{1,9})$/.exec(hash))) atMs = parseInt(m[1], 10);
  if ((m = /^#probe=(\d{1,4})$/.exec(hash))) probeFps = parseInt(m[1], 10);
  // Another moment typed into the address opens anew.
  window.addEventListener('hashchange', function () { location.reload(); });

  // ---- The picture: as large as the stage, the 640 x 400 cells' aspect kept ----
  function fit() {
    var stage = $('stage');
    var w = stage.clientWidth, h = stage.clientHeight;
    var scale = Math.min(w / canvas.width, h / canvas.height);
    // Whole steps where they fit keep every cell the same size.
    if (scale >= 1) scale = Math.floor(scale * 4) / 4;
    canvas.style.width = Math.max(1, Math.floor(canvas.width * scale)) + 'px';
    canvas.style.height = Math.max(1, Math.floor(canvas.height * scale)) + 'px';
  }
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);
  fit();

  full.addEventListener('click', function () {
    var el = document.documentElement;
    if (document.fullscreenElement) document.exitFullscreen();
    else if (el.requestFullscreen) el.requestFullscreen().catch(function () {});
  });
  if (!document.documentElement.requestFullscreen) full.hidden = true;

  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    say('This browser cannot run the show: it has no WebAssembly.');
    return;
  }
  // The program is built for WebAssembly SIMD; this smallest module (one function returning a
  // 128-bit constant) validates only where the browser has it.
  var simd = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10,
    22, 1, 20, 0, 253, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11]);
  if (typeof WebAssembly.validate !== 'function' || !WebAssembly.validate(simd)) {
    say('This browser cannot run the show: its WebAssembly has no SIMD.');
    return;
  }

  // ---- The program ----
  var probe = window.qmProbe = {lines: [], done: false};
  var shown = {playing: false, ended: false};
  window.qmShown = shown;

  var Module = window.Module = {
    canvas: canvas,
    arguments: probeFps ? ['--probe', String(probeFps)] : atMs ? ['--at', String(atMs)] : [],
    print: probeFps ? function (line) { probe.lines.push(line); } : function (line) { console.log(line); },
    printErr: function (line) { console.warn(line); },
    onShowEnd: function () {
      shown.ended = true;
      shown.playing = false;
      probe.done = true;
      if (Module.qmAudio) Module.qmAudio.stop();
      stop.disabled = true;
      overlay.hidden = false;
      start.hidden = true;
      say(probeFps ? 'Probe done.' : 'The end. Reload the page to see the show again.');
    },
    onSoundPump: function (latency) {
      if (Module.syncLog) Module._web_note_sync(latency);
    },
    setStatus: function () {},
    postRun: [function () {
      if (probeFps) return;
      shown.ready = true;
      say(atMs ? 'Paused at ' + clock(Module._web_show_time()) + '.' : '');
      start.textContent = atMs ? 'Play from here' : 'Start the show';
      start.hidden = false;
      start.focus();
      showTime();
    }]
  };

  function clock(ms) {
    var s = Math.floor(ms / 1000);
    return Math.floor(s / 60) + ':' + ('0' + (s % 60)).slice(-2) + '.' + ('00' + (ms % 1000)).slice(-3);
  }
  function showTime() {
    if (!Module._web_show_time) return;
    var t = Module._web_show_time();
    time.textContent = clock(t);
    link.href = location.pathname + '#t=' + t;
  }
  setInterval(function () { if (shown.playing) showTime(); }, 250);
  link.addEventListener('click', function (e) {
    // Following the link itself would reopen the page at once; put it in the address instead.
    e.preventDefault();
    if (!Module._web_show_time) return;
    history.replaceState(null, '', location.pathname + '#t=' + Module._web_show_time());
    if (navigator.clipboard) navigator.clipboard.writeText(location.href).catch(function () {});
  });

  start.addEventListener('click', async function () {
    if (!shown.ready || shown.playing || shown.ended) return;
    start.disabled = true;
    say('Starting the sound…');
    var audio = Module.qmAudio;
    var ok = await audio.startWorklet('snd_webaudio_worklet.js');
    if (!ok) {
      audio.startClock();
      warn('This browser gives the page no sound (Web Audio with AudioWorklet): the show runs silently in time.');
    }
    if (!Module._web_play()) {
      say('The show cannot start.');
      return;
    }
    shown.playing = true;
    shown.sound = ok;
    overlay.hidden = true;
    stop.disabled = false;
    canvas.focus();
  });

  function key(code) { if (Module._sys_web_key) Module._sys_web_key(code); }
  stop.addEventListener('click', function () { key(27); });
  document.addEventListener('keydown', function (e) {
    if (!shown.playing) return;
    if (e.key === 'Escape') {
      key(27);
      e.preventDefault();
    } else if (e.key.length === 1) {
      key(e.key.charCodeAt(0) & 255);
    }
  });

  var script = document.createElement('script');
  script.src = 'quartz-mirage.js';
  script.onerror = function () { say('The show\'s program (quartz-mirage.js) could not be loaded.'); };
  document.body.appendChild(script);
})();
