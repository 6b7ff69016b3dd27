// view_files.cpp -- where the viewer's output goes: standard output, or the file named by -o,
// which is whole or untouched. A regular file (or a new one) is written as a temporary beside
// it and renamed over it once a picture is in it and every byte has been written; a pipe or a
// character device (a terminal, /dev/null) is written in place and stays what it is; anything
// else is refused. The temporary goes on every way out: a failure, a quit request, and a
// second signal that ends the program from its handler.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <png.h>

#include "textmode/tm_term.h"
#include "view/view_local.h"

static const char *program = "textmode-view";

static struct {
  int fd;
  const char *name;  // -o as given, or null for standard output
  char *target;      // the file renamed over (-o with its links resolved), or null
  char *temp;        // the temporary file beside target, or null when written in place
  bool failed;
  int error;  // errno of the failure: EPIPE when the reader went away, EINTR for a quit
  bool shown;
  bool quit;  // a quit request taken by a playback
} out = {1, nullptr, nullptr, nullptr, false, 0, false, false};

// ---- quit requests and waits ---------------------------------------------------------------

bool view_quitting(void) { return out.quit || tmterm_quit_pending(); }

bool view_take_quit(void) {
  if (tmterm_take_quit()) out.quit = true;
  return out.quit;
}

// poll never restarts, unlike the reads and writes that the session's handlers restart, so a
// quit request ends the wait within 100 ms even on a terminal or pipe that does not move.
bool view_wait_fd(int fd, short events) {
  for (;;) {
    if (view_quitting()) return false;
    struct pollfd p = {fd, events, 0};
    const int r = poll(&p, 1, 100);
    if (r > 0 || (r < 0 && errno != EINTR)) return true;  // the read or write tells the rest
  }
}

// ---- the temporary file and the signals that end the program --------------------------------

// The signals that can end the program while the temporary exists: the session's quit requests
// (the second of which ends it from the handler) and SIGQUIT. Each first removes the temporary,
// then does what the session's handler (or the default) does. Any quit request abandons -o,
// whose pictures never play, so the first already may remove it.
static const int END_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
enum { END_SIGNAL_COUNT = sizeof END_SIGNALS / sizeof END_SIGNALS[0] };
static struct sigaction chained[END_SIGNAL_COUNT];
static volatile sig_atomic_t temp_live = 0;  // out.temp names a file of this run

static void on_end_signal(int sig, siginfo_t *info, void *context) {
  const int saved_errno = errno;
  if (temp_live) {
    temp_live = 0;
    unlink(out.temp);
  }
  errno = saved_errno;
  for (int k = 0; k < END_SIGNAL_COUNT; ++k) {
    if (END_SIGNALS[k] != sig) continue;
    const struct sigaction &a = chained[k];
    if (a.sa_flags & SA_SIGINFO) {
      a.sa_sigaction(sig, info, context);
    } else if (a.sa_handler == SIG_DFL) {
      // Blocked in its own handler: it ends the program as the handler returns.
      signal(sig, SIG_DFL);
      raise(sig);
    } else if (a.sa_handler != SIG_IGN) {
      a.sa_handler(sig);
    }
  }
}

static void chain_end_signals(void) {
  for (int k = 0; k < END_SIGNAL_COUNT; ++k) {
    struct sigaction mine;
    if (sigaction(END_SIGNALS[k], nullptr, &chained[k]) != 0) continue;
    // A signal that the program ignores (SIGQUIT, when it was started so) ends nothing.
    if (!(chained[k].sa_flags & SA_SIGINFO) && chained[k].sa_handler == SIG_IGN) continue;
    memset(&mine, 0, sizeof mine);
    mine.sa_sigaction = on_end_signal;
    mine.sa_mask = chained[k].sa_mask;
    for (int s : END_SIGNALS) sigaddset(&mine.sa_mask, s);
    mine.sa_flags = (chained[k].sa_flags & SA_RESTART) | SA_SIGINFO;
    sigaction(END_SIGNALS[k], &mine, nullptr);
  }
}

