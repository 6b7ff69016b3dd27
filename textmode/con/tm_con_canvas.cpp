// tm_con_canvas.cpp -- the console back end of the browser: the cell grid drawn into a <canvas>
#include "textmode/tm_con.h"

#include <emscripten.h>
#include <wasm_simd128.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The browser has one screen, the page's canvas: the display is drawn there while it is open.

// Glyphs of 8 x 8 pixels: square cells, so each cell's 2 x 2 block of the picture keeps its
// shape. The font file holds one glyph per character byte (256 x 8 rows, leftmost pixel in the
// row byte's top bit); the build makes it from the same console font as the PNG frames.
enum { GLYPH_W = 8, GLYPH_H = 8, GLYPH_COUNT = 256 };
#define TMCAN_FONT_PATH "data/cellfont8x8.bin"

// The atlas: for every character, its rows of ink bits (leftmost pixel in the top bit; the
// character 0 blank). Drawing turns a row's bits into all-ones or all-zero masks, four pixels
// to a SIMD vector, looked up by the row's byte in a table of every byte's two masks (8 KB),
// so a cell is drawn as paper ^ ((ink ^ paper) & mask) with no branch, and the atlas and the
// table stay in the nearest cache.
struct CanAtlas {
  bool loaded;
  unsigned char rows[GLYPH_COUNT][GLYPH_H];
};

// Where a GPU draws WebGL, the canvas draws the cells itself: each frame hands it the grid as a
// small texture (a cell a texel: character, ink and paper colour numbers) and one triangle over
// the canvas, whose fragment shader looks up each pixel's glyph bit in a font texture and its
// colour in a palette texture, all with nearest sampling, so the pixels are the 2D path's
// exactly. The work of a frame is then a 16 KB upload instead of drawing and copying a
// megabyte of pixels. Without WebGL, with WebGL drawn in software, or when it cannot make the
// shader, the 2D path below draws the cells into a picture in memory and hands the canvas the
// changed parts.
//
// On the 2D path a frame is drawn as a terminal is: only the cells that differ from the grid
// drawn before, and the canvas given only the rectangles that hold them. The picture in memory
// always holds the whole grid last drawn, so the page can take all of it whenever its canvas
// is new.
enum { MAX_RECTS = 16 };

static struct {
  bool shown;       // the display is open, on the canvas
  uint32_t *image;  // the picture, RGBA in memory order, image_w x image_h pixels
  int image_w, image_h;
  uint32_t *drawn;   // the grid the picture holds, image_w / GLYPH_W x image_h / GLYPH_H cells,
                     // each as its character | attribute << 8
  int32_t *changed;  // room for a row's columns: those that changed in the frame being drawn
  bool drawn_valid;  // false: the picture and the canvas hold nothing known, draw all
  int32_t rects[MAX_RECTS][4];  // changed rectangles of the last frame: x, y, width, height
} can = {false, nullptr, 0, 0, nullptr, nullptr, false, {}};

static CanAtlas atlas;
static v128_t row_masks[256][2];  // for a row byte: its pixels 0..3 and 4..7

// The page shows the canvas only between its tasks, so of the frames written in one task (a
// start part-way plays the show up to its moment in one go) only the last can ever be seen.
// The first frame of a task is drawn at once, as a frame of the show's animation loop always
// is; any later one is kept, and the last of them drawn when the task ends, before the browser
// next paints.
static struct {
  bool in_task;  // a frame has been drawn in the running task
  bool waiting;  // cells holds a later frame of it, not drawn yet
  TmConCell *cells;
  size_t capacity;  // cells that `cells` has room for
  int columns, rows;
} held = {false, false, nullptr, 0, 0, 0};

// The grid as the WebGL path uploads it: character | ink << 8 | paper << 16 per cell, in a
// buffer that grows with the grid and is otherwise kept.
static struct {
  uint32_t *cells;
  size_t capacity;
} gl_grid;

