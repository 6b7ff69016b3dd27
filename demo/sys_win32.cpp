// sys_win32.cpp -- clock and keyboard on Windows: GetTickCount and the C runtime's console input
//
// Keys come from _kbhit and _getch, which already give cursor and function keys as two codes
// (0 or 224, then the scan code). Ctrl-C, Ctrl-Break and closing the console window read as
// Escape, so the show always ends through its own tear-down and the console is given back.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <conio.h>
#include <stdlib.h>

#include <atomic>

#include "demo/sys.h"

enum { ESC = 27, CLOSE_WAIT_MS = 4000 };

static std::atomic<int> quit_pending;  // a control event is waiting to be read as Escape
static int installed;
static HANDLE torn_down;  // set once the program has ended (its exit handlers run)

static void signal_torn_down(void) {
  if (torn_down) SetEvent(torn_down);
}

// Runs on a thread of its own that the console starts for the event.
static BOOL WINAPI on_control(DWORD event) {
  quit_pending.store(1, std::memory_order_release);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Closing the window, logging off or shutting down ends the process as soon as this returns:
  // wait (within the few seconds Windows allows) until the frame loop has seen the request and
  // the program has given the console back.
  if (torn_down) WaitForSingleObject(torn_down, CLOSE_WAIT_MS);
  return TRUE;
}

static void install(void) {
  if (installed) return;
  installed = 1;
  torn_down = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  atexit(signal_torn_down);
  SetConsoleCtrlHandler(on_control, TRUE);
}

uint32_t sys_ticks_ms(void) {
  install();
  return (uint32_t)GetTickCount();
}

// Naps of a few milliseconds, so that a control event (Ctrl-C, closing the window) ends the
// sleep at once.
void sys_sleep_ms(uint32_t ms) {
  install();
  const DWORD start = GetTickCount();
  while (!quit_pending.load(std::memory_order_acquire)) {
    const DWORD gone = GetTickCount() - start;
    if (gone >= ms) return;
    const DWORD left = ms - gone;
    Sleep(left < 5 ? left : 5);
  }
}

// Ctrl-C and closing the console are keys here (Escape): nothing ends the program by signal.
void sys_exit_on_quit_signal(void) {}

int sys_key_waiting(void) {
  install();
  if (quit_pending.load(std::memory_order_acquire)) return 1;
  return _kbhit() != 0;
}

int sys_key_read(void) {
  install();
  if (quit_pending.exchange(0, std::memory_order_acq_rel)) return ESC;
  if (!_kbhit()) return -1;
  return _getch();
}
