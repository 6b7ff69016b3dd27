// fuzz_xm_scan.cpp -- the checked XM reader: any bytes as a module. What it accepts must
// answer every row query inside its tables, and its blanked copy must scan again to the same
// patterns and delays with no Z command left.
#include <vector>

#include "sound/snd_local.h"
#include "tests/fuzz/fuzz_local.h"

static void check_tables(const SndXmScan &scan) {
  FUZZ_CHECK(scan.pattern_count >= 0 && (int)scan.rows.size() == scan.pattern_count);
  for (int p = -1; p <= scan.pattern_count; ++p) {
    const int rows = p >= 0 && p < scan.pattern_count ? scan.rows[p] : 0;
    for (int r = -1; r <= rows; ++r) {
      int first = -1, count = -1;
      snd_xm_row(scan, p, r, &first, &count);
      const int delay = snd_xm_delay(scan, p, r);
      FUZZ_CHECK(delay >= 0 && delay <= 15);
      if (p < 0 || p >= scan.pattern_count || r < 0 || r >= rows) {
        FUZZ_CHECK(count == 0 && delay == 0);
        continue;
      }
      FUZZ_CHECK(count >= 0 && first >= 0 && (size_t)first + (size_t)count <= scan.z.size());
      for (int i = 0; i < count; ++i) {
        FUZZ_CHECK(scan.z[first + i].row == r);
        FUZZ_CHECK(scan.z[first + i].channel < scan.channels);
        if (i > 0) FUZZ_CHECK(scan.z[first + i - 1].channel < scan.z[first + i].channel);
      }
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the input's size, so any read past the end is caught.
  std::vector<uint8_t> module(data, data + size);
  SndXmScan scan;
  uint8_t *blanked = nullptr;
  if (!snd_xm_scan(module.data(), module.size(), &scan, &blanked)) {
    FUZZ_CHECK(blanked == nullptr);
    return 0;
  }
  FUZZ_CHECK(blanked != nullptr || size == 0);
  check_tables(scan);

  std::vector<uint8_t> copy(blanked, blanked + size);
  delete[] blanked;
  SndXmScan again;
  uint8_t *blanked_again = nullptr;
  FUZZ_CHECK(snd_xm_scan(copy.data(), copy.size(), &again, &blanked_again) == 1);
  delete[] blanked_again;
  FUZZ_CHECK(again.z.empty());
  FUZZ_CHECK(again.channels == scan.channels && again.rows == scan.rows);
  FUZZ_CHECK(again.delay == scan.delay);
  return 0;
}
