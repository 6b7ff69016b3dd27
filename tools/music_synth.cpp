// music_synth.cpp -- the soundtrack's instruments, synthesized sample by sample
#include "tools/music_local.h"

#include <math.h>
#include <stdint.h>

// Every sample is computed in double precision from +, -, *, / and floor alone (our own
// sine and exponential below, our own noise generator), so the bytes do not depend on the
// C library's transcendental functions and are the same on every machine.
//
// Tuning: C-4 with relative note 0 plays a sample at 8363 Hz. Pitched sounds hold exactly
// 64 samples per cycle and a relative note of +12 (the bass 128 and +24), so that a written
// C-3 sounds at 8363 / 64 = 130.7 Hz, concert C-3 within two cents, for every instrument alike.
// Drums are computed at 33452 Hz and played at C-4 with relative note +24.

namespace {

const double PI = 3.14159265358979323846;
const double LN2 = 0.69314718055994530942;
const double RATE_DRUM = 33452.0;  // 8363 * 4: C-4 with relative note +24
const int CYCLE = 64;              // samples per cycle of the pitched sounds

double t_sin(double x) {
  double k = floor(x / (2.0 * PI) + 0.5);
  x -= k * 2.0 * PI;
  if (x > PI / 2)
    x = PI - x;
  else if (x < -PI / 2)
    x = -PI - x;
  double x2 = x * x, term = x, sum = x;
  for (int n = 1; n <= 9; n++) {
    term *= -x2 / (double)((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

double t_exp(double x) {
  if (x < -700.0) return 0.0;
  double k = floor(x / LN2 + 0.5);
  double r = x - k * LN2;
  double term = 1.0, sum = 1.0;
  for (int n = 1; n <= 18; n++) {
    term *= r / (double)n;
    sum += term;
  }
  return ldexp(sum, (int)k);
}

// A soft limiter with slope 1 at 0 that reaches 1 at x = 3 (a rational tanh).
double t_soft(double x) {
  if (x > 3.0) return 1.0;
  if (x < -3.0) return -1.0;
  return x * (27.0 + x * x) / (27.0 + 9.0 * x * x);
}

struct Noise {
  uint32_t s;
};

// xorshift32, uniform in -1..1.
double noise_next(Noise *n) {
  uint32_t x = n->s;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  n->s = x;
  return (double)x / 2147483648.0 - 1.0;
}

// One-pole low-pass coefficient for a cut-off of fc Hz at rate fs.
double lp_coef(double fc, double fs) { return 1.0 - t_exp(-2.0 * PI * fc / fs); }

std::vector<int16_t> to_pcm(const std::vector<double> &v, double peak) {
  double m = 1e-12;
  for (double x : v) m = fabs(x) > m ? fabs(x) : m;
  double g = peak * 32767.0 / m;
  std::vector<int16_t> out(v.size());
  for (size_t i = 0; i < v.size(); i++) {
    double y = floor(v[i] * g + 0.5);
    out[i] = (int16_t)(y > 32767 ? 32767 : y < -32768 ? -32768 : y);
  }
  return out;
}

// A bank of square waves at unrelated frequencies: the metallic ring of hats and cymbals.
double metal(double t) {
  static const double f[6] = {263.0, 400.0, 421.0, 531.0, 588.0, 807.0};
  double s = 0.0;
  for (double fr : f) s += t_sin(2.0 * PI * fr * 1.93 * t) >= 0.0 ? 1.0 : -1.0;
  return s / 6.0;
}

std::vector<double> make_kick() {
  int n = (int)(0.42 * RATE_DRUM);
  std::vector<double> v(n);
  Noise nz{0x1234567u};
  double phase = 0.0, lp = 0.0, a = lp_coef(3000.0, RATE_DRUM);
  for (int i = 0; i < n; i++) {
    double t = i / RATE_DRUM;
    double f = 46.0 + 125.0 * t_exp(-t / 0.032) + 40.0 * t_exp(-t / 0.006);
    phase += 2.0 * PI * f / RATE_DRUM;
    double env = t_exp(-t / 0.2) * (t < 0.001 ? t / 0.001 : 1.0);
    if (t > 0.36) env *= (0.42 - t) / 0.06;
    lp += a * (noise_next(&nz) - lp);
    double click = lp * t_exp(-t / 0.003) * 0.8;
    v[i] = t_soft(1.6 * t_sin(phase) * env + click);
  }
  return v;
}

std::vector<double> make_snare() {
  int n = (int)(0.34 * RATE_DRUM);
  std::vector<double> v(n);
  Noise nz{0xBADC0DEu};
  double lp1 = 0.0, lp2 = 0.0;
  double a1 = lp_coef(900.0, RATE_DRUM), a2 = lp_coef(7500.0, RATE_DRUM);
  for (int i = 0; i < n; i++) {
    double t = i / RATE_DRUM;
    double tone = 0.55 * t_sin(2.0 * PI * 185.0 * t) * t_exp(-t / 0.055) +
                  0.3 * t_sin(2.0 * PI * 332.0 * t) * t_exp(-t / 0.035);
    double w = noise_next(&nz);
    lp1 += a1 * (w - lp1);          // band: above 900 Hz ...
    lp2 += a2 * ((w - lp1) - lp2);  // ... and below 7.5 kHz
    double env = t_exp(-t / 0.1);
    if (t > 0.28) env *= (0.34 - t) / 0.06;
    v[i] = t_soft(1.3 * (tone + 1.1 * lp2 * env) * (t < 0.0008 ? t / 0.0008 : 1.0));
  }
  return v;
}

// Hats and cymbal: ring plus noise, high-passed, with a decay of `decay` s over `len` s.
std::vector<double> make_metal(double len, double decay, double hp_hz, uint32_t seed) {
  int n = (int)(len * RATE_DRUM);
  std::vector<double> v(n);
  Noise nz{seed};
  double lp = 0.0, a = lp_coef(hp_hz, RATE_DRUM), lp2 = 0.0, a2 = lp_coef(hp_hz * 0.6, RATE_DRUM);
  for (int i = 0; i < n; i++) {
    double t = i / RATE_DRUM;
    double x = 0.55 * metal(t) + 0.8 * noise_next(&nz);
    lp += a * (x - lp);
    double hp = x - lp;
    lp2 += a2 * (hp - lp2);
    double hp2 = hp - lp2;
    double env = t_exp(-t / decay) * (t < 0.0015 ? t / 0.0015 : 1.0);
    double tail = len - t;
    if (tail < 0.03) env *= tail / 0.03;
    v[i] = hp2 * env;
  }
  return v;
}

// A noise sweep for the build-ups: a resonant band-pass climbing from 350 Hz to 7 kHz while the
// level grows, cut at its loudest (the downbeat that follows masks the end).
std::vector<double> make_riser(double rate, double len) {
  int n = (int)(len * rate);
  std::vector<double> v(n);
  Noise nz{0xC0FFEEu};
  double low = 0.0, band = 0.0;
  for (int i = 0; i < n; i++) {
    double u = (double)i / n;
    double fc = 350.0 * t_exp(2.9957 * u);  // 350 Hz .. 7 kHz
    // The state-variable filter runs twice per sample: at the sample rate alone it turns
    // unstable once the cut-off passes about a fifth of the rate, and runs away to infinity.
    double f = 2.0 * t_sin(PI * fc / (2.0 * rate));
    double q = 0.25;
    double x = noise_next(&nz);
    for (int pass = 0; pass < 2; pass++) {
      double high = x - low - q * band;
      band += f * high;
      low += f * band;
    }
    double env = u * u * (0.3 + 0.7 * u);
    if (i > n - 40) env *= (n - i) / 40.0;
    v[i] = (0.8 * band + 0.15 * x * u) * env;
  }
  return v;
}

// Bass: a saw with a strong fundamental whose brightness falls over the first 20 cycles,
// then one cycle at the settled brightness, looped. 128 samples per cycle.
std::vector<double> make_bass(int *loop_start, int *loop_len) {
  const int cyc = 128, attack = 20;
  int n = cyc * (attack + 1);
  std::vector<double> v(n);
  for (int i = 0; i < n; i++) {
    double c = (double)i / cyc;
    if (c > attack) c = attack;
    double kc = 3.0 + 11.0 * t_exp(-c / 3.5);
    double ph = 2.0 * PI * (double)(i % cyc) / cyc;
    double s = 0.6 * t_sin(ph);
    for (int k = 1; k <= 30; k++) {
      double r = (double)k / kc;
      double amp = (k % 2 ? 1.0 : 0.7) / k / (1.0 + r * r * r * r);
      s += amp * t_sin(ph * k);
    }
    v[i] = s;
  }
  *loop_start = cyc * attack;
  *loop_len = cyc;
  return v;
}

// Pad: six detuned soft saws whose cycle counts all fit the loop exactly, so that the loop
// joins without a seam; the slow beating between them is the chorus.
std::vector<double> make_pad() {
  const int n = 16384;  // 256 cycles of 64 samples
  static const int cycles[6] = {256, 255, 257, 254, 258, 512};
  static const double level[6] = {1.0, 0.75, 0.75, 0.45, 0.45, 0.22};
  std::vector<double> v(n, 0.0);
  Noise nz{0x5EED1u};
  for (int o = 0; o < 6; o++) {
    for (int k = 1; k <= 14; k++) {
      double phase0 = PI * (noise_next(&nz) + 1.0);
      double r = k / 4.5;
      double amp = level[o] / k / (1.0 + r * r);
      double w = 2.0 * PI * cycles[o] * k / n;
      for (int i = 0; i < n; i++) v[i] += amp * t_sin(w * i + phase0);
    }
  }
  return v;
}

// Lead: a reedy tone (odd harmonics strong, even ones softer) with a breathy, brighter
// attack over 40 cycles, then one cycle looped.
std::vector<double> make_lead(int *loop_start, int *loop_len) {
  const int attack = 40;
  int n = CYCLE * (attack + 1);
  std::vector<double> v(n);
  Noise nz{0xF17Eu};
  double lp = 0.0, a = lp_coef(3000.0, 33452.0);
  for (int i = 0; i < n; i++) {
    double c = (double)i / CYCLE;
    if (c > attack) c = attack;
    double kc = 4.5 + 5.0 * t_exp(-c / 8.0);
    double ph = 2.0 * PI * (double)(i % CYCLE) / CYCLE;
    double s = 0.0;
    for (int k = 1; k <= 13; k++) {
      double r = (double)k / kc;
      double amp = (k % 2 ? 1.0 : 0.35) / k / (1.0 + r * r * r);
      s += amp * t_sin(ph * k);
    }
    lp += a * (noise_next(&nz) - lp);
    double breath = i < CYCLE * attack ? 0.35 * lp * t_exp(-c / 5.0) : 0.0;
    v[i] = s + breath;
  }
  *loop_start = CYCLE * attack;
  *loop_len = CYCLE;
  return v;
}

// Pluck: a plucked string (a noise burst circulating through a delay of one cycle with a
// gentle low-pass), about 1.6 s long at a written C-4.
std::vector<double> make_pluck() {
  const int n = 26000;
  std::vector<double> v(n, 0.0);
  Noise nz{0xA11CEu};
  double lp = 0.0;
  double mean = 0.0;
  for (int i = 0; i < CYCLE + 1; i++) {
    lp += 0.5 * (noise_next(&nz) - lp);
    v[i] = lp;
    mean += lp / (CYCLE + 1);
  }
  for (int i = 0; i < CYCLE + 1; i++) v[i] -= mean;  // the loop keeps any offset: start without one
  for (int i = CYCLE + 1; i < n; i++)
    v[i] = 0.9965 * (0.25 * v[i - CYCLE + 1] + 0.5 * v[i - CYCLE] + 0.25 * v[i - CYCLE - 1]);
  for (int i = 0; i < n; i++) {
    double t = (double)i / n;
    if (t > 0.9) v[i] *= (1.0 - t) / 0.1;
  }
  return v;
}

// Bell: two-operator FM with an inharmonic modulator; the index falls faster than the level,
// so the strike is bright and the tail pure. About 1.5 s at a written C-5.
std::vector<double> make_bell() {
  const int n = 50000;
  std::vector<double> v(n);
  for (int i = 0; i < n; i++) {
    double t = i / 33452.0;
    double ph = 2.0 * PI * i / CYCLE;
    double index = 2.0 * t_exp(-t / 0.18) + 0.35;
    double s = t_sin(ph + index * t_sin(3.5 * ph)) * t_exp(-t / 0.55) +
               0.3 * t_sin(2.0 * ph) * t_exp(-t / 0.9);
    double env = t < 0.0015 ? t / 0.0015 : 1.0;
    if (i > n - 2000) env *= (n - i) / 2000.0;
    v[i] = s * env;
  }
  return v;
}

XmEnvelope envelope(std::initializer_list<int> xy, int sustain) {
  XmEnvelope e;
  int i = 0;
  for (auto it = xy.begin(); it != xy.end(); it += 2, i++) {
    e.x[i] = (uint16_t)it[0];
    e.y[i] = (uint16_t)it[1];
  }
  e.points = i;
  e.on = true;
  e.sustain = sustain;
  e.sustain_on = sustain >= 0;
  if (sustain < 0) e.sustain = 0;
  return e;
}

XmInstrument instrument(const char *name, std::vector<int16_t> pcm, int relative_note, int volume,
                        int panning) {
  XmInstrument ins;
  ins.name = name;
  XmSample s;
  s.name = name;
  s.pcm = pcm;
  s.sixteen_bit = true;
  s.relative_note = relative_note;
  s.volume = volume;
  s.panning = panning;
  ins.samples.push_back(s);
  return ins;
}

void set_loop(XmInstrument *ins, int start, int len) {
  ins->samples[0].loop = 1;
  ins->samples[0].loop_start = (uint32_t)start;
  ins->samples[0].loop_length = (uint32_t)len;
}

}  // namespace

void tune_make_instruments(std::vector<XmInstrument> *out) {
  out->clear();
  int ls = 0, ll = 0;

  out->push_back(instrument("kick", to_pcm(make_kick(), 0.97), 24, 64, 128));
  out->push_back(instrument("snare", to_pcm(make_snare(), 0.97), 24, 64, 120));
  out->push_back(
      instrument("closed hat", to_pcm(make_metal(0.09, 0.016, 6500.0, 0x4A7u), 0.95), 24, 64, 150));
  out->push_back(
      instrument("open hat", to_pcm(make_metal(0.5, 0.12, 6000.0, 0x0BE7u), 0.95), 24, 64, 150));

  XmInstrument bass = instrument("bass", to_pcm(make_bass(&ls, &ll), 0.95), 24, 64, 128);
  set_loop(&bass, ls, ll);
  bass.volume_envelope = envelope({0, 64, 5, 50, 24, 40}, 2);
  bass.fadeout = 0xC00;
  out->push_back(bass);

  XmInstrument pad = instrument("pad", to_pcm(make_pad(), 0.95), 12, 64, 128);
  set_loop(&pad, 0, 16384);
  pad.volume_envelope = envelope({0, 0, 14, 64, 40, 52, 70, 48}, 3);
  pad.fadeout = 0x200;
  out->push_back(pad);

  XmInstrument lead = instrument("lead", to_pcm(make_lead(&ls, &ll), 0.95), 12, 64, 112);
  set_loop(&lead, ls, ll);
  lead.volume_envelope = envelope({0, 0, 2, 64, 14, 50}, 2);
  lead.fadeout = 0x500;
  lead.vibrato_type = 0;
  lead.vibrato_sweep = 40;
  lead.vibrato_depth = 5;
  lead.vibrato_rate = 26;
  out->push_back(lead);
  XmInstrument harmony = lead;  // the same reed, a little to the other side, its own vibrato
  harmony.name = harmony.samples[0].name = "harmony";
  harmony.samples[0].panning = 150;
  harmony.vibrato_rate = 22;
  harmony.vibrato_depth = 4;

  out->push_back(instrument("pluck", to_pcm(make_pluck(), 0.95), 12, 64, 92));
  out->push_back(
      instrument("crash", to_pcm(make_metal(1.8, 0.55, 4000.0, 0xC2A5u), 0.95), 24, 64, 160));
  out->push_back(instrument("bell", to_pcm(make_bell(), 0.95), 12, 64, 170));
  out->push_back(instrument("riser", to_pcm(make_riser(16726.0, 3.84), 0.95), 12, 64, 128));
  out->push_back(harmony);
}
