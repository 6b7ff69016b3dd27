// tm_threads_posix.cpp -- the threads' POSIX back end: pthreads, started and joined per call.
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1  // sched_getaffinity and CPU_COUNT
#endif
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "textmode/internal/tm_threads_local.h"

int tm_threads_available(void) {
#if defined(__linux__)
  // The processors this process may run on, which a taskset or a container's cpuset narrows.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n >= 1) return n;
  }
#endif
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n >= 1 ? (n < 4096 ? (int)n : 4096) : 1;
}

namespace {

struct Run;

// What a thread is started with: its call and its part.
struct Arg {
  Run *run;
  int part;
};

// One call's threads. The calling thread starts one of them, which starts the others before
// its own part: the calling thread's part then begins after one start (tens of microseconds
// each on some systems), not after all of them.
struct Run {
  void (*work)(void *user, int part);
  void *user;
  int parts;
  Arg arg[TM_THREADS_MAX];
  pthread_t thread[TM_THREADS_MAX];
  bool started[TM_THREADS_MAX];
};

void *part_main(void *arg);

// Parts 1 .. parts - 1, from the thread of part 1.
void first_thread(Run *run) {
  for (int k = 2; k < run->parts; ++k)
    run->started[k] = pthread_create(&run->thread[k], nullptr, part_main, &run->arg[k]) == 0;
  run->work(run->user, 1);
  for (int k = 2; k < run->parts; ++k)
    if (!run->started[k]) run->work(run->user, k);
  for (int k = 2; k < run->parts; ++k)
    if (run->started[k]) pthread_join(run->thread[k], nullptr);
}

void *part_main(void *arg) {
  const Arg *a = (const Arg *)arg;
  if (a->part == 1)
    first_thread(a->run);
  else
    a->run->work(a->run->user, a->part);
  return nullptr;
}

}  // namespace

void tm_threads_run(int parts, void (*work)(void *user, int part), void *user) {
  if (parts > TM_THREADS_MAX) parts = TM_THREADS_MAX;
  if (parts < 1) parts = 1;
  if (parts == 1) {
    work(user, 0);
    return;
  }
  Run run;
  run.work = work;
  run.user = user;
  run.parts = parts;
  for (int k = 0; k < parts; ++k) {
    run.arg[k].run = &run;
    run.arg[k].part = k;
  }
  const bool first = pthread_create(&run.thread[1], nullptr, part_main, &run.arg[1]) == 0;
  work(user, 0);
  if (first) {
    pthread_join(run.thread[1], nullptr);
  } else {
    for (int k = 1; k < parts; ++k) work(user, k);
  }
}