// The console palette in console numbering, as RGBA words in memory order R, G, B, A.
static uint32_t rgba(unsigned r, unsigned g, unsigned b) {
  return r | g << 8 | b << 16 | 0xFF000000u;
}
static const uint32_t PALETTE[16] = {
    rgba(0, 0, 0),       rgba(0, 0, 128),   rgba(0, 128, 0),   rgba(0, 128, 128),
    rgba(128, 0, 0),     rgba(128, 0, 128), rgba(128, 128, 0), rgba(192, 192, 192),
    rgba(128, 128, 128), rgba(0, 0, 255),   rgba(0, 255, 0),   rgba(0, 255, 255),
    rgba(255, 0, 0),     rgba(255, 0, 255), rgba(255, 255, 0), rgba(255, 255, 255)};

// clang-format off
// The kind of drawing the page's canvas takes, chosen the first time a canvas is seen: 1 WebGL
// (set up here, with the font and palette given), 2 the 2D context, 0 no canvas. WebGL is tried
// first on a canvas of its own, as a canvas that has given one kind of context gives no other.
// A lost WebGL context draws nothing until the browser restores it, then is set up again.
EM_JS(int, tmcan_kind, (const unsigned char *glyph_rows, const uint32_t *palette), {
  var canvas = Module['canvas'];
  if (!canvas) return 0;
  if (Module.tmcanKindOf === canvas) return Module.tmgl ? 1 : 2;
  Module.tmcanKindOf = canvas;
  Module.tmgl = null;
  var font = new Uint8Array(128 * 128);
  for (var ch = 0; ch < 256; ch++)
    for (var y = 0; y < 8; y++) {
      var bits = HEAPU8[glyph_rows + ch * 8 + y];
      var at = ((ch >> 4) * 8 + y) * 128 + (ch & 15) * 8;
      for (var x = 0; x < 8; x++) font[at + x] = bits & (0x80 >> x) ? 255 : 0;
    }
  var colours = new Uint8Array(HEAPU8.buffer, palette, 64).slice();
  // WebGL drawn in software (no GPU, as in a virtual machine or a headless browser) would cost
  // more processor time than the 2D path, in the browser's GPU process beside the page's own
  // work, so such a context is declined: by the browser where it says so, else by the name of
  // its renderer. A test sets window.tmcanSoftwareGl to take it anyway.
  var software = typeof window !== 'undefined' && window.tmcanSoftwareGl === true;
  var attributes = {alpha: false, antialias: false, depth: false, stencil: false,
                    premultipliedAlpha: false, preserveDrawingBuffer: true,
                    failIfMajorPerformanceCaveat: !software};
  function build(gl) {
    if (!gl) return null;
    function shader(type, text) {
      var sh = gl.createShader(type);
      gl.shaderSource(sh, text);
      gl.compileShader(sh);
      return gl.getShaderParameter(sh, gl.COMPILE_STATUS) ? sh : null;
    }
    var vs = shader(gl.VERTEX_SHADER, 'attribute vec2 at; void main() { gl_Position = vec4(at, 0.0, 1.0); }');
    var fs = shader(gl.FRAGMENT_SHADER,
      '#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\nprecision mediump float;\n#endif\n' +
      'uniform sampler2D cells, font, palette; uniform vec2 grid;' +
      'void main() {' +
      '  vec2 p = vec2(gl_FragCoord.x, grid.y * 8.0 - gl_FragCoord.y);' +
      '  vec2 cell = floor(p / 8.0), inside = floor(p - cell * 8.0);' +
      '  vec4 c = texture2D(cells, (cell + 0.5) / grid);' +
      '  float ch = floor(c.r * 255.0 + 0.5);' +
      '  vec2 glyph = vec2(mod(ch, 16.0), floor(ch / 16.0)) * 8.0 + inside + 0.5;' +
      '  float ink = texture2D(font, glyph / 128.0).r;' +
      '  float colour = floor((ink > 0.5 ? c.g : c.b) * 255.0 + 0.5);' +
      '  gl_FragColor = texture2D(palette, vec2((colour + 0.5) / 16.0, 0.5));' +
      '}');
    if (!vs || !fs) return null;
    var program = gl.createProgram();
    gl.attachShader(program, vs);
    gl.attachShader(program, fs);
    gl.bindAttribLocation(program, 0, 'at');
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return null;
    gl.useProgram(program);
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    function texture(unit, name, format, w, h, data) {
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      gl.texImage2D(gl.TEXTURE_2D, 0, format, w, h, 0, format, gl.UNSIGNED_BYTE, data);
      gl.uniform1i(gl.getUniformLocation(program, name), unit);
    }
    texture(1, 'font', gl.LUMINANCE, 128, 128, font);
    texture(2, 'palette', gl.RGBA, 16, 1, colours);
    texture(0, 'cells', gl.RGBA, 1, 1, null);
    gl.disable(gl.DITHER);
    return {gl: gl, grid: gl.getUniformLocation(program, 'grid'), columns: 0, rows: 0, texels: null};
  }
  function drawn_in_software(gl) {
    var info = gl.getExtension('WEBGL_debug_renderer_info');
    var name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
    return /swiftshader|llvmpipe|softpipe|software|basic render/i.test(name);
  }
  var trial = document.createElement('canvas');
  var works = build(trial.getContext('webgl', attributes));
  if (works) {
    var lose = works.gl.getExtension('WEBGL_lose_context');
    var declined = !software && drawn_in_software(works.gl);
    if (lose) lose.loseContext();
    if (declined) return 2;
    var made = build(canvas.getContext('webgl', attributes));
    if (made) {
      Module.tmgl = made;
      canvas.addEventListener('webglcontextlost', function(e) { e.preventDefault(); });
      canvas.addEventListener('webglcontextrestored', function() {
        if (Module.tmgl && Module.tmgl.gl.canvas === canvas) Module.tmgl = build(Module.tmgl.gl) || Module.tmgl;
      });
      return 1;
    }
  }
  return 2;
});

