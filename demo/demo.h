// demo.h -- the demo driver: program-wide variables, the asset slots, the scene director, the
// head-model sequence and the console window set-up. Library `demo_core` (everything but the
// entry point); the program `quartz-mirage` adds main.cpp and the terminal back ends.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fx/fx.h"
#include "mesh3d/mesh3d.h"
#include "textmode/textmode.h"

#define DEMO_TITLE "QU4RTZ.M1R4GE vx2k5 alt+enter=fullscreen"
// The data folder below the working directory, where a build folder keeps the show's data.
#define DATA_DIR "data"
// The soundtrack's name in the data folder, and its path in DATA_DIR.
#define SOUNDTRACK_FILE "quillfen_-_tundrafolk_v1.3k9d.xm"
#define SOUNDTRACK_PATH DATA_DIR "/" SOUNDTRACK_FILE

enum { KEY_ESCAPE = 27, TITLE_FRAME_COUNT = 8, TEXTURE_COUNT = 9, MESH_COUNT = 6 };

// ---- Program-wide variables (main thread only) ---------------------------------------------

// The presentation clock (ms) of the frame being drawn, or of the last one drawn: set by
// show_step before scene_frame, 0 after demo_restart. The scene director passes its own t on
// to the effects; nothing below the show reads this.
extern int32_t demo_time;

// The frame buffer every scene, effect and model draws into: fx_frame_buffer(), set once at
// start-up; scene_frame and heads_frame need it set.
extern Pixel *demo_frame;

// Nonzero ends the frame loop after the current pass: set by Escape or by the closing scene.
// Starts at 0.
extern int32_t quit_requested;

// Demo time (ms) at which the head sequence started; -1 at start. Values not above 0 mean idle.
extern int32_t heads_start;

// Model pair of the head sequence: the low nibble of the event that started it (0 before any).
// Pairs 1..3 are drawn; any other value draws nothing.
extern int32_t heads_pair;

// ---- Asset slots ---------------------------------------------------------------------------
// Empty (width = height = 0, pixels null; meshes with counts 0) before assets_load, after
// assets_free and when a file failed to load. Every consumer skips an empty slot.

extern Image title_frames[TITLE_FRAME_COUNT];  // 160 x 100 each, index = digit in the name
extern Image greetz_strip;                     // 4353 x 56, with alpha
extern Image credits_strip;                    // 1616 x 56, with alpha
extern Image textures[TEXTURE_COUNT];          // 64 x 64 (6 and 7: 32 x 32)
extern Mesh meshes[MESH_COUNT];                // hed A/B, fox A/B, jaw A/B

// Every function of the catalogue takes the data folder (data_dir: DATA_DIR, or any folder
// that holds the show's files under their names) and joins the file names to it; none changes
// the working directory. A file is named by its name in the data folder (a constant of the
// catalogue, such as "hed_A.r3d").

// Loads every picture and model from data_dir into its slot, in the slots' order, then colours
// meshes 0, 2, 4 white (255, 255, 255) and 1, 3, 5 blue (0, 0, 255).
// Failures are the loaders' (fx/fx.h, mesh3d/mesh3d.h): their message on standard output, a
// missing picture black at its size, a picture without memory or a bad model left empty;
// loading always goes on. Draws 3 values per face from tm_rand (the mesh loader). Call with
// empty slots. Returns null when every file loaded whole, else the name of the first one that
// did not: missing, short, a model rejected, memory short. The show itself does not look at the
// result.
const char *assets_load(const char *data_dir);

// Releases every picture, then every model; all slots are empty afterwards. Harmless when
// already empty.
void assets_free(void);

// Looks at the catalogue's files in data_dir before loading them: returns the name of the first
// one the show cannot use, null when all are fine. A file is refused when it is missing, not a
// regular file (a FIFO or device is never opened, so this cannot wait), unreadable, a picture
// with fewer bytes than its size needs, larger than SHOW_MAX_FILE_BYTES (so never read whole),
// or a model that the model loader's parser rejects (mesh_check). When why is not null, *why
// receives the reason ("is missing", "is not a regular file", "cannot be read", "is empty", "is
// shorter than its picture", "is larger than 64 MiB", "is not a valid model"), or null.
const char *assets_check_why(const char *data_dir, const char **why);
const char *assets_check(const char *data_dir);  // assets_check_why(data_dir, nullptr)

