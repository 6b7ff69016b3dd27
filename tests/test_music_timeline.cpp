// test_music_timeline.cpp -- the soundtrack's timeline, read back from the generated module
#include <gtest/gtest.h>

#include <math.h>

#include "tests/test_music_read.h"
#include "tools/music_tune.h"

namespace {

// One Zxx cue as the song plays it. channel_rank counts only the row's Z effects: a row whose
// single Z sits in the last channel still gives 0.
struct Ev {
  int order, row, channel_rank;
  double t;  // seconds
  int param;
};

struct Timeline {
  XmRead xm;
  XmPlay play;
  std::vector<Ev> ev;
};

// Parses the module on the first call and shares the result between the tests. The flag is set
// before the read, so a failed read is not tried again; the fixture's SetUp catches it through
// xm.ok. Cues end up in play order, and in channel order within a row.
const Timeline &timeline() {
  static Timeline tl;
  static bool done = false;
  if (!done) {
    done = true;
    tl.xm = xm_read(xm_read_bytes("data/" TUNE_FILE_NAME));
    tl.play = xm_play(tl.xm);
    for (const XmPlayedRow &r : tl.play.rows)
      for (size_t k = 0; k < r.z.size(); k++)
        tl.ev.push_back({r.order, r.row, (int)k, r.time_s, r.z[k]});
  }
  return tl;
}

// A scene as the show runs it: from its 0x0N event to the next one, or to the end.
struct Span {
  int scene;
  double from, to;
  // Pair in force when the scene's first frame is drawn; 0 if no 0x1N cue has come by then.
  int heads_pair_at_start;
};

// Each 0x0N cue closes the span before it and opens one that provisionally lasts to the end of the
// song. A 0x00 repeated inside scene 0 also opens a new span, so one title scene can give several.
// Time before the first scene cue belongs to no span.
std::vector<Span> scenes(const Timeline &tl) {
  std::vector<Span> out;
  int pair = 0;
  for (const Ev &e : tl.ev) {
    if ((e.param >> 4) == 1) pair = e.param & 15;
    if ((e.param >> 4) != 0) continue;
    if (!out.empty()) out.back().to = e.t;
    // Events of one row all apply before the frame is drawn: a head later on the same row counts.
    int p = pair;
    // With 0x04 followed by 0x12 on one row, pair still holds the old value at this point; the
    // scan finds 2. If the row has several head cues, the last in channel order wins.
    for (const Ev &f : tl.ev)
      if (f.order == e.order && f.row == e.row && (f.param >> 4) == 1) p = f.param & 15;
    out.push_back({e.param & 15, e.t, tl.play.length_s, p});
  }
  return out;
}

class TimelineTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests may index orders and
  // patterns freely.
  void SetUp() override {
    ASSERT_TRUE(timeline().xm.ok) << "data/" TUNE_FILE_NAME " missing or unreadable";
  }
};

TEST_F(TimelineTest, ReadBackInPlayOrderEqualsTheComposedCues) {
  const Timeline &tl = timeline();
  int n = 0;
  const TuneCue *cue = tune_cues(&n);
  ASSERT_EQ((int)tl.ev.size(), n);
  for (int i = 0; i < n; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tl.ev[i].order, cue[i].order);
    EXPECT_EQ(tl.ev[i].row, cue[i].row);
    EXPECT_EQ(tl.ev[i].param, cue[i].param);
    // Holds only if every order plays all TUNE_ROWS rows at one constant tempo.
    EXPECT_NEAR(tl.ev[i].t * 1000.0, (cue[i].order * TUNE_ROWS + cue[i].row) * (double)TUNE_ROW_MS,
                1e-6);
  }
}

TEST_F(TimelineTest, CuesHaveChannelsOfTheirOwn) {
  const XmRead &x = timeline().xm;
  int music_channels_with_notes = 0;
  for (int c = 0; c < x.channels; c++) {
    bool notes = false;
    for (const XmReadPattern &p : x.patterns)
      for (int r = 0; r < p.rows; r++) {
        const XmReadCell &cell = p.cells[(size_t)r * x.channels + c];
        if (cell.note) notes = true;
        // Effect 35 is the number under which the reader collects Zxx parameters.
        if (c < TUNE_CUE_CHANNEL) {
          EXPECT_NE(cell.effect, 35) << "Z in music channel " << c;
        } else {
          // The OR is zero only when all three fields are.
          EXPECT_EQ(cell.note | cell.instrument | cell.volume, 0) << "music in cue channel " << c;
          EXPECT_TRUE(cell.effect == 35 || (cell.effect == 0 && cell.param == 0))
              << "channel " << c;
        }
      }
    if (notes) music_channels_with_notes++;
  }
  EXPECT_GE(music_channels_with_notes, 6);
}

