// tm_threads_local.h -- work shared out to threads: the platform's threads behind two calls,
// one file per platform (tm_threads_posix.cpp, tm_threads_win32.cpp) and a null back end that
// does the work in turn on the calling thread (tm_threads_null.cpp, for builds without
// threads). Private to textmode/.
#pragma once

enum { TM_THREADS_MAX = 64 };  // the most parts tm_threads_run takes

// How many processors this process may run on (its affinity where the platform tells it);
// at least 1. 1 from the null back end.
int tm_threads_available(void);

// Calls work(user, part) once for each part 0 .. parts - 1 (parts 1 .. TM_THREADS_MAX; others
// are clamped into that range) and returns once every call has returned. Part 0 runs on the
// calling thread, each other part on a thread started for this call (the calling thread starts
// the first, which starts the rest); parts whose threads cannot be started run in order on a
// thread that has one. A thread may still be ending after the return, but touches nothing of
// the call's any more. The null back end runs all parts on the calling thread, in order. work
// must not depend on the order of the parts or on when each begins.
void tm_threads_run(int parts, void (*work)(void *user, int part), void *user);

// A call made once in the process: the first thread to ask makes it, and any other that asks
// meanwhile waits until it is made. Static storage (all zero) is "not yet". This stands in for
// a function's static with a made value, whose guard would bring in the C++ runtime library
// (some thousand relocations at every start of a program on the library).
struct TmOnce {
  int state;  // 0 not yet, 1 being made, 2 made
};
void tm_threads_once(TmOnce *once, void (*make)(void));

// Lets another thread run for a moment (tm_threads_once's wait); nothing in the null back end.
void tm_threads_yield(void);