// The same look at the soundtrack (SOUNDTRACK_FILE in data_dir): null when it is a readable
// regular file that is not empty, else the reason as above. Opens nothing.
const char *assets_soundtrack_problem(const char *data_dir);

// Finds the show's data: the first of data/ below the working directory, then <parent>/data
// for each of the count folders in parents (null or empty entries are skipped), that holds every
// file of the catalogue and the soundtrack as assets_check and assets_soundtrack_problem see
// them, except that models are not parsed (a damaged model is the loader's to meet: the show
// goes on with that slot empty). Returns 1 with that folder ("data" or "<parent>/data") in dir
// (size bytes, terminated), or 0 with dir empty when no place holds it or the path does not fit.
int assets_find_data(const char *const *parents, int count, char *dir, size_t size);

// The installed data's folder (the parent of its data/) as seen from the running program:
// from_program_dir (relative, such as "../share/quartz-mirage") joined to the folder of the
// executable where the system names it (/proc/self/exe), lexically normalised, into out
// (size bytes, terminated). Returns 1, or 0 with out empty where the executable's folder is
// unknown or the result does not fit. Whether the folder holds data/ is not asked.
int assets_data_beside_program(const char *from_program_dir, char *out, size_t size);

// The one way a program finds the show's data, in this order: data/ below the working
// directory, the installed folder beside the program (from_program_dir, as
// assets_data_beside_program), then build_parent (the installed folder fixed when the program
// was built; empty or null: none), each as assets_find_data sees it. Returns 1 with the data
// folder in dir (size bytes). A data/ below the working directory that is damaged, with no whole
// data elsewhere, is returned too: the show's own check (show_check_data) names its file.
// Otherwise tells on standard error, after "<program>: ", what is wrong, and returns 0 with dir
// empty: the first file that is wrong in the first installed folder that has a data/ folder at
// all (models not parsed), or, when none has, that the show's data is missing and where it was
// looked for.
int assets_locate(const char *program, const char *build_parent, const char *from_program_dir,
                  char *dir, size_t size);

// ---- The show: start-up, one frame, tear-down, the offline player ----------------------------
// The one way every program starts and steps the show: the terminal program, the browser entry,
// the recorder and the frame check. Main thread only; one show at a time.

// Files of the show larger than this are refused before they are read: the biggest real one
// is under a megabyte.
enum { SHOW_MAX_FILE_BYTES = 64 << 20 };

enum { SHOW_MAX_PATH = 4096 };  // room for a data file's path, its end included

// A file of the show's data that cannot be used: its path (the data folder joined to its name,
// cut short to fit) and why, in words that follow the path ("is missing", "is not a regular
// file", "cannot be read", "is empty", "is shorter than its picture", "is larger than 64 MiB",
// "is not a valid model", "is not a module that can be played", and from show_open "could not be
// loaded"). When none, path is empty and why null.
struct DataFault {
  char path[SHOW_MAX_PATH];
  const char *why;
};

// Fills *fault with the file name in the data folder dir and why; name null clears it.
void assets_name_fault(DataFault *fault, const char *dir, const char *name, const char *why);

// The one look at the show's data in data_dir, for every program: every picture and model (as
// assets_check_why, each at most SHOW_MAX_FILE_BYTES; models parsed only when parse_models is
// nonzero), then the soundtrack, which must be a readable regular file of at most
// SHOW_MAX_FILE_BYTES that the sound layer loads (snd_load, freed again). Nothing that is not a
// regular file is opened, so a FIFO in place of a file cannot make it wait. Returns 1 when all
// is well (*fault cleared), 0 with *fault naming the first file that is not.
int show_check_data(const char *data_dir, int parse_models, DataFault *fault);

// How the soundtrack plays.
enum {
  SHOW_SOUND_LIVE = 0,    // on the output snd_select_output chose (by default the sound card,
                          // else the silent device, in real time): the caller's clock follows
  SHOW_SOUND_OFFLINE = 1  // no device: show_step renders it up to each frame's time
};

// Called with every block of sound rendered offline (frames stereo frames, left and right
// interleaved, valid during the call). Returns 1 to go on, 0 to stop the show where it is.
typedef int (*ShowSoundHook)(void *user, const int16_t *pcm, int frames);

