// tmpy_options.c -- the canvas options of the Python module: their names and values, how each
// is stored in a library canvas and read back.
// Python.h first, as Python asks of its extensions.
#include "python/tmpy_local.h"

#include <string.h>

// ---- Values ------------------------------------------------------------------------------

static const TmpyChoice colours_choices[] = {
    {"pair", TM_COLOURS_PAIR}, {"ink", TM_COLOURS_INK}, {NULL, 0}};
// The order of a table is the order of its values in error messages and in tmpy_option_values. The
// entry with a NULL name ends every scan, and codes must not be negative, because named_code keeps
// -1 for failure.
static const TmpyChoice sample_choices[] = {
    {"area", TM_SAMPLE_AREA}, {"centre", TM_SAMPLE_CENTRE}, {NULL, 0}};
static const TmpyChoice dither_choices[] = {{"ordered4", TM_DITHER_ORDERED4},
                                            {"none", TM_DITHER_NONE},
                                            {"ordered2", TM_DITHER_ORDERED2},
                                            {"ordered8", TM_DITHER_ORDERED8},
                                            {"random", TM_DITHER_RANDOM},
                                            {"diffuse", TM_DITHER_DIFFUSE},
                                            {NULL, 0}};
// The text is used only in messages. set_depth compares against the same three numbers written out
// in its own test, so another depth has to be added in both places.
static const TmpyChoice depth_choices[] = {{"16", 16}, {"256", 256}, {"24", 24}, {NULL, 0}};
// The default and the processors'; any count up to TM_CANVAS_MAX_THREADS is taken as well.
static const TmpyChoice threads_choices[] = {{"1", 1}, {"0", 0}, {NULL, 0}};
// One bit each, then all of them.
static const TmpyChoice symbols_choices[] = {
    {"ramp", TM_SYMBOLS_RAMP},   {"half", TM_SYMBOLS_HALF},
    {"quad", TM_SYMBOLS_QUAD},   {"eighths", TM_SYMBOLS_EIGHTHS},
    {"shade", TM_SYMBOLS_SHADE}, {"sextant", TM_SYMBOLS_SEXTANT},
    {"ascii", TM_SYMBOLS_ASCII}, {"line", TM_SYMBOLS_LINE},
    {"all", TM_SYMBOLS_ALL},     {NULL, 0}};
// The codes go straight to tm_palette_builtin. set_palette, get_palette and tmpy_palettes all walk
// this one table, so a new entry appears in all three.
static const TmpyChoice palette_choices[] = {{"console", TM_PALETTE_CONSOLE},
                                             {"xterm", TM_PALETTE_XTERM},
                                             {"vga", TM_PALETTE_VGA},
                                             {NULL, 0}};

// "'a', 'b' or 'c'" of the values, for messages (quoted names, or plain numbers).
static PyObject *value_list(const TmpyOption *option) {
  // Each round builds a longer string and drops the old one. A failed allocation leaves text null,
  // which ends the loop and is returned with the exception set.
  PyObject *text = PyUnicode_FromString("");
  for (const TmpyChoice *c = option->choices; c->name && text; ++c) {
    // The separator is chosen by looking one entry ahead: for depth, "16" gets none, "256" has a
    // named successor and gets a comma, and "24" is followed by the terminator and gets "or",
    // which makes "16, 256 or 24".
    const char *sep = c == option->choices ? "" : (c + 1)->name ? ", " : " or ";
    const char *quote = option->numeric ? "" : "'";
    PyObject *next = PyUnicode_FromFormat("%U%s%s%s%s", text, sep, quote, c->name, quote);
    Py_DECREF(text);
    text = next;
  }
  return text;
}

// ValueError naming the option, its values and the value given; returns -1.
static int bad_value(const TmpyOption *option, PyObject *value) {
  // If the list itself cannot be built, the exception from that failure stands instead of the
  // ValueError. The result is -1 either way, so callers can return it directly.
  PyObject *values = value_list(option);
  if (values) {
    PyErr_Format(PyExc_ValueError, "%s must be %U, not %R", option->name, values, value);
    Py_DECREF(values);
  }
  return -1;
}

