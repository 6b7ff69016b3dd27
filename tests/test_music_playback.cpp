// test_music_playback.cpp -- the soundtrack played by the show's own music layer: every cue
// reaches the sync queue, in order, at its row and time
#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "demo/music.h"
#include "sound/snd.h"
#include "tools/music_tune.h"

namespace {

TEST(TimelinePlaybackTest, EveryCueArrivesThroughTheQueueOnTime) {
  snd_select_output(SND_OUTPUT_OFFLINE);
  ASSERT_EQ(music_start("data/" TUNE_FILE_NAME), 1);

  // Render the song once through, in chunks of 10 ms, draining the queue after each as the
  // frame loop would; no row carries more cues than the queue holds.
  const int chunk = 441;
  const int64_t total = (int64_t)tune_order_count() * TUNE_ROWS * TUNE_ROW_MS * 441 / 10;
  std::vector<int16_t> pcm(2 * chunk);
  std::vector<SyncEvent> got;
  int64_t done = 0;
  int64_t nonzero = 0;
  while (done < total) {
    int n = (int)(total - done < chunk ? total - done : chunk);
    ASSERT_EQ(snd_render(pcm.data(), n), n);
    for (int i = 0; i < 2 * n; i++) nonzero += pcm[i] != 0;
    done += n;
    SyncEvent ev;
    while (sync_pop(&ev)) got.push_back(ev);
  }
  music_stop();
  EXPECT_GT(nonzero, total / 2);  // it played, not silence

  int count = 0;
  const TuneCue *cue = tune_cues(&count);
  ASSERT_EQ((int)got.size(), count);
  for (int i = 0; i < count; i++) {
    SCOPED_TRACE(testing::Message() << "cue " << i);
    EXPECT_EQ(got[i].param, cue[i].param);
    EXPECT_EQ(got[i].order, cue[i].order);
    EXPECT_EQ(got[i].pattern, cue[i].order);  // one pattern per order
    EXPECT_EQ(got[i].row, cue[i].row);
    int expect_ms = (cue[i].order * TUNE_ROWS + cue[i].row) * TUNE_ROW_MS;
    EXPECT_LE(abs(got[i].time - expect_ms), 1) << got[i].time << " ms against " << expect_ms;
  }
}

}  // namespace
