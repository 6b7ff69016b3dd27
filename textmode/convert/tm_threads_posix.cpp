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

void tm_threads_yield(void) { sched_yield(); }

namespace {

struct Run;

// What a thread is started with: its call and its part.
struct Arg {
  Run *run;
  int part;
};

// One call's threads. The calling thread starts one of them, which starts the others before
// its own part: the calling thread's part then begins after one start (tens of microseconds
// each on some systems), not after all of them. The threads are detached: the call waits for
// its parts, not for its threads to end (waking a thread that waits in a join costs about
// 0.1 ms on some systems, and a chain of joins costs that for each link). A thread touches
// nothing of the call after its last part is counted.
struct Run {
  void (*work)(void *user, int part);
  void *user;
  int parts;
  Arg arg[TM_THREADS_MAX];
  bool started[TM_THREADS_MAX];
  int pending;  // parts 1 .. parts - 1 not yet done; under lock
  pthread_mutex_t lock;
  pthread_cond_t done;  // signalled when pending reaches 0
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

// Counts one of parts 1 .. parts - 1 as done. The last one wakes the calling thread.
void part_done(Run *run) {
  pthread_mutex_lock(&run->lock);
  if (--run->pending == 0) pthread_cond_signal(&run->done);
  pthread_mutex_unlock(&run->lock);
}

// Starts part k's thread, detached; false when it cannot be started.
bool start(Run *run, int k) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
    pthread_attr_destroy(&attr);
    return false;
  }
#if defined(__linux__)
  if (run->ncpus > 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(run->cpus[(k - 1) % run->ncpus], &one);
    pthread_attr_setaffinity_np(&attr, sizeof one, &one);  // a hint: started anyway without it
  }
#endif
  pthread_t thread;
  const bool ok = pthread_create(&thread, &attr, part_main, &run->arg[k]) == 0;
  pthread_attr_destroy(&attr);
  return ok;
}

// Part 1 on its thread, having started the threads of parts 2 .. parts - 1; then the parts
// whose threads could not be started.
void first_thread(Run *run) {
  for (int k = 2; k < run->parts; ++k) run->started[k] = start(run, k);
  run->work(run->user, 1);
  for (int k = 2; k < run->parts; ++k)
    if (!run->started[k]) {
      run->work(run->user, k);
      part_done(run);
    }
  part_done(run);
}

void *part_main(void *arg) {
  const Arg *a = (const Arg *)arg;
#if defined(__linux__)
  if (a->run->ncpus > 0)
    pthread_setaffinity_np(pthread_self(), sizeof a->run->allowed, &a->run->allowed);
#endif
  Run *run = a->run;
  if (a->part == 1) {
    first_thread(run);
  } else {
    run->work(run->user, a->part);
    part_done(run);
  }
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
  run.pending = parts - 1;
  if (pthread_mutex_init(&run.lock, nullptr) != 0) {
    for (int k = 0; k < parts; ++k) work(user, k);
    return;
  }
  if (pthread_cond_init(&run.done, nullptr) != 0) {
    pthread_mutex_destroy(&run.lock);
    for (int k = 0; k < parts; ++k) work(user, k);
    return;
  }
#if defined(__linux__)
  placement_prepare(&run);
#endif
  const bool first = start(&run, 1);
  work(user, 0);
  if (first) {
    // The others are about done when this part is: a wait of about one part's last step.
    pthread_mutex_lock(&run.lock);
    while (run.pending > 0) pthread_cond_wait(&run.done, &run.lock);
    pthread_mutex_unlock(&run.lock);
  } else {
    for (int k = 1; k < parts; ++k) work(user, k);
  }
  pthread_cond_destroy(&run.done);
  pthread_mutex_destroy(&run.lock);
}
