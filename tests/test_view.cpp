// test_view.cpp -- textmode-view as its users run it, on fixtures it makes: PNG, JPEG, BMP and
// an animated GIF of one asymmetric picture (red at the left, blue at the right, a white
// band at the top), a truncated JPEG and a text file; every format without a terminal, raw
// frames from a pipe, an animation played on a pseudo-terminal that is given back, and the
// ends that signals and a closed pipe make.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <webp/encode.h>

#include "cellpng/cellpng.h"
#include "tests/test_term_proc.h"
#include "tests/test_term_screen.h"
#include "view/view_local.h"

#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ADDRESS_SANITIZER
#define ADDRESS_SANITIZER 0
#endif

namespace {

const int W = 64, H = 48;

// Red at the left, blue at the right, white in the top eighth; frame k moves a green square.
std::vector<unsigned char> fixture_rgb(int k) {
  std::vector<unsigned char> px((size_t)W * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      unsigned char *p = &px[((size_t)y * W + x) * 3];
      const bool top = y < H / 8, left = x < W / 2;
      const bool square = x >= 8 + 16 * k && x < 16 + 16 * k && y >= 20 && y < 28;
      p[0] = top ? 255 : square ? 0 : left ? 220 : 0;
      p[1] = top ? 255 : square ? 230 : 0;
      p[2] = top ? 255 : square ? 0 : left ? 0 : 220;
    }
  return px;
}

void write_bytes(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::string read_bytes(const std::string &path) {
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  fclose(f);
  return s;
}

// A GIF89a of the frames, looping, each shown delay_cs hundredths of a second: a 6 x 6 x 6
// colour cube and codes of 9 bits, the table cleared every 100 codes so that it never grows.
std::string gif_of(const std::vector<std::vector<unsigned char>> &frames, int delay_cs) {
  std::string g = "GIF89a";
  auto u16 = [&](int v) {
    g += (char)(v & 255);
    g += (char)(v >> 8);
  };
  u16(W);
  u16(H);
  g += (char)0xF7;  // global table of 256 colours
  g += (char)0;
  g += (char)0;
  for (int i = 0; i < 256; ++i) {
    const int c = i < 216 ? i : 0;
    g += (char)(c / 36 * 51);
    g += (char)(c / 6 % 6 * 51);
    g += (char)(c % 6 * 51);
  }
  g += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  for (const auto &f : frames) {
    g += std::string("\x21\xF9\x04\x00", 4);
    u16(delay_cs);
    g += (char)0;
    g += (char)0;
    g += (char)0x2C;
    u16(0);
    u16(0);
    u16(W);
    u16(H);
    g += (char)0;
    g += (char)8;  // minimum code size
    std::string data;
    uint32_t acc = 0;
    int bits = 0;
    auto code = [&](int c) {
      acc |= (uint32_t)c << bits;
      bits += 9;
      while (bits >= 8) {
        data += (char)(acc & 255);
        acc >>= 8;
        bits -= 8;
      }
    };
    for (int i = 0; i < W * H; ++i) {
      if (i % 100 == 0) code(256);
      const unsigned char *p = &f[(size_t)i * 3];
      code((p[0] + 25) / 51 * 36 + (p[1] + 25) / 51 * 6 + (p[2] + 25) / 51);
    }
    code(257);
    if (bits > 0) data += (char)(acc & 255);
    for (size_t at = 0; at < data.size(); at += 255) {
      const size_t n = data.size() - at < 255 ? data.size() - at : 255;
      g += (char)n;
      g += data.substr(at, n);
    }
    g += (char)0;
  }
  g += (char)0x3B;
  return g;
}

// A GIF of a screen of w x h pixels and `frames` frames of one pixel each: a few hundred bytes
// that the decoder turns into frames * w * h * 4 bytes.
std::string screens_gif(int w, int h, int frames) {
  std::string g = "GIF89a";
  g += {(char)(w & 255), (char)(w >> 8), (char)(h & 255), (char)(h >> 8), (char)0x80, 0, 0};
  g += std::string("\0\0\0\xFF\xFF\xFF", 6);
  const std::string frame(
      "\x21\xF9\x04\0\x0A\0\0\0"    // 10/100 s
      "\x2C\0\0\0\0\x01\0\x01\0\0"  // 1 x 1 at 0, 0
      "\x02\x02\x44\x01\0",         // codes: clear, 0, end
      23);
  for (int k = 0; k < frames; ++k) g += frame;
  return g + "\x3B";
}

class ViewTest : public ::testing::Test {
 public:
  static std::string dir;
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/test_view_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    const std::vector<unsigned char> px = fixture_rgb(0);
    ASSERT_NE(stbi_write_png((dir + "/pic.png").c_str(), W, H, 3, px.data(), W * 3), 0);
    ASSERT_NE(stbi_write_jpg((dir + "/pic.jpg").c_str(), W, H, 3, px.data(), 95), 0);
    ASSERT_NE(stbi_write_bmp((dir + "/pic.bmp").c_str(), W, H, 3, px.data()), 0);
    uint8_t *webp = nullptr;
    const size_t webp_size = WebPEncodeLosslessRGB(px.data(), W, H, W * 3, &webp);
    ASSERT_GT(webp_size, 0u);
    write_bytes(dir + "/pic.webp", std::string((const char *)webp, webp_size));
    WebPFree(webp);
    write_bytes(dir + "/anim.gif", gif_of({fixture_rgb(0), fixture_rgb(1), fixture_rgb(2)}, 10));
    const std::string jpeg = read_bytes(dir + "/pic.jpg");
    write_bytes(dir + "/cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    write_bytes(dir + "/notes.txt", "This is a text file, not a picture.\n");
    const std::string bmp = read_bytes(dir + "/pic.bmp");
    write_bytes(dir + "/cut.bmp", bmp.substr(0, bmp.size() - W * 3));  // one row short
    write_bytes(dir + "/screens.gif", screens_gif(16384, 16384, 5));   // 5 GiB of frames
    write_bytes(dir + "/big.gif", screens_gif(4096, 4096, 12));        // 768 MiB of frames
  }
  static void TearDownTestSuite() { run("rm -rf '" + dir + "'"); }
  static std::string view() { return std::string("'") + QM_VIEW_EXE + "'"; }
};
std::string ViewTest::dir;

struct Result {
  int status;
  std::string out, err;
};

// Runs a command with standard input from /dev/null unless it brings its own.
Result sh(const std::string &cmd) {
  const std::string err = ViewTest::dir + "/stderr";
  Result r;
  r.out = run(cmd + " 2>'" + err + "'; echo \"<$?>\"");
  const size_t at = r.out.rfind('<');
  r.status = at == std::string::npos ? -1 : atoi(r.out.c_str() + at + 1);
  if (at != std::string::npos) r.out.erase(at);
  r.err = read_bytes(err);
  return r;
}

std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> v;
  size_t at = 0;
  for (size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
    v.push_back(s.substr(at, nl - at));
  return v;
}

// What a terminal shows of ANSI text: screen cells of cols x rows.
struct Shown {
  TermScreen t;
  Shown(const std::string &ansi, int cols, int rows) {
    term_screen_open(&t, cols, rows + 1);
    std::string crlf;
    for (char c : ansi) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    term_screen_feed(&t, crlf.data(), crlf.size());
  }
  ~Shown() { term_screen_close(&t); }
  // Whether cell (x, y) shows console colour n as its foreground or background.
  bool has(int x, int y, int n) const {
    VTermScreenCell c = term_screen_cell(&t, x, y);
    return term_colour_is(c.fg, n, 16) || term_colour_is(c.bg, n, 16);
  }
};

TEST_F(ViewTest, EveryKindOfPictureAsTextOfTheAskedSize) {
  for (const char *name : {"pic.png", "pic.jpg", "pic.webp", "pic.bmp", "anim.gif"}) {
    SCOPED_TRACE(name);
    const std::string file = "'" + dir + "/" + name + "'";
    const Result text = sh(view() + " --format text --size 100x40 " + file);
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> rows = lines(text.out);
    ASSERT_EQ(rows.size(), 40u);
    for (const std::string &row : rows) EXPECT_EQ(row.size(), 100u);
    // The top band is white: blank cells on white in pair mode, '@' on black in ink mode.
    const Result ansi = sh(view() + " --size 100x40 " + file);
    ASSERT_EQ(ansi.status, 0) << ansi.err;
    Shown s(ansi.out, 100, 40);
    EXPECT_TRUE(s.has(50, 1, 15));
    EXPECT_TRUE(s.has(10, 30, 4) || s.has(10, 30, 12)) << "red at the left";
    EXPECT_TRUE(s.has(90, 30, 1) || s.has(90, 30, 9)) << "blue at the right";
    EXPECT_FALSE(s.has(90, 30, 4) || s.has(90, 30, 12));
  }
  // Without --size and without a terminal: 80 x 40.
  const Result dflt = sh(view() + " --format text '" + dir + "/pic.png'");
  EXPECT_EQ(lines(dflt.out).size(), 40u);
  EXPECT_EQ(lines(dflt.out)[0].size(), 80u);
  // Ink mode and a dither by name.
  const Result ink =
      sh(view() + " --colours ink --dither none --size 100x40 '" + dir + "/pic.png'");
  ASSERT_EQ(ink.status, 0);
  Shown s(ink.out, 100, 40);
  EXPECT_TRUE(s.has(50, 1, 15));
  EXPECT_TRUE(s.has(50, 1, 0));  // on black
}

// --depth, --symbols and --palette by name, through a terminal emulator: 24-bit cells in the
// picture's own colours, 256 colours from the cube, 16 from a palette file; block symbols
// only where asked; bad values refused with status 2.
TEST_F(ViewTest, DepthSymbolsAndPaletteByName) {
  const std::string pic = " '" + dir + "/pic.png'";
  auto colour_at = [](const Shown &s, int x, int y, bool bg) {
    VTermScreenCell c = term_screen_cell(&s.t, x, y);
    return bg ? c.bg : c.fg;
  };
  {
    const Result r = sh(view() + " --depth 24 --size 100x40" + pic);
    ASSERT_EQ(r.status, 0) << r.err;
    Shown s(r.out, 100, 40);
    const VTermColor red = colour_at(s, 10, 30, true), blue = colour_at(s, 90, 30, true);
    ASSERT_TRUE(VTERM_COLOR_IS_RGB(&red) && VTERM_COLOR_IS_RGB(&blue));
    EXPECT_EQ(red.rgb.red, 220);
    EXPECT_EQ(red.rgb.blue, 0);
    EXPECT_EQ(blue.rgb.blue, 220);
    EXPECT_EQ(blue.rgb.red, 0);
  }
  {
    const Result r = sh(view() + " --depth 256 --size 100x40" + pic);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("48;5;"), std::string::npos);
    Shown s(r.out, 100, 40);
    const VTermColor red = colour_at(s, 10, 30, true), white = colour_at(s, 50, 1, true);
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&red));
    EXPECT_EQ(red.indexed.idx, 16 + 36 * 4);  // the cube's 215, 0, 0
    EXPECT_EQ(white.indexed.idx, 231);
  }
  {
    // A palette whose red is the picture's own red: the red cells take it exactly.
    std::string pal = "# a palette\n";
    const char *rows[16] = {"#000000", "#dc0000", "0 200 0", "#c8c800",    "#0000dc", "#c800c8",
                            "#00c8c8", "#c0c0c0", "#808080", "#ff4040",    "#40ff40", "#ffff40",
                            "#4040ff", "#ff40ff", "#40ffff", "255 255 255"};
    for (const char *row : rows) pal += std::string(row) + "\n";
    write_bytes(dir + "/palette.txt", pal);
    const Result r =
        sh(view() + " --depth 16 --palette '" + dir + "/palette.txt' --size 100x40" + pic);
    ASSERT_EQ(r.status, 0) << r.err;
    Shown s(r.out, 100, 40);
    const VTermColor red = colour_at(s, 10, 30, true), blue = colour_at(s, 90, 30, true);
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&red) && VTERM_COLOR_IS_INDEXED(&blue));
    EXPECT_EQ(red.indexed.idx, 1);
    EXPECT_EQ(blue.indexed.idx, 4);
    write_bytes(dir + "/short.txt", pal.substr(0, pal.rfind("255 255 255")));
    const Result bad = sh(view() + " --depth 16 --palette '" + dir + "/short.txt'" + pic);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("16 colours"), std::string::npos) << bad.err;
  }
  {
    // Half blocks alone: every cell a half block or blank, as UTF-8 text.
    const Result r = sh(view() + " --depth 24 --symbols half --format text --size 20x10" + pic);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string rest = r.out;
    for (const char *keep : {"\xE2\x96\x80", "\xE2\x96\x84", " ", "\n"})
      for (size_t at; (at = rest.find(keep)) != std::string::npos;) rest.erase(at, strlen(keep));
    EXPECT_EQ(rest, "");
  }
  for (const char *bad : {"--depth 12", "--depth ''", "--symbols nope", "--symbols half,,quad",
                          "--symbols half,", "--palette /nonexistent/palette", "--dither blue"}) {
    const Result r = sh(view() + " " + bad + pic);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.err.find("--"), std::string::npos) << bad << ": " << r.err;
  }
}

