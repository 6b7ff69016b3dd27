// test_term_proc.h -- small helpers of the tests that drive real terminals: shell commands,
// a monotonic clock in seconds, naps, programs started and stopped, virtual X servers.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

extern char **environ;

// Runs cmd through the shell and returns what it wrote on standard output.
inline std::string run(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Seconds of the monotonic clock.
inline double now_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

inline void nap_ms(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, 0);
}

// Starts args (found on the PATH) in a session of its own, so that proc_stop ends what it
// starts too, with standard output and error into log and env's NAME=value over the
// environment; -1 when it cannot be started. posix_spawn rather than fork: the tests run
// threads, and a forked child that allocates before its exec can hang or die on a lock another
// thread held at the fork (the sanitizers' allocator makes that likely).
inline pid_t proc_spawn(const std::vector<std::string> &args, const std::string &log,
                        const std::vector<std::string> &env = {}) {
  std::vector<char *> argv, envp;
  for (const std::string &a : args) argv.push_back((char *)a.c_str());
  argv.push_back(nullptr);
  for (char **e = environ; *e; e++) {
    bool replaced = false;
    for (const std::string &v : env)
      replaced = replaced || !strncmp(*e, v.c_str(), v.find('=') + 1);
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string &v : env) envp.push_back((char *)v.c_str());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &files, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

// Ends a program proc_spawn started and all of its session: asked first, then killed.
inline void proc_stop(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  for (int i = 0; i < 100; i++) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    nap_ms(20);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The processors this process may run on (fewer than the machine's under taskset or in a
// container).
inline int proc_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

// Starts Xvfb with a screen of w x h pixels on a free display, its complaints appended to
// dir/xvfb.log, and returns the display (":N") once a client has connected to it; "" with *why
// (the log's end) when five tries failed. *pid is the server's session, for proc_stop.
// Xvfb picks a free display and writes its number once it listens; two servers started at the
// same moment can want the same one, and the loser gives up (or, on a loaded machine, may not
// be answering yet): such a start is waited for generously, and tried again.
inline std::string xvfb_start(const std::string &dir, int w, int h, pid_t *pid, std::string *why) {
  const std::string out = dir + "/display", log = dir + "/xvfb.log";
  for (int attempt = 0; attempt < 5; attempt++) {
    if (attempt) nap_ms(150 * attempt + (int)(getpid() % 97));
    unlink(out.c_str());
    *pid = proc_spawn({"sh", "-c",
                       "exec Xvfb -displayfd 1 -screen 0 " + std::to_string(w) + "x" +
                           std::to_string(h) + "x24 -nolisten tcp 2>>'" + log + "'"},
                      out);
    if (*pid < 0) break;
    std::string display;
    bool gone = false;
    for (double end = now_s() + 30; now_s() < end && display.empty() && !gone; nap_ms(50)) {
      std::ifstream f(out);
      std::string n;
      if (std::getline(f, n) && !f.eof() && !n.empty() &&
          n.find_first_not_of("0123456789") == std::string::npos)
        display = ":" + n;
      else
        gone = waitpid(*pid, nullptr, WNOHANG) == *pid;
    }
    for (double end = now_s() + 20; !display.empty() && !gone && now_s() < end; nap_ms(100)) {
      if (run("xwininfo -display " + display + " -root >/dev/null 2>&1 && echo up") == "up\n")
        return display;
      gone = waitpid(*pid, nullptr, WNOHANG) == *pid;
    }
    if (!gone) proc_stop(*pid);
    *pid = -1;
  }
  std::ifstream f(log);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  *why = "Xvfb did not start: " + (text.size() > 400 ? text.substr(text.size() - 400) : text);
  return "";
}
