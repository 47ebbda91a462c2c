// Navigation and used-area queries over a model's cell store: the cursor's data-edge jumps
// in four directions and both modes (hidden rows and columns, flags of the result), the
// last used cell, the used area with formats and frames, and readers asking while the
// model thread adds cells.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ModelTestSupport.h"
#include "base/MAddress.h"
#include "base/MChange.h"
#include "base/MException.h"
#include "base/MRect.h"
#include "draw/MFormat.h"
#include "draw/MImageFrame.h"
#include "model/MCell.h"
#include "model/MJournal.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"
#include "model/MRuler.h"

namespace {

// The data laid out twice, once down column 1 and once across row 1, so that every
// vertical case has its horizontal twin:
//   items 2, 3, 4   numbers (a block)
//   item 8          a text, item 9 an error value (both filled)
//   item 12         a number
//   item 20         no value, only a border (used, but not filled)
// The layer is 32 x 32; cell (1, 1) is empty.
constexpr int LINE = 1;

class NavModel : public MModel {
 public:
  NavModel() : MModel(nullptr) {
    MFormat bordered;
    bordered.init();
    bordered.attributes |= MFormat::BOTTOM_BORDER;
    borderFormat = static_cast<uint16_t>(addFormat(&bordered, nullptr, 0));
    MFormat filledBackground;
    filledBackground.init();
    filledBackground.attributes &= ~MFormat::LAYER_BACKGROUND;
    backgroundFormat = static_cast<uint16_t>(addFormat(&filledBackground, nullptr, 0));
  }
  ~NavModel() override {
    for (int i = 0; i < frameCount; ++i) delete frames[i];
    frameCount = 0;
  }
  MCell* put(int layer, int row, int col) {
    MAddress a(row, col, layer);
    MCell* c = getOrCreateCell(&a, nullptr, 0);
    EXPECT_NE(c, nullptr);
    return c;
  }
  // The same item on the vertical line (row item of column LINE) and the horizontal one.
  template <typename F>
  void both(int item, F set) {
    set(put(0, item, LINE));
    set(put(0, LINE, item));
  }
  void fill() {
    for (int item : {2, 3, 4, 12}) both(item, [item](MCell* c) { c->setNumberValue(item); });
    both(8, [](MCell* c) { c->setStringValue("x"); });
    both(9, [](MCell* c) { c->setErrorValue(7); });
    both(20, [this](MCell* c) { c->setFormat(borderFormat); });
  }
  void placeFrame(const MAddress& anchor, float x, float y, float w, float h) {
    auto* f = new MImageFrame(this);
    f->setAnchor(&anchor);
    MRect r;
    r.set(x, y, w, h);
    f->setRect(&r);
    ASSERT_LT(frameCount, frameCapacity);
    frames[frameCount++] = f;
  }
  uint16_t borderFormat = 0;
  uint16_t backgroundFormat = 0;
};

enum Dir { DOWN, UP, LEFT, RIGHT };
const char* const kDirNames[] = {"down", "up", "left", "right"};

MAddress jump(NavModel& m, Dir d, int mode, const MAddress& from) {
  MAddress out;
  switch (d) {
    case DOWN: m.findDataEdgeDown(mode, &from, &out); break;
    case UP: m.findDataEdgeUp(mode, &from, &out); break;
    case LEFT: m.findDataEdgeLeft(mode, &from, &out); break;
    case RIGHT: m.findDataEdgeRight(mode, &from, &out); break;
  }
  return out;
}

// The start on the line of the direction: item along it, with every absolute flag set so
// that the flags of the result show.
MAddress startAt(Dir d, int item) {
  MAddress a = d == DOWN || d == UP ? MAddress(item, LINE, 0) : MAddress(LINE, item, 0);
  a.setRowAbs(true);
  a.setColAbs(true);
  a.setLayerAbs(true);
  return a;
}

// A found cell: plain address of the layer, no flags.  An edge: the start with the moved
// part set and made relative.
MAddress found(Dir d, int item) { return d == DOWN || d == UP ? MAddress(item, LINE, 0) : MAddress(LINE, item, 0); }
MAddress edge(Dir d, int from, int item) {
  MAddress a = startAt(d, from);
  if (d == DOWN || d == UP) {
    a.setRow(item);
    a.setRowAbs(false);
  } else {
    a.setCol(item);
    a.setColAbs(false);
  }
  return a;
}

std::string text(const MAddress& a) {
  return "(" + std::to_string(a.getLayer()) + "," + std::to_string(a.row) + "," + std::to_string(a.col) +
         " flags " + std::to_string(a.getFlags()) + ")";
}

struct EdgeCase {
  int mode, from;
  bool atEdge;  // the result is the sheet's edge, not a found cell
  int to;
  const char* why;
};

// Forward (down, right) and backward (up, left) over the data above.
const EdgeCase kForward[] = {
    {1, 2, false, 4, "inside a block: its last filled cell"},
    {1, 4, false, 8, "at a block's end: over the gap to the next filled cell"},
    {1, 8, false, 9, "text then error value: both filled"},
    {1, 9, false, 12, "gap again"},
    {1, 12, true, 31, "nothing filled beyond (the bordered cell is not filled): the last item"},
    {1, 0, false, 2, "from an empty cell next to an empty one: to the next filled cell"},
    {1, 1, false, 4, "from an empty cell next to a block: over the block"},
    {0, 2, false, 3, "mode 0: the next filled cell"},
    {0, 4, false, 8, "mode 0 over a gap"},
    {0, 12, true, 31, "mode 0 with nothing beyond"},
    {0, 31, true, 31, "already at the last item"},
};
const EdgeCase kBackward[] = {
    {1, 4, false, 2, "inside a block: its first filled cell"},
    {1, 2, true, 0, "block's top with empty cells above: item 0"},
    {1, 8, false, 4, "over the gap to the block's end"},
    {1, 12, false, 9, "gap, then the next filled cell"},
    {1, 9, false, 8, "error value then text"},
    {0, 31, false, 12, "mode 0 from the end: the bordered cell does not stop it"},
    {0, 3, false, 2, "mode 0: the next filled cell"},
    {1, 0, true, 0, "item 0 stays"},
};

TEST(DataEdge, TheFourDirectionsInBothModes) {
  NavModel m;
  m.fill();
  for (Dir d : {DOWN, RIGHT, UP, LEFT}) {
    bool forward = d == DOWN || d == RIGHT;
    const EdgeCase* cases = forward ? kForward : kBackward;
    size_t n = forward ? std::size(kForward) : std::size(kBackward);
    for (size_t i = 0; i < n; ++i) {
      const EdgeCase& c = cases[i];
      MAddress got = jump(m, d, c.mode, startAt(d, c.from));
      MAddress want = c.atEdge ? edge(d, c.from, c.to) : found(d, c.to);
      EXPECT_EQ(got, want) << kDirNames[d] << " mode " << c.mode << " from " << c.from << ": " << c.why
                           << "; got " << text(got) << " want " << text(want);
    }
  }
}

TEST(DataEdge, HiddenRowsAndColumnsAreSkipped) {
  struct Case {
    const char* why;
    void (*hide)(MLayer& l);
    Dir d;
    int mode, from;
    bool atEdge;
    int to;
  } cases[] = {
      {"last rows hidden: the nearest shown row above them", [](MLayer& l) { l.setRowHidden(30, 1); l.setRowHidden(31, 1); },
       DOWN, 1, 12, true, 29},
      {"last columns hidden: the nearest shown column", [](MLayer& l) { l.setColHidden(31, 1); }, RIGHT, 0, 12, true, 30},
      {"a hidden row inside a block is passed over", [](MLayer& l) { l.setRowHidden(3, 1); }, DOWN, 1, 2, false, 4},
      {"a hidden filled row is no stop in mode 0", [](MLayer& l) { l.setRowHidden(9, 1); }, DOWN, 0, 8, false, 12},
      // Row 9 hidden: the next shown row after 8 is 10, which is empty, so the jump goes
      // over the gap instead of stopping on the hidden row.
      {"the first shown row empty: over the gap", [](MLayer& l) { l.setRowHidden(9, 1); }, DOWN, 1, 8, false, 12},
      {"a hidden column going left", [](MLayer& l) { l.setColHidden(3, 1); }, LEFT, 1, 4, false, 2},
      {"the block's first cell hidden: the first shown one", [](MLayer& l) { l.setRowHidden(2, 1); }, UP, 1, 4, false, 3},
  };
  for (const Case& c : cases) {
    NavModel m;
    m.fill();
    c.hide(m.layers[0]);
    MAddress got = jump(m, c.d, c.mode, startAt(c.d, c.from));
    MAddress want = c.atEdge ? edge(c.d, c.from, c.to) : found(c.d, c.to);
    EXPECT_EQ(got, want) << c.why << "; got " << text(got);
  }
}

TEST(DataEdge, UpWithNothingAboveLandsOnRowZeroEvenWhenItIsHidden) {
  NavModel m;
  m.fill();
  // A workbook file can bring a hidden row 0 (the interactive setters refuse it).
  m.layers[0].rowRuler.setSizeWord(0, MRun::HIDDEN | MRun::DEFAULT_SIZE_WORD, nullptr, nullptr);
  ASSERT_TRUE(m.layers[0].isRowHidden(0));
  MAddress from(10, 5, 0);  // column 5 holds nothing
  for (int mode : {0, 1}) {
    MAddress got;
    m.findDataEdgeUp(mode, &from, &got);
    EXPECT_EQ(got, MAddress(0, 5, 0)) << "mode " << mode << ": " << text(got);
  }
}

TEST(DataEdge, StartsTheWalksCannotUseComeBackUnchanged) {
  NavModel m;
  m.fill();
  MAddress missingLayer(3, 1, 4);  // the model has one layer
  MAddress offSheet(3, 1, 0);
  offSheet.row = theMAXROW + 5;
  MAddress none;
  for (const MAddress& from : {missingLayer, offSheet, none}) {
    for (Dir d : {DOWN, UP, LEFT, RIGHT}) {
      EXPECT_EQ(jump(m, d, 1, from), from) << kDirNames[d] << " " << text(from);
    }
  }
  // The walk stops at the layer's extent even when cells lie beyond it.
  m.put(0, 40, LINE)->setNumberValue(1);
  MAddress got;
  MAddress from(12, LINE, 0);
  m.findDataEdgeDown(0, &from, &got);
  EXPECT_EQ(got.row, 31);
}

TEST(CellQueries, HasCellAndIsCellFilled) {
  NavModel m;
  m.fill();
  struct Case {
    int row, col;
    int has, filled;
  } cases[] = {
      {2, LINE, 1, 1},   // number
      {8, LINE, 1, 1},   // text
      {9, LINE, 1, 1},   // error value
      {1, LINE, 1, 0},   // record created with its row, empty
      {20, LINE, 1, 0},  // border only
      {5, LINE, 0, 0},   // no row there
      {2, 7, 0, 0},      // beyond the row's cells
  };
  for (const Case& c : cases) {
    MAddress a(c.row, c.col, 0);
    EXPECT_EQ(m.hasCell(&a), c.has) << c.row << "," << c.col;
    EXPECT_EQ(m.isCellFilled(&a), c.filled) << c.row << "," << c.col;
  }
}

MAddress lastCell(NavModel& m, MAddress at) {
  m.getLastCell(&at);
  return at;
}

TEST(LastCell, FilledCellsInShownRowsAndColumns) {
  {
    NavModel m;
    m.fill();
    MAddress at(5, 5, 0);
    at.setRowAbs(true);
    at.setColAbs(true);
    at.setLayerAbs(true);
    MAddress want(12, 12, 0);
    want.setLayerAbs(true);
    EXPECT_EQ(lastCell(m, at), want) << "bordered cells at 20 do not count; row and column made relative";
    m.layers[0].setRowHidden(12, 1);
    m.layers[0].setColHidden(12, 1);
    EXPECT_EQ(lastCell(m, MAddress(0, 0, 0)), MAddress(9, 9, 0)) << "hidden rows and columns do not count";
  }
  {
    NavModel m;
    m.put(0, 3, 0)->setNumberValue(1);  // row 3 only reaches column 0
    m.put(0, 0, 6)->setNumberValue(1);  // column 6 only in row 0
    EXPECT_EQ(lastCell(m, MAddress(0, 0, 0)), MAddress(3, 6, 0)) << "row and column are raised independently";
  }
  {
    NavModel m;
    m.put(0, 4, 4)->setFormat(m.borderFormat);
    EXPECT_EQ(lastCell(m, MAddress(1, 1, 0)), MAddress(0, 0, 0)) << "nothing filled";
  }
}

struct Area {
  MAddress first, last;
};
Area usedArea(NavModel& m, int layer) {
  Area a;
  m.getUsedArea(layer, &a.first, &a.last);
  return a;
}

TEST(UsedArea, CellsFormatsAndFrames) {
  NavModel m;
  m.fill();
  ASSERT_EQ(m.layerCount, 1);
  layerWorkers::addLayer(&m, -1, nullptr, nullptr, nullptr);
  ASSERT_EQ(m.layerCount, 2);

  // Borders count for the used area (not for the last cell): up to item 20 both ways.
  Area a = usedArea(m, 0);
  EXPECT_EQ(a.first, MAddress(1, 1, 0)) << text(a.first);
  EXPECT_EQ(a.last, MAddress(20, 20, 0)) << text(a.last);

  // A format off the layer's background counts too; empty records in the default format
  // (column 0 of row 1, created with the row) do not.
  m.put(0, 25, 0)->setFormat(m.backgroundFormat);
  a = usedArea(m, 0);
  EXPECT_EQ(a.first, MAddress(1, 0, 0)) << text(a.first);
  EXPECT_EQ(a.last, MAddress(25, 20, 0)) << text(a.last);

  // An empty layer.
  a = usedArea(m, 1);
  EXPECT_EQ(a.first, MAddress(0, 0, 1));
  EXPECT_EQ(a.last, MAddress(0, 0, 1));
  MAddress lc(7, 7, 1);
  EXPECT_EQ(lastCell(m, lc), MAddress(0, 0, 1));

  // Frames: columns are 72 wide.  A frame right of all data widens the area to the column
  // under its right edge (2100 + 100 = 2200 lies in column 30); a frame on another layer,
  // or anchored in a hidden row, adds nothing.
  m.placeFrame(MAddress(0, 0, 0), 2100, 1, 100, 2);
  m.placeFrame(MAddress(0, 0, 1), 3000, 1, 10, 2);
  m.layers[0].setRowHidden(10, 1);
  m.placeFrame(MAddress(10, 0, 0), 0, 0, 10, 5000);
  a = usedArea(m, 0);
  EXPECT_EQ(a.first, MAddress(0, 0, 0)) << text(a.first);
  EXPECT_EQ(a.last, MAddress(25, 30, 0)) << text(a.last);
  // A frame past the layer's last column is held to it.
  m.placeFrame(MAddress(0, 0, 0), 5000, 1, 10, 2);
  a = usedArea(m, 0);
  EXPECT_EQ(a.last, MAddress(25, 31, 0)) << text(a.last);
  // On layer 1 a hidden-row frame would otherwise pull the area to the top-left cell.
  m.layers[1].setRowHidden(3, 1);
  m.placeFrame(MAddress(3, 0, 1), 0, 0, 10, 10);
  a = usedArea(m, 1);
  EXPECT_EQ(a.first, MAddress(0, 31, 1)) << "a frame alone makes the area, held to the last column";
  EXPECT_EQ(a.last, MAddress(0, 31, 1)) << text(a.last);
}

// ---- Readers under the read lock while the model thread adds cells ----

// A model whose cell-text worker stores a number at the address (creating the cell) under
// the writer lock.
class GrowingModel : public MModel {
 public:
  GrowingModel() : MModel(nullptr) {}
  void setCellText(const MAddress* at, const char*, int, int handled, MException*, MChange* change,
                   MJournal* journal, int) override {
    lock.writeLock();
    if (MCell* c = getOrCreateCell(at, journal, 1)) c->setNumberValue(at->row + at->col);
    lock.writeUnlock();
    change->add(at);
    notifyChange(handled, CHANGED_VALUES, change, journal);
  }
};

TEST(NavigationThreads, ReadersAskWhileTheModelThreadAddsCells) {
  auto* m = new GrowingModel();
  m->setUp(nullptr);
  MSelection sel = modeltest::sheetSelection(0, 0);
  constexpr int N = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      MAddress a1(0, 0, 0);
      int lastSeen = 0;
      while (!stop.load()) {
        MAddress down, right, last(0, 0, 0), first, end;
        m->lock.readLock();
        m->findDataEdgeDown(1, &a1, &down);
        m->findDataEdgeRight(t % 2, &a1, &right);
        m->getLastCell(&last);
        m->getUsedArea(0, &first, &end);
        int rows = m->layers[0].rows;
        m->lock.readUnlock();
        // Cells are only added, down column 0 then along row 0: the last cell never moves
        // back, and the jump never passes the layer's extent.
        if (last.row < lastSeen || down.row >= rows) ++bad;
        lastSeen = last.row;
        MAddress probe(lastSeen, 0, 0);
        if (m->hasCell(&probe) != 1 && lastSeen > 0) ++bad;
        m->isCellFilled(&probe);
        // Painters read now and then; a reader that never lets go would hold the writer
        // out (the lock lets a writer in only when no reader holds it).
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  for (int i = 0; i < N; ++i) {
    auto* args = new MTextRangeArgs();
    args->address = i % 2 == 0 ? MAddress(i / 2, 0, 0) : MAddress(0, i / 2, 0);
    args->setText("1");
    m->postRequest(1003, args, 0, &sel, nullptr, nullptr, nullptr);
    if (i % 50 == 0) m->postRequest(1019, new MTripleArgs(0, 200 + i, 200 + i), 0, &sel, nullptr, nullptr, nullptr);
  }
  // Requests run in order: once a waiting one has run, every cell is in.
  MException done;
  done._init();
  m->postRequest(1019, new MTripleArgs(0, 500, 500), 0, &sel, &done, nullptr, nullptr);
  EXPECT_EQ(done.getErrorCode(), 0);
  done._destroy();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  m->lock.readLock();
  MAddress last(0, 0, 0);
  m->getLastCell(&last);
  MAddress a1(0, 0, 0), down;
  m->findDataEdgeDown(1, &a1, &down);
  m->lock.readUnlock();
  EXPECT_EQ(last, MAddress(N / 2 - 1, N / 2 - 1, 0));
  EXPECT_EQ(down, MAddress(N / 2 - 1, 0, 0));
  sel.free();
  m->cleanUp(nullptr);
  delete m;
}

}  // namespace
