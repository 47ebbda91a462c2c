// The layer size request on a started model: the extent changes and is held to the sheet,
// the permission errors refuse it with and without an error holder, undo and redo give back
// identical layer records, and the form called from inside another worker that holds the
// writer lock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "base/MChange.h"
#include "base/MException.h"
#include "base/MMemoryStream.h"
#include "model/MJournal.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"

namespace {

using modeltest::RecordingInterest;
using modeltest::sheetSelection;

// A model whose clearSpecial worker stands for a cell worker that grows a layer while it
// holds the writer lock: it sets layer 0 to (rows, cols) = (what, what) with locked = 1 and
// then notifies with a contents mask of its own.
class SizeModel : public MModel {
 public:
  SizeModel() : MModel(nullptr) {}
  void clearSpecial(const MRange*, int what, MChange* change, MJournal* journal, int handled,
                    MException* error) override {
    lock.writeLock();
    setLayerSize(0, what, what, handled, change, journal, error, 1);
    lock.writeUnlock();
    notifyChange(handled, CHANGED_CONTENTS, change, journal);
  }
  std::string dump() {
    MMemoryStream s;
    s.writeLong(static_cast<uint32_t>(layerCount));
    for (int i = 0; i < layerCount; ++i) layers[i].write(&s);
    return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen()));
  }
  void size(int layer, int* rows, int* cols) {
    *rows = layers[layer].rows;
    *cols = layers[layer].cols;
  }
};

class LayerSize : public ::testing::Test {
 protected:
  void SetUp() override {
    model = new SizeModel();
    model->setUp(nullptr);
    model->addInterest(&observer);
    sel = sheetSelection(0, 0);
    post(1031, nullptr);  // a second layer
    observer.take();
  }
  void TearDown() override {
    sel.free();
    model->cleanUp(nullptr);
    delete model;
  }
  void post(int code, MRequestArgs* args, MException* error = nullptr) {
    model->postRequest(code, args, 0, &sel, error, nullptr, nullptr);
  }
  // Request 1019; the error code it left (0 when none), or -1 when posted without a holder.
  int resize(int layer, int rows, int cols, bool withHolder = true) {
    if (!withHolder) {
      post(1019, new MTripleArgs(layer, rows, cols));
      return -1;
    }
    MException e;
    e._init();
    post(1019, new MTripleArgs(layer, rows, cols), &e);
    int code = e.getErrorCode();
    e._destroy();
    return code;
  }
  SizeModel* model;
  RecordingInterest observer;
  MSelection sel;
};

TEST_F(LayerSize, SizesChangeAndUndoAndRedoToIdenticalRecords) {
  int rows = 0, cols = 0;
  struct Step {
    int layer, rows, cols;
    int wantRows, wantCols;
  } steps[] = {
      {1, 500, 40, 500, 40},
      {0, 10, 3, 10, 3},          // shrinking is allowed
      {1, 40000, 20000, 32767, 18278},  // beyond the sheet: held to its limits
      {0, 0, 0, 0, 0},
  };
  std::vector<std::string> dumps{model->dump()};
  int undo = model->undoCount;
  for (const Step& s : steps) {
    model->modified = 0;
    EXPECT_EQ(resize(s.layer, s.rows, s.cols), 0);
    model->size(s.layer, &rows, &cols);
    EXPECT_EQ(rows, s.wantRows) << s.rows;
    EXPECT_EQ(cols, s.wantCols) << s.cols;
    EXPECT_EQ(model->modified, 1);
    EXPECT_EQ(observer.take(), std::vector<std::string>{"changedSize"});
    dumps.push_back(model->dump());
  }
  ASSERT_EQ(model->undoCount, undo + 4);
  // Twice back and forth: the inverse elements written by the replay replay as well.
  for (int round = 0; round < 2; ++round) {
    for (int i = 3; i >= 0; --i) {
      post(1007, nullptr);
      EXPECT_EQ(model->dump(), dumps[static_cast<size_t>(i)]) << "undo to step " << i;
      EXPECT_EQ(observer.take(), std::vector<std::string>{"changedSize"});
    }
    for (int i = 1; i <= 4; ++i) {
      post(1008, nullptr);
      EXPECT_EQ(model->dump(), dumps[static_cast<size_t>(i)]) << "redo to step " << i;
    }
    observer.take();
  }
}

