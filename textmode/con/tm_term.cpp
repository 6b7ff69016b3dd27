// tm_term.cpp -- the terminal session: /dev/tty, its modes, signals and giving the terminal back
#include "textmode/internal/tm_term_local.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "textmode/internal/tm_ansi_local.h"

enum {
  TITLE_MAX = 256,
  // Longest a write waits for a terminal that does not read. Frames wait no longer for the
  // terminal than this; what it has not taken by then goes out ahead of the next write.
  WRITE_WAIT_MS = 20,
  // Longest a signal handler waits for the terminal to take what it writes.
  SIGNAL_WRITE_WAIT_MS = 300,
  // Longest the end of the show waits for each of its writes (restoring sequences, held output).
  GIVE_BACK_WAIT_MS = 500,
  // More than this waiting for the terminal is an error: frames only queue behind an empty
  // queue, so only a runaway caller gets here.
  PENDING_MAX = 8 << 20,
};

// Cancels a sequence cut short (CAN), then ends a synchronized update that may have begun.
static const char CUT_SHORT[] = "\x18\x1b[?2026l";

struct TermSession {
  int installed;
  int tried_open;
  int fd;                 // the controlling terminal, -1 when none
  pthread_t main_thread;  // Ctrl-Z is handled here, where frames are written
  int have_saved;
  struct termios saved;  // the modes the user had, restored exactly
  struct termios show;   // the modes of the show
  int termios_changed;
  int modes;  // TMTERM_* that stand now
  int title_pushed;
  char title[TITLE_MAX];
  int size_requested;
  int orig_cols, orig_rows;
  int req_cols, req_rows;  // the size last asked for, 0 x 0 before
  int fullscreen;          // full screen was asked for: windowed mode is asked back at the end
  int fullscreen_on;       // full screen is what was asked for last
  int held_fd;             // memory file that takes standard output while the show is up
  int saved_stdout;
  int hold_depth;
  sigset_t hold_old;
  // Bytes written but not yet taken by the terminal, sent ahead of anything else. The
  // descriptor does not block, so a terminal that stops reading never stops the show.
  char *pending;
  size_t pending_len, pending_cap;
  int cut_short;       // output was dropped: the next bytes start with CUT_SHORT
  int ever_on;         // visual modes turned on at some time
  int queued_off;      // visual modes whose undoing waits in pending
  int resend_off;      // visual modes whose undoing may have been dropped: sent again at the end
  int restore_queued;  // what gives the terminal back has been written: never dropped again
  int hung_up;         // the terminal went away (its writes or reads fail with EIO)
};

static TermSession term = {0, 0, -1, pthread_t(), 0, {}, {}, 0, 0, 0, {0}, 0, 0, 0, 0, 0,
                           0, 0, -1, -1,          0, {}, 0,  0, 0, 0, 0,   0, 0, 0, 0};

// Quit requests not yet taken, and the first one's signal (SIGHUP for a terminal gone away).
static std::atomic<int> pending_quit(0);
static std::atomic<int> quit_signal(0);
static std::atomic<int> pending_events(0);
static std::atomic<uint64_t> suspended_ms(0);

struct OldAction {
  int sig;
  struct sigaction act;
};
static OldAction old_actions[16];
static int old_action_count;

// ---- async-signal-safe byte assembly --------------------------------------------------------

struct SeqBuf {
  char b[TITLE_MAX + 256];
  size_t n;
};

static void seq_add(SeqBuf *s, const char *str) {
  while (*str && s->n < sizeof s->b) s->b[s->n++] = *str++;
}

static void seq_uint(SeqBuf *s, unsigned v) {
  char tmp[10];
  int k = 0;
  do {
    tmp[k++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (k && s->n < sizeof s->b) s->b[s->n++] = tmp[--k];
}

static uint64_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

static void note_hangup(void);

// Writes what fd takes now, without waiting: the bytes written, or -1 on an error. A terminal
// that has gone away fails with EIO: that is a hangup.
static ssize_t write_some(int fd, const char *p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, p + done, n - done);
    if (w > 0) {
      done += (size_t)w;
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      if (w < 0 && errno == EIO && fd == term.fd) note_hangup();
      return done ? (ssize_t)done : -1;
    }
  }
  return (ssize_t)done;
}

// Writes all n bytes, waiting at most wait_ms in all for a terminal that does not read (fd may
// block or not). Signal-safe. Returns 1, or 0 on an error or when time ran out.
static int write_all(int fd, const void *bytes, size_t n, int wait_ms) {
  const char *p = (const char *)bytes;
  const uint64_t until = now_ms() + (uint64_t)wait_ms;
  while (n > 0) {
    // Waiting first keeps a blocking descriptor from blocking: it takes at least a little now.
    struct pollfd pfd = {fd, POLLOUT, 0};
    uint64_t now = now_ms();
    if (now >= until) return 0;
    int r = poll(&pfd, 1, (int)(until - now));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    ssize_t w = write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= (size_t)w;
    } else if (w < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    } else {
      return 0;
    }
  }
  return 1;
}

// The terminal's own background colour as it told it (the text of its answer to OSC 11, such
// as "rgb:ffff/ffff/ffff"), to be put back; empty when it did not say.
static char stage_colour[64];

