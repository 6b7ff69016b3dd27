// tmpy_canvas.c -- textmode.Canvas: a library canvas with its options as attributes, its
// conversion and its exports.
// Python.h first, as Python asks of its extensions.
#include "python/tmpy_local.h"

#include <errno.h>
#include <limits.h>
#include <string.h>

// ---- Making one --------------------------------------------------------------------------

// Sets random_state from value: an integer 0 .. 2^32 - 1. 0, or -1 with an exception.
static int set_random_state(TmCanvas *canvas, PyObject *value) {
  // PyNumber_Index takes an int or any object with __index__ and refuses a float or a str with
  // TypeError, so 1.5 is never cut to 1. It gives a new reference, dropped once the C value is
  // out.
  PyObject *index = PyNumber_Index(value);
  if (!index) return -1;
  unsigned long long state = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  // Two kinds of bad number meet here. -1 or 2**64 makes the conversion itself raise
  // OverflowError; 4294967296 converts without error and fails the comparison. PyErr_Clear drops
  // the first kind's exception so that both end in the same ValueError.
  if (PyErr_Occurred() || state > 0xFFFFFFFFull) {
    PyErr_Clear();
    PyErr_Format(PyExc_ValueError, "random_state must be 0 .. 4294967295, not %R", value);
    return -1;
  }
  tm_canvas_seed(canvas, (uint32_t)state);
  return 0;
}

// Applies the keyword options of kwargs (may be null). 0, or -1 with an exception.
static int apply_options(TmCanvas *canvas, PyObject *kwargs, const char *caller) {
  // Options are applied one by one in the order of the dict, and a failure leaves the earlier ones
  // set. tmpy_canvas_new can accept that because it then drops the whole canvas.
  if (!kwargs) return 0;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  // PyDict_Next lends key and value, so neither is released here, and the dict must not change
  // during the walk. A setter is handed a Python object from the caller, but canvas_tp_new and
  // render() each pass a dict of their own that such an object does not reach.
  while (PyDict_Next(kwargs, &pos, &key, &value)) {
    // The UTF-8 text is cached inside key and lives as long as key does; it is not freed here.
    const char *name = PyUnicode_AsUTF8(key);
    if (!name) return -1;
    // random_state takes a whole range of integers and not a list of choices, so it is no entry of
    // tmpy_options and has to be caught before the lookup, which would report it as unknown.
    if (strcmp(name, "random_state") == 0) {
      if (set_random_state(canvas, value) < 0) return -1;
      continue;
    }
    const TmpyOption *option = tmpy_option_find(name);
    if (!option) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", caller, name);
      return -1;
    }
    // The setter has already set the exception that fits the bad value, so it is passed on as it
    // is.
    if (option->set(canvas, option, value) < 0) return -1;
  }
  return 0;
}

PyObject *tmpy_canvas_new(PyTypeObject *type, long columns, long rows, PyObject *kwargs,
                          const char *caller) {
  // Each side is checked alone before the product. -2 x -3 gives 6 and would pass a test of the
  // product only, and two sides of 2**32 would overflow even long long. The same bounds make the
  // casts to int for tm_canvas_create lossless.
  if (columns < 1 || rows < 1 || columns > TM_CANVAS_MAX_CELLS || rows > TM_CANVAS_MAX_CELLS ||
      (long long)columns * rows > TM_CANVAS_MAX_CELLS) {
    PyErr_Format(PyExc_ValueError,
                 "a canvas of %ld x %ld cells: columns and rows must be 1 or more, and "
                 "columns x rows at most %d",
                 columns, rows, (int)TM_CANVAS_MAX_CELLS);
    return NULL;
  }
  // tp_alloc returns zeroed memory, so canvas is null until the next assignment. From here on a
  // failure drops self, and canvas_dealloc takes the library canvas with it; freeing the canvas
  // separately would free it twice.
  TmpyCanvas *self = (TmpyCanvas *)type->tp_alloc(type, 0);
  if (!self) return NULL;
  self->canvas = tm_canvas_create((int)columns, (int)rows);
  if (!self->canvas) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  // Options need an existing canvas to be stored in, so they come after its creation. The
  // exception from apply_options stays set while self is released.
  if (apply_options(self->canvas, kwargs, caller) < 0) {
    Py_DECREF(self);
    return NULL;
  }
  return (PyObject *)self;
}