TEST_F(LayerSize, RefusedRequestsChangeAndRecordNothing) {
  struct Case {
    const char* what;
    int modelReadOnly, layerReadOnly;
    int layer, rows, cols;
    int code;  // expected error; 30 for the general error
  } cases[] = {
      {"read-only layer", 0, 1, 1, 99, 99, 32},
      {"read-only model", 1, 0, 1, 99, 99, 33},
      {"both: the model's error wins", 1, 1, 1, 99, 99, 33},
      {"layer beyond the count", 0, 0, 2, 99, 99, MERR_GENERAL},
      {"read-only model, layer beyond the count: the model's error first", 1, 0, 2, 99, 99, 33},
      {"negative rows", 0, 0, 1, -1, 99, MERR_GENERAL},
      {"negative columns", 0, 0, 1, 99, -5, MERR_GENERAL},
  };
  for (const Case& c : cases) {
    for (bool withHolder : {true, false}) {
      model->readOnly = c.modelReadOnly;
      model->layers[1].readOnly = c.layerReadOnly;
      model->modified = 0;
      std::string before = model->dump();
      int undo = model->undoCount;
      int code = resize(c.layer, c.rows, c.cols, withHolder);
      if (withHolder) {
        EXPECT_EQ(code, c.code) << c.what;
      }
      EXPECT_EQ(model->dump(), before) << c.what << (withHolder ? "" : " (no error holder)");
      EXPECT_EQ(model->modified, 0) << c.what;
      EXPECT_TRUE(observer.take().empty()) << c.what;
      // A refused request leaves an empty journal, which is not kept.
      EXPECT_EQ(model->undoCount, undo) << c.what;
    }
  }
  model->readOnly = 0;
  model->layers[1].readOnly = 0;
  EXPECT_EQ(resize(1, 99, 99), 0);
  EXPECT_EQ(model->layers[1].rows, 99);
}

// Called with the writer lock held: no notification of its own (it would deadlock on the
// spill reset), but undo and redo of the caller's request still tell the views of sizes.
TEST_F(LayerSize, LockedFormLeavesTheNotificationToItsCaller) {
  std::string before = model->dump();
  MRange r;
  MAddress a(0, 0, 0);
  r.init(&a);
  post(1016, new MRangeArgs(&r, 77));
  r._free();
  EXPECT_EQ(model->layers[0].rows, 77);
  EXPECT_EQ(model->layers[0].cols, 77);
  EXPECT_EQ(observer.take(), std::vector<std::string>{"contentsChanged"});
  std::string after = model->dump();
  post(1007, nullptr);
  EXPECT_EQ(model->dump(), before);
  EXPECT_EQ(observer.take(), std::vector<std::string>{"changedSize"});
  post(1008, nullptr);
  EXPECT_EQ(model->dump(), after);
  EXPECT_EQ(observer.take(), std::vector<std::string>{"changedSize"});
}

TEST_F(LayerSize, DamagedElementsRestoreNothing) {
  std::string before = model->dump();
  MSelection none;
  none.init();
  struct Case {
    const char* what;
    std::vector<int32_t> payload;
  } cases[] = {
      {"cut short", {1, 50}},
      {"layer beyond the count", {7, 50, 50}},
      {"negative layer", {-1, 50, 50}},
      {"negative rows", {1, -50, 50}},
  };
  for (const Case& c : cases) {
    MJournal in(model, &none);
    for (int32_t v : c.payload) in.writeLong(static_cast<uint32_t>(v));
    in.seek(0);
    MJournal other(model, &none);
    MChange change;
    model->replayLayerSize(&in, &change, &other);
    EXPECT_EQ(model->dump(), before) << c.what;
    EXPECT_EQ(other.hasElements(), 0) << c.what;
  }
  none.free();
}

}  // namespace