TEST_F(TimelineTest, EveryTitleSceneShowsAllEightPictures) {
  // The director's rule: the show starts in scene 0 on picture 0; 0x00 while scene 0 is
  // current shows the next picture (at most 7), 0x00 from another scene picture 0.
  const Timeline &tl = timeline();
  int scene = 0, frame = 0;
  double since = 0.0;
  std::vector<double> shown(8, 0.0);
  // Credits the time since the last scene cue to the picture on screen; time spent in other scenes
  // is not counted.
  auto leave = [&](double t) {
    if (scene == 0) shown[frame] += t - since;
  };
  auto check = [&](double t) {
    SCOPED_TRACE(testing::Message() << "title scene ending at " << t << " s");
    for (int i = 0; i < 8; i++) EXPECT_GE(shown[i], 0.5) << "picture " << i;
    shown.assign(8, 0.0);
  };
  for (const Ev &e : tl.ev) {
    if ((e.param >> 4) != 0) continue;
    // Must run before scene, frame and since change, because it books the time that ends here.
    leave(e.t);
    int n = e.param & 15;
    // A title scene is judged only when another scene replaces it; a 0x00 within it merely
    // advances the picture.
    if (scene == 0 && n != 0) check(e.t);
    // From scene 3, 0x00 gives picture 0; in scene 0 it goes from 0 to 1 and so on, and stays at 7
    // once there.
    if (n == 0) frame = scene != 0 ? 0 : (frame + 1 > 7 ? 7 : frame + 1);
    scene = n;
    since = e.t;
  }
  leave(tl.play.length_s);
  if (scene == 0) check(tl.play.length_s);
}

TEST_F(TimelineTest, ScenesLastAsLongAsTheirStripsNeed) {
  // The strip minimums come to 1716 * 0.012 = 20.592 s for scene 1 and 4673 * 0.008 = 37.384 s for
  // scene 2.
  struct {
    int scene;
    double min_s;
  } cases[] = {
      {1, (100 + 1616) * 0.012},  // the credit strip crosses the picture
      {2, (320 + 4353) * 0.008},  // the greetings strip crosses the picture
      {3, 3.2},                   // at least one whole head sequence
      {4, 3.2},
  };
  std::vector<Span> sp = scenes(timeline());
  for (auto &c : cases) {
    SCOPED_TRACE(c.scene);
    bool found = false;
    // Every appearance of the scene must be long enough, not just one; found keeps a scene that
    // never appears from passing.
    for (const Span &s : sp)
      if (s.scene == c.scene) {
        found = true;
        EXPECT_GE(s.to - s.from, c.min_s);
      }
    EXPECT_TRUE(found);
  }
}

TEST_F(TimelineTest, HeadSequencesRunWhole) {
  const Timeline &tl = timeline();
  std::vector<Span> sp = scenes(tl);
  // The last span begun at or before t wins, so a change exactly at t already counts. Before the
  // first span it is scene 0, where the show starts.
  auto scene_at = [&](double t) {
    int s = 0;
    for (const Span &x : sp)
      if (x.from <= t) s = x.scene;
    return s;
  };
  // Indexed by pair number 1 to 3, entry 0 unused; the ASSERTs on pair keep the index in range.
  bool pair_seen[4] = {};
  // Far enough back that the first head passes the spacing check, which measures from start to
  // start.
  double last_head = -100.0;
  for (const Ev &e : tl.ev) {
    if ((e.param >> 4) != 1) continue;
    SCOPED_TRACE(testing::Message() << "head 0x" << std::hex << e.param << " at " << e.t << " s");
    int pair = e.param & 15;
    ASSERT_GE(pair, 1);
    ASSERT_LE(pair, 3);
    pair_seen[pair] = true;
    EXPECT_GT(e.t, 0.0);  // a start at demo time 0 would never run
    EXPECT_GE(e.t - last_head, 3.1) << "the previous sequence is cut short";
    last_head = e.t;
    // Drawn only in scenes 3 and 4, which must last the whole sequence.
    for (double dt = 0.0; dt <= 3.1; dt += 0.05) {
      int s = scene_at(e.t + dt);
      EXPECT_TRUE(s == 3 || s == 4) << "scene " << s << " at +" << dt << " s";
    }
  }
  EXPECT_TRUE(pair_seen[1] && pair_seen[2] && pair_seen[3]);
  bool scene4 = false;
  for (const Span &s : sp)
    if (s.scene == 4) {
      scene4 = true;
      EXPECT_GE(s.heads_pair_at_start, 1) << "scene 4 at " << s.from << " s shows with no pair";
      EXPECT_LE(s.heads_pair_at_start, 3);
    }
  EXPECT_TRUE(scene4);
}

