// bench_view.cpp -- textmode-view as a whole process against img2txt (libcaca) and chafa -c 16,
// each turning the same photos into 160 x 50 cells of 16-colour text, in one run: the time of
// a process (median of repetitions), and the colour error of what each shows against the
// photo. Then textmode-view in each of its modes against chafa in the same one (-c 16, 256,
// full) on the same photos at 80 x 40 and 160 x 50 cells and on a 3840 x 2160 JPEG at
// 160 x 50, the two processes run in turn: the time of each (wall and processor) and chafa's
// over ours. And the decoding of that JPEG by stb_image (the whole picture) against the
// viewer's (libjpeg-turbo at the scale the cells need), and of the PNG photos by libpng against
// the viewer's own reader. Photos from QM_PHOTO_DIR (bench/photos.sh); the benchmarks skip
// without them.
//
// The colour error, one measure for all three: each tool's output is read by libvterm; a
// cell shows its background mixed with its foreground by the share of the cell its glyph
// covers (DejaVu Sans Mono drawn by FreeType, the same for every tool), in the console's
// classic palette (bold lights a foreground and blink a background, as libcaca means them);
// the error of a cell is the distance in RGB from the mean of the photo's pixels under it,
// over 255 x sqrt(3), and the figure is the mean over the cells.
#include <fcntl.h>
#include <math.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stb_image.h>
#include <vterm.h>

#include "view/view_local.h"

extern char **environ;

namespace {

enum { COLS = 160, ROWS = 50 };

const char *const PHOTOS[] = {"astronaut.png", "chelsea.png"};

std::string photo_path(const char *name) {
  const char *dir = getenv("QM_PHOTO_DIR");
  if (!dir) return "";
  std::string p = std::string(dir) + "/" + name;
  return access(p.c_str(), R_OK) == 0 ? p : "";
}

std::vector<std::string> command(const std::string &tool, const std::string &photo) {
  const std::string size = std::to_string(COLS) + "x" + std::to_string(ROWS);
  if (tool == "textmode-view") return {QM_VIEW_EXE, "--size", size, photo};
  if (tool == "img2txt")
    return {"img2txt", "-W", std::to_string(COLS), "-H", std::to_string(ROWS), photo};
  return {"chafa", "-c", "16", "--size", size, "--stretch", "--animate", "off", photo};
}

// Runs the command with its standard output into fd (or /dev/null for -1); its exit status, and
// in *cpu_ms (when given) the processor time it took, user and system.
int spawn(const std::vector<std::string> &args, int fd, double *cpu_ms = nullptr) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  int status = -1;
  struct rusage use;
  memset(&use, 0, sizeof use);
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0)
    wait4(pid, &status, 0, &use);
  posix_spawn_file_actions_destroy(&fa);
  if (cpu_ms)
    *cpu_ms = (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 +
              (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
  return status;
}

void process(benchmark::State &state, std::string tool, std::string name) {
  const std::string photo = photo_path(name.c_str());
  if (photo.empty()) {
    state.SkipWithError("no photo: set QM_PHOTO_DIR (bench/photos.sh)");
    return;
  }
  const std::vector<std::string> cmd = command(tool, photo);
  for (auto _ : state)
    if (spawn(cmd, -1) != 0) {
      state.SkipWithError(("cannot run " + cmd[0]).c_str());
      break;
    }
}

// ---- the colour error ----------------------------------------------------------------------

// The console's classic palette in the terminal's numbering (1 red, 4 blue).
const unsigned char PALETTE[16][3] = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};

// Share of a cell (10 x 20 pixels) that the glyph of code point cp covers.
double coverage(uint32_t cp) {
  static std::map<uint32_t, double> known;
  static FT_Library lib = nullptr;
  static FT_Face face = nullptr;
  if (cp == ' ' || cp == 0) return 0;
  auto it = known.find(cp);
  if (it != known.end()) return it->second;
  if (!lib) {
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 0, &face);
    if (face) FT_Set_Pixel_Sizes(face, 0, 20);
  }
  double c = 0.5;
  if (face && FT_Load_Char(face, cp, FT_LOAD_RENDER) == 0) {
    const FT_Bitmap &b = face->glyph->bitmap;
    double sum = 0;
    for (unsigned y = 0; y < b.rows; ++y)
      for (unsigned x = 0; x < b.width; ++x) sum += b.buffer[y * b.pitch + x];
    const double cell_w = face->glyph->advance.x / 64.0,
                 cell_h = 20.0 * face->height / face->units_per_EM;
    c = sum / 255.0 / (cell_w * cell_h);
    if (c > 1) c = 1;
  }
  known[cp] = c;
  return c;
}

