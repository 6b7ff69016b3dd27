// tmpy_module.c -- the Python module textmode: its export formats by name, render(), and the
// module itself.
// Python.h first, as Python asks of its extensions.
#include "python/tmpy_local.h"

#include <string.h>

#ifndef QM_VERSION
// Used when the build does not define the version; the module shows it as __version__.
#define QM_VERSION "unknown"
#endif

// ---- Formats -----------------------------------------------------------------------------

static const TmpyChoice formats[] = {{"ansi", TM_EXPORT_ANSI},
                                     {"truecolour", TM_EXPORT_TRUECOLOUR},
                                     {"truecolor", TM_EXPORT_TRUECOLOUR},
                                     {"text", TM_EXPORT_TEXT},
                                     {"html", TM_EXPORT_HTML},
                                     {NULL, 0}};

int tmpy_format_code(PyObject *format) {
  // Null is how the callers pass on an omitted format. An explicit None is not null and ends in
  // the TypeError below.
  if (!format) return TM_EXPORT_ANSI;
  if (!PyUnicode_Check(format)) {
    PyErr_Format(PyExc_TypeError, "format must be a str, not %.100s", Py_TYPE(format)->tp_name);
    return -1;
  }
  const char *name = PyUnicode_AsUTF8(format);
  if (!name) return -1;
  // The comparison is exact, so 'ANSI' is unknown. Both spellings of truecolour lead to the same
  // code; the error message and FORMATS name only the first.
  for (const TmpyChoice *f = formats; f->name; ++f)
    if (strcmp(f->name, name) == 0) return f->code;
  PyErr_Format(PyExc_ValueError, "format must be 'ansi', 'truecolour', 'text' or 'html', not %R",
               format);
  return -1;
}

// ---- render() ----------------------------------------------------------------------------

static PyTypeObject *canvas_type;

PyDoc_STRVAR(render_doc,
             "render($module, pixels, /, width=None, height=None, *, columns=80, rows=None,\n"
             "       format='ansi', cp437=False, **options)\n"
             "--\n"
             "\n"
             "Converts a picture into columns x rows cells and returns their export.\n"
             "\n"
             "pixels: RGB or RGBA bytes (bytes, bytearray, memoryview: width and height\n"
             "  needed), a NumPy uint8 array of shape (height, width, 3 or 4), or a PIL image\n"
             "  of mode RGB or RGBA. Read in place; an RGBA cell whose mean alpha is below\n"
             "  half stays blank.\n"
             "rows: by default, those that keep the picture's shape in a terminal whose cells\n"
             "  are twice as tall as wide: columns * height / width / 2, rounded, at least 1.\n"
             "format: 'ansi' (16 colours), 'truecolour' (24-bit), 'text' or 'html'.\n"
             "cp437: code page 437 bytes instead of UTF-8 text (not for 'html').\n"
             "options: colours, sample, dither, depth, symbols, palette, random_state\n"
             "  (see Canvas).\n"
             "\n"
             "Returns str, or bytes with cp437. Raises TypeError or ValueError for pixels,\n"
             "sizes, options or formats it cannot take.");

static PyObject *render(PyObject *module, PyObject *args, PyObject *kwargs) {
  (void)module;
  // The named arguments; every other keyword is an option for the canvas.
  static const char *const named[] = {"width", "height", "columns", "rows", "format", "cp437"};
  // Both dicts are made before either is checked, and result starts as null, so every failure can
  // jump to done and release whatever exists.
  PyObject *known = PyDict_New(), *options = PyDict_New();
  PyObject *result = NULL;
  if (!known || !options) goto done;
  if (kwargs) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    // The keywords are divided before parsing, because PyArg_ParseTupleAndKeywords would reject
    // depth= or dither=. With columns=100 and depth=256, known gets columns and options gets
    // depth. A misspelt keyword also lands in options, where apply_options raises TypeError in
    // render()'s name.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      int is_named = 0;
      for (size_t i = 0; i < sizeof named / sizeof named[0]; ++i)
        if (PyUnicode_CompareWithASCIIString(key, named[i]) == 0) is_named = 1;
      // The new dict takes references of its own, so the borrowed key and value need no release.
      if (PyDict_SetItem(is_named ? known : options, key, value) < 0) goto done;
    }
  }
  {
    static const char *const keywords[] = {"",     "width",  "height", "columns",
                                           "rows", "format", "cp437",  NULL};
    // Whatever the parser stores here is borrowed from args or known, so known must stay alive
    // until the export has read format. That is why it is released only at done.
    PyObject *pixels = NULL, *width = Py_None, *height = Py_None, *rows_arg = Py_None;
    PyObject *format = NULL;
    int columns = 80, cp437 = 0;
    // '$' after height makes columns and the rest keyword-only. 'i' refuses a columns value that
    // does not fit an int, so columns - 1 below needs no further check.
    if (!PyArg_ParseTupleAndKeywords(args, known, "O|OO$iOOp:render", (char **)keywords, &pixels,
                                     &width, &height, &columns, &rows_arg, &format, &cp437))
      goto done;
    TmpyPixels px;
    // The pixels come before the rows, as the default number of rows needs the picture's size, and
    // an array or image may be the only source of it. From here to the release, each way out has
    // to release px itself; done does not.
    if (tmpy_pixels_get(pixels, width, height, &px) < 0) goto done;
    long rows = 0;
    if (rows_arg == Py_None) {
      // Computed in double, so nothing is cut off or overflows midway. 640 x 480 pixels at 80
      // columns give 80 * 480 / 640 / 2 = 30 rows. 1000 x 5 pixels give 0.2, which rounds to 0 and
      // is raised to 1. A columns of 0 or less also ends at 1 row here and is refused by
      // tmpy_canvas_new.
      rows = (long)((double)columns * px.height / px.width / 2.0 + 0.5);
      if (rows < 1) rows = 1;
    } else {
      rows = PyLong_AsLong(rows_arg);
      // Only with an exception is -1 a failure; rows=-1 goes on to tmpy_canvas_new, which refuses
      // the size.
      if (rows == -1 && PyErr_Occurred()) {
        tmpy_pixels_release(&px);
        goto done;
      }
    }
    // This also checks the size, so the cast of rows to int below is lossless once a canvas
    // exists.
    PyObject *canvas = tmpy_canvas_new(canvas_type, columns, rows, options, "render");
    if (canvas) {
      TmpyCanvas *cv = (TmpyCanvas *)canvas;
      // The corners are inclusive and cover every cell. If the conversion fails, result stays null
      // with its exception set.
      if (tmpy_pixels_convert(&px, cv->canvas, 0, 0, columns - 1, (int)rows - 1) == 0)
        result = tmpy_canvas_export(cv, format, cp437);
      // The export is an object of its own and does not need the canvas any more.
      Py_DECREF(canvas);
    }
    tmpy_pixels_release(&px);
  }
