#include "base/MMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/MThread.h"
#include "pm/dos.h"

#if defined(VORN_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

struct Report {
  int code;
  const void* block;
  std::string file;
  int line;
  bool operator==(const Report& o) const {
    return code == o.code && block == o.block && file == o.file && line == o.line;
  }
};

std::mutex g_logLock;
std::vector<Report> g_log;

int logReport(int code, const void* block, const char* file, int line) {
  std::lock_guard<std::mutex> lock(g_logLock);
  g_log.push_back({code, block, file ? file : "", line});
  return 0;
}

std::vector<Report> takeLog() {
  std::lock_guard<std::mutex> lock(g_logLock);
  std::vector<Report> out;
  out.swap(g_log);
  return out;
}

template <typename T>
T at(const void* p, long offset) {
  T v;
  std::memcpy(&v, static_cast<const char*>(p) + offset, sizeof v);
  return v;
}

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The chunk a used block belongs to, from its header.
const char* chunkOf(const void* p) { return reinterpret_cast<const char*>(at<uint64_t>(p, -8)); }

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    takeLog();
    previous_ = registerMemoryErrorCallBack(logReport);
  }
  void TearDown() override {
    registerMemoryErrorCallBack(previous_);
    for (int p : pools_) releasePool(p);
  }
  // A pool of its own, so that chunk counts and block order start from nothing.
  int freshPool() {
    int p = reservePool();
    EXPECT_GE(p, 1);
    pools_.push_back(p);
    return p;
  }
  MMemoryErrorCallBack previous_ = nullptr;
  std::vector<int> pools_;
};

TEST(MemoryClasses, RequestsFallIntoTheFirstClassThatHoldsThem) {
  struct Case {
    int request;
    int sizeClass;
  } cases[] = {{0, 0},      {1, 0},      {8, 0},      {9, 1},      {16, 1},     {17, 2},
               {64, 3},     {65, 4},     {1024, 7},   {1025, 8},   {2032, 8},   {2033, 9},
               {4080, 9},   {4081, 10},  {8176, 10},  {8177, 11},  {16368, 11}, {16369, 12},
               {32744, 12}, {32745, -1}, {1 << 20, -1}};
  for (const Case& c : cases) EXPECT_EQ(sizeClassOf(c.request), c.sizeClass) << c.request;
  const int blockSizes[] = {16, 16, 32, 64, 128, 256, 512, 1024, 2032, 4080, 8176, 16368, 32752};
  for (int c = 0; c < MMEM_CLASSES; ++c) {
    EXPECT_EQ(blockSizeOfClass(c), blockSizes[c]);
    EXPECT_EQ(blockSizes[c] % 16, 0);
  }
  EXPECT_EQ(blockSizeOfClass(13), 0);
  EXPECT_EQ(blockSizeOfClass(-1), 0);
}