// The code of the value named by str value, or -1 with TypeError or ValueError.
static int named_code(const TmpyOption *option, PyObject *value) {
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s must be a str, not %.100s", option->name,
                 Py_TYPE(value)->tp_name);
    return -1;
  }
  // The UTF-8 text is cached inside value and belongs to it, so it is not freed here and is valid
  // only while value lives. The call fails, with its exception set, for a str that has no UTF-8
  // form, such as a lone surrogate.
  const char *name = PyUnicode_AsUTF8(value);
  if (!name) return -1;
  // The match is exact and case-sensitive: "Pair" is refused where "pair" is taken.
  for (const TmpyChoice *c = option->choices; c->name; ++c)
    if (strcmp(c->name, name) == 0) return c->code;
  return bad_value(option, value);
}

// The name of a code (a new str), or None for a code that has none.
static PyObject *code_name(const TmpyOption *option, int code) {
  for (const TmpyChoice *c = option->choices; c->name; ++c)
    if (c->code == code) return PyUnicode_FromString(c->name);
  Py_RETURN_NONE;
}

// ---- Colour mode, sampling and dither: names of option codes -----------------------------

static int set_slot(TmCanvas *canvas, const TmpyOption *option, PyObject *value) {
  // The value is resolved before the canvas is touched, so a bad name leaves the old setting in
  // place.
  const int code = named_code(option, value);
  if (code < 0) return -1;
  tm_canvas_option(canvas, code);
  return 0;
}

static PyObject *get_colours(const TmCanvas *canvas, const TmpyOption *option) {
  // The default's code serves here to say which group of options is asked for; what comes back is
  // the code now in force, which the table turns into a name.
  return code_name(option, tm_canvas_get_option(canvas, TM_COLOURS_DEFAULT));
}

static PyObject *get_sample(const TmCanvas *canvas, const TmpyOption *option) {
  return code_name(option, tm_canvas_get_option(canvas, TM_SAMPLE_DEFAULT));
}

// The dither is set through tm_canvas_set_dither, which also takes the error diffusion of
// the symbol fit; it shares the option slot that tm_canvas_option writes.
static int set_dither(TmCanvas *canvas, const TmpyOption *option, PyObject *value) {
  const int code = named_code(option, value);
  if (code < 0) return -1;
  // A name can be in the table and still be refused by the library; that is reported with the same
  // ValueError as an unknown name.
  if (tm_canvas_set_dither(canvas, code) < 0) return bad_value(option, value);
  return 0;
}

static PyObject *get_dither(const TmCanvas *canvas, const TmpyOption *option) {
  return code_name(option, tm_canvas_get_option(canvas, TM_DITHER_DEFAULT));
}

// ---- Depth: 16, 256 or 24 ----------------------------------------------------------------

static int set_depth(TmCanvas *canvas, const TmpyOption *option, PyObject *value) {
  // Python's bool is a subclass of int, so True would pass the first test alone and be taken as 1.
  if (!PyLong_Check(value) || PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "depth must be an int, not %.100s", Py_TYPE(value)->tp_name);
    return -1;
  }
  int overflow = 0;
  // A number too large for a long, such as 2**100, sets overflow and raises nothing, so it reaches
  // the ValueError below rather than an OverflowError.
  const long depth = PyLong_AsLongAndOverflow(value, &overflow);
  // -1 is also an ordinary result of the conversion; only a pending exception tells a failure from
  // the value -1.
  if (depth == -1 && PyErr_Occurred()) return -1;
  if (overflow || (depth != 16 && depth != 256 && depth != 24)) return bad_value(option, value);
  if (tm_canvas_set_depth(canvas, (int)depth) < 0) {
    PyErr_NoMemory();  // the depth is valid: only the room for symbols can be missing
    return -1;
  }
  return 0;
}

