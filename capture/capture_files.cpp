// capture_files.cpp -- the offline renderer's writers: outputs made whole or not at all, JSON
// strings, the video encoder's command, asciicast events, WAV files
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture/capture.h"
#include "capture/capture_local.h"

// Length of the UTF-8 sequence that starts at b[0] (at most n bytes available), or 0 when
// it is not a valid, shortest-form sequence of a code point outside the surrogates.
static size_t utf8_length(const unsigned char *b, size_t n) {
  const unsigned c = b[0];
  size_t len;
  unsigned cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((b[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b[i] & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return len;
}

size_t capture_json_escape(const char *bytes, size_t n, char *out) {
  static const char HEX[] = "0123456789abcdef";
  const unsigned char *b = (const unsigned char *)bytes;
  char *p = out;
  size_t i = 0;
  while (i < n) {
    const unsigned c = b[i];
    if (c == '"' || c == '\\') {
      *p++ = '\\';
      *p++ = (char)c;
      ++i;
      continue;
    }
    if (c == '\n' || c == '\r' || c == '\t') {
      *p++ = '\\';
      *p++ = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      memcpy(p, "\\u00", 4);
      p[4] = HEX[c >> 4];
      p[5] = HEX[c & 15];
      p += 6;
      ++i;
      continue;
    }
    const size_t len = utf8_length(b + i, n - i);
    if (len == 0) {
      // Not UTF-8: keep the byte's value as a code point, so nothing is lost or invalid.
      memcpy(p, "\\u00", 4);
      p[4] = HEX[c >> 4];
      p[5] = HEX[c & 15];
      p += 6;
      ++i;
      continue;
    }
    memcpy(p, b + i, len);
    p += len;
    i += len;
  }
  return (size_t)(p - out);
}

// ---- whole outputs ------------------------------------------------------------------------

bool out_begin(OutFile *o, const char *path) {
  o->path = path;
  o->temp.clear();
  o->in_place = false;
  o->open = false;
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return false;
    }
    o->temp = path;
    o->in_place = true;
    o->open = true;
    return true;
  }
  const char *slash = strrchr(path, '/');
  const std::string dir = slash ? std::string(path, (size_t)(slash - path) + 1) : std::string();
  const std::string base = slash ? slash + 1 : path;
  if (base.empty()) {
    errno = EISDIR;
    return false;
  }
  // The permissions a plain fopen would give, so that the renamed file looks like any other.
  const mode_t mask = umask(0);
  umask(mask);
  // A name as long as the folder allows leaves no room for the tag: the temporary name keeps the
  // end of the name (its extension) and as much of the rest as fits.
  const long name_max = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  const size_t room = name_max > 0 ? (size_t)name_max : 255;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[32];
    if (attempt == 0)
      snprintf(tag, sizeof tag, ".tmp%d-", (int)getpid());
    else
      snprintf(tag, sizeof tag, ".tmp%d.%d-", (int)getpid(), attempt);
    const size_t tag_len = strlen(tag);
    const std::string kept =
        base.size() + tag_len > room ? base.substr(base.size() + tag_len - room) : base;
    const std::string temp = dir + tag + kept;
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666 & ~mask);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    close(fd);
    o->temp = temp;
    o->open = true;
    return true;
  }
  errno = EEXIST;
  return false;
}

