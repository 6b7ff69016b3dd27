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
    "titleFull0frame160x100.raw", "titleFull1frame160x100.raw", "titleFull2frame160x100.raw",
    "titleFull3frame160x100.raw", "titleFull4frame160x100.raw", "titleFull5frame160x100.raw",
    "titleFull6frame160x100.raw", "titleFull7frame160x100.raw",
};

static const char GREETZ_FILE[] = "greetz4353x56.raw";
static const char CREDITS_FILE[] = "credzColor1616x56.raw";

struct TextureFile {
  const char *path;
  int width;
  int height;
};

static const TextureFile TEXTURE_FILES[TEXTURE_COUNT] = {
    {"carrot64x64.raw", 64, 64},
    {"carrot64x64_2.raw", 64, 64},
    {"bunny64x64.raw", 64, 64},
    {"bunny64x64_2.raw", 64, 64},
    {"honeyBlue64x64.raw", 64, 64},
    {"honeyOrange64x64.raw", 64, 64},
    {"barz32x32_2.raw", 32, 32},
    {"barz32x32.raw", 32, 32},
    {"flowerYellowGrandMa64x64.raw", 64, 64},
};

static const char *const MESH_FILES[MESH_COUNT] = {
    "hed_A.r3d", "hed_B.r3d", "fox_A.r3d", "fox_B.r3d", "jaw_A.r3d", "jaw_B.r3d",
};

// The path of name in the data folder dir. Start-up only: the catalogue is read once.
static std::string in_dir(const char *dir, const char *name) {
  return std::string(dir) + "/" + name;
}