static void add_title(SeqBuf *s) {
  seq_add(s, TM_ANSI_TITLE_PUSH);
  seq_add(s, "\x1b]2;");
  seq_add(s, term.title);
  seq_add(s, "\x07");
}

// The user's title back: popped from the terminal's title stack. Terminals without one (urxvt,
// st, GNU screen) ignore the pop, and would go on showing the show's title, which no longer
// holds; so it is cleared first, which they show as an empty title or their own name, and which
// the pop then overrides where there is a stack.
static void add_title_back(SeqBuf *s) {
  seq_add(s, "\x1b]2;\x07");
  seq_add(s, TM_ANSI_TITLE_POP);
}

static void add_size(SeqBuf *s, int columns, int rows) {
  seq_add(s, "\x1b[8;");
  seq_uint(s, (unsigned)rows);
  seq_add(s, ";");
  seq_uint(s, (unsigned)columns);
  seq_add(s, "t");
}

// What turning the visual modes on or off sends; termios and standard output are apart.
static void add_modes(SeqBuf *s, int modes, int on) {
  if (on) {
    if (modes & TMTERM_ALT_SCREEN) seq_add(s, TM_ANSI_ALT_ON);
    if (modes & TMTERM_CURSOR_HIDDEN) seq_add(s, TM_ANSI_CURSOR_HIDE);
    if (modes & TMTERM_WRAP_OFF) seq_add(s, TM_ANSI_WRAP_OFF);
    if (modes & TMTERM_PASTE) seq_add(s, TM_ANSI_PASTE_ON);
    // Black where no cell reaches: the pixels an emulator leaves below and beside the cells.
    if ((modes & TMTERM_STAGE) && stage_colour[0]) seq_add(s, "\x1b]11;rgb:0000/0000/0000\x07");
  } else {
    seq_add(s, TM_ANSI_SGR_RESET);
    if ((modes & TMTERM_STAGE) && stage_colour[0]) {
      seq_add(s, "\x1b]11;");
      seq_add(s, stage_colour);
      seq_add(s, "\x07");
    }
    if (modes & TMTERM_PASTE) seq_add(s, TM_ANSI_PASTE_OFF);
    if (modes & TMTERM_WRAP_OFF) seq_add(s, TM_ANSI_WRAP_ON);
    // A terminal without the alternate screen (GNU screen unless "altscreen on") leaves the last
    // frame where the user's text was: the page is cleared in the user's colours and the cursor
    // put home, so the prompt comes on a clean page rather than below the picture. Where the
    // alternate screen exists it is the one cleared, and the main screen comes back as it was.
    // Some terminals bring back the cursor's visibility with the main screen: show it after.
    if (modes & TMTERM_ALT_SCREEN) {
      seq_add(s, "\x1b[H\x1b[2J");
      seq_add(s, TM_ANSI_ALT_OFF);
    }
    if (modes & TMTERM_CURSOR_HIDDEN) seq_add(s, TM_ANSI_CURSOR_SHOW);
  }
}

static void apply_termios(int modes) {
  if (term.fd < 0 || !term.have_saved) return;
  struct termios t = term.saved;
  if (modes & TMTERM_RAW_INPUT) {
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
    t.c_iflag &= ~(tcflag_t)(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
  }
  if (modes & TMTERM_RAW_OUTPUT) t.c_oflag &= ~(tcflag_t)OPOST;
  term.show = t;
  if (modes & (TMTERM_RAW_INPUT | TMTERM_RAW_OUTPUT)) {
    term.termios_changed = 1;
    tcsetattr(term.fd, TCSADRAIN, &t);
  } else if (term.termios_changed) {
    tcsetattr(term.fd, TCSADRAIN, &term.saved);
    term.termios_changed = 0;
  }
}

// Standard output is held only when it is this very terminal: a redirected output is left alone.
// The session's descriptor is /dev/tty, a device of its own, so it cannot be compared with
// standard output's; the system says whether standard output is the controlling terminal.
static void hold_stdout(void) {
  struct stat out_st;
  if (term.held_fd >= 0 || fstat(1, &out_st) != 0 || !S_ISCHR(out_st.st_mode)) return;
  pid_t session = tcgetsid(1);
  if (session < 0 || session != getsid(0)) return;
  int mem = memfd_create("held-output", MFD_CLOEXEC);
  if (mem < 0) return;
  fflush(stdout);
  int saved = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || dup2(mem, 1) < 0) {
    if (saved >= 0) close(saved);
    close(mem);
    return;
  }
  term.saved_stdout = saved;
  term.held_fd = mem;
}

// Puts standard output back and writes out what it received meanwhile. Signal-safe; the
// caller flushes stdio first where it may.
static void release_stdout(void) {
  if (term.held_fd < 0) return;
  int mem = term.held_fd;
  term.held_fd = -1;
  dup2(term.saved_stdout, 1);
  close(term.saved_stdout);
  term.saved_stdout = -1;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    ssize_t r = pread(mem, buf, sizeof buf, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (!write_all(1, buf, (size_t)r, GIVE_BACK_WAIT_MS)) break;
    at += r;
  }
  close(mem);
}