void colour_of(const VTermColor &col, bool fg, bool bright, double rgb[3]) {
  if (VTERM_COLOR_IS_RGB(&col)) {
    rgb[0] = col.rgb.red, rgb[1] = col.rgb.green, rgb[2] = col.rgb.blue;
    return;
  }
  int idx = VTERM_COLOR_IS_DEFAULT_FG(&col)   ? 7
            : VTERM_COLOR_IS_DEFAULT_BG(&col) ? 0
            : VTERM_COLOR_IS_INDEXED(&col)    ? col.indexed.idx
                                              : (fg ? 7 : 0);
  if (idx > 15) idx = fg ? 7 : 0;
  if (bright && idx < 8) idx += 8;
  for (int k = 0; k < 3; ++k) rgb[k] = PALETTE[idx][k];
}

double colour_error(const std::string &text, const std::string &photo) {
  int w = 0, h = 0, n = 0;
  unsigned char *px = stbi_load(photo.c_str(), &w, &h, &n, 3);
  if (!px) return -1;
  VTerm *vt = vterm_new(ROWS + 1, COLS);
  vterm_set_utf8(vt, 1);
  VTermScreen *screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  std::string crlf;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf += '\r';
    crlf += text[i];
  }
  vterm_input_write(vt, crlf.data(), crlf.size());
  double total = 0;
  for (int r = 0; r < ROWS; ++r)
    for (int c = 0; c < COLS; ++c) {
      VTermScreenCell cell;
      VTermPos pos = {r, c};
      memset(&cell, 0, sizeof cell);
      vterm_screen_get_cell(screen, pos, &cell);
      double fg[3], bg[3];
      vterm_screen_convert_color_to_rgb(screen, &cell.fg);
      colour_of(cell.fg, true, cell.attrs.bold, fg);
      colour_of(cell.bg, false, cell.attrs.blink, bg);
      if (cell.attrs.reverse)
        for (int k = 0; k < 3; ++k) std::swap(fg[k], bg[k]);
      const double cov = coverage(cell.chars[0]);
      // The photo's mean under the cell.
      const int x0 = c * w / COLS, x1 = (c + 1) * w / COLS, y0 = r * h / ROWS,
                y1 = (r + 1) * h / ROWS;
      double mean[3] = {0, 0, 0};
      int count = 0;
      for (int y = y0; y < (y1 > y0 ? y1 : y0 + 1); ++y)
        for (int x = x0; x < (x1 > x0 ? x1 : x0 + 1); ++x, ++count)
          for (int k = 0; k < 3; ++k) mean[k] += px[((size_t)y * w + x) * 3 + k];
      double d2 = 0;
      for (int k = 0; k < 3; ++k) {
        const double shown = bg[k] + cov * (fg[k] - bg[k]);
        const double diff = shown - mean[k] / count;
        d2 += diff * diff;
      }
      total += sqrt(d2) / (255.0 * sqrt(3.0));
    }
  vterm_free(vt);
  stbi_image_free(px);
  return total / (COLS * ROWS);
}

void error_of(benchmark::State &state, std::string tool, std::string name) {
  const std::string photo = photo_path(name.c_str());
  if (photo.empty()) {
    state.SkipWithError("no photo: set QM_PHOTO_DIR (bench/photos.sh)");
    return;
  }
  double error = -1;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) break;
    std::string text;
    // The output is read after the process ends: a photo's 160 x 50 cells fit a pipe's
    // buffer only for some tools, so a file takes it.
    char tmpl[] = "/tmp/bench_view_XXXXXX";
    const int fd = mkstemp(tmpl);
    close(fds[0]);
    close(fds[1]);
    if (fd < 0) break;
    spawn(command(tool, photo), fd);
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    for (ssize_t k; (k = read(fd, buf, sizeof buf)) > 0;) text.append(buf, (size_t)k);
    close(fd);
    unlink(tmpl);
    error = colour_error(text, photo);
  }
  state.counters["colour_error"] = error;
}

