// test_assets_data.cpp -- the generated pictures and models: file sizes, byte-identical
// regeneration, transparent surroundings and soft edges of the strips, seamless textures.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct PictureFile {
  const char *name;
  int width, height;
};

const PictureFile PICTURES[] = {
    {"titleFull0frame160x100.raw", 160, 100},
    {"titleFull1frame160x100.raw", 160, 100},
    {"titleFull2frame160x100.raw", 160, 100},
    {"titleFull3frame160x100.raw", 160, 100},
    {"titleFull4frame160x100.raw", 160, 100},
    {"titleFull5frame160x100.raw", 160, 100},
    {"titleFull6frame160x100.raw", 160, 100},
    {"titleFull7frame160x100.raw", 160, 100},
    {"greetz4353x56.raw", 4353, 56},
    {"credzColor1616x56.raw", 1616, 56},
    {"carrot64x64.raw", 64, 64},
    {"carrot64x64_2.raw", 64, 64},
    {"bunny64x64.raw", 64, 64},
    {"bunny64x64_2.raw", 64, 64},
    {"honeyBlue64x64.raw", 64, 64},
    {"honeyOrange64x64.raw", 64, 64},
    {"barz32x32_2.raw", 32, 32},
    {"barz32x32.raw", 32, 32},
    {"flowerYellowGrandMa64x64.raw", 64, 64},
};
const char *MODELS[] = {"hed_A.r3d", "hed_B.r3d", "fox_A.r3d",
                        "fox_B.r3d", "jaw_A.r3d", "jaw_B.r3d"};

bool read_file(const std::string &path, std::vector<unsigned char> *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  fclose(f);
  return true;
}

std::vector<unsigned char> picture(const PictureFile &p) {
  std::vector<unsigned char> bytes;
  EXPECT_TRUE(read_file(std::string("data/") + p.name, &bytes)) << p.name;
  return bytes;
}

TEST(AssetFiles, EveryPictureHasItsSizeAndEveryModelExists) {
  for (const PictureFile &p : PICTURES) {
    std::vector<unsigned char> bytes = picture(p);
    EXPECT_EQ(bytes.size(), (size_t)p.width * p.height * 4) << p.name;
    // Texture sides are powers of two (the tunnel and rotozoom wrap by masking).
    if (p.height == p.width) {
      EXPECT_EQ(p.width & (p.width - 1), 0) << p.name;
    }
  }
  for (const char *m : MODELS) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(read_file(std::string("data/") + m, &bytes)) << m;
    EXPECT_GT(bytes.size(), 1000u) << m;
  }
}

std::string fresh_dir(const char *tag) {
  std::string templ = std::string(::testing::TempDir()) + "qm_" + tag + "_XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  const char *made = mkdtemp(buf.data());
  return made ? std::string(made) : std::string();
}

