// assets.cpp -- the asset catalogue: every picture and model in its fixed slot
#include <stdio.h>

#include <filesystem>
#include <system_error>

#include "demo/demo.h"
#include "fx/fx.h"
#include "mesh3d/mesh3d.h"

Image title_frames[TITLE_FRAME_COUNT];
Image greetz_strip;
Image credits_strip;
Image textures[TEXTURE_COUNT];
Mesh meshes[MESH_COUNT];

static const char *const TITLE_FILES[TITLE_FRAME_COUNT] = {
    "data/titleFull0frame160x100.raw", "data/titleFull1frame160x100.raw",
    "data/titleFull2frame160x100.raw", "data/titleFull3frame160x100.raw",
    "data/titleFull4frame160x100.raw", "data/titleFull5frame160x100.raw",
    "data/titleFull6frame160x100.raw", "data/titleFull7frame160x100.raw",
};

static const char GREETZ_FILE[] = "data/greetz4353x56.raw";
static const char CREDITS_FILE[] = "data/credzColor1616x56.raw";

struct TextureFile {
  const char *path;
  int width;
  int height;
};

static const TextureFile TEXTURE_FILES[TEXTURE_COUNT] = {
    {"data/carrot64x64.raw", 64, 64},      {"data/carrot64x64_2.raw", 64, 64},
    {"data/bunny64x64.raw", 64, 64},       {"data/bunny64x64_2.raw", 64, 64},
    {"data/honeyBlue64x64.raw", 64, 64},   {"data/honeyOrange64x64.raw", 64, 64},
    {"data/barz32x32_2.raw", 32, 32},      {"data/barz32x32.raw", 32, 32},
    {"data/flowerYellowGrandMa64x64.raw", 64, 64},
};

static const char *const MESH_FILES[MESH_COUNT] = {
    "data/hed_A.r3d", "data/hed_B.r3d", "data/fox_A.r3d",
    "data/fox_B.r3d", "data/jaw_A.r3d", "data/jaw_B.r3d",
};

// The loaders report their own failures and leave the slot empty; the catalogue goes on.
// Mesh loading draws from the shared generator, so this order fixes its state for the show.
void assets_load(void) {
  for (int i = 0; i < TITLE_FRAME_COUNT; ++i)
    img_load_raw(TITLE_FILES[i], &title_frames[i], 160, 100);
  img_load_raw(GREETZ_FILE, &greetz_strip, 4353, 56);
  img_load_raw(CREDITS_FILE, &credits_strip, 1616, 56);
  for (int i = 0; i < TEXTURE_COUNT; ++i)
    img_load_raw(TEXTURE_FILES[i].path, &textures[i], TEXTURE_FILES[i].width,
                 TEXTURE_FILES[i].height);
  for (int i = 0; i < MESH_COUNT; ++i) mesh_load(MESH_FILES[i], &meshes[i]);
  for (int i = 0; i < MESH_COUNT; ++i) {
    if (i % 2 == 0)
      mesh_set_colour(&meshes[i], 255, 255, 255);
    else
      mesh_set_colour(&meshes[i], 0, 0, 255);
  }
}

void assets_free(void) {
  for (int i = 0; i < TITLE_FRAME_COUNT; ++i) img_free(&title_frames[i]);
  img_free(&greetz_strip);
  img_free(&credits_strip);
  for (int i = 0; i < TEXTURE_COUNT; ++i) img_free(&textures[i]);
  for (int i = 0; i < MESH_COUNT; ++i) mesh_free(&meshes[i]);
}

// 1 when the file opens and, for min_bytes > 0, holds at least that many bytes.
static bool file_ok(const char *path, long min_bytes) {
  FILE *f = fopen(path, "rb");
  if (f == nullptr) return false;
  bool ok = true;
  if (min_bytes > 0) ok = fseek(f, 0, SEEK_END) == 0 && ftell(f) >= min_bytes;
  fclose(f);
  return ok;
}

const char *assets_check(void) {
  for (int i = 0; i < TITLE_FRAME_COUNT; ++i)
    if (!file_ok(TITLE_FILES[i], 160L * 100 * 4)) return TITLE_FILES[i];
  if (!file_ok(GREETZ_FILE, 4353L * 56 * 4)) return GREETZ_FILE;
  if (!file_ok(CREDITS_FILE, 1616L * 56 * 4)) return CREDITS_FILE;
  for (int i = 0; i < TEXTURE_COUNT; ++i) {
    const TextureFile &tf = TEXTURE_FILES[i];
    if (!file_ok(tf.path, (long)tf.width * tf.height * 4)) return tf.path;
  }
  for (int i = 0; i < MESH_COUNT; ++i)
    if (!file_ok(MESH_FILES[i], 1)) return MESH_FILES[i];
  return nullptr;
}

// Switching the working directory keeps the catalogue's relative paths (and the soundtrack's)
// exactly as they are wherever the data is installed.
int assets_find_data(const char *const *parents, int count) {
  if (assets_check() == nullptr && file_ok(SOUNDTRACK_PATH, 1)) return 1;
  std::error_code ec;
  const std::filesystem::path start = std::filesystem::current_path(ec);
  if (ec) return 0;
  for (int i = 0; i < count; ++i) {
    if (parents[i] == nullptr || parents[i][0] == '\0') continue;
    std::filesystem::current_path(parents[i], ec);
    if (ec) continue;
    if (assets_check() == nullptr && file_ok(SOUNDTRACK_PATH, 1)) return 1;
    std::filesystem::current_path(start, ec);
  }
  return 0;
}