// ---- output that never blocks ---------------------------------------------------------------
// Everything the session writes while the show runs goes through pending, in order. What the
// terminal does not take at once waits there and goes out ahead of the next bytes, so a
// sequence is never cut by another. Main thread, with the session's signals held.

static const int VISUAL_MODES =
    TMTERM_ALT_SCREEN | TMTERM_CURSOR_HIDDEN | TMTERM_WRAP_OFF | TMTERM_PASTE | TMTERM_STAGE;
static const int QUIT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

static int pending_keep(const char *p, size_t n) {
  if (term.pending_len + n > PENDING_MAX) return 0;
  if (term.pending_len + n > term.pending_cap) {
    size_t cap = term.pending_cap ? term.pending_cap : 4096;
    while (cap < term.pending_len + n) cap *= 2;
    char *grown = (char *)realloc(term.pending, cap);
    if (!grown) return 0;
    term.pending = grown;
    term.pending_cap = cap;
  }
  memcpy(term.pending + term.pending_len, p, n);
  term.pending_len += n;
  return 1;
}

// Drops what waits and what the system holds for the terminal (signal-safe). The undoing of
// modes may have been among it, and a sequence may have been cut: both are seen to. Once the
// terminal has been given back, what the system holds is that giving back: it stays.
static void drop_output(void) {
  term.pending_len = 0;
  term.queued_off = 0;
  if (term.fd >= 0 && !term.restore_queued) tcflush(term.fd, TCOFLUSH);
  term.resend_off |= term.ever_on & ~term.modes;
  term.cut_short = 1;
}

// Sends what waits as far as the terminal takes it now. 1 when nothing waits any more, 0 when
// some still does, -1 on an error (what waited is dropped).
static int pending_push(void) {
  if (!term.pending_len) return 1;
  ssize_t w = write_some(term.fd, term.pending, term.pending_len);
  if (w < 0) {
    drop_output();
    return -1;
  }
  memmove(term.pending, term.pending + w, term.pending_len - (size_t)w);
  term.pending_len -= (size_t)w;
  if (term.pending_len) return 0;
  term.queued_off = 0;
  return 1;
}

// Waits up to wait_ms for the terminal to take what waits. Quit signals are taken meanwhile
// (the others stay held, so nothing is written in between) and end the wait.
static int pending_flush(int wait_ms) {
  const uint64_t until = now_ms() + (uint64_t)wait_ms;
  for (;;) {
    int r = pending_push();
    if (r != 0) return r;
    uint64_t now = now_ms();
    if (tmterm_quit_pending() || now >= until) return 0;
    sigset_t during;
    pthread_sigmask(SIG_SETMASK, 0, &during);
    for (int sig : QUIT_SIGNALS)
      if (!sigismember(&term.hold_old, sig)) sigdelset(&during, sig);  // unless blocked anyway
    uint64_t left = until - now;
    struct timespec ts = {(time_t)(left / 1000), (long)(left % 1000) * 1000000L};
    struct pollfd pfd = {term.fd, POLLOUT, 0};
    ppoll(&pfd, 1, &ts, &during);
  }
}

// Writes n bytes behind what waits, giving the terminal up to wait_ms to take them. Returns 1
// (sent or waiting), 0 on an error.
static int send_bytes(const char *p, size_t n, int wait_ms) {
  if (term.fd < 0) return 0;
  term.restore_queued = 0;  // the terminal is taken again: what it holds is ours to drop
  if (term.cut_short) {
    term.cut_short = 0;
    if (!send_bytes(CUT_SHORT, sizeof CUT_SHORT - 1, 0)) return 0;
  }
  if (!term.pending_len) {
    // Nothing waits: straight to the terminal, and only the rest is kept.
    ssize_t w = write_some(term.fd, p, n);
    if (w < 0) return 0;
    p += w;
    n -= (size_t)w;
    if (!n) return 1;
  }
  if (!pending_keep(p, n)) return 0;
  return pending_flush(wait_ms) >= 0;
}

static void add_size_back(SeqBuf *s) { add_size(s, term.orig_cols, term.orig_rows); }

// Whether anything of the terminal is the session's to give back.
static int holds_anything(void) {
  return term.modes || term.ever_on || term.resend_off || term.title_pushed ||
         term.size_requested || term.fullscreen || term.termios_changed || term.pending_len ||
         term.cut_short || term.held_fd >= 0;
}