struct ShowConfig {
  int sound;                 // SHOW_SOUND_LIVE or SHOW_SOUND_OFFLINE
  int unheard;               // offline: only the rows are wanted, the voices go unmixed
                             // (snd_render_unheard); rows, events and times are the same
  int strict;                // 1: every file must load whole (the recorder, the frame check)
  ShowSoundHook sound_hook;  // offline: optional, sees every block rendered
  void *sound_user;
};

// show_open's results.
enum {
  SHOW_OPEN = 0,        // the show is ready for its first frame
  SHOW_DATA_FAULT = 1,  // not started: *fault names the file
  SHOW_SOUND_FAULT = 2  // not started: the sound layer cannot play at all (*fault: the
                        // soundtrack, why "cannot be played: the sound layer did not start")
};

// Starts the show from the data folder data_dir (DATA_DIR, or what assets_locate found). First
// show_check_data (models parsed when config->strict): a fault returns SHOW_DATA_FAULT before
// anything is touched; every file is read during show_open, none later. Then, in this order:
// demo_restart, the console's window asked for (tm_set_window: the title DEMO_TITLE, full
// screen), tm_open, assets_load, and the soundtrack (music_start, offline when asked). The one
// policy for what fails from there on, each undone in reverse before returning:
//   - a file that does not load whole (a model whose content the loader rejects, or a file
//     changed since the check): with strict, SHOW_DATA_FAULT naming it; otherwise the show
//     goes on with that slot empty, SHOW_OPEN with *fault naming the file, for the caller to
//     report once the console is given back;
//   - a soundtrack the sound layer cannot load or play: SHOW_DATA_FAULT (a show whose timeline
//     could never move is not started);
//   - no sound layer at all (not even the silent device's thread starts), or offline asked for
//     once the layer plays live: SHOW_SOUND_FAULT. A missing sound card is no fault: the silent device keeps the timeline.
// Without a fault *fault is cleared. fault may be null. The sound layer's output stays what
// the first show_open chose for the rest of the process (offline or live).
int show_open(const char *data_dir, const ShowConfig *config, DataFault *fault);

// One frame at show time t (ms): with offline sound, first the soundtrack rendered up to and
// including the sound frame at t (so a row that starts right on t reports in time for this
// frame), its Zxx events arriving in the sync queue; then demo_time = t and scene_frame(t).
// Returns 1 when the frame was drawn, 0 when the sound hook asked to stop (nothing drawn) or
// the show is not open.
int show_step(int32_t t);

// Called after each frame of show_play with its number (from 0) and its time (ms). Returns 1
// to go on, 0 to stop after this frame.
typedef int (*ShowFrameHook)(void *user, long frame, int32_t t_ms);

struct ShowPlayResult {
  long frames;      // frames drawn
  int32_t last_ms;  // time of the last one (0 when none)
  int closed;       // 1 when the show ended by its closing scene
  int stopped;      // 1 when a hook stopped it
};

enum { SHOW_MAX_SHOW_S = 900 };  // without a frame limit, a show that never closes stops here

// The offline player, on an open show: frame k at t = k * 1000 / fps ms (truncated), k = 0, 1,
// ...; before each frame the soundtrack is brought up to and including the sound frame at t
// (rendered offline; on a live output moved ahead without sound, snd_skip, for a start
// part-way), then show_step(t), then hook (optional). Ends after the frame in which the closing
// scene asks to quit, after max_frames frames (0: no limit but SHOW_MAX_SHOW_S of show time),
// or when a hook asks. Returns 0, or -1 (nothing drawn) when fps is outside 1..1000 or the show
// is not open. result may be null.
int show_play(int fps, long max_frames, ShowFrameHook hook, void *user, ShowPlayResult *result);

// Ends the show: assets_free, music_stop, tm_close (the console given back). Harmless when the
// show is not open.
void show_close(void);

// A 64-bit FNV-1a hash of a grid: its size (columns, then rows, 16 bits each, low byte first),
// then every character, then every attribute, in cell order. The same grid gives the same hash
// on every platform.
uint64_t show_grid_hash(const CellGrid *grid);