// columns and rows, by position (args) or by name (taken out of options, a copy of the
// keywords, or null). 0, or -1 with TypeError.
static int size_args(PyObject *args, PyObject *options, long sizes[2]) {
  // The position in this array is also the position in args and in sizes: 0 is columns, 1 is rows.
  static const char *const names[2] = {"columns", "rows"};
  const Py_ssize_t given = PyTuple_GET_SIZE(args);
  if (given > 2) {
    PyErr_Format(PyExc_TypeError, "Canvas() takes 2 positional arguments, not %zd", given);
    return -1;
  }
  for (int i = 0; i < 2; ++i) {
    // Borrowed from options, or null when the name is absent. Looking it up even when the position
    // is filled is what catches Canvas(80, 25, rows=30).
    PyObject *by_name = options ? PyDict_GetItemString(options, names[i]) : NULL;
    if (i < given && by_name) {
      PyErr_Format(PyExc_TypeError, "Canvas() got two values for %s", names[i]);
      return -1;
    }
    PyObject *v = i < given ? PyTuple_GET_ITEM(args, i) : by_name;
    if (!v) {
      PyErr_Format(PyExc_TypeError, "Canvas() needs %s", names[i]);
      return -1;
    }
    PyObject *index = PyNumber_Index(v);
    if (!index) return -1;
    // -1 is both a valid long and the error value, so only PyErr_Occurred tells them apart. A real
    // -1 passes here and is refused by tmpy_canvas_new with its message about the size; a number
    // too large for a long leaves with OverflowError.
    sizes[i] = PyLong_AsLong(index);
    Py_DECREF(index);
    if (sizes[i] == -1 && PyErr_Occurred()) return -1;
    // What has been used as a size is taken out, since apply_options would reject it as an unknown
    // option. Canvas(80, rows=25, depth=256) leaves sizes {80, 25} and options {depth: 256}.
    if (by_name && PyDict_DelItemString(options, names[i]) < 0) return -1;
  }
  return 0;
}

static PyObject *canvas_tp_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
  // size_args deletes keys, so it works on a copy and the keywords passed in stay whole. Without
  // keywords kwargs is null and options stays null, which size_args and apply_options both accept.
  PyObject *options = kwargs ? PyDict_Copy(kwargs) : NULL;
  if (kwargs && !options) return NULL;
  long sizes[2];
  PyObject *self = NULL;
  // sizes is filled only when size_args returns 0. Otherwise self stays null and the exception is
  // already set, and both ways release options below.
  if (size_args(args, options, sizes) == 0)
    self = tmpy_canvas_new(type, sizes[0], sizes[1], options, "Canvas");
  Py_XDECREF(options);
  return self;
}

static void canvas_dealloc(PyObject *obj) {
  TmpyCanvas *self = (TmpyCanvas *)obj;
  // Read before tp_free, because obj's memory, its type pointer included, is gone afterwards. The
  // type's own reference is dropped last, as tp_free is still reached through it.
  PyTypeObject *type = Py_TYPE(obj);
  tm_canvas_free(self->canvas);
  type->tp_free(obj);
  Py_DECREF(type);  // instances of a heap type hold a reference to it
}

// ---- Conversion --------------------------------------------------------------------------

PyDoc_STRVAR(convert_doc,
             "convert($self, pixels, /, width=None, height=None, *, rect=None)\n"
             "--\n"
             "\n"
             "Converts a picture into the canvas's cells with its options.\n"
             "\n"
             "pixels: RGB or RGBA bytes (bytes, bytearray, memoryview: width and height\n"
             "  needed), a NumPy uint8 array of shape (height, width, 3 or 4) whose rows may be\n"
             "  strided (a crop or a flip is read in place), or a PIL image of mode RGB or\n"
             "  RGBA. An RGBA cell whose mean alpha is below half is left as it was.\n"
             "rect: (x0, y0, x1, y1), the inclusive corners of the cells the picture is\n"
             "  stretched over (in either order, possibly reaching outside the canvas);\n"
             "  by default every cell.\n"
             "\n"
             "Raises TypeError or ValueError for pixels it cannot take.");

