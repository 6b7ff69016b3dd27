// test_term_sysnull.cpp -- the headless clock and keyboard: codes in order, pairs whole, the
// clock where it was put, wrapping in 32 bits.
#include <gtest/gtest.h>

#include "demo/sys.h"
#include "demo/sys_null.h"

TEST(SysNull, KeysComeOutInOrderAndPairsAreNeverSplit) {
  sys_null_reset();
  EXPECT_EQ(sys_key_waiting(), 0);
  EXPECT_EQ(sys_key_read(), -1);
  EXPECT_EQ(sys_null_push_key(-1), 0);
  EXPECT_EQ(sys_null_push_key(256), 0);
  ASSERT_EQ(sys_null_push_key('a'), 1);
  ASSERT_EQ(sys_null_push_key_pair(224, 72), 1);
  ASSERT_EQ(sys_null_push_key(27), 1);
  const int want[] = {'a', 224, 72, 27};
  for (int code : want) {
    EXPECT_EQ(sys_key_waiting(), 1);
    EXPECT_EQ(sys_key_read(), code);
  }
  EXPECT_EQ(sys_key_waiting(), 0);

  // Full: one place left takes a single code but not a pair; the queue keeps going round.
  for (int round = 0; round < 2; round++) {
    int pushed = 0;
    while (sys_null_push_key(pushed % 200)) pushed++;
    EXPECT_EQ(pushed, 256);
    EXPECT_EQ(sys_key_read(), 0);
    EXPECT_EQ(sys_null_push_key_pair(0, 59), 0);
    EXPECT_EQ(sys_null_push_key(9), 1);
    for (int i = 1; i < 256; i++) ASSERT_EQ(sys_key_read(), i % 200);
    EXPECT_EQ(sys_key_read(), 9);
    EXPECT_EQ(sys_key_read(), -1);
  }
}

TEST(SysNull, ClockStaysWhereItIsPutAndWraps) {
  sys_null_reset();
  EXPECT_EQ(sys_ticks_ms(), 0u);
  sys_null_set_ticks(0xFFFFFFF0u);
  EXPECT_EQ(sys_ticks_ms(), 0xFFFFFFF0u);
  sys_null_advance(0x20);
  EXPECT_EQ(sys_ticks_ms(), 0x10u);
  EXPECT_EQ((int32_t)(sys_ticks_ms() - 0xFFFFFFF0u), 0x20);
}