static PyObject *get_depth(const TmCanvas *canvas, const TmpyOption *option) {
  (void)option;
  return PyLong_FromLong(tm_canvas_get_depth(canvas));
}

// ---- Threads: 0 .. TM_CANVAS_MAX_THREADS -------------------------------------------------

static int set_threads(TmCanvas *canvas, const TmpyOption *option, PyObject *value) {
  (void)option;
  if (!PyLong_Check(value) || PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "threads must be an int, not %.100s", Py_TYPE(value)->tp_name);
    return -1;
  }
  int overflow = 0;
  const long threads = PyLong_AsLongAndOverflow(value, &overflow);
  if (threads == -1 && PyErr_Occurred()) return -1;
  // The choices table is not consulted here, since it lists only two of the accepted counts. The
  // range test must come before the cast to int below, which it keeps lossless.
  if (overflow || threads < 0 || threads > TM_CANVAS_MAX_THREADS) {
    PyErr_Format(PyExc_ValueError, "threads must be 0 .. %d, not %R", TM_CANVAS_MAX_THREADS, value);
    return -1;
  }
  if (tm_canvas_set_threads(canvas, (int)threads) < 0) {
    PyErr_NoMemory();  // the count is valid: only the room for each thread can be missing
    return -1;
  }
  return 0;
}

static PyObject *get_threads(const TmCanvas *canvas, const TmpyOption *option) {
  (void)option;
  return PyLong_FromLong(tm_canvas_get_threads(canvas));
}

// ---- Symbols: a set's name, or several --------------------------------------------------

static int set_symbols(TmCanvas *canvas, const TmpyOption *option, PyObject *value) {
  long sets = 0;
  // A str has to be caught first because it is iterable too: 'half' would otherwise be walked
  // letter by letter and refused at 'h'.
  if (PyUnicode_Check(value)) {
    sets = named_code(option, value);
    if (sets < 0) return -1;
  } else {
    PyObject *iter = PyObject_GetIter(value);
    if (!iter) {
      PyErr_Format(PyExc_TypeError, "symbols must be a str or an iterable of str, not %.100s",
                   Py_TYPE(value)->tp_name);
      return -1;
    }
    PyObject *item;
    while ((item = PyIter_Next(iter))) {
      const int code = named_code(option, item);
      // The item can go before the code is tested, as the code is a plain int; this way both the
      // error path and the normal one release it.
      Py_DECREF(item);
      if (code < 0) {
        Py_DECREF(iter);
        return -1;
      }
      // Sets are joined as bits, so order and repeats do not matter: ('half', 'quad', 'half')
      // equals ('quad', 'half').
      sets |= code;
    }
    Py_DECREF(iter);
    // PyIter_Next returns null both at the end and when the iterator raises, so the exception must
    // be checked before the sets collected so far are believed.
    if (PyErr_Occurred()) return -1;
    // Only an empty iterable gets here with no bits, since a bad name has already returned.
    if (sets == 0) {
      PyErr_SetString(PyExc_ValueError, "symbols needs at least one set");
      return -1;
    }
  }
  if (tm_canvas_set_symbols(canvas, (uint32_t)sets) < 0) {
    PyErr_NoMemory();  // the sets are valid: only the room for symbols can be missing
    return -1;
  }
  return 0;
}

// A tuple of the sets' names, in the order of symbols_choices.
static PyObject *get_symbols(const TmCanvas *canvas, const TmpyOption *option) {
  const uint32_t sets = tm_canvas_get_symbols(canvas);
  PyObject *names = PyList_New(0);
  for (const TmpyChoice *c = option->choices; c->name && names; ++c) {
    // 'all' shares bits with every other set and would match whenever any is on, so it is skipped:
    // a canvas set to 'all' reads back as the single names.
    if (c->code == TM_SYMBOLS_ALL || !(sets & (uint32_t)c->code)) continue;
    PyObject *name = PyUnicode_FromString(c->name);
    // The list takes its own reference to the name, so ours is dropped below on success and
    // failure alike. Clearing names also ends the loop.
    if (!name || PyList_Append(names, name) < 0) Py_CLEAR(names);
    Py_XDECREF(name);
  }
  if (!names) return NULL;
  PyObject *tuple = PyList_AsTuple(names);
  Py_DECREF(names);
  return tuple;
}