static PyObject *canvas_convert(PyObject *obj, PyObject *args, PyObject *kwargs) {
  TmpyCanvas *self = (TmpyCanvas *)obj;
  static const char *const keywords[] = {"", "width", "height", "rect", NULL};
  // None stands for "not given" in all three, so passing None explicitly and leaving the argument
  // out come to the same thing. All four pointers are borrowed from the call's arguments.
  PyObject *pixels = NULL, *width = Py_None, *height = Py_None, *rect = Py_None;
  // In the format '|' starts the optional arguments and '$' makes those after it keyword-only, so
  // rect cannot be passed by position.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO$O:convert", (char **)keywords, &pixels,
                                   &width, &height, &rect))
    return NULL;
  int x0 = 0, y0 = 0;
  // The corners are inclusive, hence the - 1: a canvas of 80 x 25 cells gets (0, 0, 79, 24) when
  // there is no rect.
  int x1 = tm_canvas_width(self->canvas) - 1, y1 = tm_canvas_height(self->canvas) - 1;
  // Parsed before the pixels are taken, so that a bad rect can return at once with nothing to
  // release. The corners go on unordered and unclipped, as the conversion accepts both.
  if (rect != Py_None &&
      !PyArg_ParseTuple(rect, "iiii;rect must be (x0, y0, x1, y1)", &x0, &y0, &x1, &y1))
    return NULL;
  TmpyPixels px;
  // On success px holds the caller's buffer or an image's bytes until the release below; on
  // failure nothing is held.
  if (tmpy_pixels_get(pixels, width, height, &px) < 0) return NULL;
  // The result is kept in r so that the release runs whether or not the conversion worked.
  // Returning straight from a failure would leave the buffer locked, and a bytearray, for one,
  // could not be resized any more.
  int r = tmpy_pixels_convert(&px, self->canvas, x0, y0, x1, y1);
  tmpy_pixels_release(&px);
  if (r < 0) return NULL;
  Py_RETURN_NONE;
}

PyDoc_STRVAR(
    cell_doc,
    "cell($self, x, y, /)\n"
    "--\n"
    "\n"
    "Cell (x, y) as (symbol, fg, bg, fg_index, bg_index): its character as a str, its\n"
    "colours as 0xRRGGBB as the canvas's palette (or xterm's 256) shows them, and their\n"
    "indices at 16 colours (0..15, in the terminal's order) or 256 (16..255), -1 at 24-bit.\n"
    "Raises IndexError outside the canvas.");

static PyObject *canvas_cell(PyObject *obj, PyObject *args) {
  int x, y;
  if (!PyArg_ParseTuple(args, "ii:cell", &x, &y)) return NULL;
  TmCell c;
  // c is read only after this call has succeeded; for a cell outside the canvas it is never looked
  // at.
  if (tm_canvas_cell(((TmpyCanvas *)obj)->canvas, x, y, &c) < 0) {
    PyErr_Format(PyExc_IndexError, "cell (%d, %d) is outside the canvas", x, y);
    return NULL;
  }
  // Widened to a 4-byte unit so that a single element holds any code point, including those above
  // 0xFFFF where the sextant symbols lie. Python then picks the narrowest storage for the str by
  // itself.
  const Py_UCS4 symbol = (Py_UCS4)c.symbol;
  PyObject *ch = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, &symbol, 1);
  if (!ch) return NULL;
  // 'N' hands the reference to ch over to the tuple, so ch is not released here. 'k' reads an
  // unsigned long from the variable arguments, which is why both colours are cast to exactly that
  // type.
  return Py_BuildValue("(Nkkii)", ch, (unsigned long)c.fg, (unsigned long)c.bg, c.fg_index,
                       c.bg_index);
}

PyDoc_STRVAR(clear_doc,
             "clear($self, /)\n--\n\nMakes every cell blank again (character 0, black on "
             "black).");

static PyObject *canvas_clear(PyObject *obj, PyObject *unused) {
  (void)unused;
  tm_canvas_clear(((TmpyCanvas *)obj)->canvas);
  Py_RETURN_NONE;
}

// ---- Exports -----------------------------------------------------------------------------

