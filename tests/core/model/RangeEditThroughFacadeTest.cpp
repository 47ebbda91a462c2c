// Range editing driven through the facade, as views and macros drive it: a million-cell fill
// while another thread reads the cells as a painter does, progress that is sent only when its
// percentage changes, and find, replace and scripts through the facade's operations.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ModelTestSupport.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "formula/FuncTables.h"
#include "model/MModelHost.h"
#include "model/MVornModel.h"

namespace {

// Guards g_progress, through which the capture-less setProgress callback reaches the running
// test's local vector. The callback locks it for each push, and the test locks it again before
// reading the results.
std::mutex g_progressLock;
std::vector<int>* g_progress = nullptr;

struct Book {
  Book() : facade(new MVornModel()) {
    sortFuncTables();
    facade->setUp(nullptr);
  }
  ~Book() {
    facade->cleanUp(nullptr);
    delete facade;
  }
  MVornModel* facade;
};

std::string shown(MVornModel* m, int row, int col) {
  MAddress a(row, col, 0);
  char* t = m->getCellDisplayText(&a);
  std::string s = t != nullptr ? t : "<none>";
  MFree(t);
  return s;
}

TEST(RangeEditThroughFacade, AMillionCellFillWhileAReaderPaintsAndProgressOnlyWhenItChanges) {
  std::vector<int> progress;
  g_progress = &progress;
  MModelHost host{};
  host.setProgress = [](int p) {
    std::lock_guard<std::mutex> g(g_progressLock);
    g_progress->push_back(p);
  };
  // The host is a local of this test, so the previous one is kept and put back once the inner
  // block has destroyed the book.
  const MModelHost* previous = setModelHost(&host);
  {
    Book book;
    MVornModel* m = book.facade;
    MSelection sel = modeltest::sheetSelection(0, 0);
    MException err;
    err._init();
    // Only row 0 is typed; fillDown has to carry it to the rows below.
    for (int c = 0; c < 31; ++c) {
      MAddress top(0, c, 0);
      m->setCellText(&top, "filled", 0, -1, &err, &sel);
    }
    ASSERT_EQ(err.getErrorCode(), 0);
    // 31 columns by 32,767 rows: 1,015,777 cells.
    MAddress first(0, 0, 0), last(32766, 30, 0);
    MRange range;
    range.init(&first, &last);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread painter([&] {
      // What a painter does: display texts of a screenful of cells under the read lock.
      for (int round = 0; !done.load() || round < 3; ++round) {
        // Strides scatter the reads over the whole filled height, and the modulo keeps rows within
        // 0 to 32766: round 33 with r 0 gives 32901, which wraps to row 134. At least three rounds
        // run even if the fill ends first.
        for (int r = 0; r < 40; ++r)
          for (int c = 0; c < 8; ++c) shown(m, (round * 997 + r * 613) % 32767, c);
        reads.fetch_add(1);
      }
    });
    m->fillDown(&range, 0, &sel, &err);
    done.store(true);
    // The painter uses the book and these locals by reference, so it must end before they are
    // released.
    painter.join();
    EXPECT_EQ(err.getErrorCode(), 0);
    EXPECT_GT(reads.load(), 0);
    MAddress bottom(32766, 30, 0);
    char* text = m->getCellEditText(&bottom, 0);
    ASSERT_NE(text, nullptr);
    // The edit text carries a leading apostrophe that was not typed.
    EXPECT_STREQ(text, "'filled");
    MFree(text);
    range._free();
    sel.free();
    err._destroy();
  }
  setModelHost(previous);
  std::lock_guard<std::mutex> g(g_progressLock);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_LE(progress.size(), 102u);
  // Strictly rising values rule out a repeated percentage.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]) << i;
  g_progress = nullptr;
}

TEST(RangeEditThroughFacade, FindReplaceAndScriptsThroughTheFacade) {
  Book book;
  MVornModel* m = book.facade;
  MSelection sel = modeltest::sheetSelection(0, 0);
  MException err;
  err._init();
  MAddress a1(0, 0, 0), b2(1, 1, 0), c3(2, 2, 0);
  m->setCellText(&b2, "Banana", 0, 0, &err, &sel);
  MRange range;
  range.init(&a1, &c3);
  MAddress found;
  // The match need not start the text: "a*" finds "Banana".
  m->find("a*", 0, 0, &range, nullptr, &found);
  EXPECT_TRUE(found.sameCell(b2));
  // The result counts cells, not occurrences: both "an" in "Banana" are replaced, yet 1 is
  // returned.
  EXPECT_EQ(m->findAndReplace("an", "AN", 0x20, 0, &range, &err, &sel), 1);
  EXPECT_EQ(shown(m, 1, 1), "BANANa");
  m->setScript("Hello", "say 'hi'", 1, 0, &sel);
  char* name = m->nextScriptName();
  EXPECT_STREQ(name, "Script001");
  MFree(name);
  // Script names are looked up without regard to case.
  EXPECT_EQ(m->getScriptFlags("HELLO"), 1);
  char* text = m->loadScriptText("hello");
  EXPECT_STREQ(text, "say 'hi'");
  MFree(text);
  ASSERT_NE(m->getPassword(), nullptr);
  EXPECT_EQ(m->getPassword()->hasPassword(), 0);
  range._free();
  sel.free();
  err._destroy();
}

}  // namespace
