// snd_webaudio.js -- the page side of the Web Audio device (snd_device_webaudio.cpp): the sink
// that plays what the sound layer mixes, and the pumps that feed it.
//
// Linked into the show's JavaScript ahead of the program (--pre-js); it lives in Module.qmAudio.
// The program attaches when the sound layer opens its device; the page starts a sink later,
// from a user's gesture: startWorklet(url) for real sound, or startClock() where the browser
// has no Web Audio (the song then moves in real time, unheard). Until a sink runs no pump is
// made and the song waits.
//
// Positions are counted in frames of the stream handed to the sink ("sent"); "heard" is how
// much of it has reached the listener, from the audio clock: the output timestamp of the audio
// context (the sample at the speaker now, output latency included), carried forward on the
// page's clock since it was taken, less where the stream started on that clock.
Module['qmAudio'] = (function () {
  var A = {
    kind: 'none',      // 'none' until a sink runs, then 'worklet' or 'clock'
    attached: false,   // the program's device is open
    rate: 44100,
    ahead: 2048,       // frames kept queued in the sink
    pcm: 0,            // the pump buffer in the program's memory (16-bit stereo)
    maxFrames: 0,
    sent: 0,
    heardLast: 0,
    goodHeard: 0,      // the last reading of the heard position from a fresh timestamp
    goodAt: 0,         // the page's clock then
    ctx: null,
    node: null,
    played: 0,         // frames the worklet has played, from its last report
    offset: 0,         // context frame at which stream frame 0 played, from its last report
    reports: 0,
    underruns: 0,      // quanta the worklet had to fill with silence after it began
    missing: 0,        // frames of silence in those quanta
    clockStart: 0,
    timer: 0,
    rowTimer: 0,
    nextEventMs: -1,   // from the last pump to the next row with commands (ms), -1: none
    nextRow: -1,       // where that row starts (stream frame), -1: none
    rowLog: null,      // when the page sets an array: [row, heard, page clock, held] per row
                       // delivered (held: A.held then)
    pumps: 0,
    gapMax: 0,         // longest wait between two pumps while playing (ms)
    lastPump: 0
  };

  A.attach = function (rate, ahead, pcm, maxFrames) {
    A.rate = rate;
    A.ahead = ahead;
    A.pcm = pcm;
    A.maxFrames = maxFrames;
    A.attached = true;
    return 1;
  };

  A.detach = function () {
    A.attached = false;
    A.stop();
  };

  // Stream frames heard by now (fractional), never going back. With carry, the last good
  // reading carried forward on the page's clock stands for a fresh one while it is recent:
  // reading the output timestamp waits while the audio thread renders (milliseconds on a busy
  // machine), which a pump about to deliver a row cannot afford.
  var STALE_MS = 2, CARRY_MS = 40;
  A.heard = function (carry) {
    var now = performance.now();
    var h = 0;
    if (A.kind === 'clock') {
      h = (now - A.clockStart) * A.rate / 1000;
    } else if (A.kind === 'worklet' && A.reports > 0) {
      if (carry && A.goodAt > 0 && now - A.goodAt < CARRY_MS) {
        h = A.goodHeard + (now - A.goodAt) * A.rate / 1000;
      } else {
        var ts = A.ctx.getOutputTimestamp();
        now = performance.now();  // after the wait, if there was one
        var at;
        if (ts.contextTime > 0 && ts.performanceTime > 0) {
          at = (ts.contextTime + (now - ts.performanceTime) / 1000) * A.rate;
        } else {
          at = (A.ctx.currentTime - (A.ctx.outputLatency || A.ctx.baseLatency || 0)) * A.rate;
        }
        h = at - A.offset;
        // The timestamp now and then comes stale, tens of milliseconds behind (its two times
        // taken apart): then the last good reading, carried forward on the page's clock, stands
        // for it, for a while.
        var carried = A.goodHeard + (now - A.goodAt) * A.rate / 1000;
        if (A.goodAt > 0 && h < carried - STALE_MS * A.rate / 1000 && now - A.goodAt < CARRY_MS) {
          h = carried;
        } else {
          A.goodHeard = h;
          A.goodAt = now;
        }
      }
      if (h > A.played) h = A.played;  // nothing is heard before the worklet has played it
    }
    if (h < A.heardLast) h = A.heardLast;
    A.heardLast = h;
    return h;
  };

  // Delivers what has been heard and tops the sink up. Called for every block the worklet
  // plays, on the clock sink's timer, on the row timer and before every picture.
  A.pump = function () { A.pumpWith(0, false); };

  // early: frames by which a row may still be ahead of the ear and yet be delivered; carry:
  // the heard position carried from the last reading (A.heard).
  A.pumpWith = function (early, carry) {
    if (!A.attached || A.kind === 'none') return;
    var now = performance.now();
    // A row timer that is overdue and has not run: the page had the time from when it was due,
    // or from when its own last piece of work ended, if that was later.
    if (A.rowTimer && now > A.rowTimerDue) A.hold(Math.max(A.rowTimerDue, A.idleFrom), now);
    if (A.pumps > 0 && now - A.lastPump > A.gapMax) A.gapMax = now - A.lastPump;
    A.lastPump = now;
    A.pumps++;
    var heard = A.heard(carry);
    var latency = Math.max(0, Math.round(A.sent - heard));
    // The worklet's own queue is what rides over a late pump; what it has played but the
    // listener not yet heard is on its way to the speaker and no reserve.
    var queued = A.kind === 'worklet' ? A.sent - A.played : latency;
    var want = A.ahead - queued;
    want = want > 0 ? Math.min(A.maxFrames, Math.ceil(want / 32) * 32) : 0;
    var row = A.nextRow, at = performance.now();
    A.hold(now, at);
    var n = Module['_snd_webaudio_pump'](latency, want, early);
    if (n > 0) {
      if (A.kind === 'worklet') {
        var src = HEAP16.subarray(A.pcm >> 1, (A.pcm >> 1) + 2 * n);
        var f = new Float32Array(2 * n);
        for (var i = 0; i < 2 * n; i++) f[i] = src[i] / 32768;
        A.node.port.postMessage(f, [f.buffer]);
      }
      A.sent += n;
    }
    if (Module['onSoundPump']) Module['onSoundPump'](latency + n);
    // The next row with commands, in frames of the stream: a pump of its own a little before
    // it (ROW_LEAD_MS, what the page's timers are seen to be late by), which then waits on
    // the audio clock for the row.
    if (A.rowTimer) clearTimeout(A.rowTimer);
    A.rowTimer = 0;
    A.nextEventMs = -1;
    A.nextRow = -1;
    var until = Module['_snd_webaudio_next_event'](latency + n);
    if (until >= 0) {
      A.nextRow = A.sent - (latency + n) + until;
      A.nextEventMs = until * 1000 / A.rate;
      var delay = Math.max(0, A.nextEventMs - A.rowLead());
      A.rowTimerDue = performance.now() + delay;
      A.rowTimer = setTimeout(A.rowPump, delay);
    }
    // A row is delivered when the next one is another: noted, with where the ear was, the
    // page's clock and how long the page was held from it, for the page's tests when they keep
    // a log.
    if (A.nextRow !== row) {
      if (row >= 0 && A.rowLog) A.rowLog.push([row, heard, at, A.held]);
      A.held = 0;
    }
    // Reckoned again at every pump: when the audio clock stalls, the row comes later.
    if (A.nextRow >= 0) A.rowDue = performance.now() + A.nextEventMs;
    A.idleFrom = performance.now();
  };

  // How long the page was kept from running past the moment the next row was due (ms, the
  // longest such stretch; 0: it ran whenever it meant to). A wait on the page's clock cannot
  // end while the system runs something else on the page's processor, nor a timer fire: a
  // stretch between two readings of the clock longer than HOLD_MIN_MS is such a time, and
  // only its part after the row was due can have made the row late. The page's tests judge a
  // row delivered late by no more than that as on time.
  var HOLD_MIN_MS = 0.5;
  A.held = 0;
  A.rowDue = 0;      // the page's clock when the next row is due, as last reckoned
  A.idleFrom = 0;    // the page's clock when its last own piece of work (pump, picture) ended
  A.hold = function (from, to) {
    var past = to - Math.max(from, A.rowDue);
    if (to - from > HOLD_MIN_MS && past > A.held) A.held = past;
  };

  // The timer's lead, how long a wait on the audio clock may last at most (a clock that stalls
  // gives up the wait), and how far ahead of the ear a row is delivered at the earliest.
  var ROW_LEAD_MS = 4, WAIT_MAX_MS = 16, ROW_EARLY_MS = 0.25;

  // On a busy machine the page's timers come later: the lead grows with how late the row
  // timers have lately been (the worst, decaying), so that the wait on the audio clock still
  // begins before the row, within what a wait may last.
  A.timerLate = 0;
  A.rowTimerDue = 0;
  A.rowLead = function () {
    return Math.min(WAIT_MAX_MS - 2, Math.max(ROW_LEAD_MS, A.timerLate + 2));
  };

  // Waits on the audio clock until the next row with commands is at most ROW_EARLY_MS ahead
  // of the ear, for up to max_ms, then delivers it.
  A.deliverRow = function (maxMs) {
    if (A.nextRow < 0) return;
    var early = Math.floor(ROW_EARLY_MS * A.rate / 1000);
    var target = A.nextRow - early, start = performance.now(), end = start + maxMs;
    // One reading of the audio clock, then the wait on the page's clock, which runs with it
    // (to a tenth of a millisecond between readings) and costs nothing to read. Every reading
    // is also a check that the page ran since the last one (A.hold).
    A.heard(false);
    var prev = performance.now(), now = prev;
    A.hold(start, prev);
    if (A.kind === 'worklet' && A.goodAt > 0) {
      var at = Math.min(end, A.goodAt + (target - A.goodHeard) * 1000 / A.rate);
      A.rowDue = at;
      for (; now < at; prev = now) {
        now = performance.now();
        if (now - prev > HOLD_MIN_MS) A.hold(prev, now);
      }
    } else {
      while (A.heard(false) < target && performance.now() < end) {}
    }
    A.pumpWith(early, true);
  };

  A.rowPump = function () {
    A.rowTimer = 0;
    var now = performance.now();
    A.timerLate = Math.max(now - A.rowTimerDue, A.timerLate * 0.9);
    if (now > A.rowTimerDue) A.hold(Math.max(A.rowTimerDue, A.idleFrom), now);
    A.deliverRow(WAIT_MAX_MS);
  };

  // Before a picture: a pump, and when a row with commands is due before the picture would be
  // drawn (what pictures have taken lately, and a margin), a wait for it, so that the row is
  // not held up by the drawing. Pictures differ by scene: the cost is the longest of the last
  // second or so, decaying.
  var FRAME_MARGIN_MS = 1.5;
  A.frameCost = 8;
  A.frameStart = 0;
  A.beforeFrame = function () {
    A.pump();
    if (A.nextEventMs >= 0 && A.nextEventMs < A.frameCost + FRAME_MARGIN_MS)
      A.deliverRow(Math.min(WAIT_MAX_MS, A.nextEventMs + FRAME_MARGIN_MS));
    A.frameStart = performance.now();
    A.idleFrom = Infinity;  // drawing: the page's own work, until afterFrame
  };

  A.afterFrame = function () {
    var now = performance.now(), took = now - A.frameStart;
    A.frameCost = Math.max(took, A.frameCost * 0.98);
    A.idleFrom = now;
  };

  // A sink that starts (again, for a show played once more) begins a stream of its own.
  A.fresh = function () {
    A.sent = A.heardLast = A.goodHeard = A.goodAt = 0;
    A.played = A.offset = A.reports = A.underruns = A.missing = 0;
    A.pumps = A.gapMax = A.lastPump = 0;
    A.nextEventMs = A.nextRow = -1;
    A.held = A.rowDue = A.idleFrom = 0;
  };

  // Real sound through an AudioWorklet (the processor in url). Resolves to true once it plays,
  // false when the browser cannot (no Web Audio, no AudioWorklet, or the context will not run).
  A.startWorklet = async function (url) {
    var Ctx = typeof AudioContext !== 'undefined' ? AudioContext : null;
    if (!Ctx || typeof AudioWorkletNode === 'undefined') return false;
    A.fresh();
    try {
      var ctx = new Ctx({sampleRate: A.rate, latencyHint: 'interactive'});
      if (!ctx.audioWorklet) return false;
      await ctx.audioWorklet.addModule(url);
      var node = new AudioWorkletNode(ctx, 'qm-sink', {numberOfInputs: 0, numberOfOutputs: 1,
                                                      outputChannelCount: [2]});
      node.port.onmessage = function (e) {
        var d = e.data;
        A.played = d.played;
        A.offset = d.offset;
        A.underruns = d.underruns;
        A.missing = d.missing;
        A.reports++;
        A.pump();
      };
      node.connect(ctx.destination);
      A.ctx = ctx;
      A.node = node;
      A.kind = 'worklet';
      A.pump();  // the first blocks, before the worklet's first quantum
      await ctx.resume();
      return ctx.state === 'running';
    } catch (err) {
      A.stop();
      return false;
    }
  };

  // No sound: the song moves on the page's clock and is thrown away.
  A.startClock = function () {
    A.fresh();
    A.kind = 'clock';
    A.clockStart = performance.now();
    A.timer = setInterval(A.pump, 4);
  };

  A.stop = function () {
    if (A.timer) clearInterval(A.timer);
    if (A.rowTimer) clearTimeout(A.rowTimer);
    A.timer = A.rowTimer = 0;
    if (A.node) {
      A.node.port.onmessage = null;
      A.node.disconnect();
    }
    if (A.ctx) A.ctx.close();
    A.node = null;
    A.ctx = null;
    A.kind = 'none';
  };

  A.stats = function () {
    return {kind: A.kind, rate: A.rate, sent: A.sent, heard: A.heardLast, played: A.played,
            reports: A.reports, underruns: A.underruns, missing: A.missing, pumps: A.pumps,
            gapMaxMs: A.gapMax,
            outputLatency: A.ctx ? (A.ctx.outputLatency || 0) : 0,
            baseLatency: A.ctx ? (A.ctx.baseLatency || 0) : 0};
  };

  return A;
})();