TEST_F(MemoryTest, PlainBlockAndItsChunkInRawBytes) {
  int pool = freshPool();
  struct Case {
    int request, sizeClass, blockSize, blocks, chunkBytes, minimum;
  } cases[] = {{0, 0, 16, 2045, 65536, 0},          {10, 1, 16, 2045, 65536, 9},
               {100, 4, 128, 454, 65536, 65},       {1024, 7, 1024, 62, 65536, 513},
               {2000, 8, 2032, 63, 131072, 1025},   {16369, 12, 32752, 3, 131072, 16369},
               {32744, 12, 32752, 3, 131072, 16369}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    char* first = static_cast<char*>(MPoolMalloc(c.request, pool));
    char* second = static_cast<char*>(MPoolMalloc(c.request, pool));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(addr(first) % 16, 0u);
    int recorded = c.request == 0 ? 1 : c.request;
    EXPECT_EQ(at<uint32_t>(first, -16), 0x2B8C0000u | static_cast<uint32_t>(recorded));
    EXPECT_EQ(at<uint32_t>(first, -12), 0u);
    const char* chunk = chunkOf(first);
    EXPECT_EQ(addr(chunk) % 4096, 0u);
    // A fresh chunk hands out its blocks in address order, block 0 first.
    EXPECT_EQ(first, chunk + 80 + 16);
    EXPECT_EQ(second, first + c.blockSize + 16);
    EXPECT_EQ(chunkOf(second), chunk);
    // Chunk header: pool, free head, used, blocks, chunk bytes, class, minimum, block size.
    EXPECT_NE(at<uint64_t>(chunk, 0), 0u);
    EXPECT_EQ(at<uint64_t>(chunk, 8), addr(second) + c.blockSize);  // header of block 2
    EXPECT_EQ(at<int32_t>(chunk, 16), 2);
    EXPECT_EQ(at<int32_t>(chunk, 20), c.blocks);
    EXPECT_EQ(at<int32_t>(chunk, 24), c.chunkBytes);
    EXPECT_EQ(at<int32_t>(chunk, 28), c.sizeClass);
    EXPECT_EQ(at<int32_t>(chunk, 32), c.minimum);
    EXPECT_EQ(at<int32_t>(chunk, 36), c.blockSize);
    EXPECT_LE(80 + c.blocks * (c.blockSize + 16), c.chunkBytes);
    EXPECT_GT(80 + (c.blocks + 1) * (c.blockSize + 16), c.chunkBytes);

    // Freed, the block carries the free tag and links to the chunk's previous free head.
    uint64_t headBefore = at<uint64_t>(chunk, 8);
    EXPECT_EQ(MFree(second), 1);
    EXPECT_EQ(at<uint32_t>(second, -16), 0xDEAD0000u);
    EXPECT_EQ(at<uint64_t>(second, -8), headBefore);
    EXPECT_EQ(at<uint64_t>(chunk, 8), addr(second) - 16);
    EXPECT_EQ(at<int32_t>(chunk, 16), 1);
    EXPECT_EQ(MFree(first), 1);
  }
  EXPECT_TRUE(takeLog().empty());
}

TEST_F(MemoryTest, LargeBlockInRawBytes) {
  for (int n : {32745, 100000, 1 << 22}) {
    char* p = static_cast<char*>(MMalloc(n));
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(addr(p) % 16, 0u);
    EXPECT_EQ(addr(p - 16) % 4096, 0u);
    EXPECT_EQ(at<uint32_t>(p, -16), static_cast<uint32_t>(n));
    EXPECT_EQ(at<uint32_t>(p, -12), 0u);
    EXPECT_EQ(at<uint64_t>(p, -8), 0u);
    p[0] = 1;
    p[n - 1] = 2;
    EXPECT_EQ(_checkPointerForGoodAllocation(p), 0);
    EXPECT_EQ(MFree(p), 1);
  }
  // A diagnostic request that ends up large gets the extra bytes and no guard.
  char* g = static_cast<char*>(_MMalloc(40000, "large.cpp", 3));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(at<uint32_t>(g, -16), 40000u + MMEM_GUARD_EXTRA);
  EXPECT_EQ(at<uint64_t>(g, -8), 0u);
  EXPECT_EQ(MFree(g), 1);
  EXPECT_TRUE(takeLog().empty());
}