PyObject *tmpy_canvas_export(TmpyCanvas *self, PyObject *format, int cp437) {
  // A null format means that the argument was left out and gives the ANSI code. A negative code
  // comes with its exception already set.
  int code = tmpy_format_code(format);
  if (code < 0) return NULL;
  if (cp437) code |= TM_EXPORT_CP437;
  // The first of two passes: with no buffer the export only reports its length in bytes, without
  // the terminating 0. The bytes object can then be made at its final size and written in place.
  const size_t n = tm_canvas_export(self->canvas, code, NULL, 0);
  // Python's sizes are signed, and n + 1 is passed on below, so n must stay under PY_SSIZE_T_MAX
  // for both the cast and the sum.
  if (n > (size_t)PY_SSIZE_T_MAX - 1) return PyErr_NoMemory();
  // A bytes object has room for a terminating 0 after its n bytes, as the export writes one.
  PyObject *bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)n);
  if (!bytes) return NULL;
  // Code and canvas must be the same as in the measuring pass, since the object's length is
  // already fixed at n. No Python code of the caller runs between the two passes that could change
  // the canvas.
  tm_canvas_export(self->canvas, code, PyBytes_AS_STRING(bytes), n + 1);
  if (cp437) return bytes;
  // The text is a new object, so bytes is released whether or not the decoding worked; a failure
  // returns null with the decoder's exception.
  PyObject *text = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(bytes), (Py_ssize_t)n, "strict");
  Py_DECREF(bytes);
  return text;
}

PyDoc_STRVAR(export_doc,
             "export($self, /, format='ansi', *, cp437=False)\n"
             "--\n"
             "\n"
             "The whole canvas as 'ansi' (the terminal's 16 colours), 'truecolour' (the\n"
             "console palette's exact colours as 24-bit colour sequences), 'text' (the\n"
             "characters alone) or 'html' (a whole page, a <pre> of coloured spans).\n"
             "\n"
             "Every row ends with a line feed, and in the ANSI formats with SGR 0 (the\n"
             "terminal's own colours again). Returns str; with cp437, bytes of code page 437\n"
             "(control bytes as spaces) instead of UTF-8 text ('html' is always UTF-8).");

static PyObject *canvas_export(PyObject *obj, PyObject *args, PyObject *kwargs) {
  static const char *const keywords[] = {"format", "cp437", NULL};
  PyObject *format = NULL;
  int cp437 = 0;
  // format stays null when omitted, which tmpy_format_code reads as 'ansi'. 'p' takes any object's
  // truth value and stores 0 or 1.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O$p:export", (char **)keywords, &format, &cp437))
    return NULL;
  return tmpy_canvas_export((TmpyCanvas *)obj, format, cp437);
}

// Asked by the library before every write to a descriptor: a signal (Ctrl-C) that raised in
// its Python handler ends the export there.
static int stop_on_signal(void *user) {
  (void)user;
  // The exception raised by the handler is left set, and canvas_write relies on that to tell a
  // stopped export from a failed write. The call needs the interpreter lock, which canvas_write
  // keeps throughout.
  return PyErr_CheckSignals() != 0;
}

PyDoc_STRVAR(write_doc,
             "write($self, /, file=None, format='ansi', *, cp437=False)\n"
             "--\n"
             "\n"
             "Writes the export (see export) to file: sys.stdout by default, a file object,\n"
             "or a file descriptor (int). A file with a descriptor is flushed and then\n"
             "written through its descriptor a few kilobytes at a time; other files (such\n"
             "as io.StringIO) get the export through their write(). Raises OSError when a\n"
             "write fails; a signal whose handler raises (Ctrl-C) ends the export.");