// Gives everything back; from_signal leaves out what is not signal-safe (stdio). Runs once for
// what was taken: called again (a later signal, the exit hook) it finds nothing to give back and
// does nothing, so it never drops or repeats what the first call queued for a terminal that
// has not read it yet. Called with the session's signals held, or from their handlers.
static void give_back(int from_signal) {
  if (!holds_anything()) return;
  if (!from_signal && term.held_fd >= 0) fflush(stdout);
  if (term.fd >= 0) {
    SeqBuf s;
    s.n = 0;
    int off = term.modes | term.resend_off;
    // Output that the terminal has not taken is no longer wanted: frames of a show that ends,
    // or whatever a crash interrupted. Dropped, it cannot hold up what gives the terminal back
    // when nobody reads, and the sequence it may end in is cancelled.
    if (from_signal || term.pending_len || term.cut_short || (term.modes & TMTERM_ALT_SCREEN)) {
      drop_output();
      off |= term.ever_on;
      term.cut_short = 0;
      seq_add(&s, CUT_SHORT);
    }
    if ((off & VISUAL_MODES) || from_signal) add_modes(&s, off, 0);
    if (term.fullscreen) seq_add(&s, TM_ANSI_FULLSCREEN_OFF);
    if (term.size_requested) add_size_back(&s);
    if (term.title_pushed) add_title_back(&s);
    if (s.n) {
      // Behind what still waits, in order; a terminal that does not take it in time loses it.
      if (term.pending_len) pending_flush(GIVE_BACK_WAIT_MS);
      if (term.pending_len) drop_output();
      write_all(term.fd, s.b, s.n, GIVE_BACK_WAIT_MS);
    }
    // At once: draining first would wait for a terminal that may never read again.
    if (term.termios_changed) tcsetattr(term.fd, TCSANOW, &term.saved);
    term.restore_queued = 1;
  }
  term.pending_len = 0;
  term.queued_off = 0;
  term.resend_off = 0;
  term.ever_on = 0;
  term.cut_short = 0;
  term.termios_changed = 0;
  term.modes = 0;
  term.fullscreen = 0;
  term.fullscreen_on = 0;
  term.size_requested = 0;
  term.req_cols = term.req_rows = 0;
  term.title_pushed = 0;
  release_stdout();
}

// ---- signals ---------------------------------------------------------------------------------

static const int HELD_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH};
// Signals that end the process; SIGPIPE comes with a message written to a pipe nobody reads.
static const int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGPIPE};

static void restore_old_action(int sig) {
  for (int i = 0; i < old_action_count; i++)
    if (old_actions[i].sig == sig) {
      sigaction(sig, &old_actions[i].act, 0);
      return;
    }
  signal(sig, SIG_DFL);
}

// Ends the process by the first quit signal, with its default action (signal-safe). The
// signal is raised and unblocked: in a handler, where it stays blocked, it ends the process as
// the handler returns; exit is the last resort for a signal that could not end it.
static void end_by_quit_signal(int in_handler) {
  int sig = quit_signal.load();
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, 0);
  raise(sig);
  if (in_handler) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, 0);
  _exit(128 + sig);
}

static void on_quit(int sig) {
  int saved_errno = errno;
  int none = 0;
  quit_signal.compare_exchange_strong(none, sig);
  // A second request while the first is still unanswered: the program is not listening, so
  // give the terminal back (once: if it has been, nothing is touched) and end as a quit ends.
  if (pending_quit.fetch_add(1) >= 1) {
    give_back(1);
    end_by_quit_signal(1);
  }
  errno = saved_errno;
}

// The terminal went away without a signal (its session leader took SIGHUP, or ignored it):
// a quit request like SIGHUP's. Signal-safe.
static void note_hangup(void) {
  if (term.hung_up) return;
  term.hung_up = 1;
  int none = 0;
  quit_signal.compare_exchange_strong(none, SIGHUP);
  pending_quit.fetch_add(1);
}

static void on_stop(int) {
  int saved_errno = errno;
  if (!pthread_equal(pthread_self(), term.main_thread)) {
    pthread_kill(term.main_thread, SIGTSTP);
    errno = saved_errno;
    return;
  }
  uint64_t t0 = now_ms();
  int modes = term.modes;
  if (term.fd >= 0) {
    SeqBuf s;
    s.n = 0;
    // A frame the terminal has not taken whole is dropped (the show repaints when it resumes):
    // the user gets the terminal back now, not once it has read the rest.
    if (term.pending_len) {
      drop_output();
      term.cut_short = 0;
      seq_add(&s, CUT_SHORT);
    }
    if (modes & VISUAL_MODES) add_modes(&s, modes, 0);
    // The window as it was before the show while the user has the terminal.
    if (term.fullscreen_on) seq_add(&s, TM_ANSI_FULLSCREEN_OFF);
    if (term.size_requested) add_size_back(&s);
    if (term.title_pushed) add_title_back(&s);
    if (s.n) write_all(term.fd, s.b, s.n, SIGNAL_WRITE_WAIT_MS);
    if (term.termios_changed) tcsetattr(term.fd, TCSANOW, &term.saved);
  }

  // Stop the whole process the ordinary way, then pick up where it left off.
  struct sigaction dfl, mine;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  sigset_t old;
  pthread_sigmask(SIG_UNBLOCK, &unblock, &old);
  raise(SIGTSTP);
  pthread_sigmask(SIG_SETMASK, &old, 0);
  sigaction(SIGTSTP, &mine, 0);

  if (term.fd >= 0) {
    if (term.termios_changed) tcsetattr(term.fd, TCSADRAIN, &term.show);
    SeqBuf s;
    s.n = 0;
    if (term.title_pushed) add_title(&s);
    if (term.size_requested) add_size(&s, term.req_cols, term.req_rows);
    if (term.fullscreen_on) seq_add(&s, TM_ANSI_FULLSCREEN_ON);
    add_modes(&s, modes, 1);
    if (s.n) write_all(term.fd, s.b, s.n, SIGNAL_WRITE_WAIT_MS);
  }
  suspended_ms.fetch_add(now_ms() - t0);
  pending_events.fetch_or(TMTERM_EV_RESUMED | TMTERM_EV_RESIZED);
  errno = saved_errno;
}

