// test_programs_cli.cpp -- every program's command line: --help, --version, and what it refuses
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Runs each program through the shell and checks the exit status and standard output for --help,
// --version, an unknown option and wrong word counts. run() gets both results through one pipe by
// having the shell append the status as a marker, which it then cuts off.
struct ProgramRun {
  // Stays -1 when the pipe cannot be opened or the marker is absent, so it matches no expected
  // status.
  int status;
  std::string out;
};

// Runs a program with standard error discarded and no terminal for standard input.
ProgramRun run(const std::string &command) {
  ProgramRun r{-1, ""};
  FILE *p = popen((command + " 2>/dev/null </dev/null; echo \"<$?>\"").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  pclose(p);
  // Searches from the end because help text may contain "<" itself. For output "abc\n<2>\n" the
  // status becomes 2 and out is left as "abc\n".
  const size_t open = r.out.rfind("<");
  if (open == std::string::npos) return r;
  r.status = atoi(r.out.c_str() + open + 1);
  r.out.erase(open);
  return r;
}

TEST(ProgramsCli, HelpVersionAndRefusals) {
  const struct {
    const char *exe;
    const char *name;
    const char *usage_word;
  } programs[] = {
      {QM_SHOW_EXE, "quartz-mirage", "Usage: quartz-mirage"},
      {QM_CAPTURE_EXE, "quartz-capture", "Usage: quartz-capture"},
      {QM_GEN_PICTURES_EXE, "gen_pictures", "Usage: gen_pictures"},
      {QM_GEN_MODELS_EXE, "gen_models", "Usage: gen_models"},
      {QM_GEN_MUSIC_EXE, "gen_music", "Usage: gen_music"},
      {QM_PREVIEW_EXE, "preview", "Usage: preview"},
  };
  for (const auto &p : programs) {
    // The quotes keep a path with spaces together as one shell word.
    const std::string exe = std::string("'") + p.exe + "'";
    ProgramRun help = run(exe + " --help");
    EXPECT_EQ(help.status, 0) << p.name;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(help.out.rfind(p.usage_word, 0), 0u) << p.name << ": " << help.out;
    ProgramRun version = run(exe + " --version");
    EXPECT_EQ(version.status, 0) << p.name;
    EXPECT_EQ(version.out, std::string(p.name) + " " QM_VERSION "\n");
    ProgramRun bogus = run(exe + " --no-such-option");
    EXPECT_EQ(bogus.status, 2) << p.name;
    EXPECT_EQ(bogus.out, "") << p.name;
  }
  // Words where none are taken, or too many of them.
  EXPECT_EQ(run(std::string("'") + QM_SHOW_EXE + "' extra").status, 2);
  EXPECT_EQ(run(std::string("'") + QM_CAPTURE_EXE + "' extra").status, 2);
  // Here the refusal is for giving no words at all.
  EXPECT_EQ(run(std::string("'") + QM_GEN_MODELS_EXE + "'").status, 2);
  EXPECT_EQ(run(std::string("'") + QM_PREVIEW_EXE + "' a b c d").status, 2);
}

}  // namespace