TEST_F(ViewTest, BadFilesAreNamedAndTheOthersStillShown) {
  const Result r = sh(view() + " --format text --size 30x10 '" + dir + "/cut.jpg' '" + dir +
                      "/notes.txt' '" + dir + "/pic.png' '" + dir + "/missing.png'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(dir + "/cut.jpg: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir + "/notes.txt: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir + "/missing.png: cannot read"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("pic.png"), std::string::npos);
  EXPECT_EQ(lines(r.out).size(), 10u);  // the good picture alone
  // Pictures that would take far more memory than their bytes: a BMP one row short (read
  // as zeros, it could claim a million rows), a GIF whose frames come to 5 GiB, and one of
  // 768 MiB with only 512 MiB to take it (the decoder runs out of memory after a few frames).
  // AddressSanitizer reserves its shadow memory as address space, so under it no limit can be
  // set and the last case is left out.
  const std::string limited = ADDRESS_SANITIZER ? "" : "ulimit -v 524288; ";
  const std::string out_of_memory = ADDRESS_SANITIZER ? "" : " '" + dir + "/big.gif'";
  const Result big = sh(limited + view() + " --format text --size 30x10 '" + dir + "/cut.bmp' '" +
                        dir + "/screens.gif'" + out_of_memory + " '" + dir + "/pic.bmp'");
  EXPECT_EQ(big.status, 1);
  EXPECT_NE(big.err.find(dir + "/cut.bmp: a BMP cut short"), std::string::npos) << big.err;
  EXPECT_NE(big.err.find(dir + "/screens.gif: too large a picture"), std::string::npos) << big.err;
  if (!ADDRESS_SANITIZER) {
    EXPECT_NE(big.err.find(dir + "/big.gif: a GIF that cannot be decoded"), std::string::npos)
        << big.err;
  }
  EXPECT_EQ(lines(big.out).size(), 10u);
  // Usage errors: status 2, nothing written.
  for (const char *args :
       {"--size 0x40", "--size 100x", "--size 40000x2", "--size ' 5x5'", "--size +5x5",
        "--size '5x 5'", "--size 5x+5", "--size 5x5x", "--format gif", "--dither maybe",
        "--colours none", "--raw 8x8", "--format png", "--no-such-option", ""}) {
    const Result u = sh(view() + " " + args + (strcmp(args, "") ? " '" + dir + "/pic.png'" : ""));
    EXPECT_EQ(u.status, 2) << args;
    EXPECT_EQ(u.out, "") << args;
  }
  EXPECT_EQ(sh(view() + " --help").out.rfind("Usage: textmode-view", 0), 0u);
  EXPECT_EQ(sh(view() + " --version").out, "textmode-view " QM_VERSION "\n");
}

TEST_F(ViewTest, HtmlAndPngFilesAppearWhole) {
  const Result html =
      sh(view() + " --size 100x40 --format html -o '" + dir + "/p.html' '" + dir + "/pic.jpg'");
  ASSERT_EQ(html.status, 0) << html.err;
  EXPECT_EQ(html.out, "");
  const std::string page = read_bytes(dir + "/p.html");
  const size_t pre = page.find("<pre>"), end = page.find("</pre>");
  ASSERT_NE(pre, std::string::npos);
  EXPECT_EQ(lines(page.substr(pre, end - pre)).size(), 40u);

  const Result png =
      sh(view() + " --size 100x40 --format png -o '" + dir + "/p.png' '" + dir + "/pic.bmp'");
  ASSERT_EQ(png.status, 0) << png.err;
  RgbImage img = {0, 0, nullptr};
  ASSERT_EQ(cellpng_read_png((dir + "/p.png").c_str(), &img), 0);
  EXPECT_EQ(img.width * 40, img.height * 100) << "square cells";
  // Red in the lower left quarter, blue in the lower right.
  const unsigned char *left =
      img.rgb + ((size_t)(img.height * 3 / 4) * img.width + img.width / 8) * 3;
  const unsigned char *right =
      img.rgb + ((size_t)(img.height * 3 / 4) * img.width + img.width * 7 / 8) * 3;
  EXPECT_GT(left[0], left[2]);
  EXPECT_GT(right[2], right[0]);
  cellpng_image_free(&img);
  // Without --size a PNG keeps the picture's shape (64 x 48) in square cells: 80 x 60.
  ASSERT_EQ(sh(view() + " --format png -o '" + dir + "/q.png' '" + dir + "/pic.png'").status, 0);
  ASSERT_EQ(cellpng_read_png((dir + "/q.png").c_str(), &img), 0);
  EXPECT_EQ(img.width * 60, img.height * 80);
  cellpng_image_free(&img);

  // A place that cannot be written: status 1, nothing left behind.
  const Result bad =
      sh(view() + " --format text -o '" + dir + "/no/such/dir/x.txt' '" + dir + "/pic.png'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("x.txt"), std::string::npos);
  // A picture that fails leaves no file; the left-over temporary is gone too.
  const Result none = sh(view() + " --format png -o '" + dir + "/r.png' '" + dir + "/notes.txt'");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(read_bytes(dir + "/r.png"), "");
  EXPECT_EQ(run("ls '" + dir + "' | grep -c tmp || true"), "0\n");
}

TEST_F(ViewTest, RawFramesFromAPipe) {
  // Three whole frames of 8 x 4 rgb24: red, green, blue.
  std::string raw;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 32; ++i)
      raw += std::string(k == 0 ? "\xff\0\0" : k == 1 ? "\0\xff\0" : "\0\0\xff", 3);
  write_bytes(dir + "/frames.rgb", raw);
  const Result r = sh(view() + " --raw 8x4 --size 10x5 - < '" + dir + "/frames.rgb'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out).size(), 15u);
  // A stream that stops inside a frame: the whole frames, then the message and status 1.
  write_bytes(dir + "/short.rgb", raw.substr(0, 32 * 3 * 2 + 7));
  const Result s = sh(view() + " --raw 8x4 --size 10x5 --format text - < '" + dir + "/short.rgb'");
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(lines(s.out).size(), 10u);
  EXPECT_NE(s.err.find("standard input: ends 7 bytes into a frame"), std::string::npos) << s.err;
  // A picture file on standard input.
  const Result p = sh(view() + " --format text --size 20x6 - < '" + dir + "/pic.png'");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(lines(p.out).size(), 6u);
}

// The viewer started on a new pseudo-terminal of cols x rows as its controlling terminal, with
// the arguments after the program's name; without core files. master is the terminal's side.
struct OnPty {
  int master;
  pid_t pid;
  struct termios before;
};

bool start_on_pty(OnPty *p, int cols, int rows, const std::vector<std::string> &args) {
  int slave = -1;
  struct winsize ws = {(unsigned short)rows, (unsigned short)cols, 0, 0};
  if (openpty(&p->master, &slave, nullptr, nullptr, &ws) != 0) return false;
  tcgetattr(slave, &p->before);
  std::vector<const char *> argv = {"textmode-view"};
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  p->pid = fork();
  if (p->pid < 0) return false;
  if (p->pid == 0) {
    close(p->master);
    login_tty(slave);
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    execv(QM_VIEW_EXE, (char *const *)argv.data());
    _exit(127);
  }
  close(slave);
  return true;
}

// Reads what the program writes for `seconds`, at most `per_read` bytes every `gap_ms`
// (a slow terminal), or until the program has gone. Returns false once the pty is closed.
bool pump(int master, std::string *seen, double seconds, size_t per_read = 65536, int gap_ms = 0) {
  const double end = now_s() + seconds;
  char buf[65536];
  if (per_read > sizeof buf) per_read = sizeof buf;
  while (now_s() < end) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      ssize_t n = read(master, buf, per_read);
      if (n <= 0) return false;
      seen->append(buf, (size_t)n);
      if (gap_ms) nap_ms(gap_ms);
    }
  }
  return true;
}