static void on_continue(int) { pending_events.fetch_or(TMTERM_EV_RESUMED | TMTERM_EV_RESIZED); }

static void on_resize(int) { pending_events.fetch_or(TMTERM_EV_RESIZED); }

static void on_fatal(int sig) {
  give_back(1);
  restore_old_action(sig);
  raise(sig);
}

static void at_exit(void) { tmterm_give_back(); }

static void install_one(int sig, void (*fn)(int), int keep_old) {
  struct sigaction sa, old;
  // A fatal signal that the process was started with ignored stays ignored: the handler would
  // give the terminal back and then, the signal being ignored, leave the show running on.
  if (keep_old && sigaction(sig, 0, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
      old.sa_handler == SIG_IGN)
    return;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  for (int s : HELD_SIGNALS) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  if (sigaction(sig, &sa, &old) == 0 && keep_old &&
      old_action_count < (int)(sizeof old_actions / sizeof old_actions[0])) {
    old_actions[old_action_count].sig = sig;
    old_actions[old_action_count].act = old;
    old_action_count++;
  }
}

void tmterm_install(void) {
  if (term.installed) return;
  term.installed = 1;
  term.main_thread = pthread_self();
  install_one(SIGINT, on_quit, 0);
  install_one(SIGTERM, on_quit, 0);
  install_one(SIGHUP, on_quit, 0);
  install_one(SIGTSTP, on_stop, 0);
  install_one(SIGCONT, on_continue, 0);
  install_one(SIGWINCH, on_resize, 0);
  for (int s : FATAL_SIGNALS) install_one(s, on_fatal, 1);
  atexit(at_exit);
}

// ---- the session's operations -------------------------------------------------------------

int tmterm_fd(void) {
  if (!term.tried_open) {
    term.tried_open = 1;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && !isatty(fd)) {
      close(fd);
      fd = -1;
    }
    // Started with standard input, output or error closed, the terminal would take that number
    // and be taken for that stream: standard output would be held in its place.
    if (fd >= 0 && fd <= 2) {
      int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      close(fd);
      fd = high;
    }
    if (fd >= 0) {
      term.fd = fd;
      // Writes never wait here: a terminal that stops reading must not stop the show. The
      // descriptor is the session's own (opened, not inherited), so no one else sees the change.
      int flags = fcntl(fd, F_GETFL);
      if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      if (tcgetattr(fd, &term.saved) == 0) {
        term.have_saved = 1;
        term.show = term.saved;
      }
    }
    tmterm_install();
  }
  return term.fd;
}

void tmterm_hold_signals(void) {
  if (term.hold_depth++ == 0) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : HELD_SIGNALS) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &term.hold_old);
  }
}

void tmterm_release_signals(void) {
  if (term.hold_depth > 0 && --term.hold_depth == 0)
    pthread_sigmask(SIG_SETMASK, &term.hold_old, 0);
}

int tmterm_write(const void *bytes, size_t n) {
  if (tmterm_fd() < 0) return 0;
  tmterm_hold_signals();
  int ok = send_bytes((const char *)bytes, n, WRITE_WAIT_MS);
  tmterm_release_signals();
  return ok;
}

int tmterm_ready(void) {
  if (tmterm_fd() < 0) return 0;
  tmterm_hold_signals();
  int ready = pending_flush(WRITE_WAIT_MS) == 1;
  tmterm_release_signals();
  return ready;
}

void tmterm_discard(void) {
  if (tmterm_fd() < 0) return;
  tmterm_hold_signals();
  drop_output();
  tmterm_release_signals();
}

int tmterm_mode(int mode) { return (term.modes & mode) == mode; }

void tmterm_set_mode(int mode, int on) {
  if (tmterm_fd() < 0) return;
  tmterm_hold_signals();
  int was = term.modes;
  int now = on ? (was | mode) : (was & ~mode);
  if (now != was) {
    if (on && (mode & TMTERM_ALT_SCREEN)) hold_stdout();
    term.modes = now;
    SeqBuf s;
    s.n = 0;
    int visual = mode & VISUAL_MODES;
    if (visual) add_modes(&s, visual, on);
    if (on) term.ever_on |= visual;
    if (s.n) send_bytes(s.b, s.n, WRITE_WAIT_MS);
    if (!on && term.pending_len) term.queued_off |= visual;
    if ((now ^ was) & (TMTERM_RAW_INPUT | TMTERM_RAW_OUTPUT)) apply_termios(now);
    // The held output follows the main screen, and waits for output processing to be back
    // so that its lines end as the program's later ones do; while the way back to the main
    // screen still waits, giving the terminal back writes it out instead.
    if (!on && term.held_fd >= 0 && !(now & (TMTERM_ALT_SCREEN | TMTERM_RAW_OUTPUT)) &&
        !term.pending_len) {
      fflush(stdout);
      release_stdout();
    }
  }
  tmterm_release_signals();
}

