// test_sound_device.cpp -- the SDL device, on ALSA's "null" output so that no sound card is needed
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "demo/music.h"
#include "sound/snd.h"
#include "tests/test_sound_fixtures.h"

static std::atomic<int> device_callbacks, late_callbacks;
static std::atomic<SndSong *> freed_song;
static void device_callback(SndSong *song, uint8_t param) {
    (void)param;
    device_callbacks++;
    if (freed_song.load() == song) late_callbacks++;
}

// ALSA's null output takes whatever it is given at once, so SDL pulls as fast as the layer
// renders: rows go by quickly, callbacks come from SDL's thread, and freeing must still stop
// them at once.
TEST(SoundDevice, SdlDevicePlaysReportsAndFreesQuietly) {
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    setenv("AUDIODEV", "null", 1);
    char name[] = "/tmp/test_sound_device_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    fflush(stderr);
    int saved = dup(2);
    dup2(fd, 2);
    int ok = snd_init(44100, 32, 128);
    int output = snd_output();
    std::vector<uint8_t> b = xm_bytes(fixture_path());
    int rounds = 0;
    if (ok && output == SND_OUTPUT_AUTO) {
        for (; rounds < 20; rounds++) {
            SndSong *s = snd_load_memory(b.data(), b.size());
            ASSERT_NE(s, nullptr);
            snd_set_zxx_callback(s, device_callback);
            ASSERT_EQ(snd_play(s), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + rounds % 7));
            snd_free(s);
            freed_song.store(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            freed_song.store(nullptr);
        }
    }
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    off_t written = lseek(fd, 0, SEEK_END);
    close(fd);
    unlink(name);
    ASSERT_EQ(ok, 1);
    if (output != SND_OUTPUT_AUTO) GTEST_SKIP() << "SDL cannot open ALSA's null output here";
    EXPECT_EQ(written, 0);
    EXPECT_GT(device_callbacks.load(), 0);
    EXPECT_EQ(late_callbacks.load(), 0);
}