const int registered = [] {
  for (const char *photo : PHOTOS)
    for (const char *tool : {"textmode-view", "img2txt", "chafa"}) {
      const std::string name = std::string(tool) + "/" + photo;
      benchmark::RegisterBenchmark(("process/" + name).c_str(), process, tool, photo)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(7)
          ->ReportAggregatesOnly(true);
      benchmark::RegisterBenchmark(("colour_error/" + name).c_str(), error_of, tool, photo)
          ->Iterations(1);
    }
  return 0;
}();

// ---- each mode against chafa in the same mode ------------------------------------------------

// A mode: the viewer's options and chafa's for the same colours. Sixteen colours come twice:
// the density characters (the viewer's default off a terminal) and block symbols with shades
// (its default on one).
struct Mode {
  const char *name;
  std::vector<std::string> ours, chafa;
};
const Mode MODES[] = {
    {"16-ramp", {"--depth", "16", "--symbols", "ramp"}, {"-c", "16"}},
    {"16-block", {"--depth", "16", "--symbols", "block+shade"}, {"-c", "16"}},
    {"256", {"--depth", "256"}, {"-c", "256"}},
    {"24", {"--depth", "24"}, {"-c", "full"}},
};

double now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Ours and chafa's process in turn, each iteration; the medians of their times.
void mode_against_chafa(benchmark::State &state, Mode mode, int cols, int rows, std::string name) {
  const std::string photo = photo_path(name.c_str());
  if (photo.empty()) {
    state.SkipWithError("no photo: set QM_PHOTO_DIR (bench/photos.sh)");
    return;
  }
  const std::string size = std::to_string(cols) + "x" + std::to_string(rows);
  std::vector<std::string> ours = {QM_VIEW_EXE, "--size", size};
  ours.insert(ours.end(), mode.ours.begin(), mode.ours.end());
  ours.push_back(photo);
  std::vector<std::string> theirs = {"chafa"};
  theirs.insert(theirs.end(), mode.chafa.begin(), mode.chafa.end());
  for (const char *a : {"--size", size.c_str(), "--stretch", "--animate", "off"})
    theirs.push_back(a);
  theirs.push_back(photo);
  std::vector<double> ours_ms, chafa_ms, ours_cpu, chafa_cpu;
  for (auto _ : state) {
    double cpu = 0, t0 = now_ms();
    if (spawn(ours, -1, &cpu) != 0) {
      state.SkipWithError("cannot run textmode-view");
      return;
    }
    ours_ms.push_back(now_ms() - t0);
    ours_cpu.push_back(cpu);
    t0 = now_ms();
    if (spawn(theirs, -1, &cpu) != 0) {
      state.SkipWithError("cannot run chafa");
      return;
    }
    chafa_ms.push_back(now_ms() - t0);
    chafa_cpu.push_back(cpu);
  }
  const double o = median(ours_ms), c = median(chafa_ms), oc = median(ours_cpu),
               cc = median(chafa_cpu);
  state.counters["ours_ms"] = o;
  state.counters["chafa_ms"] = c;
  state.counters["ratio"] = o > 0 ? c / o : 0;  // how many times chafa's time ours is
  state.counters["ours_cpu_ms"] = oc;
  state.counters["chafa_cpu_ms"] = cc;
  state.counters["cpu_ratio"] = oc > 0 ? cc / oc : 0;
}

// ---- decoding the 4K JPEG --------------------------------------------------------------------

std::string file_bytes(const std::string &path) {
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  fclose(f);
  return s;
}

