#include "base/MGrowArray.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(MGrowArray, DoublesUntilTheEntriesFitAndKeepsWhatWasThere) {
  struct Case {
    int32_t capacity;  // 0: no array yet
    int32_t needed;
    int32_t first;
    int32_t after;
  } cases[] = {
      {0, 1, 16, 16},  {0, 40, 16, 64}, {0, 1, 1, 1},    {0, 0, 4, 4},  // an empty array starts at first
      {4, 4, 16, 4},   {4, 5, 16, 8},   {4, 9, 16, 16},  {3, 100, 1, 192},
  };
  for (const Case& k : cases) {
    int32_t* a = nullptr;
    int32_t capacity = 0;
    if (k.capacity > 0) {
      a = static_cast<int32_t*>(MMalloc(k.capacity * static_cast<int>(sizeof(int32_t))));
      capacity = k.capacity;
      for (int i = 0; i < capacity; ++i) a[i] = 100 + i;
    }
    const int32_t* before = a;
    ASSERT_TRUE(MGrowArray(a, capacity, k.needed, k.first)) << k.capacity << " " << k.needed;
    EXPECT_EQ(capacity, k.after) << k.capacity << " " << k.needed;
    ASSERT_NE(a, nullptr);
    if (k.capacity >= k.needed && k.capacity > 0) {
      EXPECT_EQ(a, before) << "room already: nothing moves";
    }
    for (int i = 0; i < k.capacity; ++i) EXPECT_EQ(a[i], 100 + i);
    a[capacity - 1] = 7;  // the whole capacity is usable (ASan checks the block's size)
    MFree(a);
  }
}

TEST(MGrowArray, AFailedGrowthLeavesTheArrayAsItWas) {
  int32_t capacity = 8;
  auto* a = static_cast<int64_t*>(MMalloc(capacity * static_cast<int>(sizeof(int64_t))));
  a[0] = 42;
  int64_t* before = a;
  // Past what one block may hold, and past what the size word can say.
  for (int32_t needed : {0x4000000, INT32_MAX}) {
    EXPECT_FALSE(MGrowArray(a, capacity, needed));
    EXPECT_EQ(a, before);
    EXPECT_EQ(capacity, 8);
    EXPECT_EQ(a[0], 42);
  }
  MFree(a);
}

}  // namespace
