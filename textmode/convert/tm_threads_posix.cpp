// tm_threads_posix.cpp -- the threads' POSIX back end: pthreads, started and joined per call.
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1  // sched_getaffinity, CPU_COUNT, sched_getcpu, thread affinity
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
#if defined(__linux__)
  // Where each thread starts: the processors this process may run on but the calling
  // thread's, in turn. A thread started on the processor of a busy thread may wait there until
  // that thread is done (milliseconds, as long as the whole call) before the system moves it to
  // an idle one; started elsewhere it begins at once, then takes back the process's own set.
  cpu_set_t allowed;
  int cpus[CPU_SETSIZE];
  int ncpus;
#endif
};

#if defined(__linux__)
void placement_prepare(Run *run) {
  run->ncpus = 0;
  CPU_ZERO(&run->allowed);
  if (sched_getaffinity(0, sizeof run->allowed, &run->allowed) != 0) return;
  const int here = sched_getcpu();
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &run->allowed) && c != here) run->cpus[run->ncpus++] = c;
}
#endif

void *part_main(void *arg);

// Starts part k's thread; false when it cannot be started.
bool start(Run *run, int k) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
#if defined(__linux__)
  if (run->ncpus > 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(run->cpus[(k - 1) % run->ncpus], &one);
    pthread_attr_setaffinity_np(&attr, sizeof one, &one);  // a hint: started anyway without it
  }
#endif
  const bool ok = pthread_create(&run->thread[k], &attr, part_main, &run->arg[k]) == 0;
  pthread_attr_destroy(&attr);
  return ok;
}

// Parts 1 .. parts - 1, from the thread of part 1.
void first_thread(Run *run) {
  for (int k = 2; k < run->parts; ++k) run->started[k] = start(run, k);
  run->work(run->user, 1);
  for (int k = 2; k < run->parts; ++k)
    if (!run->started[k]) run->work(run->user, k);
  for (int k = 2; k < run->parts; ++k)
    if (run->started[k]) pthread_join(run->thread[k], nullptr);
}

void *part_main(void *arg) {
  const Arg *a = (const Arg *)arg;
#if defined(__linux__)
  if (a->run->ncpus > 0)
    pthread_setaffinity_np(pthread_self(), sizeof a->run->allowed, &a->run->allowed);
#endif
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
#if defined(__linux__)
  placement_prepare(&run);
#endif
  const bool first = start(&run, 1);
  work(user, 0);
  if (first) {
    pthread_join(run.thread[1], nullptr);
  } else {
    for (int k = 1; k < parts; ++k) work(user, k);
  }
}
