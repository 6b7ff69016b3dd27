// main.cpp -- the program entry: the command line, start-up, the frame loop on the millisecond
// clock paced to the display, tear-down
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "demo/demo.h"
#include "demo/sys.h"

#ifndef QM_VERSION
#define QM_VERSION "0"
#endif
// The installed data's folder (holding data/), fixed when the program is built.
#ifndef QM_DATA_PARENT
#define QM_DATA_PARENT ""
#endif

static const char USAGE[] =
    "Usage: quartz-mirage [--fps N] [--help | --version]\n"
    "Plays QU4RTZ.M1R4GE, a three-minute audiovisual show, in this terminal: 80 x 50 coloured\n"
    "character cells with the soundtrack. It ends by itself; Escape (or Ctrl-C) ends it at once,\n"
    "and the terminal is given back as it was.\n"
    "\n"
    "It needs an xterm-compatible UTF-8 terminal of 80 x 50 cells (a smaller one shows part of\n"
    "the picture); 24-bit colour when COLORTERM=truecolor. Sound goes to the sound card, or the\n"
    "show runs silently in time (QM_SOUND=silent forces that).\n"
    "\n"
    "The data is read from data/ below the working directory%s.\n"
    "\n"
    "  --fps N    at most N frames a second (0..1000; default 60, or QM_FPS); 0 draws them\n"
    "             back to back as fast as they can be made\n"
    "  --help     this text\n"
    "  --version  the version\n";

// A display shows about 60 pictures a second; frames beyond that only load the terminal.
enum { DEFAULT_FPS = 60, MAX_FPS = 1000 };

// The frame rate in text: a whole number 0..MAX_FPS, or -1.
static int parse_fps(const char *text) {
  if (!text || text[0] < '0' || text[0] > '9') return -1;
  char *end = nullptr;
  const long v = strtol(text, &end, 10);
  return *end || v > MAX_FPS ? -1 : (int)v;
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

// The installed data beside the program (<prefix>/bin/.. /share/quartz-mirage), found through
// the running executable where the system names it; empty elsewhere.
static std::string data_beside_program(void) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::string();
  return (exe.parent_path().parent_path() / "share" / "quartz-mirage").string();
}

int main(int argc, char **argv) {
  // Everything about the command line is settled before the terminal is touched.
  int fps = -1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--fps") == 0) {
      if (i + 1 >= argc || (fps = parse_fps(argv[i + 1])) < 0) {
        fprintf(stderr, "quartz-mirage: --fps needs a whole number from 0 to %d.\n"
                        "Try 'quartz-mirage --help'.\n", MAX_FPS);
        return 2;
      }
      ++i;
      continue;
    }
    if (strcmp(argv[i], "--help") == 0) {
      printf(USAGE, QM_DATA_PARENT[0] ? ",\nor else from the installed folder " QM_DATA_PARENT "/data" : "");
      return 0;
    }
    if (strcmp(argv[i], "--version") == 0) {
      puts("quartz-mirage " QM_VERSION);
      return 0;
    }
    fprintf(stderr, "quartz-mirage: unknown %s '%s'\nTry 'quartz-mirage --help'.\n",
            argv[i][0] == '-' && argv[i][1] != '\0' ? "option" : "argument", argv[i]);
    return 2;
  }
  const char *fps_env = getenv("QM_FPS");
  if (fps < 0 && fps_env && *fps_env && (fps = parse_fps(fps_env)) < 0) {
    fprintf(stderr, "quartz-mirage: QM_FPS must be a whole number from 0 to %d, not '%s'.\n",
            MAX_FPS, fps_env);
    return 2;
  }
  if (fps < 0) fps = DEFAULT_FPS;
  const std::string beside = data_beside_program();
  const char *const parents[] = {beside.c_str(), QM_DATA_PARENT};
  if (!assets_find_data(parents, 2)) {
    DataFault fault;
    const char *where = nullptr;
    if (assets_find_fault(parents, 2, &fault, &where)) {
      fprintf(stderr, "quartz-mirage: %s%s%s %s\n", where ? where : "", where ? "/" : "", fault.path,
              fault.why);
      return 1;
    }
    const char *installed = QM_DATA_PARENT[0] ? QM_DATA_PARENT : beside.c_str();
    if (installed[0])
      fprintf(stderr,
              "quartz-mirage: the show's data is missing: neither data/ below the working\n"
              "directory nor the installed folder %s/data holds its pictures, models and\n"
              "soundtrack. Run it from the build folder, or install it with cmake --install.\n",
              installed);
    else
      fprintf(stderr,
              "quartz-mirage: the show's data is missing: data/ below the working directory\n"
              "does not hold its pictures, models and soundtrack. Start the show in the folder\n"
              "that holds data/.\n");
    return 1;
  }

  const ShowConfig config = {SHOW_SOUND_LIVE, 0, 0, nullptr, nullptr};
  DataFault fault;
  if (show_open(&config, &fault) != SHOW_OPEN) {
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
  if (fault.path) {
    fprintf(stderr, "quartz-mirage: %s %s; the show went on without it\n", fault.path, fault.why);
    return 1;
  }
  return 0;
}
