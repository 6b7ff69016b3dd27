// gen_music.cpp -- writes the show's soundtrack module into a folder, or prints its timeline
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/music_tune.h"

#include "tools/tool_cli.h"

// A cue's time is its row position from the start times the length of a row, (order * TUNE_ROWS +
// row) * TUNE_ROW_MS, so this holds only while every order plays all its rows at one fixed tempo.
// The closing line gives the end of the last order by the same rule.
static int print_timeline(void) {
  int n = 0;
  const TuneCue *cue = tune_cues(&n);
  printf("# order row param time_ms\n");
  for (int i = 0; i < n; i++) {
    long t = (long)(cue[i].order * TUNE_ROWS + cue[i].row) * TUNE_ROW_MS;
    printf("%2d %2d 0x%02X %7ld\n", cue[i].order, cue[i].row, cue[i].param, t);
  }
  printf("# end %ld\n", (long)tune_order_count() * TUNE_ROWS * TUNE_ROW_MS);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "--timeline") == 0) return print_timeline();
  const int cli = tool_cli("gen_music",
                           "Usage: gen_music OUTPUT_FOLDER | --timeline\n"
                           "Composes the show's soundtrack into OUTPUT_FOLDER, or prints its\n"
                           "timeline of Zxx events (--timeline).\n",
                           argc, argv, 1, 1);
  if (cli >= 0) return cli;
  // The module is composed whole in memory before the file is opened, so a failed build leaves an
  // existing file untouched.
  std::vector<uint8_t> bytes;
  if (!tune_build(&bytes)) {
    fprintf(stderr, "gen_music: the composed module does not pass the writer's checks\n");
    return 1;
  }
  std::string path = std::string(argv[1]) + "/" + TUNE_FILE_NAME;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "gen_music: cannot create %s\n", path.c_str());
    return 1;
  }
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "gen_music: cannot write %s\n", path.c_str());
    remove(path.c_str());
    return 1;
  }
  return 0;
}
