// snd_webaudio_worklet.js -- the AudioWorklet processor of the Web Audio device: plays the
// blocks that the page hands over (interleaved stereo floats) and reports after every quantum
// how much it has played, where on the context's clock the stream stands, and any shortfall.
class QmSink extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];     // queued blocks, oldest first
    this.at = 0;          // frames of chunks[0] already played
    this.played = 0;      // frames played since the start
    this.started = false; // a block has arrived: from now on a dry queue is an underrun
    this.underruns = 0;
    this.missing = 0;
    this.port.onmessage = (e) => {
      this.chunks.push(e.data);
      this.started = true;
    };
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0], right = out.length > 1 ? out[1] : out[0];
    const n = left.length;
    const before = this.played;
    let i = 0;
    while (i < n && this.chunks.length > 0) {
      const c = this.chunks[0];
      const frames = c.length >> 1;
      const take = Math.min(n - i, frames - this.at);
      for (let k = 0; k < take; k++) {
        left[i + k] = c[2 * (this.at + k)];
        right[i + k] = c[2 * (this.at + k) + 1];
      }
      i += take;
      this.at += take;
      if (this.at >= frames) {
        this.chunks.shift();
        this.at = 0;
      }
    }
    this.played += i;
    if (i < n) {
      left.fill(0, i);
      right.fill(0, i);
      if (this.started) {
        this.underruns++;
        this.missing += n - i;
      }
    }
    // This quantum began at currentFrame with stream frame `before`.
    this.port.postMessage({played: this.played, offset: currentFrame - before,
                           underruns: this.underruns, missing: this.missing});
    return true;
  }
}

registerProcessor('qm-sink', QmSink);
