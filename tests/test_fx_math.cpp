// test_fx_math.cpp -- fx_sin, fx_cos and fx_atan: accuracy against the C library, symmetry,
// special values, and the exact bits that every build must produce.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fx/fx.h"

namespace {

typedef double (*Fn)(double);

double libm_sin(double x) { return sin(x); }
double libm_cos(double x) { return cos(x); }
double libm_atan(double x) { return atan(x); }

uint64_t bits(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

// Doubles in order as integers: adjacent doubles differ by 1, and -0 == +0.
int64_t ordered(double v) {
  const uint64_t b = bits(v);
  return (b >> 63) ? -(int64_t)(b & 0x7fffffffffffffffull) : (int64_t)b;
}

uint64_t ulps_apart(double a, double b) {
  const int64_t d = ordered(a) - ordered(b);
  return d < 0 ? (uint64_t)-d : (uint64_t)d;
}

struct Function {
  const char *name;
  Fn ours, libm;
  int parity;  // +1 even, -1 odd
};

const Function FUNCTIONS[] = {
    {"sin", fx_sin, libm_sin, -1},
    {"cos", fx_cos, libm_cos, +1},
    {"atan", fx_atan, libm_atan, -1},
};

// Checks one argument: at most one ulp from the C library, and the symmetry bit for bit.
void check_at(const Function &f, double x, uint64_t *worst) {
  const double got = f.ours(x);
  const uint64_t d = ulps_apart(got, f.libm(x));
  if (d > *worst) *worst = d;
  ASSERT_LE(d, 1u) << f.name << "(" << std::hexfloat << x << ") = " << got << ", C library "
                   << f.libm(x);
  const double mirrored = f.ours(-x);
  ASSERT_EQ(bits(mirrored), bits(f.parity < 0 ? -got : got))
      << f.name << " of " << std::hexfloat << x << " and its negative";
}

// Dense sweeps over the arguments the show computes: mesh turns and wandering centres (small),
// warp phases, head bites and rotozoom angles (up to some thousands of radians), tunnel angles
// (ratios of pixel offsets); and beyond, where the integer reduction takes over at 2^19.
TEST(FxMath, WithinOneUlpOfTheCLibraryAndSymmetricOverDenseSweeps) {
  struct Sweep {
    int fn;  // index into FUNCTIONS
    double lo, hi;
    int steps;
  };
  const Sweep sweeps[] = {
      {0, -4.0, 4.0, 200001},       {1, -4.0, 4.0, 200001},         {0, -64.0, 4096.0, 400001},
      {1, -64.0, 4096.0, 400001},   {0, 500000.0, 600000.0, 50001}, {1, 500000.0, 600000.0, 50001},
      {0, 1e6, 1e15, 20001},        {1, 1e6, 1e15, 20001},          {2, -2.0, 2.0, 200001},
      {2, -1700.0, 1700.0, 200001},
  };
  for (const Sweep &s : sweeps) {
    const Function &f = FUNCTIONS[s.fn];
    SCOPED_TRACE(testing::Message() << f.name << " over " << s.lo << " .. " << s.hi);
    uint64_t worst = 0;
    for (int i = 0; i < s.steps; ++i) {
      check_at(f, s.lo + (s.hi - s.lo) * i / (s.steps - 1), &worst);
      if (testing::Test::HasFatalFailure()) return;
    }
    EXPECT_LE(worst, 1u);
  }
}

// Every binade from subnormals to the largest double, eight significands in each.
TEST(FxMath, WithinOneUlpOfTheCLibraryAtEveryMagnitude) {
  for (const Function &f : FUNCTIONS) {
    SCOPED_TRACE(f.name);
    uint64_t worst = 0;
    for (int e = -1074; e <= 1023; ++e)
      for (int k = 0; k < 8; ++k) {
        check_at(f, ldexp(1.0 + k * 0.123456789, e), &worst);
        if (testing::Test::HasFatalFailure()) return;
      }
  }
}

// Where reductions and polynomials meet their limits: zeros, the smallest doubles, multiples of
// pi/2 and their neighbours (the reduction's cancellation), the switch to the integer
// reduction and the largest doubles. (The double closest to a multiple of pi/2 is pinned in
// SameBitsOnEveryBuild instead: glibc 2.36's cos is 8 ulps off there.)
TEST(FxMath, EdgeArgumentsWithinOneUlpOfTheCLibrary) {
  const double PIO2 = 0x1.921fb54442d18p+0;
  const double fixed[] = {0.0,
                          0x1p-1074,
                          0x1p-1022,
                          1e-300,
                          0x1p-30,
                          0x1p-26,
                          0x1p-27,
                          0x1.921fb54442d18p-1,  // pi/4, the first reduction boundary
                          1.0 / 16.0,
                          15.0 / 16.0,
                          1.0,
                          0x1p19,
                          1e22,
                          0x1p52,
                          0x1p1023,
                          DBL_MAX};
  for (const Function &f : FUNCTIONS) {
    SCOPED_TRACE(f.name);
    uint64_t worst = 0;
    auto with_neighbours = [&](double x) {
      check_at(f, x, &worst);
      check_at(f, nextafter(x, 0.0), &worst);
      if (x < DBL_MAX) check_at(f, nextafter(x, INFINITY), &worst);
    };
    for (double x : fixed) with_neighbours(x);
    const double multiples[] = {1, 2, 3, 4, 5, 6, 7, 8, 100, 1000, 12345, 333333, 1e6, 1e9};
    for (double k : multiples) with_neighbours(k * PIO2);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(FxMath, ZerosInfinitiesAndNaN) {
  const double inf = INFINITY, nan = NAN;
  EXPECT_EQ(bits(fx_sin(0.0)), bits(0.0));
  EXPECT_EQ(bits(fx_sin(-0.0)), bits(-0.0));
  EXPECT_EQ(bits(fx_atan(0.0)), bits(0.0));
  EXPECT_EQ(bits(fx_atan(-0.0)), bits(-0.0));
  EXPECT_EQ(fx_cos(0.0), 1.0);
  EXPECT_EQ(fx_cos(-0.0), 1.0);
  EXPECT_EQ(fx_atan(inf), 0x1.921fb54442d18p+0);
  EXPECT_EQ(fx_atan(-inf), -0x1.921fb54442d18p+0);
  const double no_result[] = {inf, -inf, nan, -nan};
  for (double x : no_result) {
    EXPECT_TRUE(isnan(fx_sin(x))) << x;
    EXPECT_TRUE(isnan(fx_cos(x))) << x;
  }
  EXPECT_TRUE(isnan(fx_atan(nan)));
  EXPECT_TRUE(isnan(fx_atan(-nan)));
}

// The bits this program computes, on every platform and compiler. Each value is also the
// correctly rounded one. A build that gets another bit draws other frames: look for fused
// multiply-adds (-ffp-contract=off) or doubles kept in wider registers (x87).
TEST(FxMath, SameBitsOnEveryBuild) {
  struct Golden {
    int fn;
    double x, want;
  };
  const Golden table[] = {
      {0, 0x1p-1, 0x1.eaee8744b05fp-2},
      {1, 0x1p-1, 0x1.c1528065b7d5p-1},
      {0, -0x1.4p+1, -0x1.326af0dcfcab1p-1},
      {1, -0x1.4p+1, -0x1.9a2f7ef858b7dp-1},
      {0, 0x1.371ba6p+6, 0x1.61c57b2617e3dp-1},  // 77.777f, a rotozoom angle
      {1, 0x1.371ba6p+6, -0x1.721f0e9fb3744p-1},
      {0, 0x1.2cp+6, -0x1.8d16a1084aa62p-2},  // 75, the last head bite
      {1, 0x1.2cp+6, 0x1.d7efc84d074edp-1},
      {0, 0x1.921fb54442d18p+0, 0x1p+0},
      {1, 0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54},
      {0, 0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53},
      {1, 0x1.921fb54442d18p+1, -0x1p+0},
      {0, 0x1.34a456d5cfaadp+10, 0x1.3fa00084ee3ddp-4},
      {1, 0x1.34a456d5cfaadp+10, -0x1.fe7053dc31387p-1},
      {0, 0x1.fffffp+18, -0x1.4dcf4703b2914p-4},
      {1, 0x1.fffffp+18, 0x1.fe4c0176ab835p-1},
      {0, 0x1.e848p+19, -0x1.6664b2568d867p-2},  // 1e6
      {1, 0x1.e848p+19, 0x1.df9df9906d32cp-1},
      {0, 0x1.0f0cf064dd592p+73, -0x1.b453ab76bf397p-1},  // 1e22
      {1, 0x1.0f0cf064dd592p+73, 0x1.0be2cef01c8f4p-1},
      {0, 0x1.6ac5b262ca1ffp+849, 0x1p+0},  // the double nearest a multiple of pi/2
      {1, 0x1.6ac5b262ca1ffp+849, -0x1.14ae72e6ba22fp-61},
      {0, 0x1.fffffffffffffp+1023, 0x1.452fc98b34e97p-8},
      {1, 0x1.fffffffffffffp+1023, -0x1.fffe62ecfab75p-1},
      {2, 0x1.eb851eb851eb8p-6, 0x1.eb5f644234b83p-6},
      {2, 0x1.999999999999ap-4, 0x1.983e282e2cc4dp-4},
      {2, 0x1.3333333333333p-2, 0x1.2a73a661eaf06p-2},
      {2, 0x1p-1, 0x1.dac670561bb4fp-2},
      {2, 0x1.6666666666666p-1, 0x1.38b112d7bd4adp-1},
      {2, 0x1.ccccccccccccdp-1, 0x1.77338a80603bep-1},
      {2, 0x1p+0, 0x1.921fb54442d18p-1},
      {2, 0x1.b333333333333p+0, 0x1.0a00a3bce369fp+0},
      {2, 0x1.9p+3, 0x1.7daff85a63058p+0},
      {2, -0x1.9p+10, -0x1.91f6bf820cefep+0},
      {2, 0x1.2a05f2p+33, 0x1.921fb543d4dep+0},
      {2, 0x1.7e43c8800759cp+996, 0x1.921fb54442d18p+0},
  };
  for (const Golden &g : table) {
    const double got = FUNCTIONS[g.fn].ours(g.x);
    EXPECT_EQ(bits(got), bits(g.want)) << FUNCTIONS[g.fn].name << "(" << std::hexfloat << g.x
                                       << ") = " << got << ", expected " << g.want;
  }
}

// fx_atan_n gives fx_atan's bits for every argument (on x86-64 with AVX2 it has a path of its
// own): special values, the edges of its ranges and reductions, show-sized ratios and doubles
// of every magnitude, at every position of a batch and for batches of any length.
TEST(FxMath, AtanOfManyIsAtanOfEach) {
  std::vector<double> args = {0.0,
                              -0.0,
                              0x1p-1074,
                              0x1p-1022,
                              0x1p-28,
                              0x1p-27,
                              0x1.fffffffffffffp-28,
                              1.0 / 16.0,
                              1.0 / 16.0 + 0x1p-56,
                              0.125,
                              0.9375,
                              1.0,
                              0x1.0000000000001p+0,
                              16.0,
                              0x1.0000000000001p+4,
                              0x1p60,
                              0x1.0000000000001p+60,
                              1e300,
                              DBL_MAX,
                              INFINITY,
                              NAN};
  // Between the multiples of 1/8 and the thresholds of 8/k, and either side of each.
  for (int k = 1; k <= 16; ++k) {
    const double edges[] = {(k - 0.5) / 8.0, 8.0 / (k - 0.5)};
    for (double e : edges) {
      args.push_back(e);
      args.push_back(nextafter(e, 0.0));
      args.push_back(nextafter(e, INFINITY));
    }
  }
  uint64_t state = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < 20000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    if (i % 2 == 0) {
      args.push_back((double)(float)((double)(int)(state % 320) - 160.25) /
                     ((double)(int)((state >> 20) % 200) - 99.75));
    } else {
      uint64_t b = state & 0x7fffffffffffffffull;
      double x;
      memcpy(&x, &b, sizeof x);
      args.push_back(x);
    }
  }
  const size_t plain = args.size();
  for (size_t i = 0; i < plain; ++i) args.push_back(-args[i]);
  std::vector<double> out(args.size());
  // Batches of every length from 1 to 9, then the rest at once.
  size_t at = 0;
  for (int len = 1; len <= 9; ++len) {
    fx_atan_n(&args[at], &out[at], len);
    at += (size_t)len;
  }
  fx_atan_n(&args[at], &out[at], (int)(args.size() - at));
  for (size_t i = 0; i < args.size(); ++i) {
    const double want = fx_atan(args[i]);
    if (isnan(want)) {
      EXPECT_TRUE(isnan(out[i])) << std::hexfloat << args[i];
    } else {
      ASSERT_EQ(bits(out[i]), bits(want)) << "fx_atan_n at " << i << " of " << std::hexfloat
                                          << args[i] << ": " << out[i] << ", fx_atan " << want;
    }
  }
  // n <= 0 touches nothing; in place is allowed.
  double x[3] = {0.5, 2.0, -3.0}, y[3] = {7.0, 7.0, 7.0};
  fx_atan_n(x, y, 0);
  fx_atan_n(x, y, -1);
  EXPECT_EQ(y[0], 7.0);
  fx_atan_n(x, x, 3);
  EXPECT_EQ(bits(x[1]), bits(fx_atan(2.0)));
}

// The same over 600,000 results at once: show-sized angles and ratios, and doubles of every
// magnitude from a fixed generator, folded into one FNV-1a hash. A differing build fails
// here even where the table above happens to agree; the table then says where to look.
TEST(FxMath, SameBitsOverASweepOnEveryBuild) {
  uint64_t hash = 1469598103934665603ull;
  auto fold = [&hash](double v) {
    const uint64_t b = bits(v);
    for (int i = 0; i < 8; ++i) {
      hash ^= (b >> (8 * i)) & 0xff;
      hash *= 1099511628211ull;
    }
  };
  uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 200000; ++i) {
    double x;
    if (i % 4 == 3) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      const uint64_t b = state & 0x7fefffffffffffffull;  // finite, positive
      memcpy(&x, &b, sizeof x);
    } else {
      x = -100.0 + 4200.0 * i / 200000.0;
    }
    fold(fx_sin(x));
    fold(fx_cos(x));
    fold(fx_atan(x * 1e-3));
  }
  EXPECT_EQ(hash, 0x808228c9d777e020ull) << std::hex << hash;
}

}  // namespace
