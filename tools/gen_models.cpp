// gen_models.cpp -- model generator: builds the human head, the fox head and the lower jaw as
// closed surfaces, splits each into its white and its blue faces and writes the six .r3d files
// into the folder named on the command line.
//
// Model space: +x right, +y up, the face looks towards -z (the viewer). The upper models rise
// from their origin (the mouth line at y = 0); the jaw hangs below its own. Every part is a
// closed surface whose faces are wound so that their right-hand normal
// (p1 - p0) x (p2 - p0) points outwards: on the screen, with rows growing downwards, the
// faces turned to the viewer then run clockwise.
#include <math.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/tool_cli.h"

namespace {

const double PI = 3.14159265358979323846;

struct V3 {
  double x, y, z;
};

V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
V3 cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Tri {
  int a, b, c;
  int part;
};

// Which of the two meshes a face goes to.
enum Ink { WHITE = 0, BLUE = 1 };

struct Model {
  std::vector<V3> v;
  std::vector<Tri> t;
  std::vector<Ink> part_ink;  // the ink of every face of a part, unless the painter says otherwise
  std::vector<bool> part_painted;  // part coloured face by face through the painter
};

double smoothstep(double e0, double e1, double x) {
  double t = (x - e0) / (e1 - e0);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return t * t * (3 - 2 * t);
}

int new_part(Model *m, Ink ink, bool painted) {
  m->part_ink.push_back(ink);
  m->part_painted.push_back(painted);
  return (int)m->part_ink.size() - 1;
}

// Makes the winding of a closed part outward: a negative enclosed volume means the part was
// built inside out, so every face of it is flipped.
void orient_part(Model *m, int part) {
  double vol = 0;
  for (const Tri &t : m->t)
    if (t.part == part) vol += dot(m->v[t.a], cross(m->v[t.b], m->v[t.c]));
  if (vol >= 0) return;
  for (Tri &t : m->t)
    if (t.part == part) {
      int s = t.b;
      t.b = t.c;
      t.c = s;
    }
}

// A closed surface made of nu x nv grid points: rings j = 0..nv-1 of nu points each (point(i,
// j), periodic in i), closed below ring 0 by a fan around `base` and above ring nv-1 by a fan
// around `apex`.
void add_rings(Model *m, int part, int nu, int nv, const std::function<V3(int, int)> &point,
               V3 base, V3 apex) {
  const int first = (int)m->v.size();
  for (int j = 0; j < nv; j++)
    for (int i = 0; i < nu; i++) m->v.push_back(point(i, j));
  const int ib = (int)m->v.size();
  m->v.push_back(base);
  const int ia = (int)m->v.size();
  m->v.push_back(apex);
  auto at = [&](int i, int j) { return first + j * nu + (i % nu); };
  for (int j = 0; j + 1 < nv; j++)
    for (int i = 0; i < nu; i++) {
      m->t.push_back({at(i, j), at(i, j + 1), at(i + 1, j), part});
      m->t.push_back({at(i + 1, j), at(i, j + 1), at(i + 1, j + 1), part});
    }
  for (int i = 0; i < nu; i++) {
    m->t.push_back({ib, at(i, 0), at(i + 1, 0), part});
    m->t.push_back({at(i, nv - 1), ia, at(i + 1, nv - 1), part});
  }
  orient_part(m, part);
}

// A prism of `sides` sides around the vertical axis through (cx, cz), from y0 to y1, with
// radii rx, rz at the bottom and the top radii scaled by taper; turned by `turn` about y.
void add_prism(Model *m, int part, int sides, double cx, double cz, double y0, double y1, double rx,
               double rz, double taper, double turn) {
  add_rings(
      m, part, sides, 2,
      [&](int i, int j) {
        const double a = 2 * PI * i / sides + PI / sides;
        const double s = j ? taper : 1.0;
        const double lx = rx * s * cos(a), lz = rz * s * sin(a);
        return V3{cx + lx * cos(turn) - lz * sin(turn), j ? y1 : y0,
                  cz + lx * sin(turn) + lz * cos(turn)};
      },
      V3{cx, y0, cz}, V3{cx, y1, cz});
}

// A pyramid over a four-cornered base (c0..c3 in order around it) up to apex.
void add_pyramid(Model *m, int part, const V3 base[4], V3 apex) {
  const int first = (int)m->v.size();
  for (int k = 0; k < 4; k++) m->v.push_back(base[k]);
  m->v.push_back(apex);
  for (int k = 0; k < 4; k++) m->t.push_back({first + k, first + (k + 1) % 4, first + 4, part});
  m->t.push_back({first, first + 2, first + 1, part});
  m->t.push_back({first, first + 3, first + 2, part});
  orient_part(m, part);
}

// Angle of a point around the vertical axis, 0 straight ahead (-z), positive towards +x.
double azimuth(V3 p) { return atan2(p.x, -p.z); }

// ---- human head ----------------------------------------------------------------------------

// Shape of the upper head: an ellipsoid cut at the mouth line, with a nose, brows, lips, ears
// and a little volume where the hair is.
double hairline(double th) {
  const double a = fabs(th);
  double h = 10.2 + (4.6 - 10.2) * smoothstep(0.95, 1.9, a);
  if (a < 0.95) h -= 0.9 * (0.5 + 0.5 * cos(th * 15.0)) * (1.0 - a / 0.95);
  if (a > 1.12 && a < 1.34) h = fmin(h, 4.8);  // sideburns
  return h;
}

bool ear_region(double th, double y) {
  const double dt = (fabs(th) - PI / 2) / 0.17, dy = (y - 5.7) / 2.0;
  return dt * dt + dy * dy < 1.0;
}

double head_bump(double th, double y) {
  const double a = fabs(th);
  double d = 0;
  // Nose: a wedge that grows towards its tip just above the lips.
  if (y > 1.5 && y < 7.0) {
    const double ramp = y > 2.4 ? (7.0 - y) / 4.6 : (y - 1.5) / 0.9;
    const double half = 0.09 + 0.13 * ramp;
    if (a < half) d += 1.9 * ramp * (1.0 - (a / half) * (a / half));
  }
  // Eye sockets and brow ridge.
  for (int s = -1; s <= 1; s += 2) {
    const double dt = (th - s * 0.36) / 0.22, dy = (y - 6.6) / 1.0;
    if (dt * dt + dy * dy < 1) d -= 0.35 * (1 - dt * dt - dy * dy);
  }
  if (a < 0.75) d += 0.35 * exp(-pow((y - 8.1) / 0.5, 2));
  // Upper lip.
  if (a < 0.5 && y < 1.3) d += 0.35 * (1 - a / 0.5);
  // Ears.
  {
    const double dt = (a - PI / 2) / 0.17, dy = (y - 5.7) / 2.0;
    const double q = dt * dt + dy * dy;
    if (q < 1) d += 1.1 * sqrt(1 - q);
  }
  // Hair.
  if (!ear_region(th, y)) d += 0.5 * smoothstep(hairline(th) - 0.3, hairline(th) + 0.6, y);
  return d;
}

Ink head_ink(V3 p, V3 n) {
  const double th = azimuth(p), a = fabs(th), y = p.y;
  if (y < 0.05) return BLUE;  // the mouth's roof
  // Faces of the face that look steeply down (under the nose, the brow ridge, the lip) are
  // blue: with flat colours and no light this reads as shadow.
  if (cos(th) > 0.5 && y > 1.0 && y < 8.5 && n.y < -0.6) return BLUE;
  if (y > hairline(th) && !ear_region(th, y)) return BLUE;
  for (int s = -1; s <= 1; s += 2) {  // eyes
    const double dt = (th - s * 0.36) / 0.19, dy = (y - 6.6) / 0.85;
    if (dt * dt + dy * dy < 1) return BLUE;
  }
  if (a > 0.14 && a < 0.64) {  // brows
    const double u = (a - 0.39) / 0.25;
    const double mid = 8.0 + 0.4 * (1 - u * u);
    if (fabs(y - mid) < 0.4) return BLUE;
  }
  if (a < 0.44 && y < 1.05) return BLUE;            // lips
  if (a < 0.17 && y > 1.6 && y < 2.7) return BLUE;  // the tip of the nose
  return WHITE;
}

Model make_head(void) {
  Model m;
  const int nu = 56, nv = 28;
  const double yc = 6.0, ry = 8.5, rx = 6.0, rz = 7.2;
  const double phi0 = asin(-yc / ry);
  auto surface = [&](int i, int j) {
    const double th = 2 * PI * i / nu - PI;  // seam at the back of the head
    const double phi = phi0 + (PI / 2 - phi0) * j / nv;
    const double c = cos(phi);
    const double y = yc + ry * sin(phi);
    const double front = cos(th) > 0 ? 1.0 - 0.08 * cos(th) : 1.0;  // a flatter face
    const double r = 1.0 + head_bump(th, y) / (rx * c + 1e-9) * (j > 0);
    return V3{rx * c * sin(th) * r, j == 0 ? 0.0 : y, -rz * c * cos(th) * front * r};
  };
  const int skin = new_part(&m, WHITE, true);
  add_rings(&m, skin, nu, nv, surface, V3{0, 0, 0}, V3{0, yc + ry, 0});
  // Upper teeth along the front of the mouth, hanging just below the lip.
  for (int k = 0; k < 6; k++) {
    const double th = -0.5 + k * 0.2;
    const double rr = 0.84, c = cos(phi0);
    const double x = rx * c * sin(th) * rr, z = -rz * c * cos(th) * 0.92 * rr;
    add_prism(&m, new_part(&m, WHITE, false), 6, x, z, -0.75, 0.1, 0.34, 0.26, 0.9, -th);
  }
  return m;
}

// ---- fox head ------------------------------------------------------------------------------

double fox_bump(double th, double y) {
  const double a = fabs(th);
  double d = 0;
  if (a > 0.8 && a < 2.1 && y < 5.0) {  // cheek ruff, a serrated fringe
    const double w =
        smoothstep(0.8, 1.1, a) * (1 - smoothstep(1.8, 2.1, a)) * (1 - smoothstep(3.5, 5.0, y));
    d += w * (0.4 + 1.1 * pow(0.5 + 0.5 * cos(y * 3.2), 2));
  }
  if (a < 0.8) d += 0.3 * exp(-pow((y - 7.0) / 0.6, 2));  // brow
  return d;
}

Ink fox_head_ink(V3 p) {
  const double th = azimuth(p), a = fabs(th), y = p.y;
  if (y < 0.05) return BLUE;
  for (int s = -1; s <= 1; s += 2) {  // slanted eyes, outer corners higher
    const double u = th - s * 0.55, v = y - 5.7;
    const double ru = u * cos(0.5) * s + v * sin(0.5), rv = -u * sin(0.5) * s + v * cos(0.5);
    const double q = (ru / 0.27) * (ru / 0.27) + (rv / 0.62) * (rv / 0.62);
    if (q < 1 && cos(th) > 0) return BLUE;
  }
  if (cos(th) > 0) {  // a V mark on the forehead and a stripe up over the crown
    if (a < 0.7 && fabs(y - (7.7 + a * 3.0)) < 0.42) return BLUE;
    if (a < 0.09 && y > 7.4) return BLUE;
  }
  if (cos(th) < -0.2 && y > 2.0 && fmod(y + 20.0, 2.4) < 0.9) return BLUE;  // stripes behind
  return WHITE;
}

Ink fox_snout_ink(V3 p) {
  if (p.y < 0.05) return BLUE;
  if (p.z < -8.6) return BLUE;  // nose
  return WHITE;
}

Model make_fox(void) {
  Model m;
  const int nu = 56, nv = 24;
  const double yc = 4.6, ry = 6.2, rx = 6.4, rz = 5.6;
  const double phi0 = asin(-yc / ry);
  auto surface = [&](int i, int j) {
    const double th = 2 * PI * i / nu - PI;
    const double phi = phi0 + (PI / 2 - phi0) * j / nv;
    const double c = cos(phi);
    const double y = yc + ry * sin(phi);
    const double r = 1.0 + fox_bump(th, y) / (rx * c + 1e-9) * (j > 0);
    return V3{rx * c * sin(th) * r, j == 0 ? 0.0 : y, -rz * c * cos(th) * r};
  };
  add_rings(&m, new_part(&m, WHITE, true), nu, nv, surface, V3{0, 0, 0}, V3{0, yc + ry, 0});
  // Snout: a half ellipsoid on the mouth line, narrowing towards the nose.
  const double sz = -4.2, srx = 2.8, sry = 3.3, srz = 5.6;
  auto snout = [&](int i, int j) {
    const double th = 2 * PI * i / 32 - PI;
    const double phi = (PI / 2) * j / 12;
    const double c = cos(phi);
    double x = srx * c * sin(th), y = sry * sin(phi), z = sz - srz * c * cos(th);
    const double f = 1.0 - 0.45 * smoothstep(sz, sz - srz, z);
    return V3{x * f, y * f, z};
  };
  const int snout_part = new_part(&m, WHITE, true);
  add_rings(&m, snout_part, 32, 12, snout, V3{0, 0, sz}, V3{0, sry, sz});
  // Ears: tall four-sided pyramids standing on the crown.
  for (int s = -1; s <= 1; s += 2) {
    const V3 base[4] = {
        {s * 1.4, 8.2, -0.9}, {s * 4.6, 8.2, -0.9}, {s * 4.6, 8.2, 1.6}, {s * 1.4, 8.2, 1.6}};
    add_pyramid(&m, new_part(&m, BLUE, false), base, V3{s * 4.4, 14.6, 0.4});
  }
  // Fangs at the front of the snout.
  for (int s = -1; s <= 1; s += 2)
    add_prism(&m, new_part(&m, WHITE, false), 6, s * 0.95, sz - srz * 0.72, -1.3, 0.1, 0.32, 0.32,
              0.35, 0);
  (void)snout_part;
  return m;
}

// ---- lower jaw -----------------------------------------------------------------------------

Model make_jaw(void) {
  Model m;
  const double cz = -1.5, rx = 4.6, ry = 3.4, rz = 6.2;
  const int nu = 48, nv = 14;
  auto surface = [&](int i, int j) {
    const double th = 2 * PI * i / nu - PI;
    const double phi = (PI / 2) * j / nv;  // 0 at the rim, growing downwards
    const double c = cos(phi);
    const double chin = cos(th) > 0 ? 1.0 + 0.12 * cos(th) * sin(phi) : 1.0;  // a firmer chin
    return V3{rx * c * sin(th), j == 0 ? 0.0 : -ry * sin(phi), cz - rz * c * cos(th) * chin};
  };
  add_rings(&m, new_part(&m, BLUE, false), nu, nv, surface, V3{0, 0, cz}, V3{0, -ry, cz});
  // Teeth: a row of octagonal prisms along the front of the rim, canines taller.
  const int count = 14;
  for (int k = 0; k < count; k++) {
    const double th = -1.45 + 2.9 * k / (count - 1);
    const double rr = 0.84;
    const double x = rx * rr * sin(th), z = cz - rz * rr * cos(th);
    const bool canine = k == 4 || k == count - 5;
    add_prism(&m, new_part(&m, WHITE, false), 8, x, z, -0.4, canine ? 1.6 : 0.9, 0.42, 0.3,
              canine ? 0.45 : 0.85, th);
  }
  return m;
}

// ---- output --------------------------------------------------------------------------------

int write_r3d(const std::string &path, const Model &m, const std::vector<Ink> &ink, Ink which) {
  std::vector<int> remap(m.v.size(), -1);
  std::vector<int> order;
  std::vector<const Tri *> faces;
  for (size_t f = 0; f < m.t.size(); f++) {
    if (ink[f] != which) continue;
    const Tri &t = m.t[f];
    for (int idx : {t.a, t.b, t.c})
      if (remap[idx] < 0) {
        remap[idx] = (int)order.size();
        order.push_back(idx);
      }
    faces.push_back(&t);
  }
  FILE *out = fopen(path.c_str(), "wb");
  if (!out) {
    fprintf(stderr, "gen_models: cannot write %s\n", path.c_str());
    return -1;
  }
  fprintf(out, "%zu\n", order.size());
  for (size_t k = 0; k < order.size(); k++) {
    const V3 &p = m.v[order[k]];
    // "+ 0.0" turns a negative zero into a plain zero so that equal points print alike.
    fprintf(out, "%zu %.4f %.4f %.4f\n", k, p.x + 0.0, p.y + 0.0, p.z + 0.0);
  }
  fprintf(out, "%zu\n", faces.size());
  for (size_t k = 0; k < faces.size(); k++)
    fprintf(out, "%zu %d %d %d\n", k, remap[faces[k]->a], remap[faces[k]->b], remap[faces[k]->c]);
  if (fclose(out) != 0) {
    fprintf(stderr, "gen_models: cannot write %s\n", path.c_str());
    remove(path.c_str());
    return -1;
  }
  return 0;
}

int write_pair(const std::string &dir, const char *name, const Model &m, double scale,
               const std::function<Ink(int part, V3 centroid, V3 normal)> &painter) {
  std::vector<Ink> ink(m.t.size());
  for (size_t f = 0; f < m.t.size(); f++) {
    const Tri &t = m.t[f];
    const V3 c = (m.v[t.a] + m.v[t.b] + m.v[t.c]) * (1.0 / 3.0);
    V3 n = cross(m.v[t.b] + m.v[t.a] * -1.0, m.v[t.c] + m.v[t.a] * -1.0);
    const double len = sqrt(dot(n, n));
    n = len > 0 ? n * (1.0 / len) : V3{0, 0, 0};
    ink[f] = m.part_painted[t.part] ? painter(t.part, c, n) : m.part_ink[t.part];
  }
  int failures = 0;
  Model scaled = m;
  for (V3 &p : scaled.v) p = p * scale;
  failures += write_r3d(dir + "/" + name + "_A.r3d", scaled, ink, WHITE) != 0;
  failures += write_r3d(dir + "/" + name + "_B.r3d", scaled, ink, BLUE) != 0;
  return failures;
}

}  // namespace

int main(int argc, char **argv) {
  const int cli = tool_cli("gen_models",
                           "Usage: gen_models OUTPUT_FOLDER\n"
                           "Builds the show's six .r3d models into OUTPUT_FOLDER.\n",
                           argc, argv, 1, 1);
  if (cli >= 0) return cli;
  const std::string dir = argv[1];
  int failures = 0;
  // The shapes are modelled at one size and written a little larger, filling the picture at
  // the nearest depth of the head sequence.
  failures +=
      write_pair(dir, "hed", make_head(), 1.08, [](int, V3 c, V3 n) { return head_ink(c, n); });
  failures += write_pair(dir, "fox", make_fox(), 1.12, [](int part, V3 c, V3) {
    return part == 0 ? fox_head_ink(c) : fox_snout_ink(c);
  });
  failures += write_pair(dir, "jaw", make_jaw(), 1.1, [](int, V3, V3) { return BLUE; });
  return failures ? 1 : 0;
}
