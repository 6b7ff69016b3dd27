// fuzz_cast_json.cpp -- the recording's JSON writer: any terminal bytes as one event. The
// escaped text must be valid UTF-8 with no raw control character, quote or lone backslash,
// and read back (escapes undone, \u00XX as the byte XX) to exactly the bytes given; the
// event line must be one JSON array on one line.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_local.h"
#include "tests/fuzz/fuzz_local.h"

// Length of a valid UTF-8 sequence of at least two bytes at s (n available), else 0.
static size_t utf8_sequence(const unsigned char *s, size_t n) {
  const unsigned c = s[0];
  size_t len = c >= 0xC2 && c <= 0xDF   ? 2
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4
                                        : 0;
  if (len == 0 || n < len) return 0;
  unsigned cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (s[i] & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return len;
}

static int hex(unsigned char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> out(6 * size + 1);
  const size_t len = capture_json_escape((const char *)data, size, out.data());
  FUZZ_CHECK(len <= 6 * size);

  std::string back;
  const unsigned char *e = (const unsigned char *)out.data();
  for (size_t i = 0; i < len;) {
    const unsigned char c = e[i];
    FUZZ_CHECK(c >= 0x20 && c != 0x7F && c != '"');
    if (c == '\\') {
      FUZZ_CHECK(i + 1 < len);
      const unsigned char k = e[i + 1];
      if (k == 'u') {
        FUZZ_CHECK(i + 5 < len && e[i + 2] == '0' && e[i + 3] == '0');
        const int hi = hex(e[i + 4]), lo = hex(e[i + 5]);
        FUZZ_CHECK(hi >= 0 && lo >= 0);
        back += (char)(hi * 16 + lo);
        i += 6;
        continue;
      }
      FUZZ_CHECK(strchr("nrt\"\\", k) != nullptr && k != 0);
      back += k == 'n' ? '\n' : k == 'r' ? '\r' : k == 't' ? '\t' : (char)k;
      i += 2;
      continue;
    }
    if (c < 0x80) {
      back += (char)c;
      ++i;
      continue;
    }
    const size_t seq = utf8_sequence(e + i, len - i);
    FUZZ_CHECK(seq > 0);
    back.append((const char *)e + i, seq);
    i += seq;
  }
  FUZZ_CHECK(back.size() == size && memcmp(back.data(), data, size) == 0);

  // The event line around it.
  char *text = nullptr;
  size_t text_len = 0;
  FILE *f = open_memstream(&text, &text_len);
  if (f == nullptr) return 0;
  CastWriter w = {f, false};
  std::vector<char> scratch;
  FUZZ_CHECK(cast_event(&w, (int64_t)size * 37, (const char *)data, size, &scratch));
  FUZZ_CHECK(cast_close(&w));
  const std::string line(text, text_len);
  free(text);
  FUZZ_CHECK(line.size() >= 4 && line[0] == '[' && line.compare(line.size() - 3, 3, "\"]\n") == 0);
  FUZZ_CHECK(line.find('\n') == line.size() - 1);
  FUZZ_CHECK(line.find(std::string(out.data(), len)) != std::string::npos);
  return 0;
}