void remove_dir(const std::string &dir) {
  const std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

// Both generators, run twice into fresh folders, write the same bytes, and the same bytes as
// the build wrote into data/.
TEST(AssetFiles, TwoGenerationsAreByteIdentical) {
  const std::string a = fresh_dir("a"), b = fresh_dir("b");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  for (const std::string &dir : {a, b}) {
    ASSERT_EQ(system((std::string(GEN_PICTURES_EXE) + " '" + dir + "'").c_str()), 0);
    ASSERT_EQ(system((std::string(GEN_MODELS_EXE) + " '" + dir + "'").c_str()), 0);
  }
  std::vector<std::string> names;
  for (const PictureFile &p : PICTURES) names.push_back(p.name);
  for (const char *m : MODELS) names.push_back(m);
  for (const std::string &n : names) {
    std::vector<unsigned char> x, y, built;
    ASSERT_TRUE(read_file(a + "/" + n, &x)) << n;
    ASSERT_TRUE(read_file(b + "/" + n, &y)) << n;
    ASSERT_TRUE(read_file("data/" + n, &built)) << n;
    EXPECT_TRUE(x == y) << n << " differs between two runs";
    EXPECT_TRUE(x == built) << n << " differs from the one in data/";
  }
  remove_dir(a);
  remove_dir(b);
}

TEST(AssetFiles, GeneratorsRefuseAMissingOrUnwritableFolder) {
  EXPECT_NE(system((std::string(GEN_PICTURES_EXE) + " 2>/dev/null").c_str()), 0);
  EXPECT_NE(system((std::string(GEN_MODELS_EXE) + " /nonexistent/folder 2>/dev/null").c_str()), 0);
  EXPECT_NE(system((std::string(GEN_PICTURES_EXE) + " /nonexistent/folder 2>/dev/null").c_str()),
            0);
}

// The strips: fully transparent around the lettering (the whole border and most of the
// strip), opaque inside the letters, and soft edges between the two.
TEST(AssetFiles, StripsAreLetteringOnTransparentGround) {
  for (const PictureFile &p : {PICTURES[8], PICTURES[9]}) {
    const std::vector<unsigned char> px = picture(p);
    ASSERT_EQ(px.size(), (size_t)p.width * p.height * 4);
    auto alpha = [&](int x, int y) { return px[((size_t)y * p.width + x) * 4 + 3]; };
    for (int x = 0; x < p.width; x++) {
      ASSERT_EQ(alpha(x, 0), 0) << p.name << " top row, column " << x;
      ASSERT_EQ(alpha(x, p.height - 1), 0) << p.name << " bottom row, column " << x;
    }
    for (int y = 0; y < p.height; y++) {
      ASSERT_EQ(alpha(0, y), 0) << p.name;
      ASSERT_EQ(alpha(p.width - 1, y), 0) << p.name;
    }
    size_t clear = 0, soft = 0, solid = 0, coloured = 0;
    for (int y = 0; y < p.height; y++)
      for (int x = 0; x < p.width; x++) {
        const unsigned char *q = &px[((size_t)y * p.width + x) * 4];
        if (q[3] == 0)
          clear++;
        else if (q[3] == 255)
          solid++;
        else
          soft++;
        // Strong colour: one channel high, another low.
        const int hi = std::max(q[0], std::max(q[1], q[2])),
                  lo = std::min(q[0], std::min(q[1], q[2]));
        if (q[3] == 255 && hi >= 200 && lo <= 80) coloured++;
      }
    const size_t all = (size_t)p.width * p.height;
    EXPECT_GT(clear, all * 3 / 10) << p.name;
    EXPECT_GT(solid, all / 10) << p.name;
    EXPECT_GT(soft, all / 100) << p.name;
    EXPECT_GT(coloured, all / 20) << p.name;
    // Lettering runs along the whole strip: every eighth of it holds opaque pixels.
    for (int part = 0; part < 8; part++) {
      size_t opaque = 0;
      for (int x = part * p.width / 8; x < (part + 1) * p.width / 8; x++)
        for (int y = 0; y < p.height; y++) opaque += alpha(x, y) == 255;
      EXPECT_GT(opaque, 0u) << p.name << " eighth " << part;
    }
  }
}

// A tileable texture changes across its wrap-around seam no more than it changes between
// neighbouring columns and rows inside.
TEST(AssetFiles, TexturesTileWithoutSeams) {
  for (int i = 10; i < 19; i++) {
    const PictureFile &p = PICTURES[i];
    const std::vector<unsigned char> px = picture(p);
    ASSERT_EQ(px.size(), (size_t)p.width * p.height * 4);
    auto diff = [&](int x0, int y0, int x1, int y1) {
      int d = 0;
      for (int c = 0; c < 3; c++)
        d += abs(px[((size_t)y0 * p.width + x0) * 4 + c] - px[((size_t)y1 * p.width + x1) * 4 + c]);
      return d;
    };
    double inner = 0, seam = 0;
    int inner_n = 0;
    for (int y = 0; y < p.height; y++)
      for (int x = 0; x + 1 < p.width; x++, inner_n++)
        inner += diff(x, y, x + 1, y) + diff(y, x, y, x + 1);
    for (int k = 0; k < p.height; k++)
      seam += diff(p.width - 1, k, 0, k) + diff(k, p.height - 1, k, 0);
    inner /= inner_n;
    seam /= p.height;
    EXPECT_LT(seam, inner * 2.0 + 8.0) << p.name << ": seam " << seam << ", inside " << inner;
    // Not flat: a texture shows something.
    EXPECT_GT(inner, 4.0) << p.name;
  }
}

// The eight title frames are all different, and the lettering grows: more pixels change from
// frame 0 to frame k as k goes up.
TEST(AssetFiles, TitleFramesBuildUp) {
  const std::vector<unsigned char> first = picture(PICTURES[0]);
  size_t previous = 0;
  for (int k = 1; k < 8; k++) {
    const std::vector<unsigned char> frame = picture(PICTURES[k]);
    ASSERT_EQ(frame.size(), first.size());
    size_t changed = 0;
    for (size_t i = 0; i < frame.size(); i += 4)
      changed += abs(frame[i] - first[i]) + abs(frame[i + 1] - first[i + 1]) +
                     abs(frame[i + 2] - first[i + 2]) >
                 60;
    EXPECT_GT(changed, previous) << "frame " << k;
    previous = changed;
  }
}

}  // namespace