// The program's status once it has ended (killed after 5 s: -1).
int reap(pid_t pid) {
  int status = -1;
  for (int i = 0; i < 250 && waitpid(pid, &status, WNOHANG) == 0; ++i) nap_ms(20);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return status;
}

// Frames of a playback in `seen`: the first, and each after it, which starts by moving the
// cursor back up over the picture's rows.
size_t frames_played(const std::string &seen) {
  size_t frames = seen.empty() ? 0 : 1;
  for (size_t at = 0; (at = seen.find("\r\x1b[", at)) != std::string::npos; ++at)
    if (seen.compare(at + 4, 2, "A\x1b") == 0 || seen.compare(at + 5, 2, "A\x1b") == 0) ++frames;
  return frames;
}

// On a pseudo-terminal of 80 x 24 the animation plays in place at its delays (100 ms a frame)
// until q; the cursor is shown again and the terminal's settings are as they were. The frames
// are awaited, not counted in a set time: a loaded machine may show them late, but never early.
TEST_F(ViewTest, AnimationPlaysOnATerminalUntilQ) {
  const double started = now_s();
  OnPty on;
  ASSERT_TRUE(start_on_pty(&on, 80, 24, {dir + "/anim.gif"}));
  const int master = on.master;
  const pid_t pid = on.pid;
  const struct termios before = on.before;
  std::string seen;
  // Five frames, past the three of the file: it loops. The deadline only bounds a hang.
  bool open = true;
  for (const double end = now_s() + 60; open && frames_played(seen) < 5 && now_s() < end;)
    open = pump(master, &seen, 0.05);
  const double fifth = now_s() - started;
  EXPECT_GE(frames_played(seen), 5u) << "the animation stopped";
  // The fifth frame comes after the four delays before it (a load only makes it later).
  EXPECT_GE(fifth, 0.399) << "frames shown before their delays had passed";
  EXPECT_NE(seen.find("\x1b[?25l"), std::string::npos);
  ASSERT_EQ(write(master, "q", 1), 1);
  // Until the program has closed the terminal (a hang is bounded by the deadline).
  pump(master, &seen, 60);
  const int status = reap(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(seen.rfind("\x1b[?25h"), std::string::npos);
  struct termios after;
  tcgetattr(master, &after);
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  close(master);
}

// At 16 colours on a terminal the viewer asks for the terminal's palette (OSC 4, fenced by CSI
// c) and chooses from what it answers: here the picture's own red and blue in the places of
// magenta and cyan, one answer ended by BEL with 4 hex digits a channel, one by ST with 2.
TEST_F(ViewTest, SixteenColoursOnATerminalTakeItsPalette) {
  OnPty on;
  ASSERT_TRUE(start_on_pty(&on, 40, 12, {"--depth", "16", "--size", "20x8", dir + "/pic.png"}));
  std::string seen;
  bool answered = false;
  for (double end = now_s() + 30; now_s() < end && !answered;) {
    // Read by read, so the answer follows the question at once, as a terminal's does: the
    // viewer waits for it only briefly.
    if (!pump(on.master, &seen, 0.001)) break;
    if (seen.find("\x1b]4;15;?") != std::string::npos && seen.find("\x1b[c") != std::string::npos) {
      static const char ANSWER[] =
          "\x1b]4;5;rgb:dcdc/0000/0000\x07\x1b]4;6;rgb:00/00/dc\x1b\\\x1b[?62;22c";
      ASSERT_EQ(write(on.master, ANSWER, sizeof ANSWER - 1), (ssize_t)(sizeof ANSWER - 1));
      answered = true;
    }
  }
  ASSERT_TRUE(answered) << "no OSC 4 question";
  pump(on.master, &seen, 1.0);
  const int status = reap(on.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(on.master);
  const size_t at = seen.find("\x1b[c");
  ASSERT_NE(at, std::string::npos);
  Shown s(seen.substr(at + 3), 40, 12);
  const VTermColor red = term_screen_cell(&s.t, 2, 6).bg, blue = term_screen_cell(&s.t, 18, 6).bg;
  ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&red) && VTERM_COLOR_IS_INDEXED(&blue));
  EXPECT_EQ(red.indexed.idx, 5);
  EXPECT_EQ(blue.indexed.idx, 6);
}

