// assets.cpp -- the asset catalogue: every picture and model in its fixed slot
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "demo/demo.h"
#include "fx/fx.h"
#include "mesh3d/mesh3d.h"
#include "sound/snd.h"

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
    {"data/carrot64x64.raw", 64, 64},
    {"data/carrot64x64_2.raw", 64, 64},
    {"data/bunny64x64.raw", 64, 64},
    {"data/bunny64x64_2.raw", 64, 64},
    {"data/honeyBlue64x64.raw", 64, 64},
    {"data/honeyOrange64x64.raw", 64, 64},
    {"data/barz32x32_2.raw", 32, 32},
    {"data/barz32x32.raw", 32, 32},
    {"data/flowerYellowGrandMa64x64.raw", 64, 64},
};

static const char *const MESH_FILES[MESH_COUNT] = {
    "data/hed_A.r3d", "data/hed_B.r3d", "data/fox_A.r3d",
    "data/fox_B.r3d", "data/jaw_A.r3d", "data/jaw_B.r3d",
};

// The loaders report their own failures and leave the slot empty; the catalogue goes on.
// Mesh loading draws from the shared generator, so this order fixes its state for the show.
const char *assets_load(void) {
  const char *failed = nullptr;
  auto note = [&failed](int loaded, const char *path) {
    if (!loaded && failed == nullptr) failed = path;
  };
  for (int i = 0; i < TITLE_FRAME_COUNT; ++i)
    note(img_load_raw(TITLE_FILES[i], &title_frames[i], 160, 100), TITLE_FILES[i]);
  note(img_load_raw(GREETZ_FILE, &greetz_strip, 4353, 56), GREETZ_FILE);
  note(img_load_raw(CREDITS_FILE, &credits_strip, 1616, 56), CREDITS_FILE);
  for (int i = 0; i < TEXTURE_COUNT; ++i)
    note(img_load_raw(TEXTURE_FILES[i].path, &textures[i], TEXTURE_FILES[i].width,
                      TEXTURE_FILES[i].height),
         TEXTURE_FILES[i].path);
  for (int i = 0; i < MESH_COUNT; ++i) note(mesh_load(MESH_FILES[i], &meshes[i]), MESH_FILES[i]);
  for (int i = 0; i < MESH_COUNT; ++i) {
    if (i % 2 == 0)
      mesh_set_colour(&meshes[i], 255, 255, 255);
    else
      mesh_set_colour(&meshes[i], 0, 0, 255);
  }
  return failed;
}

void assets_free(void) {
  for (int i = 0; i < TITLE_FRAME_COUNT; ++i) img_free(&title_frames[i]);
  img_free(&greetz_strip);
  img_free(&credits_strip);
  for (int i = 0; i < TEXTURE_COUNT; ++i) img_free(&textures[i]);
  for (int i = 0; i < MESH_COUNT; ++i) mesh_free(&meshes[i]);
}

// Null when the file is a regular file of min_bytes to SHOW_MAX_FILE_BYTES, else what is wrong
// with it. Only stat is asked: opening a FIFO or a device to look at it could wait for ever,
// and a huge file is refused before anything reads it whole.
static const char *file_problem(const char *path, long min_bytes) {
  struct stat st;
  if (stat(path, &st) != 0) return "is missing";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (access(path, R_OK) != 0) return "cannot be read";
  if (st.st_size == 0 && min_bytes > 0) return "is empty";
  if (st.st_size < min_bytes) return "is shorter than its picture";
  if (st.st_size > (off_t)SHOW_MAX_FILE_BYTES) return "is larger than 64 MiB";
  return nullptr;
}

// The first file the show cannot use, or null. parse_models: models must also parse.
static const char *catalogue_problem(bool parse_models, const char **why) {
  const char *problem = nullptr, *path = nullptr;
  for (int i = 0; i < TITLE_FRAME_COUNT && !problem; ++i)
    if ((problem = file_problem(TITLE_FILES[i], 160L * 100 * 4))) path = TITLE_FILES[i];
  if (!problem && (problem = file_problem(GREETZ_FILE, 4353L * 56 * 4))) path = GREETZ_FILE;
  if (!problem && (problem = file_problem(CREDITS_FILE, 1616L * 56 * 4))) path = CREDITS_FILE;
  for (int i = 0; i < TEXTURE_COUNT && !problem; ++i) {
    const TextureFile &tf = TEXTURE_FILES[i];
    if ((problem = file_problem(tf.path, (long)tf.width * tf.height * 4))) path = tf.path;
  }
  for (int i = 0; i < MESH_COUNT && !problem; ++i) {
    problem = file_problem(MESH_FILES[i], 1);
    // The model loader's own parser, so that a model the show would drop is caught here.
    if (!problem && parse_models && !mesh_check(MESH_FILES[i])) problem = "is not a valid model";
    if (problem) path = MESH_FILES[i];
  }
  if (why) *why = problem;
  return path;
}

