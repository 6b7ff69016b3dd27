// main.cpp -- the program entry: the command line, start-up, the frame loop on the millisecond
// clock paced to the display, tear-down
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "demo/demo.h"
#include "demo/sys.h"
#include "textmode/textmode.h"

#ifndef QM_VERSION
#define QM_VERSION "0"
#endif
// The installed data's folder (holding data/), fixed when the program is built, and the same
// folder as seen from the installed program's own folder, wherever the installation was put.
#ifndef QM_DATA_PARENT
#define QM_DATA_PARENT ""
#endif
#ifndef QM_DATA_FROM_SHOW_DIR
#define QM_DATA_FROM_SHOW_DIR "../share/quartz-mirage"
#endif

// A display shows about 60 pictures a second; frames beyond that only load the terminal.
enum { DEFAULT_FPS = 60, MAX_FPS = 1000 };

// The frame rate in text: a whole number 0..MAX_FPS, or -1.
static int parse_fps(const char *text) {
  if (!text || text[0] < '0' || text[0] > '9') return -1;
  char *end = nullptr;
  const long v = strtol(text, &end, 10);
  return *end || v > MAX_FPS ? -1 : (int)v;
}

// The cell form by name (auto, wide, narrow): TM_CELLS_*, or -1.
static int parse_cells(const char *text) {
  if (!text) return -1;
  if (!strcmp(text, "auto")) return TM_CELLS_AUTO;
  if (!strcmp(text, "wide")) return TM_CELLS_WIDE;
  if (!strcmp(text, "narrow")) return TM_CELLS_NARROW;
  return -1;
}

// Frame k after the pace was set (or reset) is due k * 1000 / fps ms after its base; a frame
// that comes late starts the count again from now instead of rushing to catch up.
struct FramePace {
  int fps;  // 0: no pacing
  uint32_t base;
  uint32_t count;
};

// Milliseconds to sleep, at now, until the next frame is due.
static uint32_t pace_wait(FramePace *p, uint32_t now) {
  if (p->fps <= 0) return 0;
  p->count++;
  const uint32_t due = p->base + (uint32_t)((uint64_t)p->count * 1000u / (uint32_t)p->fps);
  const int32_t wait = (int32_t)(due - now);
  if (wait >= 0) return (uint32_t)wait;
  p->base = now;
  p->count = 0;
  return 0;
}

// The installed data beside the program (<prefix>/bin/../share/quartz-mirage, or wherever the
// build put it); empty where the program's folder is unknown.
static std::string data_beside_program(void) {
  char dir[4096];
  return assets_data_beside_program(QM_DATA_FROM_SHOW_DIR, dir, sizeof dir) ? std::string(dir)
                                                                            : std::string();
}

// The --help text, naming the installed data's folder: the one beside the program when it
// holds data/, else the one fixed at build time.
static void print_usage(const std::string &beside) {
  std::error_code ec;
  std::string installed = QM_DATA_PARENT;
  if (!beside.empty() && std::filesystem::is_directory(beside + "/data", ec)) installed = beside;
  const std::string note = installed.empty()
                               ? std::string()
                               : ",\nor else from the installed folder " + installed + "/data";
  printf(DEMO_USAGE, note.c_str());
}