TEST_F(MemoryTest, GuardedBlockInRawBytesAndGuardDamage) {
  static const char kFile[] = "guarded-block.cpp";
  void* keepChunk = _MMalloc(10, kFile, 6);  // keeps the chunk alive after p is freed
  char* p = static_cast<char*>(_MMalloc(10, kFile, 7));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(addr(p) % 16, 0u);
  uint16_t fileIndex = at<uint16_t>(p, -32);
  EXPECT_GE(fileIndex, 1);
  EXPECT_EQ(at<uint16_t>(p, -30), 7);
  EXPECT_EQ(at<uint32_t>(p, -28), 0x2B8D0000u);  // record mark
  EXPECT_EQ(at<uint64_t>(p, -24), 0u);           // zero chunk word: a guard record
  EXPECT_EQ(at<uint32_t>(p, -16), 0x2B8D0000u | (10 + 24));
  EXPECT_EQ(at<uint32_t>(p, -12), 0u);
  const char* chunk = chunkOf(p);
  EXPECT_EQ(addr(chunk) % 4096, 0u);
  EXPECT_EQ(at<int32_t>(chunk, 28), sizeClassOf(10 + 24));
  for (int i = 0; i < 18; ++i) EXPECT_EQ(static_cast<unsigned char>(p[i]), 0xAE) << i;
  EXPECT_EQ(_checkPointerForGoodAllocation(p), 0);
  EXPECT_TRUE(takeLog().empty());

  p[10] = 'x';  // one byte too far
  EXPECT_EQ(_checkPointerForGoodAllocation(p), 1);
  std::vector<Report> expected = {{1, p, kFile, 7}};
  EXPECT_EQ(takeLog(), expected);

  // Freeing reports the damage too, fills data and guard with 0xAB and frees the block.
  EXPECT_EQ(MFree(p), 1);
  EXPECT_EQ(takeLog(), expected);
  EXPECT_EQ(at<uint32_t>(p, -32), 0xDEAD0000u);  // the block's own header, now free
#if defined(VORN_ASAN)
  EXPECT_NE(__asan_region_is_poisoned(p, 18), nullptr);
  ASAN_UNPOISON_MEMORY_REGION(p, 18);
#endif
  for (int i = 0; i < 18; ++i) EXPECT_EQ(static_cast<unsigned char>(p[i]), 0xAB) << i;
#if defined(VORN_ASAN)
  ASAN_POISON_MEMORY_REGION(p, 18);
#endif
  EXPECT_EQ(MFree(p), 0);  // a second free is refused
  EXPECT_EQ(takeLog(), (std::vector<Report>{{2, p, "", 0}}));
  EXPECT_EQ(MFree(keepChunk), 1);
}

TEST_F(MemoryTest, FileNamesAreRegisteredByContent) {
  // Two pointers to equal texts; names must live as long as the program.
  static char nameA[] = "same-name.cpp";
  static char nameB[] = "same-name.cpp";
  char* a = static_cast<char*>(_MMalloc(4, nameA, 1));
  char* b = static_cast<char*>(_MMalloc(4, nameB, 2));
  char* c = static_cast<char*>(_MMalloc(4, "other-name.cpp", 3));
  char* none = static_cast<char*>(_MMalloc(4, nullptr, 4));
  EXPECT_EQ(at<uint16_t>(a, -32), at<uint16_t>(b, -32));
  EXPECT_NE(at<uint16_t>(a, -32), at<uint16_t>(c, -32));
  EXPECT_EQ(at<uint16_t>(none, -32), 0);
  for (char* p : {a, b, c, none}) EXPECT_EQ(MFree(p), 1);
  EXPECT_TRUE(takeLog().empty());
}