static PyObject *canvas_write(PyObject *obj, PyObject *args, PyObject *kwargs) {
  TmpyCanvas *self = (TmpyCanvas *)obj;
  static const char *const keywords[] = {"file", "format", "cp437", NULL};
  PyObject *file = Py_None, *format = NULL;
  int cp437 = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO$p:write", (char **)keywords, &file, &format,
                                   &cp437))
    return NULL;
  // Checked before the file is touched, so an unknown format raises without anything having been
  // flushed or written.
  int code = tmpy_format_code(format);
  if (code < 0) return NULL;
  if (cp437) code |= TM_EXPORT_CP437;
  if (file == Py_None) {
    file = PySys_GetObject("stdout");  // borrowed
    // Python may run without a standard output, for example as a windowed program, and then
    // sys.stdout is None.
    if (!file || file == Py_None) {
      PyErr_SetString(PyExc_RuntimeError, "sys.stdout is not set");
      return NULL;
    }
  }

  long fd = -1;
  // An int is used as the descriptor directly: no fileno() and no flush. Text that a Python file
  // object still buffers for the same descriptor is the caller's to flush first.
  if (PyLong_Check(file)) {
    fd = PyLong_AsLong(file);
    if (fd == -1 && PyErr_Occurred()) return NULL;
    // The upper bound keeps the later cast to int from turning a large long into some other,
    // possibly open, descriptor. A plain -1 raised nothing above and is refused here.
    if (fd < 0 || fd > INT_MAX) {
      PyErr_Format(PyExc_ValueError, "file descriptor %ld is not valid", fd);
      return NULL;
    }
  } else {
    // Asking for the descriptor sorts the files: a number leads to the direct write,
    // AttributeError or ValueError to the file's own write(), and any other exception goes to the
    // caller. A closed file raises ValueError too, so it is its write() that then reports the
    // problem.
    PyObject *r = PyObject_CallMethod(file, "fileno", NULL);
    if (r) {
      fd = PyLong_AsLong(r);
      Py_DECREF(r);
      if (fd == -1 && PyErr_Occurred()) return NULL;
    } else if (PyErr_ExceptionMatches(PyExc_AttributeError) ||
               PyErr_ExceptionMatches(PyExc_ValueError)) {
      // No descriptor (io.UnsupportedOperation is a ValueError): the file's own write().
      PyErr_Clear();
      // The whole export is built in memory here, unlike on the descriptor path. With cp437 it is
      // bytes, so the file has to take bytes: io.BytesIO does, io.StringIO raises TypeError.
      PyObject *text = tmpy_canvas_export(self, format, cp437);
      if (!text) return NULL;
      PyObject *w = PyObject_CallMethod(file, "write", "O", text);
      Py_DECREF(text);
      if (!w) return NULL;
      // What write() returns is not looked at, so a count smaller than the export goes unnoticed
      // here.
      Py_DECREF(w);
      Py_RETURN_NONE;
    } else {
      return NULL;
    }
    // What Python has buffered for the file goes first.
    if (PyObject_HasAttrString(file, "flush")) {
      // Without it, the output of an earlier print(..., end='') could appear after the picture, as
      // the descriptor bypasses Python's buffer. An exception from flush() ends the call before
      // anything of the export is written.
      PyObject *f = PyObject_CallMethod(file, "flush", NULL);
      if (!f) return NULL;
      Py_DECREF(f);
    }
  }
  if (tm_canvas_write_fd_until(self->canvas, code, (int)fd, stop_on_signal, NULL) < 0) {
    // An exception already set comes from stop_on_signal and must not be replaced by an OSError.
    // Otherwise the write itself failed and errno has the reason, so no call that could change
    // errno belongs before this line.
    if (!PyErr_Occurred()) PyErr_SetFromErrno(PyExc_OSError);
    return NULL;
  }
  Py_RETURN_NONE;
}

// ---- Attributes --------------------------------------------------------------------------

static PyObject *get_columns(PyObject *obj, void *closure) {
  (void)closure;
  return PyLong_FromLong(tm_canvas_width(((TmpyCanvas *)obj)->canvas));
}

static PyObject *get_rows(PyObject *obj, void *closure) {
  (void)closure;
  return PyLong_FromLong(tm_canvas_height(((TmpyCanvas *)obj)->canvas));
}

static PyObject *cell_bytes(const TmCanvas *canvas, const unsigned char *cells) {
  // Widened before the multiplication, so that the product is computed in Py_ssize_t.
  const Py_ssize_t n = (Py_ssize_t)tm_canvas_width(canvas) * tm_canvas_height(canvas);
  // The cells are copied: a later convert() or clear() does not change bytes the caller already
  // has. They are stored by rows, so at 80 columns cell (3, 2) is byte 2 * 80 + 3 = 163.
  return PyBytes_FromStringAndSize((const char *)cells, n);
}

static PyObject *get_characters(PyObject *obj, void *closure) {
  (void)closure;
  const TmCanvas *canvas = ((TmpyCanvas *)obj)->canvas;
  return cell_bytes(canvas, tm_canvas_characters(canvas));
}

static PyObject *get_attributes(PyObject *obj, void *closure) {
  (void)closure;
  const TmCanvas *canvas = ((TmpyCanvas *)obj)->canvas;
  return cell_bytes(canvas, tm_canvas_attributes(canvas));
}

