// fuzz_local.h -- helpers of the fuzz targets: reading numbers off the input, and a file in
// memory for loaders that take a path
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

// The input read from the front; past its end every number is 0.
struct FuzzInput {
  const uint8_t *data;
  size_t size;
  size_t at;
};

inline uint8_t fuzz_u8(FuzzInput *in) { return in->at < in->size ? in->data[in->at++] : 0; }

inline uint16_t fuzz_u16(FuzzInput *in) {
  const uint16_t lo = fuzz_u8(in);
  return (uint16_t)(lo | fuzz_u8(in) << 8);
}

inline uint32_t fuzz_u32(FuzzInput *in) {
  const uint32_t lo = fuzz_u16(in);
  return lo | (uint32_t)fuzz_u16(in) << 16;
}

// What is left of the input.
inline const uint8_t *fuzz_rest(const FuzzInput *in, size_t *size) {
  *size = in->size - (in->at < in->size ? in->at : in->size);
  return in->data + (in->size - *size);
}

// A path whose file holds exactly size bytes of data: one memory file, rewritten each call
// (no disk, nothing left behind). Returns null when the memory file cannot be made.
inline const char *fuzz_memory_file(const void *data, size_t size) {
  static int fd = -1;
  static char path[64];
  if (fd < 0) {
    fd = memfd_create("fuzz-input", 0);
    if (fd < 0) return nullptr;
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  }
  if (ftruncate(fd, 0) != 0) return nullptr;
  if (size > 0 && pwrite(fd, data, size, 0) != (ssize_t)size) return nullptr;
  return path;
}

// A check of the target's own: a broken promise of the code under test ends the run the way
// a sanitizer would, so the fuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                       \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                                 \
    }                                                                          \
  } while (0)
