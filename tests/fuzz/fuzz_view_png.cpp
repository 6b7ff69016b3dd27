// fuzz_view_png.cpp -- the viewer's own PNG reader against libpng's. The input is a PNG whose
// IDAT chunks hold the image data uncompressed (filter bytes and samples): they are joined and
// compressed into one IDAT, and every chunk's CRC is set right, so that changes reach the
// filters and the sizes rather than only breaking a CRC or the zlib stream. Where the own
// reader takes the file, libpng's takes it too and gives the same pixels.
#include <stdlib.h>
#include <string.h>

#include <libdeflate.h>

#include "tests/fuzz/fuzz_local.h"
#include "view/view_local.h"

static uint32_t be32(const uint8_t *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static void put32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

// Appends a chunk at *at, its CRC computed.
static void put_chunk(uint8_t *out, size_t *at, const uint8_t *type, const uint8_t *data,
                      size_t len) {
  put32(out + *at, (uint32_t)len);
  memcpy(out + *at + 4, type, 4);
  memcpy(out + *at + 8, data, len);
  put32(out + *at + 8 + len, libdeflate_crc32(0, out + *at + 4, len + 4));
  *at += len + 12;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  // The image data joined, then compressed.
  size_t raw_len = 0;
  for (size_t i = 8; size - i >= 12;) {
    const uint32_t len = be32(data + i);
    if (len > size - i - 12) break;
    if (memcmp(data + i + 4, "IDAT", 4) == 0) raw_len += len;
    i += (size_t)len + 12;
  }
  uint8_t *raw = (uint8_t *)malloc(raw_len + 1);
  struct libdeflate_compressor *deflater = libdeflate_alloc_compressor(6);
  const size_t z_cap = libdeflate_zlib_compress_bound(deflater, raw_len);
  uint8_t *z = (uint8_t *)malloc(z_cap);
  uint8_t *png = (uint8_t *)malloc(size + z_cap + 12);
  FUZZ_CHECK(raw && deflater && z && png);
  raw_len = 0;
  for (size_t i = 8; size - i >= 12;) {
    const uint32_t len = be32(data + i);
    if (len > size - i - 12) break;
    if (memcmp(data + i + 4, "IDAT", 4) == 0) memcpy(raw + raw_len, data + i + 8, len);
    if (memcmp(data + i + 4, "IDAT", 4) == 0) raw_len += len;
    i += (size_t)len + 12;
  }
  const size_t z_len = libdeflate_zlib_compress(deflater, raw, raw_len, z, z_cap);
  // The chunks again, the first IDAT standing for them all; what follows the last whole
  // chunk is kept as it is.
  memcpy(png, data, 8);
  size_t at = 8, i = 8;
  bool idat_put = false;
  while (size - i >= 12) {
    const uint32_t len = be32(data + i);
    if (len > size - i - 12) break;
    if (memcmp(data + i + 4, "IDAT", 4) != 0)
      put_chunk(png, &at, data + i + 4, data + i + 8, len);
    else if (!idat_put)
      put_chunk(png, &at, data + i + 4, z, z_len);
    idat_put = idat_put || memcmp(data + i + 4, "IDAT", 4) == 0;
    i += (size_t)len + 12;
  }
  memcpy(png + at, data + i, size - i);
  at += size - i;

  // Pictures are kept to 4 Mi pixels, as in fuzz_view_picture.
  ViewPicture fast, slow;
  memset(&fast, 0, sizeof fast);
  memset(&slow, 0, sizeof slow);
  if (view_png_fast_decode(png, at, 1 << 22, &fast) != 0) {
    FUZZ_CHECK(fast.rgba == nullptr);
  } else {
    const char *why = nullptr;
    FUZZ_CHECK(view_png_libpng_decode(png, at, 1 << 22, &slow, &why) == 0);
    FUZZ_CHECK(fast.width == slow.width && fast.height == slow.height);
    FUZZ_CHECK(fast.frame_count == 1 && slow.frame_count == 1);
    FUZZ_CHECK(fast.has_alpha == slow.has_alpha);
    FUZZ_CHECK(memcmp(fast.rgba, slow.rgba, (size_t)fast.width * fast.height * 4) == 0);
    view_picture_free(&fast);
    view_picture_free(&slow);
  }
  free(png);
  free(z);
  libdeflate_free_compressor(deflater);
  free(raw);
  return 0;
}