// Draws the grid, packed as the shader reads it, on the WebGL canvas, sized to the grid.
EM_JS(void, tmcan_gl_draw, (const uint32_t *cells, int columns, int rows), {
  var s = Module.tmgl, gl = s.gl, canvas = gl.canvas;
  if (canvas.width !== columns * 8 || canvas.height !== rows * 8) {
    canvas.width = columns * 8;
    canvas.height = rows * 8;
    s.columns = 0;  // the viewport follows
  }
  // The view of the grid is made again only when the memory, the buffer or the grid moves;
  // texture unit 0 stays active with the grid's texture bound.
  var n = columns * rows * 4;
  if (!s.texels || s.texels.buffer !== HEAPU8.buffer || s.texels.byteOffset !== cells || s.texels.length !== n)
    s.texels = new Uint8Array(HEAPU8.buffer, cells, n);
  if (s.columns !== columns || s.rows !== rows) {
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, columns, rows, 0, gl.RGBA, gl.UNSIGNED_BYTE, s.texels);
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.uniform2f(s.grid, columns, rows);
    s.columns = columns;
    s.rows = rows;
  } else {
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, columns, rows, gl.RGBA, gl.UNSIGNED_BYTE, s.texels);
  }
  gl.drawArrays(gl.TRIANGLES, 0, 3);
});

