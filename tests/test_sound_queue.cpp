// test_sound_queue.cpp -- the sync queue: capacity, order, the wrap, and two threads at once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "demo/music.h"

namespace {

// Distinct values in every field, so that a field copied into the wrong one shows.
SyncEvent event(int n) {
  return SyncEvent{(uint8_t)(n & 0xFF), 1000 + n, 2000 + n, 3000 + n, 4000 + n};
}

void expect_event(const SyncEvent &e, int n) {
  EXPECT_EQ(e.param, (uint8_t)(n & 0xFF));
  EXPECT_EQ(e.time, 1000 + n);
  EXPECT_EQ(e.order, 2000 + n);
  EXPECT_EQ(e.pattern, 3000 + n);
  EXPECT_EQ(e.row, 4000 + n);
}

void drain(void) {
  SyncEvent e;
  while (sync_pop(&e)) {}
}

// Waits for the other thread: a spin of a few microseconds (the other thread on a core of its
// own answers within it), then a short sleep. A thread that yields to one that shares its core
// with a busy process waits a whole time slice of that process each time (200000 events
// through a queue of ten then took over a minute); a thread woken from a sleep runs at once.
void wait_for_other(int *tries) {
  if (++*tries >= 1000) std::this_thread::sleep_for(std::chrono::microseconds(20));
}

}  // namespace

TEST(SyncQueue, ElevenPushesKeepTheFirstTenInOrder) {
  drain();
  for (int i = 0; i < 10; i++) EXPECT_EQ(sync_push(event(i)), 1);
  EXPECT_EQ(sync_push(event(10)), 0);
  EXPECT_EQ(sync_queue.count.load(), 10);
  for (int i = 0; i < 10; i++) {
    SyncEvent e;
    ASSERT_TRUE(sync_pop(&e));
    expect_event(e, i);
  }
  SyncEvent e;
  EXPECT_FALSE(sync_pop(&e));
}

TEST(SyncQueue, EmptyPopChangesNothing) {
  drain();
  int r = sync_queue.read_index, w = sync_queue.write_index;
  SyncEvent out = event(77);
  EXPECT_FALSE(sync_pop(&out));
  expect_event(out, 77);
  EXPECT_EQ(sync_queue.read_index, r);
  EXPECT_EQ(sync_queue.write_index, w);
  EXPECT_EQ(sync_queue.count.load(), 0);
}

// Runs of pushes and pops of many lengths against a model queue: the ring wraps many times, ten
// pushes and ten pops bring both indices back to where they were. After every run the read-only
// view numbers exactly the queued events, in order, and changes nothing.
TEST(SyncQueue, WrapsAroundLikeAQueue) {
  drain();
  int start = sync_queue.read_index;
  ASSERT_EQ(sync_queue.write_index, start);
  for (int i = 0; i < 10; i++) sync_push(event(i));
  SyncEvent e;
  for (int i = 0; i < 10; i++) sync_pop(&e);
  EXPECT_EQ(sync_queue.read_index, start);
  EXPECT_EQ(sync_queue.write_index, start);

  struct Step {
    int pushes, pops;
  };
  const Step steps[] = {{3, 2}, {7, 1}, {4, 9}, {10, 0}, {1, 10}, {6, 6}, {9, 3}, {0, 5}, {12, 12}};
  std::deque<int> model;
  int next = 0;
  uint32_t oldest = sync_queued_total();  // the number of the oldest queued event
  for (int round = 0; round < 5; round++) {
    for (const Step &s : steps) {
      for (int i = 0; i < s.pushes; i++, next++) {
        int queued = sync_push(event(next));
        EXPECT_EQ(queued, model.size() < 10 ? 1 : 0);
        if (queued) model.push_back(next);
      }
      for (int i = 0; i < s.pops; i++) {
        bool got = sync_pop(&e);
        ASSERT_EQ(got, !model.empty());
        if (!got) continue;
        expect_event(e, model.front());
        model.pop_front();
        oldest++;
      }
      EXPECT_EQ(sync_queue.count.load(), (int)model.size());
      const int r = sync_queue.read_index, w = sync_queue.write_index;
      EXPECT_EQ(sync_queued_total(), oldest + (uint32_t)model.size());
      for (size_t k = 0; k < model.size(); k++) {
        SyncEvent seen;
        ASSERT_EQ(sync_peek(oldest + (uint32_t)k, &seen), 1);
        expect_event(seen, model[k]);
      }
      SyncEvent untouched = event(77);
      EXPECT_EQ(sync_peek(oldest - 1, &untouched), 0);                       // popped already
      EXPECT_EQ(sync_peek(oldest + (uint32_t)model.size(), &untouched), 0);  // not yet queued
      expect_event(untouched, 77);
      EXPECT_EQ(sync_queue.read_index, r);
      EXPECT_EQ(sync_queue.write_index, w);
      EXPECT_EQ(sync_queue.count.load(), (int)model.size());
    }
  }
}

// A producer that retries when the queue is full delivers everything, once, in order. The
// consumer's view, while the producer goes on, shows each event before it is popped.
TEST(SyncQueue, ProducerThreadAgainstConsumerLosesNothing) {
  drain();
  const int N = 200000;
  const uint32_t first = sync_queued_total();
  std::thread producer([&] {
    for (int i = 0; i < N; i++)
      for (int tries = 0; !sync_push(event(i));) wait_for_other(&tries);
  });
  int expected = 0, tries = 0;
  while (expected < N) {
    const uint32_t queued = sync_queued_total();
    ASSERT_LE(queued - first, (uint32_t)N);
    SyncEvent seen, e;
    const int visible = sync_peek(first + (uint32_t)expected, &seen);
    // Counted as queued, it stays in view until popped (the producer may add more meanwhile).
    if (queued != first + (uint32_t)expected) {
      ASSERT_EQ(visible, 1);
    }
    if (!sync_pop(&e)) {
      wait_for_other(&tries);
      continue;
    }
    tries = 0;
    if (visible) expect_event(seen, expected);
    ASSERT_EQ(e.time, 1000 + expected);
    expect_event(e, expected);
    expected++;
  }
  producer.join();
  SyncEvent e;
  EXPECT_FALSE(sync_pop(&e));
}

// A producer that does not retry (as the sound thread does not): what arrives is what was
// accepted, in order, without duplicates.
TEST(SyncQueue, DroppingProducerDeliversExactlyWhatWasQueued) {
  drain();
  const int N = 100000;
  std::vector<char> accepted(N, 0);
  std::atomic<bool> done(false);
  std::thread producer([&] {
    for (int i = 0; i < N; i++) accepted[i] = (char)sync_push(event(i));
    done.store(true, std::memory_order_release);
  });
  std::vector<int> got;
  for (;;) {
    bool finished = done.load(std::memory_order_acquire);
    SyncEvent e;
    while (sync_pop(&e)) got.push_back(e.time - 1000);
    if (finished) break;
    std::this_thread::yield();
  }
  producer.join();
  std::vector<int> want;
  for (int i = 0; i < N; i++)
    if (accepted[i]) want.push_back(i);
  EXPECT_EQ(got, want);
  EXPECT_GE(want.size(), 10u);
}
