// tool_cli.h -- the command line every build-time tool shares: --help, --version, and refusing
// what it does not know
#pragma once

#include <stdio.h>
#include <string.h>

#ifndef QM_VERSION
#define QM_VERSION "0"
#endif

// Looks at argv before a tool does anything. --help prints `usage` (the whole text, ending in
// a newline) on standard output; --version prints "<name> <version>". Any other word that
// starts with '-', or a number of other words outside min_args..max_args, is refused with a
// message and the usage on standard error. Returns -1 when the tool should go on, otherwise
// the exit status: 0 after --help or --version, 2 after a refusal.
static inline int tool_cli(const char *name, const char *usage, int argc, char **argv, int min_args,
                           int max_args) {
  int words = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0) {
      fputs(usage, stdout);
      return 0;
    }
    if (strcmp(argv[i], "--version") == 0) {
      printf("%s %s\n", name, QM_VERSION);
      return 0;
    }
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      fprintf(stderr, "%s: unknown option '%s'\n%s", name, argv[i], usage);
      return 2;
    }
    ++words;
  }
  if (words < min_args || words > max_args) {
    fprintf(stderr, "%s: expected %s\n%s", name,
            min_args == max_args ? "exactly the arguments below" : "the arguments below", usage);
    return 2;
  }
  return -1;
}