// A signal while a large picture is being written to a slow terminal: the program stops within
// a few pieces of output, ends by that signal without a core, and the terminal is left in its
// own colours with the cursor shown and its settings as they were. Also when the terminal has
// stopped reading by the time the signal comes (its buffer full), and for a second Ctrl-C.
TEST_F(ViewTest, SignalsMidPictureGiveTheTerminalBack) {
  const std::vector<std::string> args = {"--size", "4000x1000", "--format", "truecolour",
                                         dir + "/pic.png"};
  const size_t whole =
      sh(view() + " --size 4000x1000 --format truecolour '" + dir + "/pic.png'").out.size();
  ASSERT_GT(whole, (size_t)2 << 20);
  struct Case {
    int sig;
    bool stalled;  // the terminal stops reading before the signal
    bool twice;
  } cases[] = {{SIGINT, false, false},  {SIGTERM, false, false}, {SIGHUP, false, false},
               {SIGQUIT, false, false}, {SIGINT, true, false},   {SIGINT, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "signal " << c.sig << (c.stalled ? ", stalled" : "")
                                    << (c.twice ? ", twice" : ""));
    OnPty on;
    ASSERT_TRUE(start_on_pty(&on, 200, 50, args));
    std::string seen;
    // 4 KiB every 2 ms: about 2 MB/s, so the picture would take a second or more.
    while (seen.size() < 64 * 1024 && pump(on.master, &seen, 0.05, 4096, 2)) {}
    ASSERT_GE(seen.size(), 64u * 1024);
    if (c.stalled) nap_ms(300);
    kill(on.pid, c.sig);
    if (c.twice) {
      nap_ms(20);
      kill(on.pid, c.sig);
    }
    // Everything up to the end: the pty reads as closed once the program has gone.
    for (const double end = now_s() + 5; now_s() < end && pump(on.master, &seen, 0.1);) {}
    const int status = reap(on.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status));
    EXPECT_LT(seen.size(), whole / 2) << "stopped long before the end";
    TermScreen t;
    term_screen_open(&t, 200, 50);
    term_screen_feed(&t, seen.data(), seen.size());
    VTermState *state = vterm_obtain_state(t.vt);
    VTermValue fg, bg;
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&fg.color)) << "the terminal's own colours";
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&bg.color));
    EXPECT_EQ(t.cursor_visible, 1);
    term_screen_close(&t);
    struct termios after;
    tcgetattr(on.master, &after);
    EXPECT_EQ(on.before.c_lflag, after.c_lflag);
    EXPECT_EQ(on.before.c_iflag, after.c_iflag);
    close(on.master);
  }
}

