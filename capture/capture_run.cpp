// capture_run.cpp -- the offline renderer's run: the show on a virtual clock into memory
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_local.h"
#include "demo/demo.h"
#include "demo/music.h"
#include "sound/snd.h"
#include "fx/fx.h"
#include "textmode/textmode.h"
#include "textmode/tm_con.h"
#include "textmode/tm_con_memory.h"
#include "cellpng/cellpng.h"

namespace {

const int SHEET_SHRINK = 4;
const int SHEET_PER_ROW = 10;
const int SOUND_CHUNK = 4096;

// The frame drawn as a terminal shows it, made at most once per frame when a picture needs it.
struct FramePicture {
  CellFont font;
  bool font_loaded;
  RgbImage image;
  long frame;  // the frame that image shows, -1 for none
};

struct Video {
  FILE *pipe;
  std::string silent_path;  // frames only, muxed with the sound at the end
  std::string sound_path;   // the WAV the video takes its sound from
  bool own_sound;           // sound_path is a temporary of ours
  bool failed;
};

struct Run {
  const CaptureOptions *opt;
  int fps;
  long frame_limit;
  CastWriter cast;
  WavWriter wav;
  bool want_wav;
  FramePicture pic;
  std::vector<RgbImage> tiles;
  int32_t next_tile_ms;
  Video video;
  std::vector<char> scratch;
  bool failed;
  bool tty;  // standard error is a terminal
};

void fail(Run *run, const char *what, const char *path) {
  fprintf(stderr, "quartz-capture: %s%s%s%s%s\n", what, path ? " " : "", path ? path : "",
          errno ? ": " : "", errno ? strerror(errno) : "");
  run->failed = true;
}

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

// Checks that a file can be created at path, leaving nothing behind.
bool can_create(const char *path) {
  struct stat st;
  const bool existed = stat(path, &st) == 0;
  FILE *f = fopen(path, "ab");
  if (f == nullptr) return false;
  fclose(f);
  if (!existed) remove(path);
  return true;
}

bool chosen_frame(const Run *run, long k) {
  const CaptureOptions *o = run->opt;
  for (int i = 0; i < o->png_frame_count; ++i)
    if (o->png_frames[i] == k) return true;
  const int32_t t = (int32_t)((int64_t)k * 1000 / run->fps);
  const int32_t prev = k > 0 ? (int32_t)((int64_t)(k - 1) * 1000 / run->fps) : INT32_MIN;
  for (int i = 0; i < o->png_time_count; ++i)
    if (t >= o->png_times[i] && prev < o->png_times[i]) return true;
  return false;
}

// The current grid as a picture; null (with a message once) when it cannot be made.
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

// The file the sound goes to: the WAV asked for, or the video's temporary one.
const char *wav_path_of(const Run *run) {
  return run->opt->wav_path ? run->opt->wav_path : run->video.sound_path.c_str();
}

// Opens every output before the show starts, so that a bad path costs no rendering.
bool open_outputs(Run *run) {
  const CaptureOptions *o = run->opt;
  // Every path is checked before any file is created or truncated, so a bad one leaves the
  // files of the others as they were.
  errno = 0;
  if (o->cast_path && !can_create(o->cast_path)) {
    fail(run, "cannot write the recording", o->cast_path);
    return false;
  }
  errno = 0;
  if (o->wav_path && !can_create(o->wav_path)) {
    fail(run, "cannot write the sound", o->wav_path);
    return false;
  }
  errno = 0;
  if (o->png_dir) {
    struct stat st;
    if (stat(o->png_dir, &st) != 0 || !S_ISDIR(st.st_mode) || access(o->png_dir, W_OK) != 0) {
      fail(run, "cannot write pictures into the folder", o->png_dir);
      return false;
    }
  }
  errno = 0;
  if (o->sheet_path && !can_create(o->sheet_path)) {
    fail(run, "cannot write the contact sheet", o->sheet_path);
    return false;
  }
  if (needs_pictures(o)) {
    const char *font = o->font_path ? o->font_path : CELLPNG_DEFAULT_FONT;
    if (cellpng_font_load(font, &run->pic.font) != 0) {
      errno = 0;
      fail(run, "cannot read the console font", font);
      return false;
    }
    run->pic.font_loaded = true;
  }
  if (o->video_path) {
    const bool have_ffmpeg = on_path("ffmpeg");
    errno = 0;
    if (!have_ffmpeg) {
      fprintf(stderr, "quartz-capture: ffmpeg is not on PATH; no video is made (%s skipped)\n",
              o->video_path);
    } else if (!can_create(o->video_path)) {
      fail(run, "cannot write the video", o->video_path);
      return false;
    } else {
      Video *v = &run->video;
      v->silent_path = std::string(o->video_path) + ".frames.mkv";
      v->own_sound = o->wav_path == nullptr;
      v->sound_path = v->own_sound ? std::string(o->video_path) + ".sound.wav" : o->wav_path;
      const int width = CELL_COLS * run->pic.font.width, height = CELL_ROWS * run->pic.font.height;
      char head[160];
      snprintf(head, sizeof head,
               "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgb24 -s %dx%d -r %d "
               "-i - -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p ",
               width, height, run->fps);
      const std::string cmd = head + shell_quote(v->silent_path);
      v->pipe = popen(cmd.c_str(), "w");
      if (v->pipe == nullptr) {
        fail(run, "cannot start ffmpeg for", o->video_path);
        return false;
      }
    }
  }
  errno = 0;
  if (o->cast_path && !cast_open(&run->cast, o->cast_path, CELL_COLS, CELL_ROWS)) {
    fail(run, "cannot write the recording", o->cast_path);
    return false;
  }
  run->want_wav = o->wav_path != nullptr || run->video.pipe != nullptr;
  if (run->want_wav) {
    const char *path = wav_path_of(run);
    errno = 0;
    if (!wav_open(&run->wav, path)) {
      fail(run, "cannot write the sound", path);
      return false;
    }
  }
  return true;
}

// Renders the soundtrack up to sound frame `target`; the Zxx events of the rows passed arrive
// in the sync queue during snd_render.
void render_sound_to(Run *run, int64_t target, CaptureStats *stats) {
  static int16_t pcm[2 * SOUND_CHUNK];
  while (snd_rendered_frames() < target) {
    const int64_t left = target - snd_rendered_frames();
    const int n = left < SOUND_CHUNK ? (int)left : SOUND_CHUNK;
    const int got = snd_render(pcm, n);
    if (got <= 0) break;
    stats->sound_frames += (uint64_t)got;
    errno = 0;
    if (run->want_wav && !wav_write(&run->wav, pcm, got)) {
      fail(run, "error writing the sound", wav_path_of(run));
      run->want_wav = false;
    }
  }
}

void frame_outputs(Run *run, long k, int32_t t) {
  const CaptureOptions *o = run->opt;
  if (o->png_dir && chosen_frame(run, k)) {
    const RgbImage *img = frame_picture(run, k);
    char path[4096];
    snprintf(path, sizeof path, "%s/frame_%06ld.png", o->png_dir, k);
    if (img == nullptr || cellpng_write_png(path, img) != 0) {
      errno = 0;
      fail(run, "cannot write the picture", path);
    }
  }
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
    if (img == nullptr ||
        fwrite(img->rgb, 3, (size_t)img->width * img->height, v->pipe) !=
            (size_t)img->width * img->height) {
      errno = 0;
      fail(run, "ffmpeg stopped taking frames for", o->video_path);
      v->failed = true;
    }
  }
}

