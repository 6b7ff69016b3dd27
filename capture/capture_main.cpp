// capture_main.cpp -- quartz-capture: the command line of the offline renderer
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "capture/capture.h"
#include "cellpng/cellpng.h"

#ifndef QM_VERSION
// Used when the build does not define QM_VERSION. Either definition must be a string literal, as
// --version joins it to the program's name at compile time.
#define QM_VERSION "0"
#endif

// The numbers in the text come from the constants of capture.h, so help and behaviour cannot drift
// apart. The arguments at the end must stay in the order of the %d marks: frame rate, sound rate,
// picture limit, sheet interval.
static void usage(FILE *out) {
  fprintf(out,
          "Usage: quartz-capture [options]\n"
          "Plays QU4RTZ.M1R4GE offline, as fast as it can: a virtual clock, the soundtrack\n"
          "rendered without a sound device, the terminal output kept in memory. It reads data/\n"
          "below the working directory, or else the installed data; the files it writes are\n"
          "named from the working directory. It stops after the frame of the closing scene.\n"
          "\n"
          "  --fps N            frames per second of the virtual clock (default %d)\n"
          "  --frames N         stop after N frames\n"
          "  --cast FILE        asciicast v2 recording of the terminal (160 x 50: two columns a\n"
          "                     cell), one event per frame; play it with `asciinema play FILE`\n"
          "  --cells FORM       the recording's cells: wide or auto (the default: two columns\n"
          "                     each, square in a terminal's tall cells) or narrow (one\n"
          "                     column each, 80 x 50)\n"
          "  --wav FILE         the soundtrack as 16-bit stereo WAV at %d Hz\n"
          "  --png-dir DIR      folder for PNG pictures of chosen frames (made when missing),\n"
          "                     DIR/frame_NNNNNN.png, 640 x 400 with the default font\n"
          "  --png-frame LIST   frame numbers to picture: 12,40,100-110\n"
          "  --png-time LIST    show times in ms: the first frame at or after each, 5000,9000\n"
          "                     (at most %d frames and times in all)\n"
          "  --sheet FILE       contact sheet of the whole show (PNG)\n"
          "  --sheet-every MS   show time between its tiles (default %d)\n"
          "  --video FILE       a video with sound (1280 x 800 with the default font: the\n"
          "                     pictures enlarged twice; AV1 and AAC), made with ffmpeg when\n"
          "                     it is on PATH (otherwise skipped with a message)\n"
          "  --font FILE        PSF console font of the pictures (default: the built-in 8 x 8\n"
          "                     cell font)\n"
          "  --true-colour      the recording shows the console palette exactly (24-bit\n"
          "                     colour sequences) instead of the terminal's 16 colours\n"
          "  --progress         progress and scene changes on standard error\n"
          "                     (the default when standard error is a terminal)\n"
          "  --quiet            no progress\n"
          "  --help             this text\n"
          "  --version          the version\n"
          "\n"
          "Each output is written whole or not at all: under a temporary name beside it, renamed\n"
          "into place when the run has succeeded. A run that fails or is interrupted (Ctrl-C,\n"
          "SIGTERM) removes every file it made and leaves existing files as they were.\n"
          "\n"
          "Exit status 0 on success; 1 on missing or damaged data (the file is named) or an\n"
          "output that cannot be written; 2 on a bad option or value, or two outputs on one\n"
          "file. Interrupted by SIGINT, SIGTERM or SIGHUP, it removes what it made and then ends\n"
          "by that signal, as the one who sent it expects (130, 143, 129 in a shell).\n",
          CAPTURE_DEFAULT_FPS, CAPTURE_RATE, (int)CAPTURE_MAX_PICTURES, CAPTURE_DEFAULT_SHEET_MS);
}

