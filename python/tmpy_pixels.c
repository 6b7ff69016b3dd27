// tmpy_pixels.c -- the pixels of a conversion from any buffer of bytes, a NumPy array or a PIL
// image, read in place.
// Python.h first, as Python asks of its extensions.
#include "python/tmpy_local.h"

#include <limits.h>
#include <string.h>

// A width or height argument: None (0: not given) or an integer 1 .. INT_MAX (anything with
// __index__, so NumPy's integers too). 0, or -1 with an exception set.
static int dimension(PyObject *value, const char *name, long *out) {
  *out = 0;
  if (!value || value == Py_None) return 0;
  PyObject *index = PyNumber_Index(value);
  if (!index) {
    PyErr_Format(PyExc_TypeError, "%s must be an int or None, not %.100s", name,
                 Py_TYPE(value)->tp_name);
    return -1;
  }
  int overflow = 0;
  long v = PyLong_AsLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (v == -1 && PyErr_Occurred()) return -1;
  if (overflow || v < 1 || v > INT_MAX) {
    PyErr_Format(PyExc_ValueError, "%s must be 1 .. %d, not %R", name, INT_MAX, value);
    return -1;
  }
  *out = v;
  return 0;
}

// True for items of one unsigned byte: format B (with any byte-order mark, which means nothing
// for one byte) or c, or no format at all (plain bytes).
static int unsigned_bytes(const Py_buffer *v) {
  if (v->itemsize != 1) return 0;
  const char *f = v->format;
  if (!f) return 1;
  if (*f == '@' || *f == '=' || *f == '<' || *f == '>' || *f == '!') ++f;
  return strcmp(f, "B") == 0 || strcmp(f, "c") == 0;
}

// A PIL image (anything with mode, size and tobytes, as PIL's Image has): its bytes, copied by
// tobytes() because PIL keeps its rows in blocks of its own and offers no buffer. 1 with
// px->copy, *width and *height set; 0 when obj is no image (nothing set); -1 with an exception.
static int pil_image(PyObject *obj, long *width, long *height, TmpyPixels *px) {
  if (!PyObject_HasAttrString(obj, "mode") || !PyObject_HasAttrString(obj, "size") ||
      !PyObject_HasAttrString(obj, "tobytes"))
    return 0;
  PyObject *mode = PyObject_GetAttrString(obj, "mode");
  if (!mode) return -1;
  const char *m = PyUnicode_Check(mode) ? PyUnicode_AsUTF8(mode) : NULL;
  if (!m || (strcmp(m, "RGB") != 0 && strcmp(m, "RGBA") != 0)) {
    if (!PyErr_Occurred())
      PyErr_Format(PyExc_ValueError,
                   "a PIL image of mode %R is not RGB or RGBA: image.convert(\"RGB\") makes one",
                   mode);
    Py_DECREF(mode);
    return -1;
  }
  Py_DECREF(mode);
  long w = 0, h = 0;
  PyObject *size = PyObject_GetAttrString(obj, "size");
  if (!size) return -1;
  int ok = PyArg_ParseTuple(size, "ll", &w, &h);
  Py_DECREF(size);
  if (!ok) return -1;
  if ((*width && *width != w) || (*height && *height != h)) {
    PyErr_Format(PyExc_ValueError, "width and height %ld x %ld do not match the image's %ld x %ld",
                 *width ? *width : w, *height ? *height : h, w, h);
    return -1;
  }
  *width = w;
  *height = h;
  px->copy = PyObject_CallMethod(obj, "tobytes", NULL);
  return px->copy ? 1 : -1;
}