// Holds the signals above while the temporary's fate is settled, so that a handler never
// removes it after it has been renamed, nor races the main thread's own removal.
static void hold_end_signals(bool hold, sigset_t *old) {
  if (!hold) {
    sigprocmask(SIG_SETMASK, old, nullptr);
    return;
  }
  sigset_t set;
  sigemptyset(&set);
  for (int s : END_SIGNALS) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, old);
}

// ---- opening and closing -------------------------------------------------------------------

static void complain(const char *what, int error) {
  fprintf(stderr, "%s: %s: %s: %s\n", program, out.name, what, strerror(error));
}

// Opens the temporary beside target, named after it and this process, with the target's
// permissions (and, where allowed, owner) when it exists.
static bool open_temp(const struct stat *existing) {
  const size_t n = strlen(out.target) + 32;
  out.temp = (char *)malloc(n);
  if (!out.temp) {
    complain("cannot write", ENOMEM);
    return false;
  }
  for (int attempt = 0;; ++attempt) {
    if (attempt == 0)
      snprintf(out.temp, n, "%s.tmp%ld", out.target, (long)getpid());
    else
      snprintf(out.temp, n, "%s.tmp%ld.%d", out.target, (long)getpid(), attempt);
    out.fd = open(out.temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out.fd >= 0 || errno != EEXIST || attempt == 99) break;
  }
  if (out.fd < 0) {
    complain("cannot write", errno);
    free(out.temp);
    out.temp = nullptr;
    return false;
  }
  chain_end_signals();
  temp_live = 1;
  if (existing) {
    // Where they cannot be kept (another's file), the picture is written all the same.
    if (fchown(out.fd, existing->st_uid, existing->st_gid) != 0) errno = 0;
    if (fchmod(out.fd, existing->st_mode & 07777) != 0) errno = 0;
  }
  return true;
}

