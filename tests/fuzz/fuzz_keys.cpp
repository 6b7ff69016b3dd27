// fuzz_keys.cpp -- the POSIX keyboard's decoder: any bytes as a terminal sends them, in pieces
// and with pauses chosen by the input. Every key is a byte value; once time has passed with
// nothing new, no more than the start of a paste's end marker is held.
// Input: records of {piece length, pause in ms, bytes...}.
#include "demo/sys_posix.h"
#include "tests/fuzz/fuzz_local.h"

static void drain(void) {
  for (int code; (code = sys_keys_next()) != -1;) FUZZ_CHECK(code >= 0 && code <= 255);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sys_keys_reset();
  FuzzInput in = {data, size, 0};
  uint64_t now = 1000;
  while (in.at < in.size) {
    const int piece = fuzz_u8(&in) % 64;
    now += fuzz_u8(&in) % 128;
    size_t left = 0;
    const uint8_t *bytes = fuzz_rest(&in, &left);
    const int n = (size_t)piece < left ? piece : (int)left;
    in.at += (size_t)n;
    int taken = 0;
    while (taken < n) {
      const int got = sys_keys_feed(bytes + taken, n - taken, now);
      FUZZ_CHECK(got >= 0 && got <= n - taken);
      taken += got;
      drain();
      if (got == 0) now += 200;  // the held input is full: let its sequences time out
    }
  }
  for (int i = 0; i < 4; ++i) {
    now += 200;
    sys_keys_feed(nullptr, 0, now);
    drain();
  }
  FUZZ_CHECK(sys_keys_pending() < 6);
  return 0;
}