static PyObject *get_random_state(PyObject *obj, void *closure) {
  (void)closure;
  return PyLong_FromUnsignedLong(tm_canvas_rand_state(((TmpyCanvas *)obj)->canvas));
}

static int set_random_state_attr(PyObject *obj, PyObject *value, void *closure) {
  (void)closure;
  // Python calls a setter with a null value for "del canvas.random_state". PyNumber_Index would
  // not treat that as a deletion, so it is answered first.
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "random_state cannot be deleted");
    return -1;
  }
  // The same helper serves the keyword and the attribute, so both have one range and one message.
  return set_random_state(((TmpyCanvas *)obj)->canvas, value);
}

// An option's attribute: its closure is the option's TmpyOption.
static PyObject *get_option(PyObject *obj, void *closure) {
  // This getter and set_option serve all the options; the closure, put in place by
  // tmpy_canvas_type_create, says which one is meant. It points into tmpy_options, so nothing here
  // owns or frees it.
  const TmpyOption *option = (const TmpyOption *)closure;
  return option->get(((TmpyCanvas *)obj)->canvas, option);
}

static int set_option(PyObject *obj, PyObject *value, void *closure) {
  const TmpyOption *option = (const TmpyOption *)closure;
  if (!value) {
    PyErr_Format(PyExc_AttributeError, "%s cannot be deleted", option->name);
    return -1;
  }
  // The setter's 0 or -1 is already what Python expects from an attribute's setter, exception
  // included.
  return option->set(((TmpyCanvas *)obj)->canvas, option, value);
}

static PyObject *canvas_repr(PyObject *obj) {
  const TmCanvas *canvas = ((TmpyCanvas *)obj)->canvas;
  PyObject *text = PyUnicode_FromFormat("<textmode.Canvas %d x %d", tm_canvas_width(canvas),
                                        tm_canvas_height(canvas));
  // Each round makes a longer str from the last and releases the old one; a failure makes text
  // null, which ends the loop. The result looks like <textmode.Canvas 80 x 25 colours='pair' ...>.
  // random_state is not in tmpy_options and so does not appear.
  for (const TmpyOption *o = tmpy_options; o->name && text; ++o) {
    PyObject *value = get_option(obj, (void *)o);
    // If the option could not be read, next is null and the getter's exception is kept. Otherwise
    // %R quotes names and leaves numbers bare.
    PyObject *next = value ? PyUnicode_FromFormat("%U %s=%R", text, o->name, value) : NULL;
    Py_XDECREF(value);
    Py_DECREF(text);
    text = next;
  }
  if (!text) return NULL;
  PyObject *done = PyUnicode_FromFormat("%U>", text);
  Py_DECREF(text);
  return done;
}

// ---- The type ----------------------------------------------------------------------------

static PyMethodDef canvas_methods[] = {
    {"convert", (PyCFunction)(void (*)(void))canvas_convert, METH_VARARGS | METH_KEYWORDS,
     convert_doc},
    {"export", (PyCFunction)(void (*)(void))canvas_export, METH_VARARGS | METH_KEYWORDS,
     export_doc},
    {"write", (PyCFunction)(void (*)(void))canvas_write, METH_VARARGS | METH_KEYWORDS, write_doc},
    {"cell", canvas_cell, METH_VARARGS, cell_doc},
    {"clear", canvas_clear, METH_NOARGS, clear_doc},
    {NULL, NULL, 0, NULL}};

