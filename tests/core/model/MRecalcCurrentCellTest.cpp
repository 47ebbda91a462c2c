// The recalculation's start cell: requests 1006 and 1061 make their start the model's
// current cell on the model's thread while the facade reads that cell from other threads (a
// recalculation asked for without a start begins there).  The facade reads it under the
// model's reader lock, so the model must change it under the writer lock: while a reader
// holds the lock the change waits, and ThreadSanitizer sees no race.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/MRange.h"
#include "controller/MGController.h"
#include "model/MModel.h"
#include "model/MVornModel.h"

namespace {

MModel* g_made = nullptr;
MModel* makeRemembered(MVornModel* owner) { return g_made = new MModel(owner); }

template <class F>
bool eventually(F f) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!f() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  return f();
}

TEST(RecalcCurrentCell, TheStartCellChangesOnlyUnderTheLockTheFacadeReadsItWith) {
  MAddress b5(4, 1, 0);
  MRange range;
  range.init(&b5);
  for (int request = 0; request < 2; ++request) {
    auto* book = new MVornModel(&makeRemembered);
    MModel* model = g_made;
    book->setUp(theController);
    // A view reading the workbook holds the reader lock ...
    model->lock.readLock();
    // ... while the model's thread takes up a recalculation that starts at B5 ...
    if (request == 0)
      book->recalc(&b5, 0);
    else
      book->recalcRange(&b5, &range, 0);
    EXPECT_TRUE(eventually([&] { return model->pendingMessages() == 0; })) << request;
    // ... and the facade reads where the model stands, for a recalculation without a start.
    book->recalc(nullptr, 0);
    book->recalcRange(nullptr, &range, 0);
    model->lock.readUnlock();
    book->cleanUp(theController);
    delete book;
  }
  range._free();
}

}  // namespace