void finish_video(Run *run) {
  Video *v = &run->video;
  if (v->pipe == nullptr) return;
  const int status = pclose(v->pipe);
  v->pipe = nullptr;
  if (!v->failed && status == 0) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -i " +
                            shell_quote(v->silent_path) + " -i " + shell_quote(v->sound_path) +
                            " -c:v copy -c:a aac -b:a 192k -shortest " +
                            shell_quote(run->opt->video_path);
    if (system(cmd.c_str()) != 0) {
      errno = 0;
      fail(run, "ffmpeg could not make the video", run->opt->video_path);
    }
  } else if (!v->failed) {
    errno = 0;
    fail(run, "ffmpeg could not encode the frames of", run->opt->video_path);
  }
  remove(v->silent_path.c_str());
  if (v->own_sound) remove(v->sound_path.c_str());
}

void finish_sheet(Run *run) {
  const char *path = run->opt->sheet_path;
  if (path == nullptr) return;
  std::vector<const RgbImage *> list;
  for (const RgbImage &t : run->tiles) list.push_back(&t);
  RgbImage sheet = {0, 0, nullptr};
  const bool ok = !list.empty() &&
                  cellpng_contact_sheet(list.data(), (int)list.size(), SHEET_PER_ROW, 1, 4,
                                        &sheet) == 0 &&
                  cellpng_write_png(path, &sheet) == 0;
  if (!ok) {
    errno = 0;
    fail(run, "cannot write the contact sheet", path);
  }
  cellpng_image_free(&sheet);
  for (RgbImage &t : run->tiles) cellpng_image_free(&t);
  run->tiles.clear();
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

}  // namespace

