// tmpy_local.h -- what the Python module's files share: the Canvas type, its options and
// formats by name, and pixels taken from any buffer.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "textmode/textmode.h"

// ---- Canvas (tmpy_canvas.c) --------------------------------------------------------------

// A textmode.Canvas: owns one library canvas, never null once made.
typedef struct TmpyCanvas {
  PyObject ob_base;  // PyObject_HEAD
  TmCanvas *canvas;
} TmpyCanvas;

// Makes the Canvas type; null with an exception set when it cannot be made.
PyTypeObject *tmpy_canvas_type_create(void);

// A new Canvas of columns x rows cells with the options of kwargs (names of tmpy_options, and
// random_state); kwargs may be null. Null with ValueError for a size the library refuses,
// TypeError (naming caller, a function's name) or ValueError for an unknown option or value,
// MemoryError.
PyObject *tmpy_canvas_new(PyTypeObject *type, long columns, long rows, PyObject *kwargs,
                          const char *caller);

// The export in format (a name of tmpy_formats) as str, or as bytes with cp437. Null with
// ValueError for an unknown format, MemoryError.
PyObject *tmpy_canvas_export(TmpyCanvas *self, PyObject *format, int cp437);

// ---- Options (tmpy_options.c) -----------------------------------------------------------

// One value of an option: its name and the library's code for it.
typedef struct TmpyChoice {
  const char *name;
  int code;
} TmpyChoice;

// One canvas option: a keyword of Canvas() and render() and an attribute of a canvas.
typedef struct TmpyOption TmpyOption;
struct TmpyOption {
  const char *name;
  const TmpyChoice *choices;  // its values, the default first; the list ends with a null name
  int numeric;                // 1: the values are ints (the codes), 0: names (str)
  // Stores value in the canvas: 0, or -1 with TypeError, ValueError or MemoryError.
  int (*set)(TmCanvas *canvas, const TmpyOption *option, PyObject *value);
  // The canvas's setting as a new reference, or null with an exception set.
  PyObject *(*get)(const TmCanvas *canvas, const TmpyOption *option);
  const char *doc;
};

// The options, ending with a null name. A new option of the library is one more entry here.
extern const TmpyOption tmpy_options[];

// The option of that keyword, or null.
const TmpyOption *tmpy_option_find(const char *name);

// A tuple of the option's values (names, or ints when numeric), or null with an exception.
PyObject *tmpy_option_values(const TmpyOption *option);

// PALETTES: {name: 16 (red, green, blue) tuples} of the built-in palettes, or null.
PyObject *tmpy_palettes(void);

// ---- Formats (tmpy_module.c) -------------------------------------------------------------

// The export code (TM_EXPORT_*) of a format name ("ansi", "truecolour", "text", "html"), or -1
// with ValueError (unknown name) or TypeError (not a str).
int tmpy_format_code(PyObject *format);

// ---- Pixels (tmpy_pixels.c) --------------------------------------------------------------

// Pixels as the conversion reads them, held from tmpy_pixels_get to tmpy_pixels_release.
typedef struct TmpyPixels {
  Py_buffer view;  // the buffer, held while view_held
  int view_held;
  PyObject *copy;              // a PIL image's bytes, or null
  const unsigned char *first;  // the first byte of the top row
  int width;                   // pixels per row, positive
  int height;                  // rows, positive
  int channels;                // 3 (R, G, B) or 4 (R, G, B, A), one byte each
  int pitch;                   // bytes from one row's start to the next's; non-zero, may be < 0
} TmpyPixels;

// Takes the pixels of obj: a buffer of unsigned bytes (bytes, bytearray, memoryview, array of
// 'B') of width x height x channels bytes, a (height, width, channels) array of uint8 whose
// pixels lie packed within each row (rows may be strided, as in a crop or a flip of a NumPy
// array), or a PIL image of mode RGB or RGBA. width and height are None or ints; for an array
// or an image they may be left None and must match when given. 0 when taken (release with
// tmpy_pixels_release), -1 with TypeError (not pixels, not unsigned bytes) or ValueError
// (sizes, channels, layout) and nothing held.
int tmpy_pixels_get(PyObject *obj, PyObject *width, PyObject *height, TmpyPixels *out);

// Releases what tmpy_pixels_get holds; harmless after a failed get or twice.
void tmpy_pixels_release(TmpyPixels *px);

// Converts the pixels into the canvas over the cells with inclusive corners (x0, y0) and
// (x1, y1), with the canvas's options. 0, or -1 with MemoryError.
int tmpy_pixels_convert(const TmpyPixels *px, TmCanvas *canvas, int x0, int y0, int x1, int y1);