TEST_F(TimelineTest, EveryTimedEffectAppears) {
  for (int p = 0x20; p <= 0x28; p++) {
    int n = 0;
    for (const Ev &e : timeline().ev) n += e.param == p;
    EXPECT_GE(n, 1) << "effect 0x" << std::hex << p;
  }
}

TEST_F(TimelineTest, CuesLandOnTheMusicsAccents) {
  // Flashes on crashes or kicks, block blur and invert on snares, every other cue on a row
  // where something is struck; fades are placed by the scene change they lead into instead.
  const Timeline &tl = timeline();
  const XmRead &x = tl.xm;
  auto instrument = [&](const char *name) {
    // Pattern cells number instruments from 1, hence the + 1; -1 for a missing name fails the
    // ASSERT_GT checks below.
    for (size_t i = 0; i < x.instruments.size(); i++)
      if (x.instruments[i].name == name) return (int)i + 1;
    return -1;
  };
  const int kick = instrument("kick"), snare = instrument("snare"), crash = instrument("crash");
  ASSERT_GT(kick, 0);
  ASSERT_GT(snare, 0);
  ASSERT_GT(crash, 0);
  for (const Ev &e : tl.ev) {
    // 0x26 is the fade, tested on its own below, and 0x0E is the cue that closes the show.
    if (e.param == 0x26 || e.param == 0x0E) continue;
    const XmReadPattern &p = x.patterns[x.orders[e.order]];
    std::set<int> struck;
    for (int c = 0; c < TUNE_CUE_CHANNEL; c++) {
      const XmReadCell &cell = p.cells[(size_t)e.row * x.channels + c];
      // Notes 1 to 96 are pitches; 97 is key-off in XM, which strikes nothing.
      if (cell.note >= 1 && cell.note <= 96) struck.insert(cell.instrument);
    }
    SCOPED_TRACE(testing::Message() << "cue 0x" << std::hex << e.param << std::dec << " at order "
                                    << e.order << " row " << e.row);
    if (e.param == 0x25)
      EXPECT_TRUE(struck.count(crash) || struck.count(kick));
    else if (e.param == 0x20 || e.param == 0x22)
      EXPECT_TRUE(struck.count(snare));
    else
      EXPECT_FALSE(struck.empty());
  }
}

TEST_F(TimelineTest, FadesEndAtASceneChange) {
  const Timeline &tl = timeline();
  int fades = 0;
  for (size_t i = 0; i < tl.ev.size(); i++) {
    if (tl.ev[i].param != 0x26) continue;
    fades++;
    double next = -1;
    // Stops at the first scene cue after the fade; next stays -1 if there is none, and the ASSERT
    // then fails.
    for (size_t k = i + 1; k < tl.ev.size() && next < 0; k++)
      if ((tl.ev[k].param >> 4) == 0) next = tl.ev[k].t;
    SCOPED_TRACE(testing::Message() << "fade at " << tl.ev[i].t << " s");
    ASSERT_GE(next, 0.0);
    EXPECT_NEAR(next - tl.ev[i].t, 2.0, 0.1);
  }
  EXPECT_GE(fades, 1);
}

TEST_F(TimelineTest, NoBurstOverflowsTheSyncQueue) {
  // The show drains ten events per frame; keep any second of music well inside that.
  const XmPlay &pl = timeline().play;
  // Windows starting on a row are enough, since the cues of any other one-second window also fit
  // in the one that starts at its first row. A row exactly one second later is outside.
  for (size_t i = 0; i < pl.rows.size(); i++) {
    size_t n = 0;
    for (size_t k = i; k < pl.rows.size() && pl.rows[k].time_s < pl.rows[i].time_s + 1.0; k++)
      n += pl.rows[k].z.size();
    EXPECT_LE(n, 10u) << "at " << pl.rows[i].time_s << " s";
    EXPECT_LE(pl.rows[i].z.size(), (size_t)TUNE_CUE_CHANNELS);
  }
}

TEST_F(TimelineTest, TheShowEndsOnTheLastRow) {
  const Timeline &tl = timeline();
  ASSERT_FALSE(tl.ev.empty());
  const XmPlayedRow &last = tl.play.rows.back();
  EXPECT_EQ(tl.ev.back().param, 0x0E);
  EXPECT_EQ(tl.ev.back().order, last.order);
  EXPECT_EQ(tl.ev.back().row, last.row);
  // Shows that playback ran to the end of the order list and did not stop early at a repeated row.
  EXPECT_EQ(last.order, (int)tl.xm.orders.size() - 1);
  // A second 0x0E earlier in the song would pass the checks on the last cue, so they are counted.
  int ends = 0;
  for (const Ev &e : tl.ev) ends += e.param == 0x0E;
  EXPECT_EQ(ends, 1);
  EXPECT_GE(tl.play.length_s, 150.0);
  EXPECT_LE(tl.play.length_s, 240.0);
}

}  // namespace