TEST_F(MemoryTest, ErrorCallbackLog) {
  // Double free, including a freed block whose free-list link is 0: it must never pass for a
  // large block.
  int pool = freshPool();
  void* blocks[3];
  for (void*& b : blocks) b = MPoolMalloc(20000, pool);  // class 12: three fill a chunk
  ASSERT_EQ(MPoolChunkCount(pool, 12), 1);
  EXPECT_EQ(MFree(blocks[1]), 1);
  EXPECT_EQ(at<uint64_t>(blocks[1], -8), 0u);  // freed into a full chunk: link 0
  EXPECT_EQ(MFree(blocks[1]), 0);
  EXPECT_EQ(_checkPointerForGoodAllocation(blocks[1]), 2);
  EXPECT_EQ(takeLog(), (std::vector<Report>{{2, blocks[1], "", 0}, {2, blocks[1], "", 0}}));
  // Nothing changed: the next allocation takes that block again.
  EXPECT_EQ(MPoolMalloc(20000, pool), blocks[1]);
  EXPECT_EQ(MPoolChunkCount(pool, 12), 1);
  for (void* b : blocks) EXPECT_EQ(MFree(b), 1);

  // Bad pointers: inside a block, on the stack (zero words), and misaligned.
  char* p = static_cast<char*>(MMalloc(64));
  std::memset(p, 0x11, 64);
  alignas(16) unsigned char stackBlock[64] = {};
  struct Case {
    void* pointer;
    int code;
  } cases[] = {{p + 16, 2}, {stackBlock + 16, 2}, {p + 1, 4}, {p + 8, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(MFree(c.pointer), 0);
    EXPECT_EQ(_checkPointerForGoodAllocation(c.pointer), c.code);
    EXPECT_EQ(MRealloc(c.pointer, 10), nullptr);
    std::vector<Report> log = takeLog();
    // MRealloc does not report a misaligned pointer.
    std::vector<Report> expected(c.code == 4 ? 2 : 3, Report{c.code, c.pointer, "", 0});
    EXPECT_EQ(log, expected) << c.code;
  }
  EXPECT_EQ(MFree(p), 1);

  // Sizes out of bounds.
  for (int n : {-1, -100, MMEM_MAX_REQUEST + 1}) {
    EXPECT_EQ(MMalloc(n), nullptr);
    EXPECT_EQ(_MMalloc(n, "size.cpp", 1), nullptr);
    EXPECT_EQ(takeLog(), (std::vector<Report>(2, Report{7, nullptr, "", 0}))) << n;
  }
  void* biggest = MMalloc(MMEM_MAX_REQUEST);
  EXPECT_NE(biggest, nullptr);
  EXPECT_EQ(MFree(biggest), 1);
  EXPECT_EQ(MFree(nullptr), 0);
  EXPECT_TRUE(takeLog().empty());
}

TEST_F(MemoryTest, OneEmptyChunkIsKeptPerClass) {
  int pool = freshPool();
  // One block taken and given back over and over: the chunk stays, the same block comes back.
  void* first = MPoolMalloc(300, pool);
  ASSERT_NE(first, nullptr);
  const char* chunk = chunkOf(first);
  EXPECT_EQ(MFree(first), 1);
  for (int round = 0; round < 1000; ++round) {
    // The chunk's bytes are read below: stop before touching one that was given back.
    ASSERT_EQ(MPoolChunkCount(pool, 6), 1) << round;
    void* p = MPoolMalloc(300, pool);
    ASSERT_EQ(p, first) << round;
    EXPECT_EQ(chunkOf(p), chunk);
    EXPECT_EQ(at<int32_t>(chunk, 16), 1);  // used count
    EXPECT_EQ(MFree(p), 1);
    ASSERT_EQ(MPoolChunkCount(pool, 6), 1) << round;
    EXPECT_EQ(at<uint32_t>(p, -16), 0xDEAD0000u);
    EXPECT_EQ(at<int32_t>(chunk, 16), 0);
#if defined(VORN_ASAN)
    EXPECT_NE(__asan_region_is_poisoned(p, 1), nullptr);  // the kept chunk's blocks too
#endif
  }
  EXPECT_EQ(MPoolChunkCount(pool, 6), 1);
  EXPECT_EQ(MPoolChunkCount(pool, 7), 0);  // kept per class, not shared between classes

  // A full chunk that loses a block is first in line again: the next allocation takes it.
  std::vector<void*> blocks;
  for (int i = 0; i < 3 + 1; ++i) blocks.push_back(MPoolMalloc(30000, pool));
  EXPECT_EQ(MPoolChunkCount(pool, 12), 2);
  EXPECT_EQ(chunkOf(blocks[0]), chunkOf(blocks[2]));
  EXPECT_NE(chunkOf(blocks[0]), chunkOf(blocks[3]));
  EXPECT_EQ(MFree(blocks[0]), 1);
  EXPECT_EQ(MPoolMalloc(30000, pool), blocks[0]);
  // Last in, first out within a chunk.
  EXPECT_EQ(MFree(blocks[2]), 1);
  EXPECT_EQ(MFree(blocks[1]), 1);
  EXPECT_EQ(MPoolMalloc(30000, pool), blocks[1]);
  EXPECT_EQ(MPoolMalloc(30000, pool), blocks[2]);
  // The first chunk to empty is kept; the second one to empty is given back.
  const char* kept = chunkOf(blocks[3]);
  EXPECT_EQ(MFree(blocks[3]), 1);
  EXPECT_EQ(MPoolChunkCount(pool, 12), 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(MFree(blocks[i]), 1);
  EXPECT_EQ(MPoolChunkCount(pool, 12), 1);
  // The kept chunk serves the next allocations, its last freed block first.
  void* again = MPoolMalloc(30000, pool);
  EXPECT_EQ(again, blocks[3]);
  EXPECT_EQ(chunkOf(again), kept);
  EXPECT_EQ(MPoolChunkCount(pool, 12), 1);
  EXPECT_EQ(MFree(again), 1);
  EXPECT_EQ(MPoolChunkCount(pool, 12), 1);
  EXPECT_TRUE(takeLog().empty());
}

TEST_F(MemoryTest, TheKeptChunkWaitsBehindChunksThatHoldBlocks) {
  int pool = freshPool();
  std::vector<void*> b;
  for (int i = 0; i < 6; ++i) b.push_back(MPoolMalloc(30000, pool));  // two full chunks
  const char* partial = chunkOf(b[0]);
  const char* emptied = chunkOf(b[3]);
  ASSERT_NE(partial, emptied);
  EXPECT_EQ(MFree(b[0]), 1);  // the first chunk has room again
  // The second chunk loses all its blocks, the last one making it the class's empty chunk.
  for (int i = 3; i < 6; ++i) EXPECT_EQ(MFree(b[i]), 1);
  ASSERT_EQ(MPoolChunkCount(pool, 12), 2);
  EXPECT_EQ(at<int32_t>(emptied, 16), 0);
  // Allocation fills the chunk that still holds blocks and leaves the empty one alone.
  EXPECT_EQ(MPoolMalloc(30000, pool), b[0]);
  EXPECT_EQ(at<int32_t>(emptied, 16), 0);
  // Only when that chunk is full again does the kept chunk serve, without a new commit.
  void* next = MPoolMalloc(30000, pool);
  EXPECT_EQ(chunkOf(next), emptied);
  EXPECT_EQ(MPoolChunkCount(pool, 12), 2);
  for (void* p : {b[0], b[1], b[2], next}) EXPECT_EQ(MFree(p), 1);
  EXPECT_EQ(MPoolChunkCount(pool, 12), 1);

  // Releasing the pool gives the kept chunks back and reports nothing for them.
  EXPECT_EQ(MFree(MPoolMalloc(10, pool)), 1);
  EXPECT_EQ(MPoolChunkCount(pool, 1), 1);
  releasePool(pool);
  EXPECT_EQ(MPoolChunkCount(pool, 12), 0);
  EXPECT_EQ(MPoolChunkCount(pool, 1), 0);
  EXPECT_TRUE(takeLog().empty());
  // A released pool starts from nothing when it is taken again.
  EXPECT_EQ(reservePool(), pool);
  void* fresh = MPoolMalloc(30000, pool);
  EXPECT_EQ(at<int32_t>(chunkOf(fresh), 16), 1);
  EXPECT_EQ(MPoolChunkCount(pool, 12), 1);
  EXPECT_EQ(MFree(fresh), 1);
}

TEST_F(MemoryTest, PoolNumbersOutOfRangeMeanPoolZero) {
  void* reference = MMalloc(50);
  uint64_t pool0 = at<uint64_t>(chunkOf(reference), 0);
  int pool = freshPool();
  void* own = MPoolMalloc(50, pool);
  EXPECT_NE(at<uint64_t>(chunkOf(own), 0), pool0);
  for (int n : {0, 16, -3, 100}) {
    void* p = MPoolMalloc(50, n);
    EXPECT_EQ(at<uint64_t>(chunkOf(p), 0), pool0) << n;
    EXPECT_EQ(MFree(p), 1);
    char* s = poolCopyOfString("abc", n);
    EXPECT_EQ(at<uint64_t>(chunkOf(s), 0), pool0) << n;
    EXPECT_EQ(MFree(s), 1);
  }
  EXPECT_EQ(MFree(own), 1);
  EXPECT_EQ(MFree(reference), 1);
}

TEST_F(MemoryTest, ReallocKeepsGrowsAndMoves) {
  void* keepChunk = MMalloc(20);
  char* p = static_cast<char*>(MMalloc(20));  // class 2, block size 32
  std::memcpy(p, "0123456789abcdefghij", 20);
  EXPECT_EQ(MRealloc(p, 10), p);
  EXPECT_EQ(at<uint32_t>(p, -16), 0x2B8C0000u | 10);
  EXPECT_EQ(MRealloc(p, 32), p);
  EXPECT_EQ(at<uint32_t>(p, -16), 0x2B8C0000u | 32);
  EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
  char* q = static_cast<char*>(MRealloc(p, 33));
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p);
  EXPECT_EQ(std::memcmp(q, "0123456789", 10), 0);
  EXPECT_EQ(at<uint32_t>(p, -16), 0xDEAD0000u);
  // A failed resize leaves the block alone.
  EXPECT_EQ(MRealloc(q, -5), nullptr);
  EXPECT_EQ(std::memcmp(q, "0123456789", 10), 0);
  EXPECT_EQ(takeLog(), (std::vector<Report>{{7, nullptr, "", 0}}));

  // Moving stays in the block's own pool.
  int pool = freshPool();
  char* r = static_cast<char*>(MPoolMalloc(8, pool));
  uint64_t ownPool = at<uint64_t>(chunkOf(r), 0);
  std::memcpy(r, "pooled!", 8);
  char* moved = static_cast<char*>(MRealloc(r, 500));
  EXPECT_EQ(at<uint64_t>(chunkOf(moved), 0), ownPool);
  EXPECT_STREQ(moved, "pooled!");

  // Large blocks move both ways.
  char* big = static_cast<char*>(MRealloc(moved, 50000));
  EXPECT_EQ(at<uint64_t>(big, -8), 0u);
  EXPECT_STREQ(big, "pooled!");
  char* small = static_cast<char*>(MRealloc(big, 100));
  EXPECT_NE(at<uint64_t>(small, -8), 0u);
  EXPECT_STREQ(small, "pooled!");
  EXPECT_EQ(MFree(small), 1);
  EXPECT_EQ(MFree(q), 1);
  EXPECT_EQ(MFree(keepChunk), 1);

  // Null reallocates as a fresh block.
  void* fresh = MRealloc(nullptr, 12);
  EXPECT_EQ(at<uint32_t>(fresh, -16), 0x2B8C0000u | 12);
  EXPECT_EQ(MFree(fresh), 1);
  EXPECT_TRUE(takeLog().empty());
}

TEST_F(MemoryTest, ReallocBetweenPlainAndGuarded) {
  static const char kFile[] = "realloc-guard.cpp";
  char* p = static_cast<char*>(MMalloc(6));
  std::memcpy(p, "plain", 6);
  char* g = static_cast<char*>(_MRealloc(p, 40, kFile, 12));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(at<uint32_t>(g, -16) >> 16, 0x2B8Du);
  EXPECT_EQ(at<uint16_t>(g, -30), 12);
  EXPECT_STREQ(g, "plain");
  for (int i = 6; i < 48; ++i) EXPECT_EQ(static_cast<unsigned char>(g[i]), 0xAE) << i;
  // The plain entry point keeps a guarded block guarded, with its first file and line.
  uint16_t fileIndex = at<uint16_t>(g, -32);
  char* h = static_cast<char*>(MRealloc(g, 3000));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(at<uint32_t>(h, -16), 0x2B8D0000u | (3000 + 24));
  EXPECT_EQ(at<uint16_t>(h, -32), fileIndex);
  EXPECT_EQ(at<uint16_t>(h, -30), 12);
  EXPECT_STREQ(h, "plain");
  EXPECT_EQ(_checkPointerForGoodAllocation(h), 0);
  // Shrinking a guarded block copies only what fits.
  char* s = static_cast<char*>(_MRealloc(h, 3, kFile, 20));
  EXPECT_EQ(std::memcmp(s, "pla", 3), 0);
  EXPECT_EQ(static_cast<unsigned char>(s[3]), 0xAE);
  EXPECT_EQ(MFree(s), 1);
  EXPECT_TRUE(takeLog().empty());
}

TEST_F(MemoryTest, StringCopies) {
  char* a = copyOfString("hello");
  EXPECT_STREQ(a, "hello");
  EXPECT_EQ(at<uint32_t>(a, -16), 0x2B8C0000u | 7);  // length + 2
  char* b = _copyOfString("guarded", "copies.cpp", 5);
  EXPECT_STREQ(b, "guarded");
  EXPECT_EQ(at<uint32_t>(b, -16), 0x2B8D0000u | (9 + 24));
  int pool = freshPool();
  char* c = _poolCopyOfString("", pool, "copies.cpp", 6);
  EXPECT_STREQ(c, "");
  EXPECT_EQ(copyOfString(nullptr), nullptr);
  EXPECT_EQ(poolCopyOfString(nullptr, 0), nullptr);
  EXPECT_EQ(_copyOfString(nullptr, "x", 1), nullptr);
  EXPECT_EQ(_poolCopyOfString(nullptr, 0, "x", 1), nullptr);
  for (char* p : {a, b, c}) EXPECT_EQ(MFree(p), 1);
  EXPECT_EQ(MHeapStats(), 0);
}

#if defined(VORN_ASAN)
TEST_F(MemoryTest, SanitizerSeesFreeBlocksAndSlack) {
  void* keepChunk = MMalloc(10);
  char* p = static_cast<char*>(MMalloc(10));  // block of 16
  EXPECT_EQ(__asan_region_is_poisoned(p, 10), nullptr);
  EXPECT_NE(__asan_region_is_poisoned(p + 10, 1), nullptr);
  EXPECT_EQ(MRealloc(p, 16), p);
  EXPECT_EQ(__asan_region_is_poisoned(p, 16), nullptr);
  EXPECT_EQ(MFree(p), 1);
  EXPECT_NE(__asan_region_is_poisoned(p, 1), nullptr);
  EXPECT_EQ(MFree(keepChunk), 1);
}

TEST_F(MemoryTest, UseAfterFreeIsCaughtBySanitizer) {
  EXPECT_DEATH(
      {
        MMalloc(40);  // keeps the chunk
        char* p = static_cast<char*>(MMalloc(40));
        MFree(p);
        static_cast<volatile char*>(p)[3] = 1;
      },
      "use-after-poison");
}
#endif

TEST_F(MemoryTest, ReservedPoolsAndTheirRelease) {
  std::vector<int> got;
  for (;;) {
    int p = reservePool();
    if (p < 0) break;
    got.push_back(p);
  }
  EXPECT_EQ(got.size(), 15u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], static_cast<int>(i) + 1);
  // Releasing a pool frees its chunks at once and reports what was still in use.
  void* leaked = _MPoolMalloc(30, 3, "pool-leak.cpp", 99);
  void* plain = MPoolMalloc(30, 3);
  void* freed = MPoolMalloc(30, 3);
  EXPECT_EQ(MFree(freed), 1);
  releasePool(3);
  std::vector<Report> log = takeLog();
  EXPECT_EQ(log.size(), 2u);
  EXPECT_NE(std::find(log.begin(), log.end(), Report{5, leaked, "pool-leak.cpp", 99}), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), Report{5, plain, "", 0}), log.end());
  EXPECT_EQ(MPoolChunkCount(3, sizeClassOf(30)), 0);
  EXPECT_EQ(reservePool(), 3);
  for (int p : got) releasePool(p);
  releasePool(0);  // never released
  EXPECT_TRUE(takeLog().empty());
}