// ---- Palette: a built-in one by name, or 16 colours ---------------------------------------

static int set_palette(TmCanvas *canvas, const TmpyOption *option, PyObject *value) {
  // The colours are gathered here and handed to the canvas only when all are valid, so a bad one
  // halfway leaves the old palette whole.
  uint8_t rgb[48];
  if (PyUnicode_Check(value)) {
    const int code = named_code(option, value);
    if (code < 0) return -1;
    tm_palette_builtin(code, rgb);
  } else {
    static const char *const wrong =
        "palette must be 'console', 'xterm', 'vga' or 16 (red, green, blue) colours of 0..255, "
        "in the terminal's order (SGR 30-37, then 90-97)";
    // A list or tuple is used as it is and any other iterable is gathered into a list, so a
    // generator of colours works. The text becomes the TypeError for a value that cannot be
    // iterated.
    PyObject *seq = PySequence_Fast(value, wrong);
    if (!seq) return -1;
    int ok = PySequence_Fast_GET_SIZE(seq) == 16;
    for (Py_ssize_t i = 0; ok && i < 16; ++i) {
      int r = -1, g = -1, b = -1;
      PyObject *colour = PySequence_Fast_GET_ITEM(seq, i);
      // The format asks for a sequence of exactly three integers; the range test then keeps the
      // casts to a byte from wrapping, as 256 would to 0.
      ok = PyArg_Parse(colour, "(iii)", &r, &g, &b) && r >= 0 && r <= 255 && g >= 0 && g <= 255 &&
           b >= 0 && b <= 255;
      if (ok) {
        // Colours lie packed, three bytes each: colour 5 fills bytes 15, 16 and 17.
        rgb[3 * i] = (uint8_t)r;
        rgb[3 * i + 1] = (uint8_t)g;
        rgb[3 * i + 2] = (uint8_t)b;
      }
    }
    Py_DECREF(seq);
    if (!ok) {
      // A colour of the wrong shape leaves an exception from PyArg_Parse, while a wrong count or
      // range leaves none. Both end as the same ValueError.
      PyErr_Clear();
      PyErr_SetString(PyExc_ValueError, wrong);
      return -1;
    }
  }
  tm_canvas_set_palette(canvas, rgb);
  return 0;
}