// Opens a pipe or a character device in place: once the target is known to be one, the name
// must still lead to that same thing, never to a file put there meanwhile. A pipe is waited
// for until it has a reader (or a quit request comes). follow: the name is a link to it.
static bool open_in_place(const struct stat *known, bool follow) {
  for (;;) {
    out.fd =
        open(out.target, O_WRONLY | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW) | O_CLOEXEC);
    if (out.fd >= 0 || errno != ENXIO || !S_ISFIFO(known->st_mode)) break;
    if (view_quitting()) {
      errno = EINTR;
      return false;
    }
    struct timespec nap = {0, 50 * 1000000L};
    nanosleep(&nap, nullptr);
  }
  struct stat st;
  if (out.fd < 0 || fstat(out.fd, &st) != 0) {
    complain("cannot write", errno);
    if (out.fd >= 0) close(out.fd);
    out.fd = -1;
    return false;
  }
  if (st.st_dev != known->st_dev || st.st_ino != known->st_ino) {
    fprintf(stderr, "%s: %s: cannot write: it changed while it was being opened\n", program,
            out.name);
    close(out.fd);
    out.fd = -1;
    return false;
  }
  // Writes wait for the reader as writes to standard output do (view_wait_fd first).
  const int flags = fcntl(out.fd, F_GETFL);
  if (flags >= 0) fcntl(out.fd, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

bool view_output_open(const char *path) {
  if (!path) return true;
  out.name = path;
  struct stat st;
  // A link is followed to the file it names, which is replaced there: the link stays. A link to
  // a pipe or a device (/dev/stdout, which may lead to a pipe without a name) is opened
  // through the link.
  const bool link = lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
  const bool through =
      link && stat(path, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
  out.target = link && !through ? realpath(path, nullptr) : strdup(path);
  if (!out.target) {
    complain("cannot write", errno);
    return false;
  }
  bool ok;
  if (stat(out.target, &st) != 0) {
    if (errno == ENOENT) {
      ok = open_temp(nullptr);
    } else {
      complain("cannot write", errno);
      ok = false;
    }
  } else if (S_ISREG(st.st_mode)) {
    ok = open_temp(&st);
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    ok = open_in_place(&st, through);
  } else {
    if (S_ISDIR(st.st_mode))
      complain("cannot write", EISDIR);
    else
      fprintf(stderr, "%s: %s: cannot write: not a file, a pipe or a character device\n", program,
              path);
    ok = false;
  }
  if (!ok) {
    free(out.target);
    out.target = nullptr;
  }
  return ok;
}

static void output_fail(int error) {
  if (out.failed) return;
  out.failed = true;
  out.error = error ? error : EIO;
}

// The folder that holds path, synced so that a rename in it lasts (errors let pass: the
// file is whole either way).
static void sync_folder(const char *path) {
  const char *slash = strrchr(path, '/');
  char *folder = slash ? strndup(path, slash == path ? 1 : (size_t)(slash - path)) : strdup(".");
  if (!folder) return;
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  free(folder);
}

bool view_output_close(void) {
  const bool quiet = out.error == EPIPE || out.error == EINTR || view_quitting();
  if (!out.name) {
    if (out.failed && !quiet)
      fprintf(stderr, "%s: cannot write the output: %s\n", program, strerror(out.error));
    return !out.failed;
  }
  sigset_t old;
  hold_end_signals(true, &old);
  if (view_quitting()) output_fail(EINTR);
  const bool replacing = out.temp != nullptr;
  // Synced before the rename, so that the name never leads to a file still on its way to the
  // disk; a pipe or a device has nothing to sync.
  if (replacing && !out.failed && out.shown && fsync(out.fd) != 0) output_fail(errno);
  if (close(out.fd) != 0) output_fail(errno);
  out.fd = -1;
  bool renamed = false;
  if (replacing) {
    renamed = !out.failed && out.shown && rename(out.temp, out.target) == 0;
    if (!renamed && !out.failed && out.shown) output_fail(errno);
    if (!renamed) unlink(out.temp);
    temp_live = 0;
  }
  hold_end_signals(false, &old);
  if (renamed) sync_folder(out.target);
  if (out.failed && !quiet) complain("cannot write", out.error);
  free(out.temp);
  free(out.target);
  out.temp = out.target = nullptr;
  return !out.failed;
}

// ---- writing -------------------------------------------------------------------------------

bool view_output_failed(void) { return out.failed; }

int view_output_error(void) { return out.failed ? out.error : 0; }

void view_output_shown(void) {
  if (!out.failed) out.shown = true;
}

void view_output_write(const void *bytes, size_t n) {
  const char *b = (const char *)bytes;
  while (!out.failed && n > 0) {
    if (!view_wait_fd(out.fd, POLLOUT)) {
      output_fail(EINTR);
      break;
    }
    const ssize_t k = write(out.fd, b, n);
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (k < 0) {
      output_fail(errno);
      break;
    }
    b += k;
    n -= (size_t)k;
  }
}

static int output_stop(void *) { return !view_wait_fd(out.fd, POLLOUT); }

void view_output_canvas(const TmCanvas *cv, int format) {
  if (!out.failed && tm_canvas_write_fd_until(cv, format, out.fd, output_stop, nullptr) != 0)
    output_fail(errno);
}

// libpng ends its errors by a jump back into view_output_png; the write's own errno has been
// kept by then (output_fail), and any other failure of libpng's is one of memory.
static void png_put(png_structp png, png_bytep bytes, size_t n) {
  view_output_write(bytes, n);
  if (out.failed) png_error(png, "write");
}

static void png_flush_nothing(png_structp) {}

static void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

static void png_quiet_warning(png_structp, png_const_charp) {}

void view_output_png(const RgbImage *image) {
  if (out.failed) return;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    output_fail(ENOMEM);
    return;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    output_fail(ENOMEM);
    return;
  }
  png_set_write_fn(png, nullptr, png_put, png_flush_nothing);
  png_set_IHDR(png, info, (png_uint_32)image->width, (png_uint_32)image->height, 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image->height; y++)
    png_write_row(png, image->rgb + (size_t)y * image->width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}
