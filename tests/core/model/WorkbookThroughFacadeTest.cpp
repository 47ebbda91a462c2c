// A workbook driven only through its facade, as views and macros drive it: entries, the
// recalculation that follows them by itself, display texts, undo and redo.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ModelTestSupport.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "controller/MGController.h"
#include "formula/MAddInValue.h"
#include "model/MVornModel.h"

namespace {

struct Book {
  Book() : facade(new MVornModel()) { facade->setUp(theController); }
  ~Book() {
    facade->cleanUp(theController);
    delete facade;
  }
  MVornModel* operator->() { return facade; }
  MVornModel* facade;
};

std::string display(MVornModel* m, const MAddress& a) {
  char* t = m->getCellDisplayText(&a);
  std::string s = t != nullptr ? t : "<none>";
  MFree(t);
  return s;
}

// The recalculation runs as its own request after the entry; wait for what it shows.
bool eventuallyShows(MVornModel* m, const MAddress& a, const std::string& want) {
  for (int i = 0; i < 500; ++i) {
    if (display(m, a) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

double numberAt(MVornModel* m, const MAddress& a, int* kind) {
  MAddInValue v{};
  v.row = a.row;
  v.column = static_cast<uint16_t>(a.col);
  v.layer = static_cast<uint16_t>(a.layer);
  clearAddInValue(&v);
  m->getCellAddInValue(&v);
  *kind = v.kind;
  double d = v.number;
  freeAddInValue(&v);
  return d;
}

void type(Book& book, const MAddress& at, const char* text) {
  MException err;
  err._init();
  MSelection sel = modeltest::sheetSelection(at.row, at.col);
  book->setCellText(&at, text, 0, 0, &err, &sel);
  EXPECT_EQ(err.getErrorCode(), 0) << text;
  sel.free();
  err._destroy();
}

TEST(WorkbookThroughFacade, TypedSumIsComputedShownAndFollowsUndoAndRedo) {
  Book book;
  MAddress a1(0, 0, 0), b1(0, 1, 0), c1(0, 2, 0);
  type(book, a1, "1");
  type(book, b1, "2");
  type(book, c1, "=A1+B1");
  ASSERT_TRUE(eventuallyShows(book.facade, c1, "3"));
  int kind = -1;
  EXPECT_EQ(numberAt(book.facade, c1, &kind), 3.0);
  EXPECT_EQ(kind, 2);

  // A changed operand is followed without asking.
  type(book, a1, "40");
  EXPECT_TRUE(eventuallyShows(book.facade, c1, "42"));

  // Undoing the change puts the operand back and the sum follows it.
  MSelection sel = modeltest::sheetSelection(0, 0), restored;
  restored.init();
  EXPECT_EQ(book->undo(&sel, 0, &restored), 1);
  EXPECT_TRUE(eventuallyShows(book.facade, c1, "3"));
  EXPECT_EQ(book->redo(&sel, 0, &restored), 1);
  EXPECT_TRUE(eventuallyShows(book.facade, c1, "42"));
  sel.free();
  restored.free();
}

// Views poll the counts and flags that the facade reads without the lock while the model
// thread changes them (the thread checker watches both sides).
TEST(WorkbookThroughFacade, CountsAndFlagsPolledWhileTheModelChangesThem) {
  Book book;
  std::atomic<bool> done{false};
  std::atomic<long> polls{0};
  std::atomic<long> outOfRange{0};
  std::atomic<int> mostUndos{0};
  std::thread poller([&] {
    do {
      // Every value read is one the model could have had at some moment of this test.
      int modified = book->isModified(), undos = book->getUndoCount(), redos = book->getRedoCount();
      int layers = book->getLayerCount(), autoRecalc = book->isAutoRecalc(), feeds = book->usesRealTimeData();
      if (modified < 0 || modified > 1 || undos < 0 || undos > 20 || redos < 0 || redos > 1 || layers != 1 ||
          autoRecalc != 1 || feeds != 0)
        ++outOfRange;
      if (undos > mostUndos) mostUndos = undos;
      ++polls;
    } while (!done);
  });
  // The poller runs before the model starts changing.
  while (polls.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) type(book, MAddress(i, 0, 0), "=1+1");
  // ... and sees the changes while they happen.
  while (mostUndos.load() == 0) std::this_thread::yield();
  MSelection sel = modeltest::sheetSelection(0, 0), restored;
  restored.init();
  EXPECT_EQ(book->undo(&sel, 0, &restored), 1);
  book->setModified(0);
  done = true;
  poller.join();
  EXPECT_EQ(outOfRange.load(), 0) << "of " << polls.load() << " polls";
  EXPECT_EQ(book->getRedoCount(), 1);
  sel.free();
  restored.free();
}

}  // namespace