// Standard output's reader goes away (textmode-view big.png | head -c 100): the program ends
// quietly by SIGPIPE (a shell sees 141), without a core, and the files after are not tried.
// A quit while a picture is read from a pipe that sends nothing ends the wait at once, and the
// unfinished -o file is removed.
TEST_F(ViewTest, ClosedPipeAndQuitWhileReadingEndQuietly) {
  const std::string err = dir + "/pipe.err";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, 2);
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    const std::string pic = dir + "/pic.png", missing = dir + "/missing.png";
    execl(QM_VIEW_EXE, "textmode-view", "--size", "2000x1000", "--format", "truecolour",
          pic.c_str(), missing.c_str(), (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  char head[100];
  size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = read(fds[0], head + got, sizeof head - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  EXPECT_EQ(got, sizeof head);
  close(fds[0]);
  const int status = reap(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status));
  EXPECT_EQ(read_bytes(err), "") << "quietly, and the missing file never tried";

  // A picture on standard input that never comes; SIGTERM while it is awaited.
  ASSERT_EQ(pipe(fds), 0);
  const std::string target = dir + "/never.txt";
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    dup2(fds[0], 0);
    close(fds[0]);
    close(fds[1]);
    execl(QM_VIEW_EXE, "textmode-view", "--format", "text", "-o", target.c_str(), "-",
          (char *)nullptr);
    _exit(127);
  }
  close(fds[0]);
  nap_ms(200);
  kill(reader, SIGTERM);
  const int ended = reap(reader);
  close(fds[1]);
  EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGTERM) << ended;
  EXPECT_EQ(run("ls '" + dir + "' | grep -c never || true"), "0\n") << "no file, no temporary";
}

