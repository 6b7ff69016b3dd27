// test_term_proc.h -- small helpers of the tests that drive real terminals: shell commands,
// a monotonic clock in seconds, naps.
#pragma once

#include <stdio.h>
#include <time.h>

#include <string>

// Runs cmd through the shell and returns what it wrote on standard output.
inline std::string run(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Seconds of the monotonic clock.
inline double now_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

inline void nap_ms(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, 0);
}