EM_JS(void, tmcan_put_image, (const uint32_t *pixels, int width, int height, const int32_t *rects, int count), {
  var canvas = Module['canvas'];
  if (!canvas) return;
  // A canvas we have not drawn on yet, or one sized again (which clears it), takes the whole
  // picture; otherwise it keeps what it shows and takes the changed rectangles.
  var whole = canvas !== Module.tmcanCanvas;
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
    whole = true;
  }
  if (whole) {
    Module.tmcanCanvas = canvas;
    Module.tmcanContext = canvas.getContext('2d', {alpha: false});
  }
  // One ImageData over the wasm memory, made again only when the memory or the picture moves.
  var img = Module.tmcanImage;
  if (!img || Module.tmcanBuffer !== HEAPU8.buffer || Module.tmcanPixels !== pixels ||
      img.width !== width || img.height !== height) {
    img = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4), width, height);
    Module.tmcanImage = img;
    Module.tmcanBuffer = HEAPU8.buffer;
    Module.tmcanPixels = pixels;
  }
  // A canvas that gave a WebGL context which then could not be set up gives no 2D one: it
  // stays blank rather than the program stopping on it.
  var ctx = Module.tmcanContext;
  if (!ctx) return;
  if (whole) {
    ctx.putImageData(img, 0, 0);
    return;
  }
  for (var i = 0; i < count; i++) {
    var r = (rects >> 2) + 4 * i;
    ctx.putImageData(img, 0, 0, HEAP32[r], HEAP32[r + 1], HEAP32[r + 2], HEAP32[r + 3]);
  }
});

// Calls tmcan_task_end once the running task is done: a microtask runs after the task's own
// code and before the browser paints or takes the next task.
EM_JS(void, tmcan_at_task_end, (void), {
  queueMicrotask(function() { if (!ABORT) _tmcan_task_end(); });
});

