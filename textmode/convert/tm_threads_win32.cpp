// tm_threads_win32.cpp -- the threads' Win32 back end: threads of kernel32, started and waited
// for per call.
#include <windows.h>

#include "textmode/internal/tm_threads_local.h"

int tm_threads_available(void) {
  // The processors this process may run on (its affinity mask, within its processor group).
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
    int n = 0;
    for (; process; process &= process - 1) ++n;
    return n;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors >= 1 ? (int)info.dwNumberOfProcessors : 1;
}

void tm_threads_yield(void) { SwitchToThread(); }

namespace {

struct Run;

// What a thread is started with: its call and its part.
struct Arg {
  Run *run;
  int part;
};

// One call's threads. The calling thread starts one of them, which starts the others before
// its own part, so that the calling thread's part begins after one start, not after all.
struct Run {
  void (*work)(void *user, int part);
  void *user;
  int parts;
  Arg arg[TM_THREADS_MAX];
  HANDLE thread[TM_THREADS_MAX];
};

DWORD WINAPI part_main(LPVOID arg);

// Parts 1 .. parts - 1, from the thread of part 1.
void first_thread(Run *run) {
  for (int k = 2; k < run->parts; ++k)
    run->thread[k] = CreateThread(nullptr, 0, part_main, &run->arg[k], 0, nullptr);
  run->work(run->user, 1);
  for (int k = 2; k < run->parts; ++k)
    if (!run->thread[k]) run->work(run->user, k);
  for (int k = 2; k < run->parts; ++k)
    if (run->thread[k]) {
      WaitForSingleObject(run->thread[k], INFINITE);
      CloseHandle(run->thread[k]);
    }
}

DWORD WINAPI part_main(LPVOID arg) {
  const Arg *a = (const Arg *)arg;
  if (a->part == 1)
    first_thread(a->run);
  else
    a->run->work(a->run->user, a->part);
  return 0;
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
  HANDLE first = CreateThread(nullptr, 0, part_main, &run.arg[1], 0, nullptr);
  work(user, 0);
  if (first) {
    WaitForSingleObject(first, INFINITE);
    CloseHandle(first);
  } else {
    for (int k = 1; k < parts; ++k) work(user, k);
  }
}