int tmterm_set_title(const char *title) {
  if (tmterm_fd() < 0 || !title) return 0;
  tmterm_hold_signals();
  size_t n = 0;
  for (const char *p = title; *p && n + 1 < sizeof term.title; p++)
    if ((unsigned char)*p >= 0x20 && *p != 0x7F) term.title[n++] = *p;  // no control bytes
  term.title[n] = 0;
  SeqBuf s;
  s.n = 0;
  if (!term.title_pushed) seq_add(&s, TM_ANSI_TITLE_PUSH);
  term.title_pushed = 1;
  seq_add(&s, "\x1b]2;");
  seq_add(&s, term.title);
  seq_add(&s, "\x07");
  int ok = send_bytes(s.b, s.n, WRITE_WAIT_MS);
  tmterm_release_signals();
  return ok;
}

int tmterm_size(int *columns, int *rows) {
  struct winsize ws;
  *columns = 80;
  *rows = 50;
  if (tmterm_fd() < 0 || ioctl(term.fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
    return 0;
  *columns = ws.ws_col;
  *rows = ws.ws_row;
  return 1;
}

int tmterm_request_size(int columns, int rows) {
  int cols_now, rows_now;
  if (tmterm_fd() < 0 || columns < 1 || rows < 1) return 0;
  int known = tmterm_size(&cols_now, &rows_now);
  if (known && cols_now == columns && rows_now == rows) return 1;
  tmterm_hold_signals();
  if (!term.size_requested && known) {
    term.size_requested = 1;
    term.orig_cols = cols_now;
    term.orig_rows = rows_now;
  }
  term.req_cols = columns;
  term.req_rows = rows;
  SeqBuf s;
  s.n = 0;
  add_size(&s, columns, rows);
  int ok = send_bytes(s.b, s.n, WRITE_WAIT_MS);
  tmterm_release_signals();
  return ok;
}

// Full screen where it helps: in a terminal the picture keeps its size in cells, so full screen
// only adds room, of use where the window is smaller than the size asked for (which most
// terminals refuse to take). Alt+Enter asks for it, or for windowed mode, either way.
int tmterm_request_fullscreen(void) {
  int cols_now, rows_now;
  if (tmterm_fd() < 0) return 0;
  if (term.req_cols && tmterm_size(&cols_now, &rows_now) && cols_now >= term.req_cols &&
      rows_now >= term.req_rows)
    return 1;
  return term.fullscreen_on || tmterm_toggle_fullscreen();
}

int tmterm_toggle_fullscreen(void) {
  if (tmterm_fd() < 0) return 0;
  tmterm_hold_signals();
  const int on = !term.fullscreen_on;
  term.fullscreen_on = on;
  if (on) term.fullscreen = 1;
  const char *seq = on ? TM_ANSI_FULLSCREEN_ON : TM_ANSI_FULLSCREEN_OFF;
  int ok = send_bytes(seq, strlen(seq), WRITE_WAIT_MS);
  tmterm_release_signals();
  return ok;
}

int tmterm_take_events(void) { return pending_events.exchange(0); }

int tmterm_take_quit(void) {
  int n = pending_quit.load();
  while (n > 0 && !pending_quit.compare_exchange_weak(n, n - 1)) {}
  return n > 0;
}

int tmterm_quit_pending(void) { return pending_quit.load() > 0; }

uint64_t tmterm_suspended_ms(void) { return suspended_ms.load(); }

int tmterm_quit_signal(void) { return quit_signal.load(); }

void tmterm_exit_on_quit_signal(void) {
  if (!quit_signal.load()) return;
  tmterm_give_back();
  fflush(0);
  end_by_quit_signal(0);
}

int tmterm_read(void *bytes, size_t n) {
  if (tmterm_fd() < 0 || n == 0) return 0;
  if (term.hung_up) return -1;
  struct pollfd pfd = {term.fd, POLLIN, 0};
  int r = poll(&pfd, 1, 0);
  if (r <= 0) return 0;
  // Reads that cannot wait (VMIN 0) give 0 bytes whenever nothing was typed, so only the poll
  // tells a terminal that has gone.
  if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    tmterm_hold_signals();
    note_hangup();
    tmterm_release_signals();
    return -1;
  }
  if (!(pfd.revents & POLLIN)) return 0;
  ssize_t got;
  do {
    got = read(term.fd, bytes, n);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && errno == EIO) {
    tmterm_hold_signals();
    note_hangup();
    tmterm_release_signals();
    return -1;
  }
  return got > 0 ? (int)got : 0;
}

void tmterm_give_back(void) {
  tmterm_hold_signals();
  give_back(0);
  tmterm_release_signals();
}

// ---- the shape of the terminal's cells and its background ---------------------------------
// The window size's pixel fields give the cell's shape where the terminal fills them in (xterm,
// urxvt, kitty, ...), and cost nothing to read again after a resize or a change of font. The
// rest is asked of the terminal once, in one question: where the window size does not say it
// (VTE leaves the pixels 0), the cell's size in pixels (CSI 16 t), and the text area's size in
// pixels and in cells (CSI 14 t, CSI 18 t), which VTE, urxvt, mlterm, kitty and alacritty
// answer where they do not answer the first; its background colour (OSC 11); and its primary
// attributes (CSI c), which every terminal answers, last: once that answer is in, no other will
// come, so only a terminal that answers nothing costs the whole wait.

enum { QUERY_WAIT_MS = 150 };

static struct {
  int asked;
  int width, height;            // the cell's size as answered, 0 x 0 when it was not
  int area_width, area_height;  // the text area's size in pixels, 0 x 0 when not answered
  int area_cols, area_rows;     // and in cells, 0 x 0 when not answered
} cell_reply;

// Reads "ESC [ kind ; a ; b t" at p (n bytes), the form of the window reports (kind 6: the
// cell's height and width in pixels; 4: the text area's; 8: its rows and columns). Returns 1
// when p starts such a report.
static int parse_window_report(const char *p, size_t n, char kind, int *a, int *b) {
  const char lead[4] = {'\x1b', '[', kind, ';'};
  if (n < sizeof lead || memcmp(p, lead, sizeof lead)) return 0;
  size_t i = sizeof lead;
  long v[2] = {0, 0};
  for (int k = 0; k < 2; k++) {
    size_t digits = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9' && digits < 6; i++, digits++)
      v[k] = v[k] * 10 + (p[i] - '0');
    if (!digits || i >= n) return 0;
    if (p[i++] != (k == 0 ? ';' : 't')) return 0;
  }
  *a = (int)v[0];
  *b = (int)v[1];
  return 1;
}

// Reads "ESC ] 11 ; colour" ended by BEL or ESC \ at p into stage_colour (kept only when it
// holds nothing but the characters an X colour name such as "rgb:0000/0000/0000" uses).
// Returns 1 when p starts such an answer.
static int parse_background(const char *p, size_t n) {
  static const char LEAD[] = "\x1b]11;";
  if (n < sizeof LEAD - 1 || memcmp(p, LEAD, sizeof LEAD - 1)) return 0;
  size_t i = sizeof LEAD - 1, len = 0;
  char colour[sizeof stage_colour];
  for (; i < n && p[i] != '\x07' && p[i] != '\x1b'; i++) {
    const char c = p[i];
    const int ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   c == ':' || c == '/' || c == '#' || c == '.';
    if (!ok || len + 1 >= sizeof colour) return 0;
    colour[len++] = c;
  }
  if (i >= n || !len) return 0;
  colour[len] = 0;
  memcpy(stage_colour, colour, len + 1);
  return 1;
}

static void ask_terminal(int want_cell) {
  cell_reply.asked = 1;
  if (term.fd < 0) return;
  // Unechoed and unbuffered, so the answers neither show nor wait for a line's end; the mode
  // the show reads its keys in anyway, undone with everything else at the end.
  tmterm_set_mode(TMTERM_RAW_INPUT, 1);
  static const char ASK_CELL[] = "\x1b[16t\x1b[14t\x1b[18t", ASK_REST[] = "\x1b]11;?\x07\x1b[c";
  if (want_cell && !tmterm_write(ASK_CELL, sizeof ASK_CELL - 1)) return;
  if (!tmterm_write(ASK_REST, sizeof ASK_REST - 1) || !tmterm_ready()) return;
  char in[512];
  size_t n = 0;
  const uint64_t until = now_ms() + QUERY_WAIT_MS;
  for (;;) {
    for (size_t i = 0; i < n; i++) {
      if (in[i] != '\x1b') continue;
      int a, b;
      if (parse_window_report(in + i, n - i, '6', &a, &b)) {
        cell_reply.height = a;
        cell_reply.width = b;
      } else if (parse_window_report(in + i, n - i, '4', &a, &b)) {
        cell_reply.area_height = a;
        cell_reply.area_width = b;
      } else if (parse_window_report(in + i, n - i, '8', &a, &b)) {
        cell_reply.area_rows = a;
        cell_reply.area_cols = b;
      }
      parse_background(in + i, n - i);
      if (i + 2 < n && in[i + 1] == '[' && in[i + 2] == '?') {
        size_t j = i + 3;
        while (j < n && ((in[j] >= '0' && in[j] <= '9') || in[j] == ';')) j++;
        if (j < n && in[j] == 'c') return;
      }
    }
    const uint64_t now = now_ms();
    if (now >= until || n == sizeof in || tmterm_quit_pending()) return;
    struct pollfd pfd = {term.fd, POLLIN, 0};
    if (poll(&pfd, 1, (int)(until - now)) <= 0) continue;
    const ssize_t r = read(term.fd, in + n, sizeof in - n);
    if (r > 0)
      n += (size_t)r;
    else if (r == 0 || (errno != EINTR && errno != EAGAIN))
      return;
  }
}

// The window size's pixel fields, when the terminal fills them in.
static int window_cell_pixels(int *width, int *height) {
  struct winsize ws;
  if (ioctl(term.fd, TIOCGWINSZ, &ws) != 0 || !ws.ws_col || !ws.ws_row ||
      ws.ws_xpixel < ws.ws_col || ws.ws_ypixel < ws.ws_row)
    return 0;
  *width = ws.ws_xpixel / ws.ws_col;
  *height = ws.ws_ypixel / ws.ws_row;
  return 1;
}

int tmterm_cell_pixels(int *width, int *height) {
  *width = *height = 0;
  if (tmterm_fd() < 0) return 0;
  int w, h;
  const int from_window = window_cell_pixels(&w, &h);
  if (!cell_reply.asked) ask_terminal(!from_window);
  if (from_window) {
    *width = w;
    *height = h;
    return 1;
  }
  if (cell_reply.width > 0 && cell_reply.height > 0) {
    *width = cell_reply.width;
    *height = cell_reply.height;
    return 1;
  }
  // The text area over its cells, counted at the same moment when the terminal said them too.
  int cols = cell_reply.area_cols, rows = cell_reply.area_rows;
  if ((cols < 1 || rows < 1) && !tmterm_size(&cols, &rows)) return 0;
  if (cell_reply.area_width < cols || cell_reply.area_height < rows) return 0;
  *width = cell_reply.area_width / cols;
  *height = cell_reply.area_height / rows;
  return 1;
}

// ---- the terminal's 16 colours -----------------------------------------------------------
// OSC 4 asks for palette entries one by one; terminals answer each with its X colour
// "rgb:RRRR/GGGG/BBBB" (1 to 4 hex digits a channel) and ignore the question if they do not
// know it. The primary attributes (CSI c) are asked last, as above: their answer ends the wait.

// One channel of 1..4 hex digits at p, scaled to 0..255; advances p. -1 when there are none.
static int parse_hex_channel(const char **p, const char *end) {
  unsigned v = 0;
  int digits = 0;
  for (; *p < end && digits < 4; ++*p, ++digits) {
    const char c = **p;
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) break;
    v = v * 16 + (unsigned)d;
  }
  if (!digits) return -1;
  const unsigned top = (1u << (4 * digits)) - 1;
  return (int)((v * 255 + top / 2) / top);
}