// Eight threads allocate, check and free blocks of every kind, and hand a share of their
// blocks to a neighbour to free.
TEST_F(MemoryTest, EightThreadStress) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  struct Slot {
    std::mutex lock;
    std::vector<std::pair<unsigned char*, int>> handed;
  };
  Slot slots[kThreads];
  std::atomic<int> damaged{0};
  auto check = [&](unsigned char* p, int n) {
    for (int i = 0; i < n; ++i)
      if (p[i] != static_cast<unsigned char>(n + i)) {
        damaged++;
        return;
      }
  };
  auto worker = [&](int id) {
    std::mt19937 rng(id);
    std::vector<std::pair<unsigned char*, int>> mine;
    for (int round = 0; round < kRounds; ++round) {
      int pick = static_cast<int>(rng() % 100);
      int n = pick < 70 ? static_cast<int>(rng() % 200)
                        : (pick < 97 ? static_cast<int>(rng() % 20000)
                                     : 32745 + static_cast<int>(rng() % 20000));
      bool guarded = rng() % 8 == 0;
      unsigned char* p = static_cast<unsigned char*>(guarded ? _MMalloc(n, "stress.cpp", id)
                                                             : MMalloc(n));
      if (p == nullptr) {
        damaged++;
        continue;
      }
      for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(n + i);
      mine.push_back({p, n});
      if (rng() % 4 == 0) {
        Slot& s = slots[(id + 1) % kThreads];
        std::lock_guard<std::mutex> lock(s.lock);
        s.handed.push_back(mine.back());
        mine.pop_back();
      }
      if (!mine.empty() && (mine.size() > 64 || rng() % 3 == 0)) {
        size_t k = rng() % mine.size();
        check(mine[k].first, mine[k].second);
        if (MFree(mine[k].first) != 1) damaged++;
        mine.erase(mine.begin() + static_cast<long>(k));
      }
      if (round % 16 == 0) {
        std::vector<std::pair<unsigned char*, int>> got;
        {
          std::lock_guard<std::mutex> lock(slots[id].lock);
          got.swap(slots[id].handed);
        }
        for (auto& b : got) {
          check(b.first, b.second);
          if (MFree(b.first) != 1) damaged++;
        }
      }
    }
    for (auto& b : mine) {
      check(b.first, b.second);
      if (MFree(b.first) != 1) damaged++;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
  for (auto& t : threads) t.join();
  for (Slot& s : slots)
    for (auto& b : s.handed) {
      check(b.first, b.second);
      if (MFree(b.first) != 1) damaged++;
    }
  EXPECT_EQ(damaged.load(), 0);
  EXPECT_TRUE(takeLog().empty());
}

// Teardown reports every block still in use, never a free one, and leaves a usable heap.
TEST_F(MemoryTest, TeardownReportsLeaks) {
  void* guarded = _MMalloc(10, "teardown.cpp", 42);
  // No file and line 0xDEAD: its record starts with the bytes of the free tag.
  void* lookalike = _MMalloc(10, nullptr, 0xDEAD);
  ASSERT_EQ(at<uint32_t>(lookalike, -32), 0xDEAD0000u);
  void* plain = MMalloc(10);
  void* freed = MMalloc(10);
  void* large = MMalloc(40000);
  EXPECT_EQ(MFree(freed), 1);
  // A class whose only chunk is empty keeps it until teardown.
  EXPECT_EQ(MFree(MMalloc(3000)), 1);
  EXPECT_GE(MPoolChunkCount(0, sizeClassOf(3000)), 1);
  MFreeMemory();
  std::vector<Report> log = takeLog();
  auto has = [&](const Report& r) { return std::find(log.begin(), log.end(), r) != log.end(); };
  EXPECT_TRUE(has({5, guarded, "teardown.cpp", 42}));
  EXPECT_TRUE(has({5, plain, "", 0}));
  EXPECT_TRUE(has({5, lookalike, "", 0xDEAD}));
  for (const Report& r : log) {
    EXPECT_EQ(r.code, 5);
    EXPECT_NE(r.block, freed);
  }
  for (int c = 0; c < MMEM_CLASSES; ++c) EXPECT_EQ(MPoolChunkCount(0, c), 0);
  // Large blocks are not tracked; it is still the caller's to free.
  EXPECT_EQ(MFree(large), 1);
  // The heap works again after teardown.
  char* again = copyOfString("again");
  EXPECT_STREQ(again, "again");
  EXPECT_EQ(MFree(again), 1);
}

// A thread that never ends does not hang teardown: it is reported and the heap left alone.
TEST_F(MemoryTest, TeardownGivesUpOnAThreadThatDoesNotEnd) {
  static std::atomic<int> stop{0};
  static std::atomic<int> number{0};
  stop = 0;
  int tid = forkThread(
      [](void*) {
        number = getMyThreadNum();
        while (!stop) USleep(5);
      },
      nullptr);
  ASSERT_GT(tid, 1);
  while (number == 0) USleep(1);
  void* p = MMalloc(10);
  MFreeMemory();
  std::vector<Report> log = takeLog();
  EXPECT_NE(std::find(log.begin(), log.end(), Report{8, nullptr, "", tid}), log.end());
  for (const Report& r : log) EXPECT_EQ(r.code, 8);
  EXPECT_EQ(MFree(p), 1);  // the heap was not torn down
  stop = 1;
  TID t = static_cast<TID>(tid);
  EXPECT_EQ(DosWaitThread(&t, DCWW_WAIT), static_cast<APIRET>(NO_ERROR));
}

}  // namespace
