// test_capture_shape.cpp -- the recorder's pictures at the picture's own shape: a PNG frame and
// the video 1.6 times as wide as they are tall, the video's frame 200 close to the PNG of the
// same frame, the recording 160 x 50 terminal cells (80 x 50 with --cells narrow).
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "cellpng/cellpng.h"
#include "tests/test_term_proc.h"

namespace {

const double SHAPE = 160.0 / 100.0;  // the frame buffer's width for its height

std::string first_line(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  std::string line;
  if (!f) return line;
  for (int c; (c = fgetc(f)) != EOF && c != '\n';) line += (char)c;
  fclose(f);
  return line;
}

// Peak signal-to-noise ratio in dB of a picture against a reference of any whole-number
// scale: each pixel of the picture is compared with the reference pixel it stands for.
double psnr(const RgbImage &pic, const RgbImage &ref) {
  double sum = 0;
  for (int y = 0; y < pic.height; y++)
    for (int x = 0; x < pic.width; x++) {
      const unsigned char *p = pic.rgb + ((size_t)y * pic.width + x) * 3;
      const int rx = x * ref.width / pic.width, ry = y * ref.height / pic.height;
      const unsigned char *r = ref.rgb + ((size_t)ry * ref.width + rx) * 3;
      for (int c = 0; c < 3; c++) sum += (double)(p[c] - r[c]) * (p[c] - r[c]);
    }
  const double mse = sum / ((double)pic.width * pic.height * 3);
  return mse > 0 ? 10 * log10(255.0 * 255.0 / mse) : 99;
}

TEST(CaptureShape, PicturesVideoAndRecordingKeepThePictureShape) {
  char tmpl[] = "/tmp/qm-capture-shape-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, exe = QM_CAPTURE_EXE;
  const bool ffmpeg = run("command -v ffmpeg >/dev/null && echo yes") == "yes\n";
  const std::string video = dir + "/show.mp4";
  // Frame 200: the title over the sunset, glyphs of every colour. The video stops soon after
  // (not on it: a video's last frames are coded more coarsely), for its encoder's screen-content
  // search takes about a second for 1.5 frames on two cores.
  std::string cmd = "'" + exe + "' --quiet --frames 224 --cast '" + dir +
                    "/show.cast' --png-dir '" + dir + "' --png-frame 200" +
                    (ffmpeg ? " --video '" + video + "'" : "");
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;

  RgbImage png = {0, 0, nullptr};
  ASSERT_EQ(cellpng_read_png((dir + "/frame_000200.png").c_str(), &png), 0);
  // With the default font: 8 x 8 glyphs, 80 x 50 cells.
  EXPECT_EQ(png.width, 640);
  EXPECT_EQ(png.height, 400);
  EXPECT_NEAR((double)png.width / png.height, SHAPE, SHAPE * 0.15);

  EXPECT_EQ(
      first_line(dir + "/show.cast").rfind("{\"version\": 2, \"width\": 160, \"height\": 50,", 0),
      0u)
      << first_line(dir + "/show.cast");
  cmd = "'" + exe + "' --quiet --frames 2 --cells narrow --cast '" + dir + "/narrow.cast'";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  EXPECT_EQ(
      first_line(dir + "/narrow.cast").rfind("{\"version\": 2, \"width\": 80, \"height\": 50,", 0),
      0u)
      << first_line(dir + "/narrow.cast");

  if (ffmpeg) {
    // The video's frame 200 as every player decodes it (ffmpeg to RGB), against the PNG.
    const std::string shot = dir + "/video_200.png";
    cmd =
        "ffmpeg -v error -i '" + video + "' -vf 'select=eq(n\\,200)' -frames:v 1 -y '" + shot + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    RgbImage frame = {0, 0, nullptr};
    ASSERT_EQ(cellpng_read_png(shot.c_str(), &frame), 0);
    EXPECT_NEAR((double)frame.width / frame.height, SHAPE, SHAPE * 0.15);
    ASSERT_EQ(frame.width % png.width, 0) << frame.width;
    ASSERT_EQ(frame.height % png.height, 0) << frame.height;
    // Flat-colour cells take few bytes: about 6 KB a frame here with the sound, where H.264 at
    // CRF 15 took 63 KB.
    struct stat st;
    ASSERT_EQ(stat(video.c_str(), &st), 0);
    printf("video of 224 frames: %lld bytes\n", (long long)st.st_size);
    EXPECT_LT(st.st_size, 224 * 20000);
    const double db = psnr(frame, png);
    printf("video %dx%d, frame 200 at %.2f dB against the PNG\n", frame.width, frame.height, db);
    EXPECT_GE(db, 30.0);
    cellpng_image_free(&frame);
  } else {
    printf("ffmpeg is not installed: the video is not checked\n");
  }
  cellpng_image_free(&png);
  run("rm -rf '" + dir + "'");
}

}  // namespace
