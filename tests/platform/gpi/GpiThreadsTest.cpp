// Several threads drawing at once, each on its own bitmap, get the same pictures as one
// thread drawing alone; handles made on one thread work on another.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "GpiTestSupport.h"

using vorn::test::gpi::Canvas;

namespace {

// The picture depends only on the seed, so a run alone and a run among other threads can be
// compared pel for pel.
void scene(HPS ps, int seed) {
  FATTRS f{};
  f.usRecordLength = sizeof f;
  // Seeds 0 and 2 share one face, 1 and 3 the other, so threads use both the same and different
  // fonts at once.
  std::strcpy(f.szFacename, seed % 2 ? "Times New Roman" : "Helvetica");
  f.usCodePage = 850;
  f.fsFontUse = FATTR_FONTUSE_OUTLINE;
  GpiCreateLogFont(ps, nullptr, 1, &f);
  GpiSetCharSet(ps, 1);
  SIZEF box{MAKEFIXED(14, 0), MAKEFIXED(14, 0)};
  GpiSetCharBox(ps, &box);
  for (int i = 0; i < 40; ++i) {
    // The factor stays below 80, so no colour byte carries into the next: seed 1, i 0 gives 31,
    // hence 0x1F3E5D.
    GpiSetColor(ps, 0x010203 * ((seed * 31 + i) % 80));
    POINTL a{(i * 7) % 90, (i * 11) % 50}, b{a.x + 20, a.y + 15};
    GpiMove(ps, &a);
    GpiBox(ps, DRO_FILL, &b, 0, 0);
    GpiSetColor(ps, 0);
    POINTL t{a.x, a.y + 2};
    GpiCharStringAt(ps, &t, 5, const_cast<char*>("Cell1"));
  }
  // Set 0 is selected first because a set id in use cannot be deleted; the next round creates id 1
  // again.
  GpiSetCharSet(ps, 0);
  GpiDeleteSetId(ps, LCID_ALL);
}

TEST(GpiThreads, ConcurrentDrawingMatchesDrawingAlone) {
  constexpr int kThreads = 4;
  std::vector<std::vector<uint32_t>> alone(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    Canvas c(120, 70);
    for (int round = 0; round < 5; ++round) scene(c.ps, t);
    alone[t] = c.pels();
  }
  // Sized before the threads start: each writes only its own element, so no lock is needed.
  std::vector<std::vector<uint32_t>> together(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &together] {
      Canvas c(120, 70);
      for (int round = 0; round < 5; ++round) scene(c.ps, t);
      together[t] = c.pels();
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(together[t], alone[t]) << t;
}

TEST(GpiThreads, ErrorsArePerThreadAndHandlesAreShared) {
  Canvas c(10, 10);
  GpiSetColor(0x5555, 1);  // fails on this thread
  // Starts nonzero, so the 0 expected below must come from the thread's query.
  ERRORID other = 1;
  std::thread th([&] {
    other = GpiQueryLastError();  // nothing failed on this thread
    POINTL a{0, 0}, b{9, 9};
    GpiSetColor(c.ps, 0x00FF00);
    GpiMove(c.ps, &a);
    GpiBox(c.ps, DRO_FILL, &b, 0, 0);
  });
  th.join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GpiQueryLastError(), ULONG(PMERR_INV_HPS));
  EXPECT_EQ(c.pel(5, 5), 0x00FF00u);
}

}  // namespace
