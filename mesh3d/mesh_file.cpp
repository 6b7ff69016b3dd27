// mesh_file.cpp -- .r3d mesh files: loading, recolouring, placing and freeing meshes.
#include <stdio.h>
#include <stdlib.h>

#include "mesh3d/mesh3d.h"
#include "textmode/tm_rand.h"

static const char MSG_NOT_FOUND[] = "EEEEEEEEEEEK!!!     file not found!!";
static const char MSG_NO_MEMORY[] = "EEEEEEEEEEEK!!!     not nuff mem!!";

static void say(const char *text) {
  fputs(text, stdout);
  fflush(stdout);
}

// The whole file as one NUL-terminated block, so that the numbers can be read the way
// formatted input reads them while the loader always knows how much text is left.
static char *read_whole(FILE *file, size_t *length) {
  size_t cap = 4096, len = 0;
  char *text = (char *)malloc(cap);
  while (text) {
    len += fread(text + len, 1, cap - 1 - len, file);
    if (len < cap - 1) break;
    char *bigger = (char *)realloc(text, cap * 2);
    if (!bigger) {
      free(text);
      text = nullptr;
      break;
    }
    text = bigger;
    cap *= 2;
  }
  if (text) text[len] = '\0';
  *length = len;
  return text;
}

// A cursor over the file's text. Each reader skips white space, converts one number like
// "%u" or "%f" would (strtoul accepts a sign and wraps, as %u does) and fails when the text
// ends or does not start with a number.
struct Reader {
  const char *at;
  const char *end;
};

static bool read_u32(Reader *rd, uint32_t *out) {
  char *stop;
  unsigned long v = strtoul(rd->at, &stop, 10);
  if (stop == rd->at) return false;
  rd->at = stop;
  *out = (uint32_t)v;
  return true;
}

static bool read_float(Reader *rd, float *out) {
  char *stop;
  float v = strtof(rd->at, &stop);
  if (stop == rd->at) return false;
  rd->at = stop;
  *out = v;
  return true;
}

// A count of records of four numbers each (plus `after` numbers behind them) fits in the
// rest of the text only if every number has at least one character.
static bool count_fits(const Reader *rd, uint32_t count, uint64_t after) {
  uint64_t left = (uint64_t)(rd->end - rd->at);
  return count <= (uint32_t)INT32_MAX && (uint64_t)count * 4u + after <= left;
}

static void mesh_empty(Mesh *mesh) {
  free(mesh->vertices);
  free(mesh->faces);
  mesh->vertices = nullptr;
  mesh->faces = nullptr;
  mesh->vertex_count = 0;
  mesh->face_count = 0;
}

// Parses the text into the mesh; on any failure the caller empties it.
static bool mesh_parse(Reader *rd, Mesh *mesh, bool quiet) {
  uint32_t n, m;
  float ignored;
  if (!read_u32(rd, &n) || !count_fits(rd, n, 1)) return false;
  if (n > 0) {
    mesh->vertices = (MeshVertex *)calloc(n, sizeof(MeshVertex));
    if (!mesh->vertices) {
      if (!quiet) say(MSG_NO_MEMORY);
      return false;
    }
  }
  mesh->vertex_count = (int32_t)n;
  for (uint32_t i = 0; i < n; ++i) {
    MeshVertex *v = &mesh->vertices[i];
    if (!read_float(rd, &ignored) || !read_float(rd, &v->x) || !read_float(rd, &v->y) ||
        !read_float(rd, &v->z))
      return false;
  }
  if (!read_u32(rd, &m) || !count_fits(rd, m, 0)) return false;
  if (m > 0) {
    mesh->faces = (MeshFace *)calloc(m, sizeof(MeshFace));
    if (!mesh->faces) {
      if (!quiet) say(MSG_NO_MEMORY);
      return false;
    }
  }
  mesh->face_count = (int32_t)m;
  for (uint32_t i = 0; i < m; ++i) {
    MeshFace *f = &mesh->faces[i];
    if (!read_float(rd, &ignored) || !read_u32(rd, &f->idx0) || !read_u32(rd, &f->idx1) ||
        !read_u32(rd, &f->idx2))
      return false;
    if (f->idx0 >= n || f->idx1 >= n || f->idx2 >= n) return false;
  }
  return true;
}

// Reads and parses the file into mesh (emptied first, placement left alone). Returns 1 when it
// parsed; 0 with the mesh empty otherwise. quiet: no message on standard output.
static int mesh_read_file(const char *path, Mesh *mesh, bool quiet) {
  mesh->vertices = nullptr;
  mesh->faces = nullptr;
  mesh->vertex_count = 0;
  mesh->face_count = 0;
  FILE *file = fopen(path, "rb");
  if (!file) {
    if (!quiet) say(MSG_NOT_FOUND);
    return 0;
  }

  size_t length = 0;
  char *text = read_whole(file, &length);
  fclose(file);
  if (!text) {
    if (!quiet) say(MSG_NO_MEMORY);
    return 0;
  }
  Reader rd{text, text + length};
  bool ok = mesh_parse(&rd, mesh, quiet);
  free(text);
  if (!ok) {
    mesh_empty(mesh);
    return 0;
  }
  return 1;
}

int mesh_load(const char *path, Mesh *mesh) {
  mesh->pos_x = mesh->pos_y = mesh->pos_z = 0.0f;
  mesh->angle_y = mesh->angle_x = 0.0f;
  if (!mesh_read_file(path, mesh, false)) return 0;
  // The default colours are drawn face by face only once the whole file has been accepted,
  // so a rejected file leaves the program's generator where it was.
  for (int32_t i = 0; i < mesh->face_count; ++i) {
    MeshFace *f = &mesh->faces[i];
    f->r = (uint8_t)(tm_rand() % 128);
    f->g = (uint8_t)(tm_rand() % 128);
    f->b = (uint8_t)(tm_rand() % 128);
  }
  return 1;
}

int mesh_check(const char *path) {
  Mesh scratch = Mesh();
  const int ok = mesh_read_file(path, &scratch, true);
  mesh_empty(&scratch);
  return ok;
}

void mesh_set_colour(Mesh *mesh, int r, int g, int b) {
  for (int32_t i = 0; i < mesh->face_count; ++i) {
    mesh->faces[i].r = (uint8_t)r;
    mesh->faces[i].g = (uint8_t)g;
    mesh->faces[i].b = (uint8_t)b;
  }
}

void mesh_place(Mesh *mesh, float x, float y, float z, float angle_y, float angle_x) {
  mesh->pos_x = x;
  mesh->pos_y = y;
  mesh->pos_z = z;
  mesh->angle_y = angle_y;
  mesh->angle_x = angle_x;
}

void mesh_free(Mesh *mesh) { mesh_empty(mesh); }