// A JPEG far larger than its cells is decoded at the smallest eighth that still has the pixels
// asked for, and each pixel of it is the mean of its block of the whole picture.
TEST(ViewDecode, JpegsComeAtTheSmallestScaleWithThePixelsAsked) {
  const int w = 1024, h = 512;
  std::vector<unsigned char> px((size_t)w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char *p = &px[((size_t)y * w + x) * 3];
      p[0] = (unsigned char)(x / 4);
      p[1] = (unsigned char)(y / 2);
      p[2] = (unsigned char)((x / 64 + y / 64) % 2 * 200);
    }
  std::string jpeg;
  stbi_write_jpg_to_func(
      [](void *to, void *data, int n) { ((std::string *)to)->append((const char *)data, n); },
      &jpeg, w, h, 3, px.data(), 95);
  const unsigned char *bytes = (const unsigned char *)jpeg.data();
  int own_w = 0, own_h = 0;
  ASSERT_EQ(view_picture_size(bytes, jpeg.size(), &own_w, &own_h), 0);
  EXPECT_EQ(own_w, w);
  EXPECT_EQ(own_h, h);
  struct Case {
    int least_w, least_h, w, h;
  } cases[] = {{0, 0, 1024, 512},      {100, 10, 128, 64},   {128, 64, 128, 64},
               {129, 64, 256, 128},    {256, 129, 512, 256}, {600, 300, 1024, 512},
               {2000, 2000, 1024, 512}};
  ViewPicture full;
  const char *why = nullptr;
  ASSERT_EQ(view_picture_decode(bytes, jpeg.size(), VIEW_MAX_PIXELS, 0, 0, &full, &why), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.least_w << " x " << c.least_h);
    ViewPicture pic;
    ASSERT_EQ(
        view_picture_decode(bytes, jpeg.size(), VIEW_MAX_PIXELS, c.least_w, c.least_h, &pic, &why),
        0);
    EXPECT_EQ(pic.width, c.w);
    EXPECT_EQ(pic.height, c.h);
    // Each pixel against the mean of its block of the whole picture, away from the edges of
    // the squares (where the blocks straddle them the means are as good, just not alike).
    const int k = w / pic.width;
    int worst = 0;
    for (int y = 0; y < pic.height; ++y)
      for (int x = 0; x < pic.width; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          long sum = 0;
          for (int j = 0; j < k; ++j)
            for (int i = 0; i < k; ++i)
              sum += full.rgba[(((size_t)(y * k + j) * w) + x * k + i) * 4 + ch];
          const int mean = (int)(sum / (k * k)),
                    got = pic.rgba[((size_t)y * pic.width + x) * 4 + ch];
          if (ch < 2 || (x * k % 64 >= 8 && x * k % 64 < 56 && y * k % 64 >= 8 && y * k % 64 < 56))
            worst = abs(got - mean) > worst ? abs(got - mean) : worst;
        }
    EXPECT_LE(worst, 6);
    view_picture_free(&pic);
  }
  view_picture_free(&full);
}