int main(int argc, char **argv) {
  // Everything about the command line is settled before the terminal is touched.
  enum { O_FPS = 1, O_HELP, O_VERSION, O_CELLS };
  static const option LONG_OPTIONS[] = {
      {"fps", required_argument, nullptr, O_FPS},
      {"help", no_argument, nullptr, O_HELP},
      {"version", no_argument, nullptr, O_VERSION},
      {"cells", required_argument, nullptr, O_CELLS},
      {nullptr, 0, nullptr, 0},
  };
  int fps = -1, cells = -1;
  const std::string beside = data_beside_program();
  opterr = 0;  // the messages below say it in our words
  optind = 0;  // parsed afresh on every call (the tests call the entry more than once)
  // "+": the options end at the first argument, which is refused.
  int c;
  while (argc > 0 && (c = getopt_long(argc, argv, "+:", LONG_OPTIONS, nullptr)) != -1) {
    switch (c) {
      case O_FPS:
        if ((fps = parse_fps(optarg)) >= 0) break;
        fprintf(stderr,
                "quartz-mirage: --fps needs a whole number from 0 to %d, not '%s'.\n"
                "Try 'quartz-mirage --help'.\n",
                MAX_FPS, optarg);
        return 2;
      case O_CELLS:
        if ((cells = parse_cells(optarg)) >= 0) break;
        fprintf(stderr,
                "quartz-mirage: --cells needs auto, wide or narrow, not '%s'.\n"
                "Try 'quartz-mirage --help'.\n",
                optarg);
        return 2;
      case O_HELP: print_usage(beside); return 0;
      case O_VERSION: puts("quartz-mirage " QM_VERSION); return 0;
      case ':':
        if (optopt == O_CELLS)
          fprintf(stderr, "quartz-mirage: --cells needs auto, wide or narrow.\n");
        else
          fprintf(stderr, "quartz-mirage: --fps needs a whole number from 0 to %d.\n", MAX_FPS);
        fputs("Try 'quartz-mirage --help'.\n", stderr);
        return 2;
      default:
        if (optopt == O_HELP || optopt == O_VERSION)
          fprintf(stderr, "quartz-mirage: option '--%s' takes no value\n",
                  LONG_OPTIONS[optopt - 1].name);
        else
          fprintf(stderr, "quartz-mirage: unknown option '%s'\n", argv[optind - 1]);
        fputs("Try 'quartz-mirage --help'.\n", stderr);
        return 2;
    }
  }
  if (argc > 0 && optind < argc) {
    fprintf(stderr, "quartz-mirage: unknown argument '%s'\nTry 'quartz-mirage --help'.\n",
            argv[optind]);
    return 2;
  }
  const char *fps_env = getenv("QM_FPS");
  if (fps < 0 && fps_env && *fps_env && (fps = parse_fps(fps_env)) < 0) {
    fprintf(stderr, "quartz-mirage: QM_FPS must be a whole number from 0 to %d, not '%s'.\n",
            MAX_FPS, fps_env);
    return 2;
  }
  if (fps < 0) fps = DEFAULT_FPS;
  const char *cells_env = getenv("QM_CELLS");
  if (cells < 0 && cells_env && *cells_env && (cells = parse_cells(cells_env)) < 0) {
    fprintf(stderr, "quartz-mirage: QM_CELLS must be auto, wide or narrow, not '%s'.\n", cells_env);
    return 2;
  }
  char data_dir[SHOW_MAX_PATH];
  if (!assets_locate("quartz-mirage", QM_DATA_PARENT, QM_DATA_FROM_SHOW_DIR, data_dir,
                     sizeof data_dir))
    return 1;

  if (cells >= 0) tm_set_cell_form(cells);
  const ShowConfig config = {SHOW_SOUND_LIVE, 0, 0, nullptr, nullptr};
  DataFault fault;
  if (show_open(data_dir, &config, &fault) != SHOW_OPEN) {
    fprintf(stderr, "quartz-mirage: %s %s\n", fault.path, fault.why);
    return 1;
  }
  // The clock starts once the module plays: loading time is not part of the show.
  const uint32_t t0 = sys_ticks_ms();
  FramePace pace = {fps, t0, 0};

  while (!quit_requested) {
    show_step((int32_t)(sys_ticks_ms() - t0));
    // Any key overwrites the flag, so a key other than Escape in the closing frame delays
    // the end by one frame.
    if (sys_key_waiting()) quit_requested = (sys_key_read() == KEY_ESCAPE);
    // The next frame waits for the display's next picture: each frame still runs the director
    // at its own time, so the timeline is the same at any rate.
    const uint32_t wait = quit_requested ? 0 : pace_wait(&pace, sys_ticks_ms());
    if (wait) sys_sleep_ms(wait);
  }

  show_close();
  // Told once the terminal is back, where it can be read: the show went on without the file.
  if (fault.why)
    fprintf(stderr, "quartz-mirage: %s %s; the show went on without it\n", fault.path, fault.why);
  sys_exit_on_quit_signal();
  if (fault.why) return 1;
  return 0;
}