done:
  Py_XDECREF(known);
  Py_XDECREF(options);
  return result;
}

// ---- The module --------------------------------------------------------------------------

static PyMethodDef module_methods[] = {
    {"render", (PyCFunction)(void (*)(void))render, METH_VARARGS | METH_KEYWORDS, render_doc},
    {NULL, NULL, 0, NULL}};

PyDoc_STRVAR(module_doc,
             "Pictures as coloured character cells.\n"
             "\n"
             "Converts RGB or RGBA pixels (bytes, NumPy arrays, PIL images) into a grid of\n"
             "character cells in the sixteen console colours and exports the grid as ANSI\n"
             "text for a terminal, plain text or an HTML page.\n"
             "\n"
             "    import textmode\n"
             "    print(textmode.render(image, columns=100), end='')\n"
             "\n"
             "    cv = textmode.Canvas(100, 30, dither='ordered8')\n"
             "    cv.convert(array)\n"
             "    html = cv.export('html')\n"
             "\n"
             "OPTIONS maps each option to its values (the first is the default); PALETTES\n"
             "gives the colours of the built-in palettes; FORMATS names the exports;\n"
             "MAX_CELLS is the most cells a canvas may have.");

// The -1 says that the module keeps its state in C globals, here canvas_type, and so has no
// separate state for each interpreter.
static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "textmode", module_doc, -1, module_methods, NULL, NULL, NULL, NULL};

// OPTIONS: {name: (value, ...)} in the order of tmpy_options, the default first.
static PyObject *options_dict(void) {
  PyObject *dict = PyDict_New();
  for (const TmpyOption *o = tmpy_options; o->name && dict; ++o) {
    PyObject *values = tmpy_option_values(o);
    // Py_CLEAR makes dict null, which ends the loop and becomes the return value. The dict takes
    // its own reference to values, so ours is dropped after success and failure alike.
    if (!values || PyDict_SetItemString(dict, o->name, values) < 0) Py_CLEAR(dict);
    Py_XDECREF(values);
  }
  return dict;
}

// Adds value (a new reference, or null after a failure) to the module as name. 0 or -1.
static int add(PyObject *module, const char *name, PyObject *value) {
  // A null value makes this return -1 and keeps the exception that its maker set, so
  // PyInit_textmode can pass results on unchecked. The call does not take over the reference,
  // hence the release after it.
  int r = PyModule_AddObjectRef(module, name, value);
  Py_XDECREF(value);
  return r;
}

PyMODINIT_FUNC PyInit_textmode(void) {
  PyObject *module = PyModule_Create(&module_def);
  if (!module) return NULL;
  // The static pointer owns one reference for the rest of the run. If the initialisation runs
  // again, the existing type is used and its attribute table is not built a second time.
  if (!canvas_type) canvas_type = tmpy_canvas_type_create();  // kept for render()
  // The chain stops at the first failure, whose exception is the one the import reports. Canvas is
  // added without giving up canvas_type's reference, since render() goes on using it.
  if (!canvas_type || PyModule_AddObjectRef(module, "Canvas", (PyObject *)canvas_type) < 0 ||
      add(module, "OPTIONS", options_dict()) < 0 || add(module, "PALETTES", tmpy_palettes()) < 0 ||
      add(module, "FORMATS", Py_BuildValue("(ssss)", "ansi", "truecolour", "text", "html")) < 0 ||
      PyModule_AddIntConstant(module, "MAX_CELLS", TM_CANVAS_MAX_CELLS) < 0 ||
      PyModule_AddStringConstant(module, "__version__", QM_VERSION) < 0) {
    // Dropping the module also drops what was added so far; canvas_type keeps its own reference.
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
