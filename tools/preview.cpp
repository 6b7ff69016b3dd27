// preview.cpp -- renders every generated picture and model through the show's own renderer
// (pixels -> console cells) into PNG files and contact sheets, for looking at them.
//
// usage: preview [DATA_FOLDER [OUTPUT_FOLDER [FONT.psf.gz]]]   (defaults: data, previews and
// the 8 x 8 console font, whose square cells give the picture its intended shape)
// or `cmake --build <dir> --target qm_preview`. The pictures in docs/ are copies of title.png,
// title_frames.png, credits.png, heads.png, textures.png, tunnels.png and, renamed
// turntable_head.png and turntable_fox.png, models_head.png and models_fox.png.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fx/fx.h"
#include "mesh3d/mesh3d.h"
#include "textmode/textmode.h"
#include "cellpng/cellpng.h"

#include "tools/tool_cli.h"

namespace {

std::string data_dir = "data", out_dir = "previews";
CellFont font;
Pixel frame[FB_PIXELS];

struct Named {
  const char *file;
  int w, h;
};

const Named TITLES[8] = {
    {"titleFull0frame160x100.raw", 160, 100}, {"titleFull1frame160x100.raw", 160, 100},
    {"titleFull2frame160x100.raw", 160, 100}, {"titleFull3frame160x100.raw", 160, 100},
    {"titleFull4frame160x100.raw", 160, 100}, {"titleFull5frame160x100.raw", 160, 100},
    {"titleFull6frame160x100.raw", 160, 100}, {"titleFull7frame160x100.raw", 160, 100},
};
const Named TEXTURES[9] = {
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

bool load(const Named &n, Image *im) {
  *im = Image{0, 0, nullptr};
  return img_load_raw((data_dir + "/" + n.file).c_str(), im, n.w, n.h) == 1;
}

// The frame as the console shows it: converted by the renderer, drawn with the font.
RgbImage cells_of_frame(void) {
  tm_show(frame);
  const CellGrid *g = tm_grid();
  RgbImage im{};
  if (cellpng_render_cells(&font, g->columns, g->rows, g->characters, g->attributes, &im) != 0)
    fprintf(stderr, "preview: cannot draw the cells\n");
  return im;
}

// The frame's pixels enlarged to the size of its cell picture, for comparison.
RgbImage pixels_of_frame(int width, int height) {
  RgbImage small{}, big{};
  if (cellpng_image_alloc(&small, FB_WIDTH, FB_HEIGHT) != 0) return big;
  for (int i = 0; i < FB_PIXELS; i++) {
    small.rgb[i * 3] = frame[i].r;
    small.rgb[i * 3 + 1] = frame[i].g;
    small.rgb[i * 3 + 2] = frame[i].b;
  }
  cellpng_scale_up(&small, width / FB_WIDTH, height / FB_HEIGHT, &big);
  cellpng_image_free(&small);
  return big;
}

void save(const std::string &name, const RgbImage &im) {
  const std::string path = out_dir + "/" + name;
  if (cellpng_write_png(path.c_str(), &im) != 0)
    fprintf(stderr, "preview: cannot write %s\n", path.c_str());
  else
    printf("%s\n", path.c_str());
}

void sheet(const std::string &name, std::vector<RgbImage> &list, int per_row, int shrink) {
  std::vector<const RgbImage *> ptrs;
  for (const RgbImage &im : list) ptrs.push_back(&im);
  RgbImage s{};
  if (cellpng_contact_sheet(ptrs.data(), (int)ptrs.size(), per_row, shrink, 6, &s) == 0)
    save(name, s);
  cellpng_image_free(&s);
  for (RgbImage &im : list) cellpng_image_free(&im);
  list.clear();
}

void tile(const Image &t) {
  for (int y = 0; y < FB_HEIGHT; y++)
    for (int x = 0; x < FB_WIDTH; x++)
      frame[y * FB_WIDTH + x] = t.pixels[(y % t.height) * t.width + x % t.width];
}

void fill(Pixel p) {
  for (Pixel &q : frame) q = p;
}

void preview_pictures(void) {
  std::vector<RgbImage> list;
  Image titles[8];
  for (int k = 0; k < 8; k++) {
    load(TITLES[k], &titles[k]);
    img_blit(&titles[k], 0, 0, frame);
    RgbImage cells = cells_of_frame();
    if (k == 7) {
      save("title.png", cells);
      RgbImage px = pixels_of_frame(cells.width, cells.height);
      save("title_pixels.png", px);
      cellpng_image_free(&px);
    }
    list.push_back(cells);
  }
  sheet("title_frames.png", list, 4, 2);

  // The credits over the last title picture, at a few moments of their crossing.
  Image credits, greetz, textures[9];
  load({"credzColor1616x56.raw", 1616, 56}, &credits);
  load({"greetz4353x56.raw", 4353, 56}, &greetz);
  for (int i = 0; i < 9; i++) load(TEXTURES[i], &textures[i]);
  for (int x = 40; x > -1616; x -= 200) {
    img_blit(&titles[7], 0, 0, frame);
    img_blit_alpha(&credits, x, 22, frame);
    list.push_back(cells_of_frame());
  }
  sheet("credits.png", list, 3, 2);
  // The greetings over the flower tunnel, as the show draws them.
  for (int x = 0, n = 0; x > -4353; x -= 290, n++) {
    fx_tunnel(1000 + n * 700, 80.0f, 50.0f, &textures[8], frame);
    img_blit_alpha(&greetz, x, 22, frame);
    list.push_back(cells_of_frame());
  }
  sheet("greetings.png", list, 3, 2);

  // Each texture tiled over the picture, then as a tunnel.
  for (int i = 0; i < 9; i++) {
    tile(textures[i]);
    list.push_back(cells_of_frame());
  }
  sheet("textures.png", list, 3, 2);
  for (int i = 0; i < 9; i++) {
    fx_tunnel(2000 + i * 300, 80.0f, 50.0f, &textures[i], frame);
    list.push_back(cells_of_frame());
  }
  sheet("tunnels.png", list, 3, 2);

  for (Image &im : titles) img_free(&im);
  for (Image &im : textures) img_free(&im);
  img_free(&credits);
  img_free(&greetz);
}

void draw_pair(Mesh *upper, Mesh *jaw, float a, float z, float turn) {
  zbuf_clear();
  for (int k = 0; k < 2; k++) {
    mesh_place(&upper[k], 0.0f, a - 7.0f, z, turn, 0.0f);
    mesh_place(&jaw[k], 0.0f, -a - 7.0f, z, turn, 0.0f);
  }
  for (int k = 0; k < 2; k++) {
    mesh_transform(&upper[k]);
    mesh_draw(&upper[k], frame);
  }
  for (int k = 0; k < 2; k++) {
    mesh_transform(&jaw[k]);
    mesh_draw(&jaw[k], frame);
  }
}

void preview_models(void) {
  const char *files[6] = {"hed_A.r3d", "hed_B.r3d", "fox_A.r3d",
                          "fox_B.r3d", "jaw_A.r3d", "jaw_B.r3d"};
  Mesh meshes[6] = {};
  for (int i = 0; i < 6; i++) {
    if (!mesh_load((data_dir + "/" + files[i]).c_str(), &meshes[i]))
      fprintf(stderr, "preview: %s does not load\n", files[i]);
    if (i % 2 == 0)
      mesh_set_colour(&meshes[i], 255, 255, 255);
    else
      mesh_set_colour(&meshes[i], 0, 0, 255);
  }
  const char *names[3] = {"head", "fox", "jaw"};
  const float depths[3] = {20.0f, 100.0f, 600.0f};
  const float turns[4] = {-0.5f, -0.2f, 0.2f, 0.5f};
  std::vector<RgbImage> list;
  for (int p = 0; p < 3; p++) {
    for (float z : depths)
      for (float s : turns) {
        fill({12, 12, 28, 0});
        draw_pair(&meshes[2 * p], &meshes[4], 3.0f, z, s);
        list.push_back(cells_of_frame());
      }
    sheet(std::string("models_") + names[p] + ".png", list, 4, 2);
  }
  // The pairs as the show draws them: over their own tunnel, mouth opening, turning.
  Image textures[9];
  for (int i = 0; i < 9; i++) load(TEXTURES[i], &textures[i]);
  const float poses[3][3] = {{5.0f, 20.0f, 0.0f}, {2.0f, 24.0f, 0.45f}, {4.0f, 60.0f, -0.4f}};
  for (int p = 0; p < 3; p++)
    for (const auto &pose : poses) {
      fx_tunnel(3000 + p * 500, 80.0f, 50.0f, &textures[2 * p + (p == 2 ? 0 : 1)], frame);
      draw_pair(&meshes[2 * p], &meshes[4], pose[0], pose[1], pose[2]);
      list.push_back(cells_of_frame());
    }
  sheet("heads.png", list, 3, 2);
  // One large frame of each pair, near and turned a little, on the dark ground.
  for (int p = 0; p < 3; p++) {
    fill({12, 12, 28, 0});
    draw_pair(&meshes[2 * p], &meshes[4], 2.5f, 22.0f, 0.3f);
    RgbImage im = cells_of_frame();
    save(std::string(names[p]) + "_near.png", im);
    cellpng_image_free(&im);
  }
  for (Image &im : textures) img_free(&im);
  for (Mesh &m : meshes) mesh_free(&m);
}

}  // namespace

int main(int argc, char **argv) {
  const int cli =
      tool_cli("preview",
               "Usage: preview [DATA_FOLDER [OUTPUT_FOLDER [PSF_FONT]]]\n"
               "Draws every picture and model of DATA_FOLDER (default data) through the\n"
               "renderer into PNG files in OUTPUT_FOLDER (default previews).\n",
               argc, argv, 0, 3);
  if (cli >= 0) return cli;
  if (argc > 1) data_dir = argv[1];
  if (argc > 2) out_dir = argv[2];
  const char *font_path = argc > 3 ? argv[3] : "/usr/share/consolefonts/Lat15-VGA8.psf.gz";
  mkdir(out_dir.c_str(), 0755);
  if (cellpng_font_load(font_path, &font) != 0) {
    fprintf(stderr, "preview: cannot read the font %s\n", font_path);
    return 1;
  }
  if (!tm_open() || tm_width() == 0) {
    fprintf(stderr, "preview: the renderer does not open\n");
    return 1;
  }
  preview_pictures();
  preview_models();
  tm_close();
  cellpng_font_free(&font);
  return 0;
}