// 16 colours as a tuple of (red, green, blue) tuples, or null with an exception.
static PyObject *colour_tuple(const uint8_t rgb[48]) {
  // PyTuple_SET_ITEM takes over the reference to each colour, so none is released in the loop. If
  // one cannot be made, clearing the tuple frees those already stored.
  PyObject *colours = PyTuple_New(16);
  for (int i = 0; i < 16 && colours; ++i) {
    PyObject *colour = Py_BuildValue("(iii)", rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    if (!colour)
      Py_CLEAR(colours);
    else
      PyTuple_SET_ITEM(colours, i, colour);
  }
  return colours;
}

// The built-in palette's name when the canvas has one, else its 16 (red, green, blue) tuples.
static PyObject *get_palette(const TmCanvas *canvas, const TmpyOption *option) {
  uint8_t rgb[48], builtin[48];
  tm_canvas_get_palette(canvas, rgb);
  // The canvas is asked only for its bytes, not for how they were set, so the name is found by
  // comparison: 16 tuples equal to the 'vga' colours read back as 'vga'. The first match in table
  // order wins.
  for (const TmpyChoice *c = option->choices; c->name; ++c)
    if (tm_palette_builtin(c->code, builtin) == 0 && memcmp(rgb, builtin, 48) == 0)
      return PyUnicode_FromString(c->name);
  PyObject *colours = PyTuple_New(16);
  for (int i = 0; i < 16 && colours; ++i) {
    PyObject *colour = Py_BuildValue("(iii)", rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    if (!colour)
      Py_CLEAR(colours);
    else
      PyTuple_SET_ITEM(colours, i, colour);
  }
  return colours;
}

// ---- The table ---------------------------------------------------------------------------

const TmpyOption tmpy_options[] = {
    {"colours", colours_choices, 0, set_slot, get_colours,
     "Colour mode: 'pair' (a foreground and a background colour per cell) or 'ink' (one "
     "colour per cell, on black)."},
    {"sample", sample_choices, 0, set_slot, get_sample,
     "Sampling: 'area' (the mean of each cell's block of pixels) or 'centre' (its centre "
     "pixel)."},
    {"dither", dither_choices, 0, set_dither, get_dither,
     "Dither: 'ordered4' (4 x 4 ordered), 'none', 'ordered2', 'ordered8', 'random' (from the "
     "canvas's own generator, random_state) or 'diffuse' (error diffusion, for symbols at 16 "
     "or 256 colours)."},
    {"depth", depth_choices, 1, set_depth, get_depth,
     "Colour depth: 16 (the terminal's colours, from the palette), 256 (xterm's) or 24 (any "
     "colour, 24-bit)."},
    {"symbols", symbols_choices, 0, set_symbols, get_symbols,
     "Symbol sets, a name or several: 'ramp' (the density characters), 'half', 'quad', "
     "'eighths', 'shade', 'sextant', 'ascii', 'line' or 'all'. Read back as a tuple of names."},
    {"palette", palette_choices, 0, set_palette, get_palette,
     "The 16 colours: 'console', 'xterm', 'vga', or 16 (red, green, blue) tuples in the "
     "terminal's order (SGR 30-37, then 90-97). Read back as the name of a built-in one, or "
     "the tuples."},
    {"threads", threads_choices, 1, set_threads, get_threads,
     "Threads a conversion may fit its cells on (any depth or symbols but the default ramp): 1 "
     "(the calling thread alone), 0 (as many as the processors, at most 8) or up to 64. The "
     "cells are the same on any number."},
    {NULL, NULL, 0, NULL, NULL, NULL}};

// An unknown name gives null without setting an exception, so raising one is up to the caller.
const TmpyOption *tmpy_option_find(const char *name) {
  for (const TmpyOption *o = tmpy_options; o->name; ++o)
    if (strcmp(o->name, name) == 0) return o;
  return NULL;
}

// Numeric options give ints taken from the codes, the others give their names: depth yields (16,
// 256, 24). For threads these are just the two listed values, not the whole accepted range.
PyObject *tmpy_option_values(const TmpyOption *option) {
  Py_ssize_t n = 0;
  while (option->choices[n].name) ++n;
  PyObject *values = PyTuple_New(n);
  for (Py_ssize_t i = 0; i < n && values; ++i) {
    const TmpyChoice *c = &option->choices[i];
    PyObject *v = option->numeric ? PyLong_FromLong(c->code) : PyUnicode_FromString(c->name);
    if (!v)
      Py_CLEAR(values);
    else
      PyTuple_SET_ITEM(values, i, v);
  }
  return values;
}

// Builds a new dict on each call, from palette name to its 16 colour tuples, so a caller may
// change it without affecting later calls.
PyObject *tmpy_palettes(void) {
  PyObject *dict = PyDict_New();
  for (const TmpyChoice *c = palette_choices; c->name && dict; ++c) {
    uint8_t rgb[48];
    tm_palette_builtin(c->code, rgb);
    PyObject *colours = colour_tuple(rgb);
    // The dict keeps its own reference to the tuple, so ours is released below either way. Any
    // failure clears the dict, which stops the loop and returns null with the exception set.
    if (!colours || PyDict_SetItemString(dict, c->name, colours) < 0) Py_CLEAR(dict);
    Py_XDECREF(colours);
  }
  return dict;
}