// One line of a frame list: "<frame> <t_ms> <hash as 16 hex digits>\n" into out (room for 64).
void show_hash_line(long frame, int32_t t_ms, uint64_t hash, char *out);

// The same with the show's state after the frame: "<frame> <t_ms> <scene> <rand_state> <hash
// as 16 hex digits>\n" into out (room for 96), scene the director's current scene type and
// rand_state the generator's state (decimal).
void show_state_line(long frame, int32_t t_ms, uint64_t hash, char *out);

// ---- Command line -------------------------------------------------------------------------

// The program's --help text, worded for the platform's console (usage_posix.cpp on a terminal,
// usage_win32.cpp on Windows): a printf format with one %s, where the installed data's folder
// is named (", or else from ..." or nothing).
extern const char DEMO_USAGE[];

// ---- Restart --------------------------------------------------------------------------------

// Puts the show back to its start for another run in the same process (the recorder, the frame
// checks): the generator (tm_rand_reset), the director (scene_reset), an empty sync queue,
// demo_time 0, and demo_frame set to fx_frame_buffer() and cleared to black. Touches neither
// the console, the assets nor the soundtrack.
void demo_restart(void);

// ---- Scene director ------------------------------------------------------------------------

// Composes and shows one frame at presentation time t (ms): drains the sync queue and applies
// each event, clears the depth buffer, draws the current scene into demo_frame, applies the
// active timed effects, then tm_show(demo_frame). Scene 14 sets quit_requested to 1.
void scene_frame(int32_t t);

// The director's state, readable for tests and the offline renderer.
struct SceneState {
  int32_t scene_type;   // last scene event's low nibble, 0 at start
  int32_t scene_start;  // t of the last scene event (ms)
  int8_t title_frame;   // 0..7, the title picture of scenes 0 and 1
  int8_t tunnel_pick;   // 0..5, the texture choice of scenes 3 and 4; 3 at start
  int32_t block_blur_until, block_blur_col, block_blur_row;        // event 0x20
  int32_t noise_band_until, noise_band_row;                        // event 0x21
  int32_t block_invert_until, block_invert_col, block_invert_row;  // event 0x22
  int32_t warp_until;                                              // 0x24, 500 ms
  int32_t flash_until;                                             // 0x25, 250 ms
  int32_t fade_until;                                              // 0x26, 2000 ms
  int32_t grain_until;                                             // 0x27, 500 ms
  int32_t swell_until;                                             // 0x28, 4000 ms
};

// Read-only view of the director's state; never null.
const SceneState *scene_state(void);

// Puts the director back to its start: the state above to its initial values, heads_start -1,
// heads_pair 0, quit_requested 0. Touches neither the sync queue nor the generator.
void scene_reset(void);

// The timed effects that a frame at time t applies, with their parameters. An effect is
// active while its deadline D has D - t > 0 (signed 32-bit difference); d = D - t.
struct SceneEffects {
  int grain;  // noise 255, blur 2, levels 64..192
  int warp;   // fx_warp(fx, fy, ax, ay, speed 0.01)
  float warp_fx, warp_fy, warp_ax, warp_ay;
  int flash, flash_lo, flash_hi;                       // levels -(d/2) .. 255 - d
  int noise, noise_y0, noise_amount;                   // 3 x noise over rows y0..y0+19
  int block_blur, block_blur_x0, block_blur_y0;        // blur radius 5 over a 20 x 20 block
  int block_invert, block_invert_x0, block_invert_y0;  // invert a 20 x 20 block
  int fade, fade_lo, fade_hi;                          // levels 255 - q .. 505 - q, q = d/8
  int swell, swell_radius;                             // blur (2000 - |2000 - d|) / 200
};

// Fills out with the effects of the current state at time t (flags 0 or 1; parameters
// meaningful only when the flag is 1). Changes nothing.
void scene_effects(int32_t t, SceneEffects *out);

// ---- Head-model sequence -------------------------------------------------------------------

// One frame of the head sequence at demo time `now` (ms): places, transforms and draws the
// upper pair heads_pair and the jaw pair (meshes 4, 5) into demo_frame, over the picture and
// through the depth buffer, and sets heads_start to -1 once the sequence is over (that frame
// is still drawn). A sequence resumed so late that its motion cannot be computed is ended
// without drawing. Empty meshes are skipped.
void heads_frame(int32_t now);