// Arg 0: stb_image, the whole picture; 1: the viewer's decoder for 160 x 50 cells of block
// symbols; 2: the same for the density ramp, which needs fewer pixels.
// The 4K photo decoded as the viewer asks for it at 160 x 50 (0: stb_image at full size; 1, 2:
// the viewer's decoding for the block symbols and for the ramp; 3, 4: the same through
// libjpeg-turbo alone, on one thread).
void decode_4k(benchmark::State &state) {
  const std::string photo = photo_path("photo4k.jpg");
  if (photo.empty()) {
    state.SkipWithError("no photo: set QM_PHOTO_DIR (bench/photos.sh)");
    return;
  }
  const std::string bytes = file_bytes(photo);
  const unsigned char *b = (const unsigned char *)bytes.data();
  const int kind = (int)state.range(0);
  const bool ramp = kind == 2 || kind == 4;
  int least_w = 0, least_h = 0, w = 0, h = 0;
  view_picture_size(b, bytes.size(), &w, &h);
  view_pixels_for_mode(160, 50, ramp ? TM_SYMBOLS_RAMP : VIEW_SYMBOLS_BLOCK, w, h, &least_w,
                       &least_h);
  for (auto _ : state) {
    if (kind == 0) {
      int n = 0;
      unsigned char *px = stbi_load_from_memory(b, (int)bytes.size(), &w, &h, &n, 4);
      benchmark::DoNotOptimize(px);
      stbi_image_free(px);
    } else {
      ViewPicture pic = {};
      const char *why = nullptr;
      if (kind <= 2)
        view_picture_decode(b, bytes.size(), VIEW_MAX_PIXELS, least_w, least_h, &pic, &why);
      else
        view_jpeg_decode_threads(b, bytes.size(), VIEW_MAX_PIXELS, least_w, least_h, 1, 1LL << 40,
                                 &pic, &why);
      w = pic.width;
      h = pic.height;
      view_picture_free(&pic);
    }
  }
  static const char *const labels[] = {"stb_image", "viewer, blocks", "viewer, ramp",
                                       "libjpeg-turbo alone, blocks", "libjpeg-turbo alone, ramp"};
  state.SetLabel(labels[kind]);
  state.counters["width"] = w;
  state.counters["height"] = h;
  state.counters["threads"] = view_jpeg_threads();
}
BENCHMARK(decode_4k)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- decoding the PNG photos ---------------------------------------------------------------

// The viewer's PNG decoding of a photo: arg 0, libpng's whole-picture reader; 1, the viewer's
// own reader (libdeflate), which takes these photos.
void decode_png(benchmark::State &state, std::string name) {
  const std::string photo = photo_path(name.c_str());
  if (photo.empty()) {
    state.SkipWithError("no photo: set QM_PHOTO_DIR (bench/photos.sh)");
    return;
  }
  const std::string bytes = file_bytes(photo);
  const unsigned char *b = (const unsigned char *)bytes.data();
  for (auto _ : state) {
    ViewPicture pic = {};
    const char *why = nullptr;
    const int r = state.range(0) == 0
                      ? view_png_libpng_decode(b, bytes.size(), VIEW_MAX_PIXELS, &pic, &why)
                      : view_png_fast_decode(b, bytes.size(), VIEW_MAX_PIXELS, &pic);
    if (r != 0) {
      state.SkipWithError("not decoded");
      break;
    }
    view_picture_free(&pic);
  }
  state.SetLabel(state.range(0) == 0 ? "libpng" : "own reader, libdeflate");
}

const int registered_png = [] {
  for (const char *photo : {"astronaut.png", "chelsea.png", "coffee.png"})
    benchmark::RegisterBenchmark((std::string("decode_png/") + photo).c_str(), decode_png, photo)
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  return 0;
}();

const int registered_modes = [] {
  const char *const photos[] = {"astronaut.png", "chelsea.png", "coffee.png", "rocket.jpg"};
  const int sizes[][2] = {{80, 40}, {160, 50}};
  for (const Mode &m : MODES) {
    for (const auto &size : sizes)
      for (const char *photo : photos) {
        const std::string name = std::string("mode/") + m.name + "/" + std::to_string(size[0]) +
                                 "x" + std::to_string(size[1]) + "/" + photo;
        benchmark::RegisterBenchmark(name.c_str(), mode_against_chafa, m, size[0], size[1], photo)
            ->Iterations(9);
      }
    const std::string name = std::string("mode/") + m.name + "/160x50/photo4k.jpg";
    benchmark::RegisterBenchmark(name.c_str(), mode_against_chafa, m, 160, 50, "photo4k.jpg")
        ->Iterations(9);
  }
  return 0;
}();

}  // namespace