int capture_run(const CaptureOptions *options, CaptureStats *stats) {
  CaptureStats local_stats;
  if (stats == nullptr) stats = &local_stats;
  *stats = CaptureStats();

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
  run.frame_limit = options->max_frames > 0 ? options->max_frames : (long)CAPTURE_MAX_SHOW_S * run.fps;

  // Everything the show reads must be there before anything is written.
  if (const char *missing = assets_check()) {
    fprintf(stderr, "quartz-capture: %s is missing or short; run from the build folder, where data/ is\n",
            missing);
    return 1;
  }
  FILE *song = fopen(SOUNDTRACK_PATH, "rb");
  if (song == nullptr) {
    fprintf(stderr, "quartz-capture: %s is missing; run from the build folder, where data/ is\n",
            SOUNDTRACK_PATH);
    return 1;
  }
  fclose(song);

  signal(SIGPIPE, SIG_IGN);  // a dying ffmpeg shows as a write error, not as our death
  if (!open_outputs(&run)) {
    cast_close(&run.cast);
    wav_close(&run.wav);
    if (run.video.pipe) pclose(run.video.pipe);
    cellpng_font_free(&run.pic.font);
    return 1;
  }

  // A fresh show: the generator, the director, the queue, the clock and the picture.
  tmmem_reset();
  tmmem_set_colour_mode(options->true_colour ? TMMEM_COLOURS_24 : TMMEM_COLOURS_16);
  tm_rand_reset();
  scene_reset();
  SyncEvent stale;
  while (sync_pop(&stale)) {
  }
  demo_time = 0;

  demo_frame = fx_frame_buffer();
  memset(demo_frame, 0, sizeof(Pixel) * FB_PIXELS);
  tmcon_set_title(DEMO_TITLE);
  console_window_setup(CELL_COLS, CELL_ROWS, 1);
  tm_open();
  assets_load();
  snd_select_output(SND_OUTPUT_OFFLINE);
  const bool playing = music_start(SOUNDTRACK_PATH) == 1 && snd_output() == SND_OUTPUT_OFFLINE;
  if (!playing) {
    errno = 0;
    fail(&run, "cannot play the soundtrack offline:", SOUNDTRACK_PATH);
  }

  long k = 0;
  int32_t t = 0;
  int32_t last_scene_start = -1, last_scene = -1;
  while (playing && !run.failed && k < run.frame_limit) {
    t = (int32_t)((int64_t)k * 1000 / run.fps);
    // Up to and including the sound frame at t: a row that starts right on the frame's time
    // reports in time for that frame.
    render_sound_to(&run, (int64_t)t * CAPTURE_RATE / 1000 + 1, stats);
    demo_time = t;
    scene_frame(t);

    size_t n = 0;
    const char *bytes = tmmem_output(&n);
    stats->frame_bytes += n;
    errno = 0;
    if (run.cast.file && !cast_event(&run.cast, t, bytes, n, &run.scratch))
      fail(&run, "error writing the recording", options->cast_path);
    if (options->hook) options->hook(options->hook_user, k, t, bytes, n);
    tmmem_clear_output();

    frame_outputs(&run, k, t);
    const SceneState *s = scene_state();
    const bool changed = s->scene_start != last_scene_start || s->scene_type != last_scene;
    last_scene_start = s->scene_start;
    last_scene = s->scene_type;
    progress(&run, k, t, changed && k > 0);

    ++k;
    if (quit_requested) {
      stats->closed = 1;
      break;
    }
  }
  stats->frames = k;
  stats->last_time_ms = t;
  if (run.opt->progress && run.tty) fputc('\n', stderr);

  assets_free();
  music_stop();
  tm_close();
  size_t n = 0;
  const char *bytes = tmmem_output(&n);
  if (run.cast.file && n > 0)
    cast_event(&run.cast, (int64_t)t + 1000 / run.fps, bytes, n, &run.scratch);
  tmmem_clear_output();

  // A writer that failed during the show has said so already.
  const bool cast_failed = run.cast.failed, wav_failed = run.wav.failed;
  errno = 0;
  if (!cast_close(&run.cast) && !cast_failed)
    fail(&run, "error writing the recording", options->cast_path);
  errno = 0;
  if (!wav_close(&run.wav) && !wav_failed) fail(&run, "error writing the sound", wav_path_of(&run));
  finish_sheet(&run);
  finish_video(&run);
  cellpng_image_free(&run.pic.image);
  cellpng_font_free(&run.pic.font);

  if (playing && !stats->closed && options->max_frames == 0) {
    fprintf(stderr, "quartz-capture: the show did not reach its closing scene within %d s\n",
            CAPTURE_MAX_SHOW_S);
    return 1;
  }
  return run.failed ? 1 : 0;
}