// The ramp alone takes a JPEG's eighth where that still has 3 x 5 pixels a cell; any other
// symbols, or a picture too small for that, get 4 x 8 pixels a cell.
TEST(ViewDecode, TheRampAsksForTheEighthOfALargePicture) {
  struct Case {
    unsigned symbols;
    int cols, rows, own_w, own_h, w, h;
  } cases[] = {{TM_SYMBOLS_RAMP, 160, 50, 3840, 2160, 480, 270},
               {TM_SYMBOLS_RAMP, 160, 50, 3832, 2160, 640, 400},
               {TM_SYMBOLS_RAMP, 160, 50, 3840, 1992, 640, 400},
               {TM_SYMBOLS_RAMP, 80, 40, 512, 512, 320, 320},
               {TM_SYMBOLS_RAMP | TM_SYMBOLS_HALF, 160, 50, 3840, 2160, 640, 400},
               {VIEW_SYMBOLS_BLOCK, 80, 40, 8000, 8000, 320, 320}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.symbols << ": " << c.own_w << " x " << c.own_h);
    int w = 0, h = 0;
    view_pixels_for_mode(c.cols, c.rows, c.symbols, c.own_w, c.own_h, &w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

// ---- -o: the file appears whole, or the target stays as it was --------------------------------

// The names in the folder that hold "tmp": what a run left behind.
std::string leftovers() { return run("ls -a '" + ViewTest::dir + "' | grep tmp || true"); }

// A run in which no picture can be shown leaves an existing target as it was, in every format;
// a target's permissions and a symbolic link to it are kept when it is replaced.
TEST_F(ViewTest, OutputKeepsItsTargetUntilAPictureIsWhole) {
  const std::string keep = dir + "/keep.txt";
  for (const char *format : {"text", "ansi", "html", "png"}) {
    SCOPED_TRACE(format);
    write_bytes(keep, "keep me\n");
    // PNG takes one picture; the others are given two bad ones.
    const std::string files =
        "'" + dir + "/cut.jpg'" + (strcmp(format, "png") ? " '" + dir + "/notes.txt'" : "");
    const Result r = sh(view() + " --format " + format + " -o '" + keep + "' " + files);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(read_bytes(keep), "keep me\n");
    EXPECT_EQ(leftovers(), "");
  }
  // Replaced: the mode stays 0600, the link stays a link to the new picture.
  chmod(keep.c_str(), 0600);
  ASSERT_EQ(symlink(keep.c_str(), (dir + "/link.txt").c_str()), 0);
  const Result r = sh(view() + " --format text --size 30x10 -o '" + dir + "/link.txt' '" + dir +
                      "/notes.txt' '" + dir + "/pic.png'");
  EXPECT_EQ(r.status, 1) << "notes.txt is named";
  EXPECT_EQ(lines(read_bytes(keep)).size(), 10u);
  struct stat st;
  ASSERT_EQ(stat(keep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(lstat((dir + "/link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(leftovers(), "");
  unlink((dir + "/link.txt").c_str());
}

// A pipe or a device named by -o is written in place and stays what it was; a write that fails
// (a full device, a file-size limit) is reported with its reason and leaves no file behind.
TEST_F(ViewTest, PipesAndDevicesAreWrittenInPlace) {
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const Result r =
      sh(view() + " --format text --size 30x10 -o '" + fifo + "' '" + dir + "/pic.png'");
  EXPECT_EQ(r.status, 0) << r.err;
  char buf[4096];
  const ssize_t n = read(reader, buf, sizeof buf);
  close(reader);
  EXPECT_EQ(lines(std::string(buf, n > 0 ? (size_t)n : 0)).size(), 10u);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Through a link: /dev/stdout, here a pipe that has no name, and a link to /dev/null.
  const Result out =
      sh(view() + " --format text --size 30x10 -o /dev/stdout '" + dir + "/pic.png' | cat");
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(lines(out.out).size(), 10u);
  ASSERT_EQ(symlink("/dev/null", (dir + "/null").c_str()), 0);
  EXPECT_EQ(sh(view() + " --format text -o '" + dir + "/null' '" + dir + "/pic.png'").status, 0);
  ASSERT_EQ(lstat((dir + "/null").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  unlink((dir + "/null").c_str());
  // A pipe without a reader is waited for; SIGTERM meanwhile ends the program by it.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    execl(QM_VIEW_EXE, "textmode-view", "--format", "text", "-o", fifo.c_str(),
          (dir + "/pic.png").c_str(), (char *)nullptr);
    _exit(127);
  }
  nap_ms(300);
  kill(pid, SIGTERM);
  const int status = reap(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  unlink(fifo.c_str());

  // A full device: /dev/full itself, or a node of it in the test's folder where one can be
  // made (as root), so that a program that replaced its target would replace only that.
  std::string full = dir + "/full";
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) full = "/dev/full";
  for (const char *format : {"text", "png"}) {
    SCOPED_TRACE(format);
    const Result f = sh(view() + " --format " + format + " --size 30x10 -o '" + full + "' '" + dir +
                        "/pic.png'");
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.err.find(full + ": cannot write: " + strerror(ENOSPC)), std::string::npos) << f.err;
    ASSERT_EQ(lstat(full.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 7));
  }
  if (full != "/dev/full") unlink(full.c_str());
  EXPECT_EQ(leftovers(), "");

  // Past the file-size limit (with SIGXFSZ ignored, the write fails with EFBIG): the reason
  // is told and the earlier file stays.
  const std::string keep = dir + "/limited";
  for (const char *format : {"ansi", "png"}) {
    SCOPED_TRACE(format);
    write_bytes(keep, "keep me\n");
    const Result f = sh("trap '' XFSZ; ulimit -f 8; " + view() + " --format " + format +
                        " --size 200x100 -o '" + keep + "' '" + dir + "/pic.png'");
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.err.find(keep + ": cannot write: " + strerror(EFBIG)), std::string::npos) << f.err;
    EXPECT_EQ(read_bytes(keep), "keep me\n");
    EXPECT_EQ(leftovers(), "");
  }
  // A folder or a socket is refused.
  const Result d = sh(view() + " --format text -o '" + dir + "' '" + dir + "/pic.png'");
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.err.find(dir + ": cannot write"), std::string::npos) << d.err;
}

// Two Ctrl-C 50 ms apart while a large picture is decoded: the second ends the program from
// the signal, and the temporary file goes with it; the earlier file stays.
TEST_F(ViewTest, ASecondSignalStillRemovesTheTemporaryFile) {
  const std::string big = dir + "/big.png", keep = dir + "/kept.txt";
  RgbImage img = {0, 0, nullptr};
  ASSERT_EQ(cellpng_image_alloc(&img, 6000, 6000), 0);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      unsigned char *p = img.rgb + ((size_t)y * img.width + x) * 3;
      p[0] = (unsigned char)x;
      p[1] = (unsigned char)y;
      p[2] = (unsigned char)(x ^ y);
    }
  ASSERT_EQ(cellpng_write_png(big.c_str(), &img), 0);
  cellpng_image_free(&img);
  for (int delay_ms : {100, 200}) {
    SCOPED_TRACE(delay_ms);
    write_bytes(keep, "keep me\n");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 2);
      struct rlimit none = {0, 0};
      setrlimit(RLIMIT_CORE, &none);
      execl(QM_VIEW_EXE, "textmode-view", "--format", "text", "-o", keep.c_str(), big.c_str(),
            (char *)nullptr);
      _exit(127);
    }
    nap_ms(delay_ms);
    kill(pid, SIGINT);
    nap_ms(50);
    kill(pid, SIGINT);
    const int status = reap(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(read_bytes(keep), "keep me\n");
    EXPECT_EQ(leftovers(), "");
  }
  unlink(big.c_str());
}

}  // namespace