// tmpy_pixels_get without the release on failure.
static int take(PyObject *obj, PyObject *width_arg, PyObject *height_arg, TmpyPixels *px) {
  long width = 0, height = 0;
  if (dimension(width_arg, "width", &width) < 0 || dimension(height_arg, "height", &height) < 0)
    return -1;

  PyObject *source = obj;
  if (!PyObject_CheckBuffer(obj)) {
    int image = pil_image(obj, &width, &height, px);
    if (image < 0) return -1;
    if (image == 0) {
      PyErr_Format(PyExc_TypeError,
                   "pixels must be a buffer of bytes (bytes, bytearray, a NumPy array of uint8) "
                   "or a PIL image, not %.100s",
                   Py_TYPE(obj)->tp_name);
      return -1;
    }
    source = px->copy;
  }
  // Strides are asked for, so an exporter gives its layout as it is, and a layout the
  // conversion cannot read is refused below with the reason, rather than copied.
  if (PyObject_GetBuffer(source, &px->view, PyBUF_RECORDS_RO) < 0) {
    if (PyErr_ExceptionMatches(PyExc_BufferError)) {
      PyObject *type, *value, *trace;
      PyErr_Fetch(&type, &value, &trace);
      PyErr_Format(PyExc_ValueError, "pixels cannot be read in place: %S", value);
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(trace);
    }
    return -1;
  }
  px->view_held = 1;

  const Py_buffer *v = &px->view;
  if (!unsigned_bytes(v)) {
    PyErr_Format(PyExc_TypeError,
                 "pixels must be unsigned bytes (uint8), not items of format '%s' of %zd bytes",
                 v->format ? v->format : "B", v->itemsize);
    return -1;
  }
  long channels = 0, pitch = 0;
  if (v->ndim <= 1) {
    if (!width || !height) {
      PyErr_SetString(PyExc_TypeError, "a flat buffer of pixels needs width and height");
      return -1;
    }
    if (v->ndim == 1 && v->strides && v->strides[0] != 1) {
      PyErr_Format(PyExc_ValueError,
                   "pixels are not contiguous (stride %zd): bytes(...) or "
                   "numpy.ascontiguousarray(...) makes them so",
                   v->strides[0]);
      return -1;
    }
    const long long cells = (long long)width * height;
    if (v->len % cells != 0 || (v->len / cells != 3 && v->len / cells != 4)) {
      PyErr_Format(PyExc_ValueError,
                   "pixels hold %zd bytes, but %ld x %ld pixels take %lld (RGB) or %lld (RGBA)",
                   v->len, width, height, cells * 3, cells * 4);
      return -1;
    }
    channels = (long)(v->len / cells);
    if ((long long)width * channels > INT_MAX) {
      PyErr_Format(PyExc_ValueError, "rows of %ld pixels are too long", width);
      return -1;
    }
    px->first = (const unsigned char *)v->buf;
    pitch = width * channels;
  } else if (v->ndim == 3) {
    const Py_ssize_t h = v->shape[0], w = v->shape[1], c = v->shape[2];
    if (c != 3 && c != 4) {
      PyErr_Format(PyExc_ValueError,
                   "pixels of %zd channels: 3 (RGB) or 4 (RGBA) are taken, in an array of "
                   "shape (height, width, channels)",
                   c);
      return -1;
    }
    if (h < 1 || w < 1 || h > INT_MAX || (long long)w * c > INT_MAX) {
      PyErr_Format(PyExc_ValueError, "an array of %zd x %zd pixels cannot be converted", w, h);
      return -1;
    }
    if ((width && width != w) || (height && height != h)) {
      PyErr_Format(PyExc_ValueError,
                   "width and height %ld x %ld do not match the array's %zd x %zd (its shape is "
                   "(height, width, channels))",
                   width ? width : (long)w, height ? height : (long)h, w, h);
      return -1;
    }
    // Rows may lie anywhere (a crop, a flip), but the bytes of a row must be packed.
    const Py_ssize_t row = v->strides[0];
    if (v->strides[2] != 1 || v->strides[1] != c || row == 0 || row > INT_MAX || row < -INT_MAX) {
      PyErr_Format(PyExc_ValueError,
                   "the pixels of each row must lie packed (strides %zd, %zd, %zd for %zd "
                   "channels): numpy.ascontiguousarray(...) makes them so",
                   v->strides[0], v->strides[1], v->strides[2], c);
      return -1;
    }
    width = (long)w;
    height = (long)h;
    channels = (long)c;
    pitch = (long)row;
    px->first = (const unsigned char *)v->buf;
  } else {
    PyErr_Format(PyExc_ValueError,
                 "pixels must be a flat buffer or an array of shape (height, width, 3 or 4), "
                 "not one of %d dimensions",
                 v->ndim);
    return -1;
  }
  px->width = (int)width;
  px->height = (int)height;
  px->channels = (int)channels;
  px->pitch = (int)pitch;
  return 0;
}

int tmpy_pixels_get(PyObject *obj, PyObject *width, PyObject *height, TmpyPixels *px) {
  memset(px, 0, sizeof *px);
  if (take(obj, width, height, px) == 0) return 0;
  tmpy_pixels_release(px);
  return -1;
}

void tmpy_pixels_release(TmpyPixels *px) {
  if (px->view_held) PyBuffer_Release(&px->view);
  px->view_held = 0;
  Py_CLEAR(px->copy);
}

int tmpy_pixels_convert(const TmpyPixels *px, TmCanvas *canvas, int x0, int y0, int x1, int y1) {
  // Bytes R, G, B (, A) in memory are the low bytes of the pixel's little-endian value.
  SurfaceDesc *desc =
      tm_surface_create((unsigned)px->channels * 8u, px->width, px->height, px->pitch, 0xFFu,
                        0xFF00u, 0xFF0000u, px->channels == 4 ? 0xFF000000u : 0u);
  if (!desc) {
    PyErr_NoMemory();
    return -1;
  }
  tm_canvas_convert(canvas, x0, y0, x1, y1, desc, px->first);
  tm_surface_free(desc);
  return 0;
}