EM_JS(void, tmcan_blank, (void), {
  var canvas = Module['canvas'];
  if (!canvas || Module.tmcanKindOf !== canvas) return;  // not drawn on yet: still blank
  if (Module.tmgl) {
    var gl = Module.tmgl.gl;
    gl.clearColor(0, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    return;
  }
  var ctx = canvas.getContext('2d', {alpha: false});
  if (!ctx) return;
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
});

EM_JS(void, tmcan_title, (const char *title), {
  if (typeof document !== 'undefined') document.title = UTF8ToString(title);
});
// clang-format on

// Reads the font; a missing or short file leaves the atlas unloaded, and the buffer that needs
// it cannot be made.
static bool load_atlas(void) {
  if (atlas.loaded) return true;
  unsigned char rows[GLYPH_COUNT * GLYPH_H];
  FILE *f = fopen(TMCAN_FONT_PATH, "rb");
  if (!f) {
    fprintf(stderr, "quartz-mirage: the cell font %s is missing\n", TMCAN_FONT_PATH);
    return false;
  }
  size_t got = fread(rows, 1, sizeof rows, f);
  fclose(f);
  if (got != sizeof rows) {
    fprintf(stderr, "quartz-mirage: the cell font %s is short\n", TMCAN_FONT_PATH);
    return false;
  }
  for (int ch = 0; ch < GLYPH_COUNT; ++ch)
    for (int y = 0; y < GLYPH_H; ++y) atlas.rows[ch][y] = ch != 0 ? rows[ch * GLYPH_H + y] : 0;
  for (int b = 0; b < 256; ++b) {
    row_masks[b][0] = wasm_i32x4_make(-(b >> 7 & 1), -(b >> 6 & 1), -(b >> 5 & 1), -(b >> 4 & 1));
    row_masks[b][1] = wasm_i32x4_make(-(b >> 3 & 1), -(b >> 2 & 1), -(b >> 1 & 1), -(b & 1));
  }
  atlas.loaded = true;
  return true;
}

static bool size_image(int columns, int rows) {
  const int w = columns * GLYPH_W, h = rows * GLYPH_H;
  if (can.image && can.image_w == w && can.image_h == h) return true;
  can.drawn_valid = false;
  can.image_w = can.image_h = 0;  // until all three below have their new sizes
  uint32_t *grown = (uint32_t *)realloc(can.image, (size_t)w * (size_t)h * sizeof(uint32_t));
  if (!grown) return false;
  can.image = grown;
  uint32_t *keys =
      (uint32_t *)realloc(can.drawn, (size_t)columns * (size_t)rows * sizeof(uint32_t));
  if (!keys) return false;
  can.drawn = keys;
  int32_t *list = (int32_t *)realloc(can.changed, (size_t)columns * sizeof(int32_t));
  if (!list) return false;
  can.changed = list;
  can.image_w = w;
  can.image_h = h;
  return true;
}

static void draw_cell(const TmConCell &c, int cx, int cy) {
  const int stride = can.image_w;
  const v128_t paper = wasm_i32x4_splat((int32_t)PALETTE[(c.attr >> 4) & 0xF]);
  const v128_t diff = wasm_v128_xor(wasm_i32x4_splat((int32_t)PALETTE[c.attr & 0xF]), paper);
  const unsigned char *glyph = atlas.rows[c.ch];
  uint32_t *out = can.image + (size_t)cy * GLYPH_H * stride + (size_t)cx * GLYPH_W;
  for (int y = 0; y < GLYPH_H; ++y, out += stride) {
    const v128_t *mask = row_masks[glyph[y]];
    wasm_v128_store(out, wasm_v128_xor(paper, wasm_v128_and(diff, mask[0])));
    wasm_v128_store(out + 4, wasm_v128_xor(paper, wasm_v128_and(diff, mask[1])));
  }
}

// Lists, in order, the columns of a row whose cells differ from those drawn (all of them with
// all), and takes the row as drawn. No branch per cell: where a picture is dithered, which
// cells change from one frame to the next is as good as random, and a branch on it would be
// mispredicted every few cells.
static int changed_columns(const TmConCell *row, uint32_t *seen, int columns, bool all) {
  int32_t *list = can.changed;
  int n = 0;
  for (int cx = 0; cx < columns; ++cx) {
    const uint32_t key = row[cx].ch | (uint32_t)row[cx].attr << 8;
    list[n] = cx;
    n += (key != seen[cx]) | all;
    seen[cx] = key;
  }
  return n;
}

// Draws the cells that differ from the grid drawn before (all of them when that is unknown)
// and returns the rectangles, in pixels, that hold them: one per run of rows with changes,
// spanning the changed columns of those rows, or one around them all when there would be more
// than MAX_RECTS. 0: nothing changed.
static int draw_cells(const TmConCell *cells, int columns, int rows) {
  const bool all = !can.drawn_valid;
  int count = 0, run_x0 = 0, run_x1 = 0, run_y0 = 0;
  int box_x0 = columns, box_x1 = -1, box_y0 = rows, box_y1 = -1;
  bool in_run = false;
  for (int cy = 0; cy <= rows; ++cy) {
    int x0 = columns, x1 = -1;
    if (cy < rows) {
      const TmConCell *row = cells + (size_t)cy * columns;
      const int n = changed_columns(row, can.drawn + (size_t)cy * columns, columns, all);
      for (int k = 0; k < n; ++k) draw_cell(row[can.changed[k]], can.changed[k], cy);
      if (n > 0) x0 = can.changed[0], x1 = can.changed[n - 1];
    }
    if (x1 >= 0) {
      if (!in_run) {
        run_x0 = x0, run_x1 = x1, run_y0 = cy;
        in_run = true;
      } else {
        if (run_x0 > x0) run_x0 = x0;
        if (run_x1 < x1) run_x1 = x1;
      }
      continue;
    }
    if (!in_run) continue;
    // The run of changed rows ends above this row.
    in_run = false;
    if (count < MAX_RECTS) {
      int32_t *r = can.rects[count];
      r[0] = run_x0 * GLYPH_W, r[1] = run_y0 * GLYPH_H;
      r[2] = (run_x1 - run_x0 + 1) * GLYPH_W, r[3] = (cy - run_y0) * GLYPH_H;
    }
    ++count;
    if (box_x0 > run_x0) box_x0 = run_x0;
    if (box_x1 < run_x1) box_x1 = run_x1;
    if (box_y0 > run_y0) box_y0 = run_y0;
    box_y1 = cy - 1;
  }
  can.drawn_valid = true;
  if (count <= MAX_RECTS) return count;
  int32_t *r = can.rects[0];
  r[0] = box_x0 * GLYPH_W, r[1] = box_y0 * GLYPH_H;
  r[2] = (box_x1 - box_x0 + 1) * GLYPH_W, r[3] = (box_y1 - box_y0 + 1) * GLYPH_H;
  return 1;
}

int tmcon_open(const TmConDisplay *display) {
  if (!display || display->columns < 1 || display->rows < 1 || can.shown) return 0;
  if (display->title) tmcan_title(display->title);
  // The page's own screen follows the window, and full screen needs the user's gesture in a
  // browser (the page offers it with a button): the window requests have nothing to do here.
  if (!load_atlas() || !size_image(display->columns, display->rows)) return 0;
  // The canvas's kind of drawing is chosen (and WebGL set up) when the display opens, so that
  // the first frame does not wait for it.
  tmcan_kind(&atlas.rows[0][0], PALETTE);
  tmcan_blank();
  can.drawn_valid = false;
  can.shown = true;
  return 1;
}

// A canvas draws each cell as a square already: there is no other form to choose.
int tmcon_set_cell_form(int form) { return form >= TM_CELLS_AUTO && form <= TM_CELLS_NARROW; }

// Gives buffer room for count entries, keeping what it holds; false, with the buffer as it was,
// when the memory cannot be had.
template <typename T>
static bool room_for(T *&buffer, size_t &capacity, size_t count) {
  if (count <= capacity) return true;
  T *grown = (T *)realloc(buffer, count * sizeof(T));
  if (!grown) return false;
  buffer = grown;
  capacity = count;
  return true;
}

// Draws a grid on the canvas, as its kind of drawing does.
static int draw_grid(const TmConCell *cells, int columns, int rows) {
  const int kind = tmcan_kind(&atlas.rows[0][0], PALETTE);
  if (kind == 0) return 1;
  if (kind == 1) {
    const size_t count = (size_t)columns * (size_t)rows;
    if (!room_for(gl_grid.cells, gl_grid.capacity, count)) return 0;
    for (size_t i = 0; i < count; ++i)
      gl_grid.cells[i] =
          cells[i].ch | (cells[i].attr & 0xFu) << 8 | (cells[i].attr >> 4 & 0xFu) << 16;
    tmcan_gl_draw(gl_grid.cells, columns, rows);
    can.drawn_valid = false;  // the 2D picture, if ever used again, starts over
    return 1;
  }
  if (!size_image(columns, rows)) return 0;
  const int count = draw_cells(cells, columns, rows);
  tmcan_put_image(can.image, can.image_w, can.image_h, &can.rects[0][0], count);
  return 1;
}

int tmcon_write(const TmConCell *cells, int columns, int rows) {
  if (!can.shown || !cells || columns < 1 || rows < 1) return 0;
  if (!held.in_task) {
    held.in_task = true;
    tmcan_at_task_end();
    return draw_grid(cells, columns, rows);
  }
  // A later frame of the same task: kept, and drawn when the task ends unless another comes.
  const size_t count = (size_t)columns * (size_t)rows;
  if (!room_for(held.cells, held.capacity, count)) return 0;
  memcpy(held.cells, cells, count * sizeof(TmConCell));
  held.columns = columns;
  held.rows = rows;
  held.waiting = true;
  return 1;
}

extern "C" EMSCRIPTEN_KEEPALIVE void tmcan_task_end(void) {
  held.in_task = false;
  if (!held.waiting) return;
  held.waiting = false;
  if (can.shown) draw_grid(held.cells, held.columns, held.rows);
}

void tmcon_close(void) {
  held.waiting = false;
  if (can.shown) {
    can.shown = false;
    tmcan_blank();
  }
  free(can.image);
  free(can.drawn);
  free(can.changed);
  free(held.cells);
  held.cells = nullptr;
  held.capacity = 0;
  can.image = nullptr;
  can.drawn = nullptr;
  can.changed = nullptr;
  can.image_w = can.image_h = 0;
  can.drawn_valid = false;
}
