// test_sound_device.cpp -- the SDL device, on ALSA's "null" output so that no sound card is needed:
// playing, freeing, and giving way to the silent device when the card goes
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
#include "sound/snd_local.h"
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

// The card goes away mid-song (SDL reports it removed) or stops pulling (a driver or server
// that hangs): within a little more than the stall time the layer is on the silent device, the
// song goes on from where it was (it neither restarts nor races), and its Zxx reports keep
// coming in real time. Once given up, a card stays given up: each fault needs a process of
// its own, as ctest runs every case.
static void expect_silent_device_takes_over(const char *name, int fault) {
    typedef std::chrono::steady_clock Clock;
    auto ms_since = [](Clock::time_point t0) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    setenv("AUDIODEV", "null", 1);
    if (snd_output() == SND_OUTPUT_NONE) {
        fflush(stderr);
        int saved = dup(2), quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        snd_init(44100, 32, 128);
        dup2(saved, 2);
        close(saved);
        close(quiet);
    }
    if (snd_output() != SND_OUTPUT_AUTO)
        GTEST_SKIP() << "needs SDL on ALSA's null output, in a process of its own (as ctest runs it)";
    SCOPED_TRACE(name);

    XmModule m = fixture_one_row();
    m.speed = 1;
    m.bpm = 255;  // a report every 9.8 ms of song
    std::vector<uint8_t> b = xm_bytes(m);
    SndSong *song = snd_load_memory(b.data(), b.size());
    ASSERT_NE(song, nullptr);
    ASSERT_EQ(snd_set_zxx_callback(song, on_zxx), 1);
    SyncEvent ev;
    while (sync_pop(&ev)) {
    }
    ASSERT_EQ(snd_play(song), 1);
    int before = 0;
    for (Clock::time_point t0 = Clock::now(); ms_since(t0) < 200;) {
        while (sync_pop(&ev)) before++;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(before, 0) << "the card reported nothing";

    snd_test_set_fault(fault);
    Clock::time_point faulted = Clock::now();
    while (snd_output() != SND_OUTPUT_SILENT && ms_since(faulted) < 3000) {
        while (sync_pop(&ev)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    double switched = ms_since(faulted);
    snd_test_set_fault(SND_FAULT_NONE);  // a stalled pull may return now; it must change nothing
    ASSERT_EQ(snd_output(), SND_OUTPUT_SILENT) << "still on the card after " << switched << " ms";
    EXPECT_LT(switched, SND_CARD_STALL_MS + 1000.0);

    // From here on the song is heard in real time: a second of wall clock, a second of song.
    while (sync_pop(&ev)) {
    }
    int at_switch = snd_time_ms(song);
    Clock::time_point t1 = Clock::now();
    std::vector<SyncEvent> after;
    while (ms_since(t1) < 1000) {
        while (sync_pop(&ev)) after.push_back(ev);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    double wall = ms_since(t1);
    int song_ms = snd_time_ms(song) - at_switch;
    snd_free(song);
    printf("%s: silent after %.0f ms; %d ms of song in %.0f ms, %zu reports\n", name,
           switched, song_ms, wall, after.size());
    EXPECT_GT(at_switch, 0) << "the song started again";
    EXPECT_NEAR(song_ms, wall, 250.0);
    ASSERT_GE(after.size(), 50u) << "the reports stopped";
    for (size_t i = 1; i < after.size(); i++) EXPECT_GT(after[i].time, after[i - 1].time) << i;
    EXPECT_GE(after.front().time, at_switch - 100);
}

TEST(SoundDevice, RemovedCardGivesWayToTheSilentDevice) {
    expect_silent_device_takes_over("removed", SND_FAULT_REMOVED);
}

TEST(SoundDevice, StalledCardGivesWayToTheSilentDevice) {
    expect_silent_device_takes_over("stalled", SND_FAULT_STALL);
}