bool out_commit(OutFile *o, bool sync) {
  if (!o->open) return true;
  o->open = false;
  if (o->in_place) return true;
  if (sync) {
    const int fd = open(o->temp.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    const int saved = errno;
    if (fd >= 0) close(fd);
    if (!synced) {
      remove(o->temp.c_str());
      errno = saved;
      return false;
    }
  }
  if (rename(o->temp.c_str(), o->path.c_str()) != 0) {
    const int saved = errno;
    remove(o->temp.c_str());
    errno = saved;
    return false;
  }
  return true;
}

void out_discard(OutFile *o) {
  if (!o->open) return;
  o->open = false;
  if (!o->in_place) remove(o->temp.c_str());
}

// ---- video ---------------------------------------------------------------------------------

// The pictures are enlarged twice with nearest neighbours before the colour is subsampled: the
// 4:2:0 chroma that every player decodes then has one sample for each pixel of the picture, so
// a glyph's one-pixel strokes keep their colour instead of being smeared into the cell beside
// them (4:4:4 would do the same at the picture's size, but many players cannot play it).
//
// The codec is AV1 (SVT-AV1) with its screen-content tools: every cell is a 16 x 16 block of
// two flat colours, which its palette mode codes as two colours and a map of which is where,
// where a transform codec such as H.264 spends its bits on the sharp edges of every glyph. The
// whole show is 60 MB of video, its frames on average 34.5 dB from the PNG pictures; H.264 took
// 621 MB at CRF 15 (37 dB), and at CRF 28 still 278 MB but only 27 dB. Preset 6 is the fastest
// whose palette search gives that (preset 8 takes twice the bytes at the same distance); it
// encodes about 12 frames a second on 15 cores, 1.5 on 2.
// SVT_LOG=1: the encoder's own log, which ffmpeg's -loglevel does not reach, says only errors.
std::string video_encode_command(int width, int height, int fps) {
  char cmd[320];
  snprintf(cmd, sizeof cmd,
           "SVT_LOG=1 ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgb24 -s %dx%d "
           "-r %d "
           "-i - -vf scale=iw*2:ih*2:flags=neighbor -c:v libsvtav1 -preset 6 -crf 44 "
           "-svtav1-params scm=1 -pix_fmt yuv420p -f matroska ",
           width, height, fps);
  return cmd;
}

// ---- asciicast v2 --------------------------------------------------------------------------

bool cast_open(CastWriter *w, const char *path, int columns, int rows) {
  w->file = fopen(path, "wb");
  w->failed = false;
  if (w->file == nullptr) return false;
  // No timestamp: two recordings of the show are byte for byte the same.
  fprintf(w->file,
          "{\"version\": 2, \"width\": %d, \"height\": %d, \"title\": \"QU4RTZ.M1R4GE\", "
          "\"env\": {\"TERM\": \"xterm-256color\"}}\n",
          columns, rows);
  return !ferror(w->file);
}

bool cast_event(CastWriter *w, int64_t t_ms, const char *bytes, size_t n,
                std::vector<char> *scratch) {
  if (w->file == nullptr) return false;
  if (scratch->size() < 6 * n + 1) scratch->resize(6 * n + 1);
  const size_t len = capture_json_escape(bytes, n, scratch->data());
  fprintf(w->file, "[%lld.%03lld, \"o\", \"", (long long)(t_ms / 1000), (long long)(t_ms % 1000));
  fwrite(scratch->data(), 1, len, w->file);
  fputs("\"]\n", w->file);
  if (ferror(w->file)) w->failed = true;
  return !w->failed;
}

bool cast_close(CastWriter *w) {
  if (w->file == nullptr) return true;
  const bool ok = !w->failed && !ferror(w->file);
  const bool closed = fclose(w->file) == 0;
  w->file = nullptr;
  return ok && closed;
}

// ---- WAV -----------------------------------------------------------------------------------

static void put_le(unsigned char *p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

static void wav_header(unsigned char h[44], uint32_t data_bytes) {
  memcpy(h, "RIFF", 4);
  put_le(h + 4, 36 + data_bytes, 4);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4);  // fmt chunk size
  put_le(h + 20, 1, 2);   // PCM
  put_le(h + 22, 2, 2);   // stereo
  put_le(h + 24, CAPTURE_RATE, 4);
  put_le(h + 28, CAPTURE_RATE * 4, 4);  // bytes per second
  put_le(h + 32, 4, 2);                 // bytes per frame
  put_le(h + 34, 16, 2);                // bits per sample
  memcpy(h + 36, "data", 4);
  put_le(h + 40, data_bytes, 4);
}

bool wav_open(WavWriter *w, const char *path) {
  w->file = fopen(path, "wb");
  w->frames = 0;
  w->failed = false;
  if (w->file == nullptr) return false;
  unsigned char h[44];
  wav_header(h, 0);
  return fwrite(h, 1, sizeof h, w->file) == sizeof h;
}

bool wav_write(WavWriter *w, const int16_t *pcm, int frames) {
  if (w->file == nullptr) return false;
  unsigned char buf[4096 * 4];
  int done = 0;
  while (done < frames) {
    const int n = frames - done < 4096 ? frames - done : 4096;
    for (int i = 0; i < 2 * n; ++i) put_le(buf + 2 * i, (uint16_t)pcm[2 * done + i], 2);
    if (fwrite(buf, 4, (size_t)n, w->file) != (size_t)n) w->failed = true;
    done += n;
  }
  w->frames += (uint64_t)frames;
  return !w->failed;
}

bool wav_close(WavWriter *w) {
  if (w->file == nullptr) return true;
  unsigned char h[44];
  const uint64_t bytes = w->frames * 4;
  wav_header(h, bytes > 0xFFFFFFD0u ? 0xFFFFFFD0u : (uint32_t)bytes);
  bool ok =
      !w->failed && fseek(w->file, 0, SEEK_SET) == 0 && fwrite(h, 1, sizeof h, w->file) == sizeof h;
  ok = fclose(w->file) == 0 && ok;
  w->file = nullptr;
  return ok;
}