const char *assets_check_why(const char **why) { return catalogue_problem(true, why); }

const char *assets_check(void) { return catalogue_problem(true, nullptr); }

// Whether a folder holds the show's data. A model is not parsed here: a damaged one is the
// loader's to report, and the show goes on without it.
static bool data_here(void *user) {
  (void)user;
  return catalogue_problem(false, nullptr) == nullptr && assets_soundtrack_problem() == nullptr;
}

const char *assets_soundtrack_problem(void) { return file_problem(SOUNDTRACK_PATH, 1); }

int show_check_data(int parse_models, DataFault *fault) {
  const char *why = nullptr;
  const char *path = catalogue_problem(parse_models != 0, &why);
  if (path == nullptr && (why = assets_soundtrack_problem()) != nullptr) path = SOUNDTRACK_PATH;
  // A module cut short or damaged passes every look above; only its loader can tell, and a
  // show started on it would wait for events that never come.
  if (path == nullptr) {
    SndSong *song = snd_load(SOUNDTRACK_PATH);
    if (song == nullptr) {
      path = SOUNDTRACK_PATH;
      why = "is not a module that can be played";
    } else {
      snd_free(song);
    }
  }
  if (fault) {
    fault->path = path;
    fault->why = path ? why : nullptr;
  }
  return path == nullptr;
}

// Looks in the working directory, then in each of the parents in turn, until look() holds:
// returns -1 for the working directory, the parent's index, or count when it held nowhere.
// With stay the working directory is left where it held; otherwise it is always put back.
// Switching the working directory keeps the catalogue's relative paths (and the soundtrack's)
// exactly as they are wherever the data is installed.
static int first_place(const char *const *parents, int count, bool (*look)(void *), void *user,
                       bool stay) {
  if (look(user)) return -1;
  std::error_code ec;
  const std::filesystem::path start = std::filesystem::current_path(ec);
  if (ec) return count;
  for (int i = 0; i < count; ++i) {
    if (parents[i] == nullptr || parents[i][0] == '\0') continue;
    std::filesystem::current_path(parents[i], ec);
    if (ec) continue;
    const bool held = look(user);
    if (!held || !stay) std::filesystem::current_path(start, ec);
    if (held) return i;
  }
  return count;
}

int assets_find_data(const char *const *parents, int count) {
  return first_place(parents, count, data_here, nullptr, true) < count;
}

// The executable's own link names it wherever the installation was put (or moved), so one
// build finds its data under any prefix; where the system offers no such link, nothing.
int assets_data_beside_program(const char *from_program_dir, char *out, size_t size) {
  if (size > 0) out[0] = '\0';
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return 0;
  const std::string dir = (exe.parent_path() / from_program_dir).lexically_normal().string();
  if (dir.size() >= size) return 0;
  memcpy(out, dir.c_str(), dir.size() + 1);
  return 1;
}

// A place has data when it has a data/ folder at all: the first such place is the one whose
// fault the user is told of. Its first wrong file goes into the DataFault at user.
static bool fault_here(void *user) {
  DataFault *fault = (DataFault *)user;
  struct stat st;
  if (stat("data", &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  fault->path = catalogue_problem(false, &fault->why);
  if (!fault->path && (fault->why = assets_soundtrack_problem()) != nullptr)
    fault->path = SOUNDTRACK_PATH;
  return true;
}

int assets_find_fault(const char *const *parents, int count, DataFault *fault, const char **where) {
  fault->path = fault->why = nullptr;
  const int at = first_place(parents, count, fault_here, fault, false);
  *where = at >= 0 && at < count ? parents[at] : nullptr;
  return fault->path != nullptr;
}