// Reads a whole string as one decimal number within lo..hi. On failure *out keeps its earlier
// value, so a caller must look at the result before relying on it.
static bool parse_long(const char *s, long lo, long hi, long *out) {
  char *end = nullptr;
  const long v = strtol(s, &end, 10);
  // end == s catches an empty or non-numeric string, *end a tail as in "12x". A number too large
  // for long comes back from strtol as LONG_MAX or LONG_MIN and fails the range test, so errno
  // need not be read.
  if (end == s || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// "a,b,c-d" into values, appended to out; false on anything else, or when out would hold more
// than `most` values (checked before a range is spread out, so no list can take much memory).
static bool parse_list(const char *s, long hi, size_t most, std::vector<long> *out,
                       bool *too_many) {
  const char *p = s;
  // out may already hold values from an earlier use of the same option; the limit and the final
  // test count only what this call adds.
  const size_t before = out->size();
  while (*p) {
    char *end = nullptr;
    const long a = strtol(p, &end, 10);
    // Also turns away an empty item, as in "1,,2" or ",5", because strtol then consumes nothing.
    if (end == p || a < 0 || a > hi) return false;
    long b = a;
    p = end;
    // For "100-110", a is 100 and p stands on the dash; the second strtol gives b = 110. A single
    // number leaves b equal to a, a range of one.
    if (*p == '-') {
      ++p;
      b = strtol(p, &end, 10);
      if (end == p || b < a || b > hi) return false;
      p = end;
    }
    // A range holds b - a + 1 values, hence >= and not >: 100-110 has a difference of 10 and needs
    // room for 11. The subtraction on the right cannot wrap, since earlier items were added only
    // after passing this same test.
    if ((unsigned long)(b - a) >= most - (out->size() - before)) {
      *too_many = true;
      return false;
    }
    for (long v = a; v <= b; ++v) out->push_back(v);
    // A comma at the very end is accepted, as the loop then meets the end of the string.
    if (*p == ',')
      ++p;
    else if (*p != '\0')
      return false;
  }
  // False for an empty string, which never enters the loop.
  return out->size() > before;
}

// The file a path names, to tell two names of one file apart from two files: the real path of
// its folder and its own name (a path that does not resolve is kept as it is).
static std::string same_file_key(const char *path) {
  const char *slash = strrchr(path, '/');
  // A bare name gets "./", so "a.wav" and "./a.wav" lead to the same key.
  const std::string dir = slash ? std::string(path, (size_t)(slash - path) + 1) : std::string("./");
  // Only the folder is resolved: the output itself need not exist yet, and a finished file is
  // renamed over its own name, replacing a link there instead of following it.
  char *real = realpath(dir.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string key = std::string(real) + "/" + (slash ? slash + 1 : path);
  // realpath was given no buffer, so it allocated the result with malloc and the caller must free
  // it.
  free(real);
  return key;
}

// Ends the message for a bad command line, after the caller has printed the specific reason; the
// value is the exit status, so main returns it directly.
static int usage_error(void) {
  fputs("Try 'quartz-capture --help'.\n", stderr);
  return 2;
}

int main(int argc, char **argv) {
  // Each value is its option's place in LONG_OPTIONS plus one, which lets the messages find the
  // name with [c - 1]. A new option goes at the same place in both, and the test on optopt below
  // needs the last value as its upper bound. Starting at 1 keeps 0 free for "no known option".
  enum {
    O_FPS = 1,
    O_FRAMES,
    O_CAST,
    O_WAV,
    O_PNG_DIR,
    O_PNG_FRAME,
    O_PNG_TIME,
    O_SHEET,
    O_SHEET_EVERY,
    O_VIDEO,
    O_FONT,
    O_TRUE_COLOUR,
    O_PROGRESS,
    O_QUIET,
    O_HELP,
    O_VERSION,
    O_CELLS
  };
  static const option LONG_OPTIONS[] = {
      {"fps", required_argument, nullptr, O_FPS},
      {"frames", required_argument, nullptr, O_FRAMES},
      {"cast", required_argument, nullptr, O_CAST},
      {"wav", required_argument, nullptr, O_WAV},
      {"png-dir", required_argument, nullptr, O_PNG_DIR},
      {"png-frame", required_argument, nullptr, O_PNG_FRAME},
      {"png-time", required_argument, nullptr, O_PNG_TIME},
      {"sheet", required_argument, nullptr, O_SHEET},
      {"sheet-every", required_argument, nullptr, O_SHEET_EVERY},
      {"video", required_argument, nullptr, O_VIDEO},
      {"font", required_argument, nullptr, O_FONT},
      {"true-colour", no_argument, nullptr, O_TRUE_COLOUR},
      {"progress", no_argument, nullptr, O_PROGRESS},
      {"quiet", no_argument, nullptr, O_QUIET},
      {"help", no_argument, nullptr, O_HELP},
      {"version", no_argument, nullptr, O_VERSION},
      {"cells", required_argument, nullptr, O_CELLS},
      {nullptr, 0, nullptr, 0},
  };

  CaptureOptions opt;
  // Options not given stay zero or null, which capture_run takes as its default or as an output
  // not wanted.
  memset(&opt, 0, sizeof opt);
  // Set before the options are read, so --progress and --quiet override it, the last one given
  // winning.
  opt.progress = isatty(2);
  std::vector<long> frames;
  std::vector<long> times;
  long v = 0;
  int c;
  bool too_many = false;
  opterr = 0;  // the messages below say it in our words
  while ((c = getopt_long(argc, argv, "", LONG_OPTIONS, nullptr)) != -1) {
    bool ok = true;
    // Both lists share one budget of chosen frames.
    const size_t left = CAPTURE_MAX_PICTURES - frames.size() - times.size();
    switch (c) {
      case O_FPS:
        ok = parse_long(optarg, 1, 1000, &v);
        // Stored even when parsing failed; that does no harm, because the check after the switch
        // ends the program before opt is used. The bounds keep the cast to int exact.
        opt.fps = (int)v;
        break;
      case O_FRAMES:
        ok = parse_long(optarg, 1, 100000000L, &v);
        opt.max_frames = v;
        break;
      case O_CAST: opt.cast_path = optarg; break;
      case O_WAV: opt.wav_path = optarg; break;
      case O_PNG_DIR: opt.png_dir = optarg; break;
      case O_PNG_FRAME: ok = parse_list(optarg, 100000000L, left, &frames, &too_many); break;
      // The limit of 2000000000 lies below the int32_t maximum of 2147483647, so the later copy
      // into times32 loses nothing.
      case O_PNG_TIME: ok = parse_list(optarg, 2000000000L, left, &times, &too_many); break;
      case O_SHEET: opt.sheet_path = optarg; break;
      case O_SHEET_EVERY:
        ok = parse_long(optarg, 1, 3600000, &v);
        opt.sheet_every_ms = (int)v;
        break;
      case O_VIDEO: opt.video_path = optarg; break;
      case O_FONT: opt.font_path = optarg; break;
      case O_TRUE_COLOUR: opt.true_colour = 1; break;
      case O_CELLS:
        // A recording is made for a terminal's tall cells: auto is the wide form.
        ok = !strcmp(optarg, "wide") || !strcmp(optarg, "narrow") || !strcmp(optarg, "auto");
        opt.narrow_cells = !strcmp(optarg, "narrow");
        break;
      case O_PROGRESS: opt.progress = 1; break;
      case O_QUIET: opt.progress = 0; break;
      case O_HELP: usage(stdout); return 0;
      case O_VERSION: puts("quartz-capture " QM_VERSION); return 0;
      default:
        // After a missing value optopt holds the option's own number; it is 0 for an unknown long
        // option and the character code, above O_CELLS, for an unknown short letter.
        if (optopt > 0 && optopt <= O_CELLS)
          fprintf(stderr, "quartz-capture: option '--%s' needs a value\n",
                  LONG_OPTIONS[optopt - 1].name);
        else
          fprintf(stderr, "quartz-capture: unknown option '%s'\n", argv[optind - 1]);
        return usage_error();
    }
    // Tested before ok, because parse_list returns false in this case too and the general message
    // would call a well-formed list a bad value.
    if (too_many) {
      fprintf(stderr,
              "quartz-capture: --png-frame and --png-time choose more than %d frames in all\n",
              (int)CAPTURE_MAX_PICTURES);
      return usage_error();
    }
    if (!ok) {
      fprintf(stderr, "quartz-capture: bad value for --%s: %s\n", LONG_OPTIONS[c - 1].name, optarg);
      return usage_error();
    }
  }
  if (optind < argc) {
    fprintf(stderr, "quartz-capture: unexpected argument '%s'\n", argv[optind]);
    return usage_error();
  }
  // Two outputs written to one file would leave only the one renamed into place last.
  const struct {
    const char *option;
    const char *path;
  } outputs[] = {{"--cast", opt.cast_path},
                 {"--wav", opt.wav_path},
                 {"--sheet", opt.sheet_path},
                 {"--video", opt.video_path}};
  for (size_t i = 0; i < sizeof outputs / sizeof outputs[0]; ++i)
    for (size_t j = i + 1; j < sizeof outputs / sizeof outputs[0]; ++j) {
      // Null paths are passed over first, since same_file_key needs a string. Starting j after i
      // compares each pair once.
      if (!outputs[i].path || !outputs[j].path ||
          same_file_key(outputs[i].path) != same_file_key(outputs[j].path))
        continue;
      fprintf(stderr, "quartz-capture: %s and %s name the same file: %s\n", outputs[i].option,
              outputs[j].option, outputs[j].path);
      return usage_error();
    }
  if ((!frames.empty() || !times.empty()) && opt.png_dir == nullptr) {
    fprintf(stderr, "quartz-capture: --png-frame and --png-time need --png-dir\n");
    return usage_error();
  }
  // The lists are parsed as long, but the options take times as int32_t. opt only borrows the data
  // of both vectors, so they must stay alive and unchanged until capture_run returns.
  std::vector<int32_t> times32(times.begin(), times.end());
  opt.png_frames = frames.data();
  opt.png_frame_count = (int)frames.size();
  opt.png_times = times32.data();
  opt.png_time_count = (int)times32.size();

  CaptureStats stats;
  const int status = capture_run(&opt, &stats);
  // Looked at before status, as an interrupted run also returns 1 and would otherwise end like an
  // ordinary failure.
  if (stats.interrupted) {
    // Ended by the signal itself, as the one who sent it expects, once the files are gone.
    signal(stats.interrupted, SIG_DFL);
    // With the default action restored this normally ends the process; the return after it is
    // reached only if the signal is not delivered, for instance because it is blocked.
    raise(stats.interrupted);
    return 1;
  }
  // A failed run has already printed its own message. The time shown is that of the last frame,
  // not the length: 100 frames at 25 fps end with frame 99 at 3960 ms, printed as 3.960 s.
  if (status == 0)
    fprintf(stderr, "quartz-capture: %ld frames, %.3f s of show, %.0f bytes per frame%s\n",
            stats.frames, stats.last_time_ms / 1000.0,
            stats.frames ? (double)stats.frame_bytes / stats.frames : 0.0,
            stats.closed ? ", ended by its closing scene" : "");
  return status;
}