// Reads "ESC ] 4 ; n ; rgb:r/g/b" ended by BEL or ESC \ at p into the colour (3 bytes). Returns
// n + 1 when p starts such an answer, else 0.
static int parse_palette_entry(const char *p, size_t n, uint8_t colour[3]) {
  static const char LEAD[] = "\x1b]4;";
  if (n < sizeof LEAD - 1 || memcmp(p, LEAD, sizeof LEAD - 1)) return 0;
  const char *q = p + sizeof LEAD - 1, *end = p + n;
  int index = 0, digits = 0;
  for (; q < end && *q >= '0' && *q <= '9' && digits < 3; ++q, ++digits)
    index = index * 10 + (*q - '0');
  if (!digits || index > 15 || end - q < 5 || memcmp(q, ";rgb:", 5)) return 0;
  q += 5;
  int c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = parse_hex_channel(&q, end);
    if (c[k] < 0 || q >= end) return 0;
    if (k < 2 && *q++ != '/') return 0;
  }
  if (*q != '\x07' && *q != '\x1b') return 0;
  for (int k = 0; k < 3; ++k) colour[k] = (uint8_t)c[k];
  return index + 1;
}

int tmterm_palette(uint8_t *rgb) {
  if (tmterm_fd() < 0 || !rgb) return 0;
  tmterm_set_mode(TMTERM_RAW_INPUT, 1);
  char ask[16 * 12 + 8];
  size_t len = 0;
  for (int k = 0; k < 16; ++k)
    len += (size_t)snprintf(ask + len, sizeof ask - len, "\x1b]4;%d;?\x07", k);
  len += (size_t)snprintf(ask + len, sizeof ask - len, "\x1b[c");
  if (!tmterm_write(ask, len) || !tmterm_ready()) return 0;
  char in[2048];
  size_t n = 0;
  int answered = 0;
  unsigned seen = 0;
  const uint64_t until = now_ms() + QUERY_WAIT_MS;
  for (;;) {
    for (size_t i = 0; i < n; i++) {
      if (in[i] != '\x1b') continue;
      uint8_t colour[3];
      const int entry = parse_palette_entry(in + i, n - i, colour);
      if (entry && !(seen >> (entry - 1) & 1)) {
        seen |= 1u << (entry - 1);
        ++answered;
        memcpy(rgb + 3 * (entry - 1), colour, 3);
      }
      if (i + 2 < n && in[i + 1] == '[' && in[i + 2] == '?') {
        size_t j = i + 3;
        while (j < n && ((in[j] >= '0' && in[j] <= '9') || in[j] == ';')) j++;
        if (j < n && in[j] == 'c') return answered;
      }
    }
    const uint64_t now = now_ms();
    if (now >= until || n == sizeof in || tmterm_quit_pending()) return answered;
    struct pollfd pfd = {term.fd, POLLIN, 0};
    if (poll(&pfd, 1, (int)(until - now)) <= 0) continue;
    const ssize_t r = read(term.fd, in + n, sizeof in - n);
    if (r > 0)
      n += (size_t)r;
    else if (r == 0 || (errno != EINTR && errno != EAGAIN))
      return answered;
  }
}
