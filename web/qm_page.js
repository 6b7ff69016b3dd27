// qm_page.js -- the page of the show: loads the program, starts it from the user's gesture (a
// browser starts sound only after one), hands keys over, scales the picture, opens a shared
// moment (index.html#t=MS shows the frame at show time MS, paused and silent, and play goes on
// from there with sound) and plays the show again after its end or Stop. Nothing is ever drawn
// over the picture: the page's words and buttons sit below it. An address it cannot use gets a
// note, and the show starts from its beginning.
//
// index.html#probe=FPS is for tests: the whole show stepped at FPS frames per second, its
// per-frame lines collected in window.qmProbe.lines (done when window.qmProbe.done).
(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var canvas = $('cells'), panel = $('panel'), status = $('status'), start = $('start');
  var again = $('again'), note = $('note'), stop = $('stop'), full = $('full'), link = $('link');
  var time = $('time');

  function say(text) { status.textContent = text; }
  function warn(text) { note.textContent = text; note.hidden = false; }

  // ---- What the address asks for ----
  var hash = location.hash;
  var atMs = 0, probeFps = 0, m;
  if ((m = /^#t=(\d{1,9})$/.exec(hash))) atMs = parseInt(m[1], 10);
  else if ((m = /^#probe=(\d{1,4})$/.exec(hash))) probeFps = parseInt(m[1], 10);
  else if (hash.length > 1) {
    var asked = hash.length > 41 ? hash.slice(0, 40) + '…' : hash;
    warn('The address asks for "' + asked + '", which this page cannot use: a moment is written ' +
         '#t= and the show time in milliseconds, for instance #t=45000. The show starts from its ' +
         'beginning.');
  }
  // Another moment typed into the address opens anew.
  window.addEventListener('hashchange', function () { location.reload(); });

  // ---- The picture: as large as the stage, the 640 x 400 cells' aspect kept ----
  function fit() {
    var stage = $('stage');
    if (!stage.clientHeight) return;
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
  // stopped: the last key sent was Escape (or Stop), so an end is the user's, not the show's.
  var shown = {playing: false, ended: false, stopped: false};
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
      start.hidden = true;
      say(probeFps ? 'Probe done.'
        : shown.stopped ? 'Stopped at ' + clock(Module._web_show_time()) + '.' : 'The end.');
      again.hidden = !!probeFps;
      again.disabled = false;
      showPanel(true);
      if (!probeFps) again.focus();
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

  // The panel below the picture comes and goes; the picture takes the room it leaves.
  function showPanel(on) {
    panel.hidden = !on;
    fit();
  }

  // From the user's click: a sound sink, then the frames.
  async function play(button) {
    button.disabled = true;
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
    showPanel(false);
    stop.disabled = false;
    canvas.focus();
  }

  start.addEventListener('click', function () {
    if (!shown.ready || shown.playing || shown.ended) return;
    play(start);
  });

  // After the end or Stop: the show back at its beginning, and played from the same click.
  again.addEventListener('click', function () {
    if (!shown.ended || shown.playing) return;
    if (!Module._web_replay()) {
      say('The show cannot start again; reload the page.');
      return;
    }
    shown.ended = false;
    shown.stopped = false;
    again.hidden = true;
    showTime();
    play(again);
  });

  // As on the console, the last key decides: Escape ends the show, any other key after it
  // takes that back.
  function key(code) {
    shown.stopped = code === 27;
    if (Module._sys_web_key) Module._sys_web_key(code);
  }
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