// The loaders report their own failures and leave the slot empty; the catalogue goes on.
// Mesh loading draws from the shared generator, so this order fixes its state for the show.
const char *assets_load(const char *data_dir) {
  const char *failed = nullptr;
  auto note = [&failed](int loaded, const char *name) {
    if (!loaded && failed == nullptr) failed = name;
  };
  for (int i = 0; i < TITLE_FRAME_COUNT; ++i)
    note(img_load_raw(in_dir(data_dir, TITLE_FILES[i]).c_str(), &title_frames[i], 160, 100),
         TITLE_FILES[i]);
  note(img_load_raw(in_dir(data_dir, GREETZ_FILE).c_str(), &greetz_strip, 4353, 56), GREETZ_FILE);
  note(img_load_raw(in_dir(data_dir, CREDITS_FILE).c_str(), &credits_strip, 1616, 56),
       CREDITS_FILE);
  for (int i = 0; i < TEXTURE_COUNT; ++i)
    note(img_load_raw(in_dir(data_dir, TEXTURE_FILES[i].path).c_str(), &textures[i],
                      TEXTURE_FILES[i].width, TEXTURE_FILES[i].height),
         TEXTURE_FILES[i].path);
  for (int i = 0; i < MESH_COUNT; ++i)
    note(mesh_load(in_dir(data_dir, MESH_FILES[i]).c_str(), &meshes[i]), MESH_FILES[i]);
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

// Null when the file name in dir is a regular file of min_bytes to SHOW_MAX_FILE_BYTES, else
// what is wrong with it. Only stat is asked: opening a FIFO or a device to look at it could
// wait for ever, and a huge file is refused before anything reads it whole.
static const char *file_problem(const char *dir, const char *name, long min_bytes) {
  const std::string path = in_dir(dir, name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "is missing";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (access(path.c_str(), R_OK) != 0) return "cannot be read";
  if (st.st_size == 0 && min_bytes > 0) return "is empty";
  if (st.st_size < min_bytes) return "is shorter than its picture";
  if (st.st_size > (off_t)SHOW_MAX_FILE_BYTES) return "is larger than 64 MiB";
  return nullptr;
}

// The first file in dir the show cannot use, or null. parse_models: models must also parse.
static const char *catalogue_problem(const char *dir, bool parse_models, const char **why) {
  const char *problem = nullptr, *name = nullptr;
  for (int i = 0; i < TITLE_FRAME_COUNT && !problem; ++i)
    if ((problem = file_problem(dir, TITLE_FILES[i], 160L * 100 * 4))) name = TITLE_FILES[i];
  if (!problem && (problem = file_problem(dir, GREETZ_FILE, 4353L * 56 * 4))) name = GREETZ_FILE;
  if (!problem && (problem = file_problem(dir, CREDITS_FILE, 1616L * 56 * 4))) name = CREDITS_FILE;
  for (int i = 0; i < TEXTURE_COUNT && !problem; ++i) {
    const TextureFile &tf = TEXTURE_FILES[i];
    if ((problem = file_problem(dir, tf.path, (long)tf.width * tf.height * 4))) name = tf.path;
  }
  for (int i = 0; i < MESH_COUNT && !problem; ++i) {
    problem = file_problem(dir, MESH_FILES[i], 1);
    // The model loader's own parser, so that a model the show would drop is caught here.
    if (!problem && parse_models && !mesh_check(in_dir(dir, MESH_FILES[i]).c_str()))
      problem = "is not a valid model";
    if (problem) name = MESH_FILES[i];
  }
  if (why) *why = problem;
  return name;
}

const char *assets_check_why(const char *data_dir, const char **why) {
  return catalogue_problem(data_dir, true, why);
}

const char *assets_check(const char *data_dir) {
  return catalogue_problem(data_dir, true, nullptr);
}

const char *assets_soundtrack_problem(const char *data_dir) {
  return file_problem(data_dir, SOUNDTRACK_FILE, 1);
}

void assets_name_fault(DataFault *fault, const char *dir, const char *name, const char *why) {
  if (name)
    snprintf(fault->path, sizeof fault->path, "%s/%s", dir, name);
  else
    fault->path[0] = '\0';
  fault->why = name ? why : nullptr;
}

int show_check_data(const char *data_dir, int parse_models, DataFault *fault) {
  const char *why = nullptr;
  const char *name = catalogue_problem(data_dir, parse_models != 0, &why);
  if (name == nullptr && (why = assets_soundtrack_problem(data_dir)) != nullptr)
    name = SOUNDTRACK_FILE;
  // A module cut short or damaged passes every look above; only its loader can tell, and a
  // show started on it would wait for events that never come.
  if (name == nullptr) {
    SndSong *song = snd_load(in_dir(data_dir, SOUNDTRACK_FILE).c_str());
    if (song == nullptr) {
      name = SOUNDTRACK_FILE;
      why = "is not a module that can be played";
    } else {
      snd_free(song);
    }
  }
  if (fault) assets_name_fault(fault, data_dir, name, why);
  return name == nullptr;
}

// Whether a data folder holds the show's data. A model is not parsed here: a damaged one is the
// loader's to report, and the show goes on without it.
static bool data_in(const char *dir) {
  return catalogue_problem(dir, false, nullptr) == nullptr &&
         assets_soundtrack_problem(dir) == nullptr;
}

// The places looked in, in order: k = -1 is data/ below the working directory, k = 0 .. count - 1
// is <parents[k]>/data. False for a parent that is not named (null or empty): it is skipped.
static bool place(const char *const *parents, int k, std::string *dir) {
  if (k < 0) {
    *dir = DATA_DIR;
    return true;
  }
  if (parents[k] == nullptr || parents[k][0] == '\0') return false;
  *dir = std::string(parents[k]) + "/" DATA_DIR;
  return true;
}

int assets_find_data(const char *const *parents, int count, char *dir, size_t size) {
  if (size > 0) dir[0] = '\0';
  std::string at;
  for (int k = -1; k < count; ++k) {
    if (!place(parents, k, &at) || !data_in(at.c_str())) continue;
    if (at.size() >= size) return 0;
    memcpy(dir, at.c_str(), at.size() + 1);
    return 1;
  }
  return 0;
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

// When no place holds the data: the first place that has a data/ folder at all is the one whose
// fault the user is told of, its first wrong file into *fault (models not parsed), and *parent
// that place's parent (null for the working directory). Returns 0 when no place has a data/
// folder, or the one that has is whole.
static int find_fault(const char *const *parents, int count, DataFault *fault,
                      const char **parent) {
  assets_name_fault(fault, "", nullptr, nullptr);
  *parent = nullptr;
  std::string at;
  for (int k = -1; k < count; ++k) {
    struct stat st;
    if (!place(parents, k, &at) || stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const char *why = nullptr;
    const char *name = catalogue_problem(at.c_str(), false, &why);
    if (!name && (why = assets_soundtrack_problem(at.c_str())) != nullptr) name = SOUNDTRACK_FILE;
    assets_name_fault(fault, at.c_str(), name, why);
    *parent = k < 0 ? nullptr : parents[k];
    return name != nullptr;
  }
  return 0;
}

// The one message that the show's data is missing, naming the program and where it was looked
// for (installed: the installed folder, or empty where there is none).
static void tell_missing(const char *program, const char *installed) {
  if (installed[0])
    fprintf(stderr,
            "%s: the show's data is missing: neither data/ below the working\n"
            "directory nor the installed folder %s/data holds its pictures, models and\n"
            "soundtrack. Run it from the build folder, or install it with cmake --install.\n",
            program, installed);
  else
    fprintf(stderr,
            "%s: the show's data is missing: data/ below the working directory\n"
            "does not hold its pictures, models and soundtrack. Start the show in the folder\n"
            "that holds data/.\n",
            program);
}

int assets_locate(const char *program, const char *build_parent, const char *from_program_dir,
                  char *dir, size_t size) {
  char beside[SHOW_MAX_PATH];
  assets_data_beside_program(from_program_dir, beside, sizeof beside);
  if (build_parent == nullptr) build_parent = "";
  const char *const parents[] = {beside, build_parent};
  if (assets_find_data(parents, 2, dir, size)) return 1;
  DataFault fault;
  const char *parent = nullptr;
  if (find_fault(parents, 2, &fault, &parent) && parent == nullptr) {
    snprintf(dir, size, "%s", DATA_DIR);
    return 1;
  }
  if (fault.why) {
    fprintf(stderr, "%s: %s %s\n", program, fault.path, fault.why);
    return 0;
  }
  tell_missing(program, build_parent[0] ? build_parent : beside);
  return 0;
}
