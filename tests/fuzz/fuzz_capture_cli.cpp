// fuzz_capture_cli.cpp -- quartz-capture's command line: any arguments (the input split at
// zero bytes). The program's own main runs up to the point where it would start the run; the
// run here only checks what it was given: values inside their ranges, lists within the bound,
// every string readable.
#include <getopt.h>
#include <string.h>

#include <string>
#include <vector>

#include "capture/capture.h"
#include "tests/fuzz/fuzz_local.h"

int capture_main(int argc, char **argv);

static void touch(const char *s) {
  if (s) FUZZ_CHECK(strlen(s) < 1u << 20);
}

int capture_run(const CaptureOptions *o, CaptureStats *stats) {
  FUZZ_CHECK(o->fps >= 0 && o->fps <= 1000 && o->max_frames >= 0);
  FUZZ_CHECK(o->sheet_every_ms >= 0);
  FUZZ_CHECK(o->png_frame_count >= 0 && o->png_time_count >= 0);
  FUZZ_CHECK((long)o->png_frame_count + o->png_time_count <= CAPTURE_MAX_PICTURES);
  FUZZ_CHECK(o->png_dir != nullptr || (o->png_frame_count == 0 && o->png_time_count == 0));
  for (int i = 0; i < o->png_frame_count; ++i) FUZZ_CHECK(o->png_frames[i] >= 0);
  for (int i = 0; i < o->png_time_count; ++i) FUZZ_CHECK(o->png_times[i] >= 0);
  touch(o->cast_path);
  touch(o->wav_path);
  touch(o->png_dir);
  touch(o->sheet_path);
  touch(o->video_path);
  touch(o->font_path);
  *stats = CaptureStats();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> args = {"quartz-capture"};
  std::string arg;
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += (char)data[i];
    }
  }
  if (!arg.empty() && args.size() < 64) args.push_back(arg);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  optind = 0;  // a fresh scan of the new arguments
  const int status = capture_main((int)args.size(), argv.data());
  FUZZ_CHECK(status == 0 || status == 2);
  return 0;
}
