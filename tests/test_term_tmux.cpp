// test_term_tmux.cpp -- the whole program in a real terminal: an 80 x 50 tmux pane, driven with
// keys and signals, checked through tmux's view of the pane.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/test_term_proc.h"

namespace {

const char TITLE[] = "QU4RTZ.M1R4GE vx2k5 alt+enter=fullscreen";

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

template <class Pred>
bool wait_for(Pred pred, double seconds = 10) {
  double end = now_s() + seconds;
  while (!pred()) {
    if (now_s() > end) return false;
    nap_ms(20);
  }
  return true;
}

// One tmux server with its own socket, one 80 x 50 pane running a script.
struct Tmux {
  std::string socket;
  std::string dir;

  std::string tmux(const std::string &args) const {
    return run("tmux -L " + socket + " " + args + " 2>/dev/null");
  }
  std::string show(const std::string &format) const {
    return trim(tmux("display-message -p -t qm '" + format + "'"));
  }
  std::string capture(bool colours) const {
    return tmux(std::string("capture-pane -p -N ") + (colours ? "-e " : "") + "-t qm");
  }
  std::string line(int row) const {
    std::stringstream ss(capture(false));
    std::string l;
    for (int i = 0; i <= row && std::getline(ss, l); i++) {}
    return l;
  }
  void keys(const std::string &k) const { tmux("send-keys -t qm " + k); }
  std::string file(const std::string &name) const { return trim(slurp(dir + "/" + name)); }
  bool has(const std::string &name) const { return access((dir + "/" + name).c_str(), F_OK) == 0; }
  // The pid of the program the pane's shell runs.
  pid_t program_pid() const {
    std::string shell = show("#{pane_pid}");
    std::string kids = slurp("/proc/" + shell + "/task/" + shell + "/children");
    return (pid_t)atol(kids.c_str());
  }
};

// Starts the pane on a script made for the test's own folder (make(dir) gives its text).
template <class Make>
void tmux_start(Tmux *t, Make make, const std::string &env = "") {
  static int counter;
  char tmpl[] = "/tmp/qm-tmux-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  t->dir = tmpl;
  t->socket = "qm-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  std::string script = t->dir + "/run.sh";
  std::ofstream(script) << make(t->dir);
  std::string cmd = "tmux -L " + t->socket +
                    " -f /dev/null new-session -d -s qm -x 80 -y 50 "
                    "\"env " +
                    env + " bash " + script + "\" 2>&1";
  ASSERT_EQ(run(cmd), "");
}

void tmux_stop(Tmux *t) {
  t->tmux("kill-server");
  run("rm -rf '" + t->dir + "'");
}

// The program under test: the show itself, or the test show until the program is built.
std::string program() {
#ifdef QM_SHOW_PROGRAM
  return QM_SHOW_PROGRAM;
#else
  return QM_TEST_SHOW;
#endif
}

// Runs prog in the pane once the test says go, with the terminal's modes recorded before and
// after, and its exit status. job_control makes the shell run it as a job that Ctrl-Z stops;
// the script then waits for a line before it resumes the job with fg.
std::string script_for(const std::string &prog, const std::string &dir, bool job_control) {
  // Ctrl-C goes to the whole foreground group: the script lives on to record what follows, as
  // an interactive shell would.
  std::string s = "cd '" + std::string(QM_BUILD_DIR) + "'\ntrap true INT\n";
  if (job_control) s += "set -m\n";
  // The files that the test waits for are written under another name and renamed, so one
  // that exists is complete.
  s += "stty -g > " + dir + "/before.tmp && mv " + dir + "/before.tmp " + dir +
       "/before\n"
       "while [ ! -e " +
       dir +
       "/go ]; do sleep 0.02; done\n"
       "'" +
       prog +
       "'\n"
       "st=$?\n";
  if (job_control)
    s += "stty -g > " + dir +
         "/stopped\n"
         "echo $st > " +
         dir + "/stop.tmp && mv " + dir + "/stop.tmp " + dir +
         "/stop\n"
         "read line\n"
         "fg\n"
         "st=$?\n";
  s += "stty -g > " + dir +
       "/after\n"
       "echo $st > " +
       dir + "/rc.tmp && mv " + dir + "/rc.tmp " + dir +
       "/rc\n"
       "sleep 60\n";
  return s;
}

// Starts prog, waits for the show to take over; returns the pane title from before.
std::string start_show(Tmux *t, const std::string &prog, bool job_control = false,
                       const std::string &env = "") {
  tmux_start(
      t, [&](const std::string &dir) { return script_for(prog, dir, job_control); }, env);
  EXPECT_TRUE(wait_for([&] { return t->has("before"); }));
  std::string title = t->show("#{pane_title}");
  run("touch '" + t->dir + "/go'");
  EXPECT_TRUE(wait_for([&] { return t->show("#{alternate_on}") == "1"; })) << "no show";
  return title;
}

// After the show: main screen back, cursor visible, title back, terminal modes unchanged, and
// the exit status: 0, or for a quit signal 128 + its number (the show ends by the signal).
void expect_given_back(const Tmux &t, const std::string &title, int status = 0) {
  ASSERT_TRUE(wait_for([&] { return t.has("rc"); })) << t.capture(false);
  EXPECT_EQ(t.file("rc"), std::to_string(status));
  EXPECT_EQ(t.show("#{alternate_on}"), "0");
  EXPECT_EQ(t.show("#{cursor_flag}"), "1");
  EXPECT_EQ(t.show("#{pane_title}"), title);
  EXPECT_EQ(t.file("after"), t.file("before"));
}

struct EndCase {
  const char *name;
  const char *keys;  // send-keys arguments, or null
  int sig;           // signal to the program, or 0
  int status;        // its exit status
};

void PrintTo(const EndCase &e, std::ostream *os) { *os << e.name; }

class TmuxShow : public ::testing::TestWithParam<EndCase> {};

TEST_P(TmuxShow, TakesOverTheTerminalAndGivesItBack) {
  const EndCase ec = GetParam();
  Tmux t;
  std::string title = start_show(&t, program());
  // An 80 x 50 pane of cells of unknown shape: the title also asks for 160 x 50.
  EXPECT_EQ(t.show("#{pane_title}"), std::string(TITLE) + " [terminal 80x50, needs 160x50]");
  EXPECT_EQ(t.show("#{cursor_flag}"), "0");
  // Cursor and function keys are sequences that start with Escape: they must not end it.
  t.keys("Up");
  t.keys("F5");
  nap_ms(500);
  EXPECT_EQ(t.show("#{alternate_on}"), "1") << "a cursor key ended the show";
  EXPECT_FALSE(t.has("rc"));
  if (ec.keys) t.keys(ec.keys);
  pid_t pid = t.program_pid();
  if (ec.sig) kill(pid, ec.sig);
  expect_given_back(t, title, ec.status);
  if (!t.has("rc"))
    ADD_FAILURE() << slurp("/proc/" + std::to_string(pid) + "/status")
                  << run("cat /proc/" + std::to_string(pid) +
                         "/task/*/wchan; echo; "
                         "cat /proc/" +
                         std::to_string(pid) + "/task/*/stat");
  tmux_stop(&t);
}

INSTANTIATE_TEST_SUITE_P(Ways, TmuxShow,
                         ::testing::Values(EndCase{"Escape", "Escape", 0, 0},
                                           EndCase{"CtrlC", "C-c", 0, 128 + SIGINT},
                                           EndCase{"Sigterm", 0, SIGTERM, 128 + SIGTERM}),
                         [](const ::testing::TestParamInfo<EndCase> &i) { return i.param.name; });

TEST(TmuxShow, CtrlZGivesTheTerminalBackAndFgResumes) {
  Tmux t;
  std::string title = start_show(&t, program(), true);
  t.keys("C-z");
  ASSERT_TRUE(wait_for([&] { return t.has("stop"); })) << t.capture(false);
  EXPECT_EQ(t.file("stop"), "148") << "stopped by SIGTSTP";
  EXPECT_EQ(t.file("stopped"), t.file("before"));
  EXPECT_EQ(t.show("#{alternate_on}"), "0");
  EXPECT_EQ(t.show("#{cursor_flag}"), "1");
  t.keys("Enter");
  EXPECT_TRUE(wait_for([&] { return t.show("#{alternate_on}") == "1"; })) << "not resumed";
  EXPECT_TRUE(wait_for([&] { return t.line(10).find_first_not_of(' ') != std::string::npos; }))
      << "no repaint";
  t.keys("Escape");
  expect_given_back(t, title);
  tmux_stop(&t);
}

// Fifty SIGINTs, 0 to 2 ms apart, as a few quick Ctrl-C presses arrive, while tmux reads (the
// first case) and while it does not (tmux itself stopped, the show's frames filling what the
// pty holds): the show ends within 2 s, and once tmux reads again the pane is given back as it
// was, autowrap on, with the status of one SIGINT. A later signal never throws away what gives
// the terminal back while it waits to be read.
TEST(TmuxShow, SigintBurstEndsTheShowAndGivesTheTerminalBackReadOrNot) {
  for (bool stalled : {false, true, true}) {
    SCOPED_TRACE(stalled ? "stalled" : "reading");
    Tmux t;
    std::string title = start_show(&t, program());
    pid_t pid = t.program_pid();
    ASSERT_GT(pid, 0);
    pid_t server = (pid_t)atol(t.show("#{pid}").c_str());
    ASSERT_GT(server, 0);
    // No tmux command while the server is stopped: they would wait for it.
    if (stalled) {
      kill(server, SIGSTOP);
      nap_ms(1000);
    }
    unsigned seed = (unsigned)getpid();
    double sent = now_s();
    for (int i = 0; i < 50 && kill(pid, SIGINT) == 0; i++) nap_ms((int)(rand_r(&seed) % 3));
    bool ended = wait_for([&] { return t.has("rc"); }, 2.0);
    double took = now_s() - sent;
    if (stalled) kill(server, SIGCONT);
    EXPECT_TRUE(ended) << "the show did not end within 2 s";
    printf("ended %.3f s after the first SIGINT\n", took);
    EXPECT_TRUE(wait_for([&] { return t.show("#{alternate_on}") == "0"; })) << t.capture(false);
    expect_given_back(t, title, 128 + SIGINT);
    EXPECT_EQ(t.show("#{wrap_flag}"), "1");
    tmux_stop(&t);
  }
}

// The test show's fixed pattern: rows 0-9 background bands, rows 10-19 'Q' yellow on red. The
// pane does not say what shape its cells are, so they count as tall: below 160 columns a cell
// is one column and the title asks for 160 x 50; from 160 columns on each cell is two.
TEST(TmuxTestShow, ResizesRepaintClippedOrCentredAndHeldOutputComesAfter) {
  Tmux t;
  std::string title = start_show(&t, QM_TEST_SHOW);
  ASSERT_TRUE(wait_for([&] { return t.line(10) == std::string(80, 'Q'); })) << t.capture(false);
  std::string coloured = t.capture(true);
  EXPECT_NE(coloured.find("\x1b[93m\x1b[41mQQQQ"), std::string::npos) << "0x4E: yellow on red";

  t.tmux("resize-window -t qm -x 57 -y 31");
  EXPECT_TRUE(wait_for([&] { return t.line(10) == std::string(57, 'Q'); })) << t.capture(false);
  // Nothing scrolled: the grid's rows stay on their own screen rows, the last one included.
  EXPECT_EQ(t.line(0).size(), 57u);
  EXPECT_EQ(t.line(29), std::string(57, 'x'));
  EXPECT_EQ(t.line(9), std::string(57, ' '));
  // Too small: the title says so while it lasts.
  EXPECT_TRUE(wait_for([&] {
    return t.show("#{pane_title}").find("[terminal 57x31, needs 160x50]") != std::string::npos;
  })) << t.show("#{pane_title}");

  // The stage around the picture is written as blank cells, so tmux keeps them as spaces.
  t.tmux("resize-window -t qm -x 100 -y 60");
  std::string centred = std::string(10, ' ') + std::string(80, 'Q') + std::string(10, ' ');
  EXPECT_TRUE(wait_for([&] { return t.line(15) == centred; })) << t.capture(false);
  EXPECT_EQ(t.line(4), std::string(100, ' '));

  // The wide form, centred on the black stage.
  t.tmux("resize-window -t qm -x 170 -y 56");
  EXPECT_TRUE(wait_for([&] {
    return t.line(13) == std::string(5, ' ') + std::string(160, 'Q') + std::string(5, ' ');
  })) << t.capture(false);
  EXPECT_TRUE(wait_for([&] {
    return t.show("#{pane_title}").find("[terminal") == std::string::npos;
  })) << t.show("#{pane_title}");
  coloured = t.capture(true);
  EXPECT_NE(coloured.find("\x1b[40m"), std::string::npos) << "a black stage";
  EXPECT_EQ(coloured.find("\x1b[49m"), std::string::npos) << "the default background shows";

  t.tmux("resize-window -t qm -x 80 -y 50");
  EXPECT_TRUE(wait_for([&] { return t.line(10) == std::string(80, 'Q'); })) << t.capture(false);
  t.keys("Escape");
  expect_given_back(t, title);
  // The loader message, held while the show owned the terminal, is on the main screen now,
  // and so is the note of the size that was too small.
  const std::string after = t.capture(false);
  EXPECT_NE(after.find("EEEEEEEEEEEK!!!     file not found!!"), std::string::npos);
  EXPECT_NE(after.find("The terminal was 80 x 50 cells; the picture needs 160 x 50."),
            std::string::npos)
      << after;
  tmux_stop(&t);
}

}  // namespace
