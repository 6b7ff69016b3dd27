// capture_run.cpp -- the offline renderer's run: the show on a virtual clock into memory
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_local.h"
#include "demo/demo.h"
#include "demo/music.h"
#include "sound/snd.h"
#include "fx/fx.h"
#include "textmode/textmode.h"
#include "textmode/con/tm_con_memory.h"
#include "cellpng/cellpng.h"

// The installed data's folder (holding data/), fixed when the recorder is built, and the same
// folder as seen from the installed program's own folder, wherever the installation was put.
#ifndef QM_DATA_PARENT
#define QM_DATA_PARENT ""
#endif
#ifndef QM_DATA_FROM_SHOW_DIR
#define QM_DATA_FROM_SHOW_DIR "../share/quartz-mirage"
#endif

namespace {

const int SHEET_SHRINK = 4;
const int SHEET_PER_ROW = 10;

// The signal that asked the run to stop (0: none). Set by the handler, read by the run.
volatile sig_atomic_t g_signal = 0;
const int CAUGHT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
const int CAUGHT_COUNT = (int)(sizeof CAUGHT_SIGNALS / sizeof CAUGHT_SIGNALS[0]);

void on_signal(int sig) { g_signal = sig; }

// The frame drawn as a terminal shows it, made at most once per frame when a picture needs it.
struct FramePicture {
  CellFont font;
  bool font_loaded;
  RgbImage image;
  long frame;  // the frame that image shows, -1 for none
};

struct Video {
  FILE *pipe;
  OutFile frames;          // frames only, muxed with the sound at the end
  OutFile own_sound;       // the sound when no WAV is asked for
  std::string sound_path;  // the WAV the video takes its sound from
  bool failed;
};

struct Run {
  const CaptureOptions *opt;
  int fps;
  long frame_limit;
  std::vector<long> png_frames;    // sorted, each once
  std::vector<int32_t> png_times;  // sorted, each once
  OutFile cast_out, wav_out, sheet_out, video_out;
  CastWriter cast;
  WavWriter wav;
  bool want_wav;
  FramePicture pic;
  std::vector<RgbImage> tiles;
  int32_t next_tile_ms;
  Video video;
  std::vector<std::string> pictures;   // pictures put in place so far
  std::vector<std::string> made_dirs;  // folders made for them, outermost first
  std::vector<char> scratch;
  bool failed;
  bool tty;  // standard error is a terminal
  CaptureStats *stats;
  int32_t last_scene_start, last_scene;
  struct sigaction old_actions[CAUGHT_COUNT];
};

// Reports the run's failure. Only the first one is told: once something failed the run stops
// and everything after is its consequence. A stop asked for by a signal is told at the end.
void fail(Run *run, const char *what, const char *path) {
  if (!run->failed && !g_signal)
    fprintf(stderr, "quartz-capture: %s%s%s%s%s\n", what, path ? " " : "", path ? path : "",
            errno ? ": " : "", errno ? strerror(errno) : "");
  run->failed = true;
}

bool stopping(const Run *run) { return run->failed || g_signal != 0; }

bool on_path(const char *program) {
  const char *path = getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string full = dir + "/" + program;
    if (access(full.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Single quotes for the shell, with any quote inside closed and escaped.
std::string shell_quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// The signals that end a run are caught, without restarting calls, so that even a wait in
// open() or write() returns and the run can remove what it made.
void catch_signals(Run *run) {
  g_signal = 0;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < CAUGHT_COUNT; ++i) sigaction(CAUGHT_SIGNALS[i], &sa, &run->old_actions[i]);
}

void release_signals(Run *run) {
  for (int i = 0; i < CAUGHT_COUNT; ++i)
    sigaction(CAUGHT_SIGNALS[i], &run->old_actions[i], nullptr);
}

// Makes the folder and any missing parents, noting each one made.
bool make_dirs(Run *run, const char *path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  for (size_t at = 1; at <= p.size(); ++at) {
    if (at < p.size() && p[at] != '/') continue;
    const std::string part = p.substr(0, at);
    if (mkdir(part.c_str(), 0777) == 0)
      run->made_dirs.push_back(part);
    else if (errno != EEXIST)
      return false;
  }
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return access(p.c_str(), W_OK) == 0;
}

bool chosen_frame(const Run *run, long k) {
  if (std::binary_search(run->png_frames.begin(), run->png_frames.end(), k)) return true;
  // A time is chosen by the first frame at or after it: the one with prev < time <= t.
  const int32_t t = (int32_t)((int64_t)k * 1000 / run->fps);
  const int64_t prev = k > 0 ? (int64_t)(k - 1) * 1000 / run->fps : (int64_t)INT32_MIN - 1;
  auto it = std::upper_bound(run->png_times.begin(), run->png_times.end(), prev);
  return it != run->png_times.end() && *it <= t;
}

// The current grid as a picture; null when it cannot be made.
const RgbImage *frame_picture(Run *run, long k) {
  FramePicture *p = &run->pic;
  if (p->frame == k) return &p->image;
  if (!p->font_loaded) return nullptr;
  cellpng_image_free(&p->image);
  p->frame = -1;
  const CellGrid *g = tm_grid();
  if (g->columns <= 0 || g->rows <= 0) return nullptr;
  if (cellpng_render_cells(&p->font, g->columns, g->rows, g->characters, g->attributes,
                           &p->image) != 0)
    return nullptr;
  p->frame = k;
  return &p->image;
}

// Averages factor x factor blocks (partial blocks at the edges average what they cover).
bool shrink(const RgbImage *src, int factor, RgbImage *out) {
  const int w = (src->width + factor - 1) / factor, h = (src->height + factor - 1) / factor;
  if (cellpng_image_alloc(out, w, h) != 0) return false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned sum[3] = {0, 0, 0}, n = 0;
      for (int j = y * factor; j < (y + 1) * factor && j < src->height; ++j)
        for (int i = x * factor; i < (x + 1) * factor && i < src->width; ++i) {
          const unsigned char *s = src->rgb + ((size_t)j * src->width + i) * 3;
          sum[0] += s[0];
          sum[1] += s[1];
          sum[2] += s[2];
          ++n;
        }
      unsigned char *d = out->rgb + ((size_t)y * w + x) * 3;
      for (int c = 0; c < 3; ++c) d[c] = (unsigned char)(sum[c] / n);
    }
  return true;
}

bool needs_pictures(const CaptureOptions *o) {
  return o->png_dir != nullptr || o->sheet_path != nullptr || o->video_path != nullptr;
}

// The name of the sound file in messages: the WAV asked for, or the video's own.
const char *wav_name(const Run *run) {
  return run->opt->wav_path ? run->opt->wav_path : run->opt->video_path;
}

// Opens every output before the show starts, so that a bad path costs no rendering. Nothing is
// written under an output's own name until the run has succeeded, so a failure here (or later)
// leaves files that were there as they were.
bool open_outputs(Run *run) {
  const CaptureOptions *o = run->opt;
  errno = 0;
  if (o->cast_path && !out_begin(&run->cast_out, o->cast_path)) {
    fail(run, "cannot write the recording", o->cast_path);
    return false;
  }
  errno = 0;
  if (o->wav_path && !out_begin(&run->wav_out, o->wav_path)) {
    fail(run, "cannot write the sound", o->wav_path);
    return false;
  }
  errno = 0;
  if (o->sheet_path && !out_begin(&run->sheet_out, o->sheet_path)) {
    fail(run, "cannot write the contact sheet", o->sheet_path);
    return false;
  }
  if (o->video_path) {
    errno = 0;
    if (!on_path("ffmpeg")) {
      fprintf(stderr, "quartz-capture: ffmpeg is not on PATH; no video is made (%s skipped)\n",
              o->video_path);
    } else {
      Video *v = &run->video;
      const std::string frames = std::string(o->video_path) + ".frames.mkv";
      const std::string sound = std::string(o->video_path) + ".sound.wav";
      if (!out_begin(&run->video_out, o->video_path) || !out_begin(&v->frames, frames.c_str()) ||
          (o->wav_path == nullptr && !out_begin(&v->own_sound, sound.c_str()))) {
        fail(run, "cannot write the video", o->video_path);
        return false;
      }
      v->sound_path = o->wav_path ? run->wav_out.temp : v->own_sound.temp;
    }
  }
  errno = 0;
  if (o->png_dir && !make_dirs(run, o->png_dir)) {
    fail(run, "cannot write pictures into the folder", o->png_dir);
    return false;
  }
  if (run->video_out.open) {
    Video *v = &run->video;
    const int width = CELL_COLS * run->pic.font.width, height = CELL_ROWS * run->pic.font.height;
    const std::string cmd =
        video_encode_command(width, height, run->fps) + shell_quote(v->frames.temp);
    errno = 0;
    v->pipe = popen(cmd.c_str(), "w");
    if (v->pipe == nullptr) {
      fail(run, "cannot start ffmpeg for", o->video_path);
      return false;
    }
  }
  errno = 0;
  if (o->cast_path && !cast_open(&run->cast, run->cast_out.temp.c_str(),
                                 CELL_COLS * (o->narrow_cells ? 1 : 2), CELL_ROWS)) {
    fail(run, "cannot write the recording", o->cast_path);
    return false;
  }
  run->want_wav = o->wav_path != nullptr || run->video.pipe != nullptr;
  if (run->want_wav) {
    const char *path = o->wav_path ? run->wav_out.temp.c_str() : run->video.own_sound.temp.c_str();
    errno = 0;
    if (!wav_open(&run->wav, path)) {
      fail(run, "cannot write the sound", wav_name(run));
      return false;
    }
  }
  return true;
}

// Every block of the soundtrack as the show renders it: counted, and into the WAV when one is
// made. Stops the show once the run is stopping.
int take_sound(void *user, const int16_t *pcm, int frames) {
  Run *run = (Run *)user;
  run->stats->sound_frames += (uint64_t)frames;
  errno = 0;
  if (run->want_wav && !wav_write(&run->wav, pcm, frames)) {
    fail(run, "error writing the sound", wav_name(run));
    run->want_wav = false;
  }
  return !stopping(run);
}

// One chosen frame as a PNG file, made whole beside its place and renamed there.
void write_picture(Run *run, long k) {
  char path[4096];
  snprintf(path, sizeof path, "%s/frame_%06ld.png", run->opt->png_dir, k);
  const RgbImage *img = frame_picture(run, k);
  OutFile out = OutFile();
  errno = 0;
  if (img == nullptr || !out_begin(&out, path)) {
    fail(run, "cannot write the picture", path);
    return;
  }
  errno = 0;
  if (cellpng_write_png(out.temp.c_str(), img) != 0) {
    const int saved = errno;
    out_discard(&out);
    errno = saved;
    fail(run, "cannot write the picture", path);
    return;
  }
  errno = 0;
  if (!out_commit(&out, false)) {
    fail(run, "cannot write the picture", path);
    return;
  }
  if (!out.in_place) run->pictures.push_back(path);
}

void frame_outputs(Run *run, long k, int32_t t) {
  const CaptureOptions *o = run->opt;
  if (o->png_dir && chosen_frame(run, k)) write_picture(run, k);
  if (o->sheet_path && t >= run->next_tile_ms) {
    const RgbImage *img = frame_picture(run, k);
    RgbImage tile = {0, 0, nullptr};
    if (img && shrink(img, SHEET_SHRINK, &tile)) run->tiles.push_back(tile);
    const int every = o->sheet_every_ms > 0 ? o->sheet_every_ms : CAPTURE_DEFAULT_SHEET_MS;
    while (run->next_tile_ms <= t) run->next_tile_ms += every;
  }
  Video *v = &run->video;
  if (v->pipe && !v->failed) {
    const RgbImage *img = frame_picture(run, k);
    errno = 0;
    if (img == nullptr || fwrite(img->rgb, 3, (size_t)img->width * img->height, v->pipe) !=
                              (size_t)img->width * img->height) {
      fail(run, "ffmpeg stopped taking frames for", o->video_path);
      v->failed = true;
    }
  }
}

// Ends the first ffmpeg; when all went well, muxes its frames with the sound into the video's
// temporary file.
void finish_video(Run *run) {
  Video *v = &run->video;
  if (v->pipe == nullptr) return;
  const int status = pclose(v->pipe);
  v->pipe = nullptr;
  if (stopping(run)) return;
  errno = 0;
  if (v->failed || status != 0) {
    fail(run, "ffmpeg could not encode the frames of", run->opt->video_path);
    return;
  }
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -i " +
                          shell_quote(v->frames.temp) + " -i " + shell_quote(v->sound_path) +
                          " -c:v copy -c:a aac -b:a 192k -shortest " +
                          shell_quote(run->video_out.temp);
  const int mux = system(cmd.c_str());
  // system() ignores SIGINT while it waits: an interrupted ffmpeg (or the shell's report of
  // it, 128 + the signal) is the user's interrupt.
  const int sig = mux == -1                                  ? 0
                  : WIFSIGNALED(mux)                         ? WTERMSIG(mux)
                  : WIFEXITED(mux) && WEXITSTATUS(mux) > 128 ? WEXITSTATUS(mux) - 128
                                                             : 0;
  if (sig == SIGINT || sig == SIGTERM) g_signal = sig;
  errno = 0;
  if (mux != 0) fail(run, "ffmpeg could not make the video", run->opt->video_path);
}

void finish_sheet(Run *run) {
  const char *path = run->opt->sheet_path;
  if (path == nullptr || stopping(run)) return;
  std::vector<const RgbImage *> list;
  for (const RgbImage &t : run->tiles) list.push_back(&t);
  RgbImage sheet = {0, 0, nullptr};
  errno = 0;
  const bool ok =
      !list.empty() &&
      cellpng_contact_sheet(list.data(), (int)list.size(), SHEET_PER_ROW, 1, 4, &sheet) == 0 &&
      cellpng_write_png(run->sheet_out.temp.c_str(), &sheet) == 0;
  if (!ok) fail(run, "cannot write the contact sheet", path);
  cellpng_image_free(&sheet);
}

// Puts every finished output in place, or, when the run failed or was stopped, removes every
// file it made: the temporary files, the pictures already in place and the folders made for
// them (when empty).
void finish_outputs(Run *run) {
  struct Finished {
    OutFile *out;
    const char *what;
  } outs[] = {{&run->cast_out, "cannot write the recording"},
              {&run->wav_out, "cannot write the sound"},
              {&run->sheet_out, "cannot write the contact sheet"},
              {&run->video_out, "cannot write the video"}};
  std::vector<std::string> placed;
  for (const Finished &f : outs) {
    if (!f.out->open) continue;
    if (stopping(run)) {
      out_discard(f.out);
      continue;
    }
    const bool in_place = f.out->in_place;
    errno = 0;
    if (out_commit(f.out, true)) {
      if (!in_place) placed.push_back(f.out->path);
    } else {
      fail(run, f.what, f.out->path.c_str());
    }
  }
  out_discard(&run->video.frames);
  out_discard(&run->video.own_sound);
  if (!stopping(run)) return;
  for (const std::string &p : placed) remove(p.c_str());
  for (const std::string &p : run->pictures) remove(p.c_str());
  run->pictures.clear();
  for (size_t i = run->made_dirs.size(); i-- > 0;) rmdir(run->made_dirs[i].c_str());
  run->made_dirs.clear();
}

// On a terminal one line keeps being rewritten; elsewhere only the scene changes are listed.
void progress(const Run *run, long k, int32_t t, bool scene_changed) {
  if (!run->opt->progress) return;
  const SceneState *s = scene_state();
  if (scene_changed)
    fprintf(stderr, "%s%9.3f s  frame %6ld  scene %2d\n", run->tty ? "\r" : "", t / 1000.0, k,
            (int)s->scene_type);
  else if (run->tty && k % run->fps == 0)
    fprintf(stderr, "\r%9.3f s  frame %6ld  scene %2d", t / 1000.0, k, (int)s->scene_type);
}

// The run's one message about the data: the file and what is wrong with it.
void report_data_fault(const DataFault *fault) {
  const bool missing = strcmp(fault->why, "is missing") == 0;
  fprintf(stderr, "quartz-capture: %s %s%s\n", fault->path, fault->why,
          missing ? "; run from the build folder, where data/ is" : "");
}

// After every frame: its terminal bytes into the recording and the caller's hook, the chosen
// pictures, the progress. Stops the show once the run is stopping.
int take_frame(void *user, long k, int32_t t) {
  Run *run = (Run *)user;
  const CaptureOptions *options = run->opt;
  size_t n = 0;
  const char *bytes = tmmem_output(&n);
  run->stats->frame_bytes += n;
  errno = 0;
  if (run->cast.file && !cast_event(&run->cast, t, bytes, n, &run->scratch))
    fail(run, "error writing the recording", options->cast_path);
  if (options->hook) options->hook(options->hook_user, k, t, bytes, n);
  tmmem_clear_output();

  frame_outputs(run, k, t);
  const SceneState *s = scene_state();
  const bool changed = s->scene_start != run->last_scene_start || s->scene_type != run->last_scene;
  run->last_scene_start = s->scene_start;
  run->last_scene = s->scene_type;
  progress(run, k, t, changed && k > 0);
  return !stopping(run);
}

// Everything the run took before the show, in reverse.
void close_everything(Run *run) {
  cast_close(&run->cast);
  wav_close(&run->wav);
  if (run->video.pipe) pclose(run->video.pipe);
  run->video.pipe = nullptr;
  for (RgbImage &t : run->tiles) cellpng_image_free(&t);
  run->tiles.clear();
  cellpng_image_free(&run->pic.image);
  cellpng_font_free(&run->pic.font);
}

}  // namespace

static int run_here(const char *data_dir, const CaptureOptions *options, CaptureStats *stats);

// The show's data is looked for as the show looks for it (assets_locate); a damaged data/ below
// the working directory, with no whole data elsewhere, is left to the run's own check (models
// parsed), which names its file.
int capture_run(const CaptureOptions *options, CaptureStats *stats) {
  CaptureStats local_stats;
  if (stats == nullptr) stats = &local_stats;
  *stats = CaptureStats();
  char data_dir[SHOW_MAX_PATH];
  if (!assets_locate("quartz-capture", QM_DATA_PARENT, QM_DATA_FROM_SHOW_DIR, data_dir,
                     sizeof data_dir))
    return 1;
  return run_here(data_dir, options, stats);
}

static int run_here(const char *data_dir, const CaptureOptions *options, CaptureStats *stats) {
  Run run = Run();
  run.opt = options;
  run.fps = options->fps > 0 ? options->fps : CAPTURE_DEFAULT_FPS;
  run.pic.frame = -1;
  run.next_tile_ms = 0;
  run.tty = isatty(2) == 1;
  if (options->fps < 0 || run.fps > 1000 || options->max_frames < 0) {
    fprintf(stderr, "quartz-capture: the frame rate must be 1..1000 and the frame limit >= 0\n");
    return 1;
  }
  if (options->png_frame_count < 0 || options->png_time_count < 0 ||
      (long)options->png_frame_count + options->png_time_count > CAPTURE_MAX_PICTURES) {
    fprintf(stderr, "quartz-capture: at most %d frames can be chosen for pictures\n",
            (int)CAPTURE_MAX_PICTURES);
    return 1;
  }
  run.frame_limit =
      options->max_frames > 0 ? options->max_frames : (long)CAPTURE_MAX_SHOW_S * run.fps;
  if (options->png_frame_count > 0)
    run.png_frames.assign(options->png_frames, options->png_frames + options->png_frame_count);
  if (options->png_time_count > 0)
    run.png_times.assign(options->png_times, options->png_times + options->png_time_count);
  std::sort(run.png_frames.begin(), run.png_frames.end());
  run.png_frames.erase(std::unique(run.png_frames.begin(), run.png_frames.end()),
                       run.png_frames.end());
  std::sort(run.png_times.begin(), run.png_times.end());
  run.png_times.erase(std::unique(run.png_times.begin(), run.png_times.end()), run.png_times.end());

  // Everything the show reads must be there, whole and of the right kind, before anything is
  // written: the show's own check, models parsed. A FIFO in a file's place is never opened.
  DataFault fault;
  if (!show_check_data(data_dir, 1, &fault)) {
    report_data_fault(&fault);
    return 1;
  }
  if (needs_pictures(options)) {
    // The built-in cell font unless another is named: the pictures need no font file where
    // the recorder is installed.
    const char *font = options->font_path;
    struct stat st;
    const char *problem =
        font == nullptr ? (cellpng_font_builtin(&run.pic.font) != 0 ? "out of memory" : nullptr)
        : stat(font, &st) != 0                        ? "it is missing"
        : !S_ISREG(st.st_mode)                        ? "it is not a regular file"
        : cellpng_font_load(font, &run.pic.font) != 0 ? "it is not a PSF font"
                                                      : nullptr;
    if (problem) {
      fprintf(stderr, "quartz-capture: cannot read the console font %s: %s\n",
              font ? font : "(built in)", problem);
      return 1;
    }
    run.pic.font_loaded = true;
  }

  catch_signals(&run);
  signal(SIGPIPE, SIG_IGN);  // a dying ffmpeg shows as a write error, not as our death
  if (!open_outputs(&run)) {
    close_everything(&run);
    finish_outputs(&run);
    release_signals(&run);
    return 1;
  }

  // A fresh show on the memory console, its soundtrack rendered offline. Without a WAV or a
  // video nobody hears it: only its rows are needed, and the voices go unmixed (the rows and
  // their times are the same either way). The show would go on without a file that does not
  // load; a recording of it must not.
  tmmem_reset();
  tmmem_set_colour_mode(options->true_colour ? TMMEM_COLOURS_24 : TMMEM_COLOURS_16);
  tmmem_set_screen_size(CELL_COLS * (options->narrow_cells ? 1 : 2), CELL_ROWS);
  tm_set_cell_form(options->narrow_cells ? TM_CELLS_NARROW : TM_CELLS_WIDE);
  run.stats = stats;
  run.last_scene_start = run.last_scene = -1;
  const ShowConfig config = {SHOW_SOUND_OFFLINE, run.want_wav ? 0 : 1, 1, take_sound, &run};
  const int opened = show_open(data_dir, &config, &fault);
  const bool playing = opened == SHOW_OPEN;
  if (!playing) {
    errno = 0;
    if (opened == SHOW_DATA_FAULT) {
      report_data_fault(&fault);
      run.failed = true;
    } else {
      fail(&run, "cannot play the soundtrack offline:", fault.path);
    }
  }

  ShowPlayResult played = {0, 0, 0, 0};
  if (playing) show_play(run.fps, run.frame_limit, take_frame, &run, &played);
  stats->frames = played.frames;
  stats->closed = played.closed;
  stats->last_time_ms = played.last_ms;
  const int32_t t = played.last_ms;
  if (run.opt->progress && run.tty) fputc('\n', stderr);
  show_close();
  size_t n = 0;
  const char *bytes = tmmem_output(&n);
  if (run.cast.file && n > 0 && !stopping(&run))
    cast_event(&run.cast, (int64_t)t + 1000 / run.fps, bytes, n, &run.scratch);
  tmmem_clear_output();

  // A show that never closed is a failure only when it was meant to play to its end, and
  // only when nothing else stopped it first.
  if (playing && !stopping(&run) && !stats->closed && options->max_frames == 0) {
    char what[96];
    snprintf(what, sizeof what, "the show did not reach its closing scene within %d s",
             (int)CAPTURE_MAX_SHOW_S);
    errno = 0;
    fail(&run, what, nullptr);
  }
  errno = 0;
  if (!cast_close(&run.cast)) fail(&run, "error writing the recording", options->cast_path);
  errno = 0;
  if (!wav_close(&run.wav)) fail(&run, "error writing the sound", wav_name(&run));
  finish_sheet(&run);
  finish_video(&run);
  close_everything(&run);
  finish_outputs(&run);
  release_signals(&run);

  stats->interrupted = g_signal;
  if (g_signal) {
    fprintf(stderr, "quartz-capture: stopped by %s; no output was written\n",
            g_signal == SIGINT    ? "SIGINT"
            : g_signal == SIGTERM ? "SIGTERM"
                                  : "SIGHUP");
    g_signal = 0;
    return 1;
  }
  return run.failed ? 1 : 0;
}