PyDoc_STRVAR(canvas_doc,
             "Canvas(columns, rows, **options)\n"
             "--\n"
             "\n"
             "A grid of columns x rows character cells in memory, blank at first.\n"
             "\n"
             "Options, as keywords here and as attributes (textmode.OPTIONS lists them):\n"
             "  colours  'pair' (default) or 'ink'\n"
             "  sample   'area' (default) or 'centre'\n"
             "  dither   'ordered4' (default), 'none', 'ordered2', 'ordered8', 'random' or\n"
             "           'diffuse'\n"
             "  depth    16 (default), 256 or 24\n"
             "  symbols  'ramp' (default), 'half', 'quad', 'eighths', 'shade', 'sextant',\n"
             "           'ascii', 'line', 'all', or several of them\n"
             "  palette  'console' (default), 'xterm', 'vga', or 16 (r, g, b) tuples\n"
             "  random_state  the state of the canvas's own random generator (0 .. 2**32-1,\n"
             "           1 at first), which 'random' dither draws from\n"
             "  threads  1 (default), 0 (as many as the processors, at most 8) or up to 64: the\n"
             "           threads a conversion may fit its cells on, giving the same cells\n"
             "At 16 colours with the density ramp a cell is one of the ramp's characters in two\n"
             "console colours; any other depth or symbols fit each cell's symbol and two colours\n"
             "to its picture, and cell() reads them.\n"
             "\n"
             "Each cell stands for a 2 x 2 block of a picture converted over the whole\n"
             "canvas. characters and attributes are the cells, row by row, as bytes: the\n"
             "character (code page 437, 0 for a blank cell) and the colours (foreground in\n"
             "bits 0-3, background in bits 4-7; bit 0 blue, 1 green, 2 red, 3 bright).\n"
             "\n"
             "Raises ValueError when columns or rows is below 1 or columns x rows passes\n"
             "MAX_CELLS. Use a canvas from one thread at a time.");

PyTypeObject *tmpy_canvas_type_create(void) {
  // The fixed attributes, then one per option; kept for as long as the type lives (the whole
  // run: the module cannot be unloaded).
  static PyGetSetDef fixed[] = {
      {"columns", get_columns, NULL, "Cells per row.", NULL},
      {"rows", get_rows, NULL, "Rows of cells.", NULL},
      {"characters", get_characters, NULL,
       "The cells' characters, row by row (bytes, code page 437; 0 for a blank cell).", NULL},
      {"attributes", get_attributes, NULL,
       "The cells' colours, row by row (bytes: foreground in bits 0-3, background in 4-7).", NULL},
      {"random_state", get_random_state, set_random_state_attr,
       "The state of the canvas's random generator (0 .. 2**32-1).", NULL}};
  const size_t n_fixed = sizeof fixed / sizeof fixed[0];
  size_t n_options = 0;
  while (tmpy_options[n_options].name) ++n_options;
  // Python walks the table until an entry with a null name; the extra entry, zeroed by the calloc,
  // is that end. The options are counted at run time, so a new entry in tmpy_options becomes an
  // attribute without a change here.
  PyGetSetDef *getset = (PyGetSetDef *)PyMem_Calloc(n_fixed + n_options + 1, sizeof(PyGetSetDef));
  if (!getset) return (PyTypeObject *)PyErr_NoMemory();
  // The copy fills entries 0 .. n_fixed - 1, and the options follow from n_fixed on.
  memcpy(getset, fixed, sizeof fixed);
  for (size_t i = 0; i < n_options; ++i) {
    PyGetSetDef *g = &getset[n_fixed + i];
    g->name = tmpy_options[i].name;
    g->get = get_option;
    g->set = set_option;
    g->doc = tmpy_options[i].doc;
    // The cast drops const because a closure is a plain void pointer; get_option and set_option
    // put it back and only read through it.
    g->closure = (void *)&tmpy_options[i];
  }

  // The slots and the spec are needed only during PyType_FromSpec and may be local. The method and
  // attribute tables they point to are used by the finished type and must outlive this function.
  PyType_Slot slots[] = {{Py_tp_new, (void *)canvas_tp_new},
                         {Py_tp_dealloc, (void *)canvas_dealloc},
                         {Py_tp_repr, (void *)canvas_repr},
                         {Py_tp_methods, canvas_methods},
                         {Py_tp_getset, getset},
                         {Py_tp_doc, (void *)canvas_doc},
                         {0, NULL}};
  // Without Py_TPFLAGS_BASETYPE Python refuses subclasses of Canvas. There is no garbage collector
  // flag either: an instance holds no Python objects that could form a cycle, so canvas_dealloc
  // has nothing to untrack.
  PyType_Spec canvas_type = {"textmode.Canvas", (int)sizeof(TmpyCanvas), 0, Py_TPFLAGS_DEFAULT,
                             slots};
  PyTypeObject *type = (PyTypeObject *)PyType_FromSpec(&canvas_type);
  // Only a failure frees the table. Once the type exists, its attributes read names, functions and
  // closures from it.
  if (!type) PyMem_Free(getset);
  return type;
}
