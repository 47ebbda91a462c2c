// The sheet view on the headless host with a real workbook model: the selection model
// (clamping, growth, B2:B2, error 54, scrolling into view), keys (range wrap, End jumps, Home,
// pages, Enter and Tab, Shift/Ctrl+Enter), entries and pointing with the statements they
// record, coordinates, and the picture: every selection change and scroll ends equal to a
// fresh repaint of the window.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ViewTestSupport.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MSelection.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"
#include "model/MVornModel.h"
#include "pm/host.h"
#include "views/MEditString.h"
#include "views/MSheetView.h"
#include "views/MVornView.h"

namespace {

using K = MSheetView;

// The controller the sheet view talks to: errors, zoom, the in-cell switch and entry mode
// as a test sets them, statements and pings recorded.
class SheetController : public viewtest::TestController {
 public:
  using viewtest::TestController::TestController;
  std::vector<int> shownErrors;
  float zoom = 1.0f;
  int inCell = 1;
  int entryMode = 0;
  int endFlag = 0;
  std::vector<std::pair<HWND, int>> pinged;
  void showError(MException* e) override { shownErrors.push_back(e->getErrorCode()); }
  void getDefaultZoom(float* z) override { *z = zoom; }
  int getInCellEdit() override { return inCell; }
  int getDefaultEntryMode() override { return entryMode; }
  void setEndFlag(int on) override { endFlag = on; }
  void ping(int delay, HWND w, int mp1, int) override { pinged.emplace_back(w, mp1 == -1 ? delay : -delay); }
  char* getCharRes(int id) override {
    const char* t = id == K::STMT_SELECT            ? "SEL(\"%s\")"
                    : id == K::STMT_SET_BASE_CELL   ? "SETBASECELL(\"%s\")"
                    : id == K::STMT_CLEAR           ? "CLEAR(%s)"
                    : id == K::STMT_PUT_CELL_CONTENTS ? "PUTCELLCONTENTS(%s)"
                                                      : "?";
    char* out = static_cast<char*>(MMalloc(std::strlen(t) + 1));
    std::strcpy(out, t);
    return out;
  }
};

// The workbook view around the sheet view, recording what the sheet view asks of it.
class RecordingVornView : public MVornView {
 public:
  using MVornView::MVornView;
  std::vector<std::string> calls;
  std::vector<unsigned> commands;
  std::string formulaText;
  void updateFormulaView() override { calls.push_back("updateFormulaView"); }
  void updateStatusView() override { calls.push_back("updateStatusView"); }
  void updateScrollers() override { calls.push_back("updateScrollers"); }
  void updateSpecScroller(int v, int h) override { calls.push_back(v ? "vscroller" : (h ? "hscroller" : "?")); }
  void setFormulaView(const char* t) override { formulaText = t != nullptr ? t : ""; }
  int command(unsigned id, int& handled) override {
    commands.push_back(id);
    handled = 1;
    return 1;
  }
  HWND getPopupMenu(int) override { return NULLHANDLE; }
};

// Exposes what the tests drive directly.
class TestSheet : public MSheetView {
 public:
  using MSheetView::MSheetView;
  using MSheetView::newEditString;
  using MSheetView::commitEntry;
  int isCaretTimerArmed() const { return caretTimerArmed; }
};

class SheetViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hab = viewtest::mainAnchor();
    int status = -1;
    controller = new SheetController("test", status, hab, 1);
    ASSERT_EQ(status, 0);
    controller->inCell = inCell;
    model = new MVornModel([](MVornModel* owner) { return lastModel = new MModel(owner); });
    model->setUp(theController);
    vorn = new RecordingVornView(nullptr, model);
    HWND vw = vorn->createWindow(HWND_DESKTOP, nullptr, 0, 600, 0, 50, 50, NULLHANDLE, HWND_TOP, 0);
    vorn->setView(vw);
    sheet = new TestSheet(nullptr, model, vorn);
    window = sheet->createWindow(HWND_DESKTOP, nullptr, 0, 0, 0, width, height, NULLHANDLE, HWND_TOP, 0);
    sheet->setView(window);
    WinShowWindow(window, TRUE);
    repaint();
  }
  void TearDown() override {
    // Destroying a view's window deletes the view.
    WinDestroyWindow(window);
    WinDestroyWindow(vorn->getView());
    drain();
    model->cleanUp(theController);
    delete model;
    controller->cleanUp();
    delete controller;
  }
  void drain() {
    QMSG q;
    while (WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
  }
  void repaint() {
    WinInvalidateRect(window, nullptr, FALSE);
    drain();
    WinUpdateWindow(window);
  }
  std::vector<uint32_t> pixels() {
    drain();
    WinUpdateWindow(window);
    cairo_surface_t* s;
    RECTL wr;
    std::vector<uint32_t> out;
    if (!vornHostWindowSurface(window, &s, &wr)) return out;
    cairo_surface_flush(s);
    LONG h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    for (LONG y = wr.yTop - 1; y >= wr.yBottom; --y)
      for (LONG x = wr.xLeft; x < wr.xRight; ++x)
        out.push_back(*reinterpret_cast<const uint32_t*>(d + (h - 1 - y) * stride + x * 4) & 0xffffff);
    return out;
  }
  // The pel at (x, y) from the window's top-left corner.
  uint32_t pel(int x, int y) { return pixels()[static_cast<size_t>(y) * width + x]; }
  // What is on the screen equals what a fresh paint of the whole window shows.
  void expectSameAsFreshPaint(const char* what) {
    std::vector<uint32_t> now = pixels();
    std::string base = ::testing::TempDir() + "sheetview-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    vornHostSnapshot(window, (base + "-now.png").c_str());
    repaint();
    std::vector<uint32_t> fresh = pixels();
    ASSERT_EQ(now.size(), fresh.size());
    size_t diff = 0, first = now.size();
    for (size_t i = 0; i < now.size(); ++i)
      if (now[i] != fresh[i]) {
        ++diff;
        if (first == now.size()) first = i;
      }
    if (diff != 0) vornHostSnapshot(window, (base + "-fresh.png").c_str());
    EXPECT_EQ(diff, 0u) << what << ": first at " << first % width << "," << first / width << " (pictures in "
                        << base << "-now.png and -fresh.png)";
  }
  int key(int code, int flags = 0) {
    int handled = 0;
    int r = sheet->handleChar(code, flags, handled);
    EXPECT_EQ(handled, 1);
    return r;
  }
  void type(const char* text) {
    for (const char* p = text; *p; ++p) key(static_cast<unsigned char>(*p));
  }
  void typeCursor(int code, int flags = 0) { key(code, flags | K::MOD_CURSOR); }
  void go(int row, int col) {
    MAddress a(row, col, 0);
    sheet->setCurAd(&a, 1);
  }
  void selectRange(int r0, int c0, int r1, int c1, int curRow, int curCol) {
    MAddress a(r0, c0, 0), b(r1, c1, 0), cur(curRow, curCol, 0);
    MLocalRange r;
    r.init(&a, &b);
    sheet->setAddressAndRange(&cur, &r, 1);
  }
  MAddress cur() { return *sheet->getCurAdPtr(); }
  // Columns hidden as a file reader hides them (no request of the facade hides them yet).
  void hideColumns(int first, int last) {
    lastModel->lock.writeLock();
    for (int c = first; c <= last; ++c) layerWorkers::layerAt(lastModel, 0)->setColHidden(c, 1);
    lastModel->lock.writeUnlock();
    repaint();
  }
  void growRows(int rows) {
    int r = 0, c = 0;
    model->getLayerSize(0, &r, &c);
    MException e;
    e._init();
    MSelection s = *sheet->getCurSelection();
    model->setLayerSize(0, rows, c, 0, &s, &e);
    s.free();
    e._destroy();
  }
  std::string display(int row, int col) {
    MAddress a(row, col, 0);
    char* t = model->getCellDisplayText(&a);
    std::string s = t != nullptr ? t : "";
    MFree(t);
    return s;
  }
  // Model requests run on the model's thread: wait for their effect.
  template <class F>
  bool eventually(F f) {
    for (int i = 0; i < 1000; ++i) {
      if (f()) return true;
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  int width = 400, height = 300, inCell = 1;
  HAB hab = NULLHANDLE;
  SheetController* controller = nullptr;
  MVornModel* model = nullptr;
  RecordingVornView* vorn = nullptr;
  TestSheet* sheet = nullptr;
  HWND window = NULLHANDLE;
  static inline MModel* lastModel = nullptr;
};

#define AT(r, c) (::testing::Pair(r, c))
std::pair<int, int> rc(const MAddress& a) { return {a.getRow(), a.getCol()}; }

}  // namespace

TEST_F(SheetViewTest, StartsAtA1WithTheDefaultHeadingsAndASaneZoom) {
  EXPECT_EQ(rc(cur()), std::make_pair(0, 0));
  EXPECT_EQ(sheet->getColHeadingHeight(), 18.0f);
  EXPECT_EQ(sheet->getRowHeadingWidth(), 36.0f);
  EXPECT_EQ(sheet->getColumnTitleCount(), -1);
  EXPECT_EQ(sheet->getCaretInterval(), 400);
  EXPECT_EQ(sheet->usesDrawSelf(), 1);
  EXPECT_EQ(sheet->usesBufferedDraw(), 1);
  EXPECT_EQ(sheet->reservedQuery(), 0);
  struct {
    float in, out;
  } zooms[] = {{1.0f, 1.0f}, {2.0f, 2.0f}, {0.0f, 0.25f}, {-3.0f, 0.25f}, {50.0f, 10.0f}, {__builtin_nanf(""), 1.0f}};
  for (const auto& z : zooms) EXPECT_EQ(MSheetView::saneZoom(z.in), z.out) << z.in;
  EXPECT_EQ(sheet->getDrawScale(), 1.0);
  sheet->setViewScale(2.0f);
  EXPECT_EQ(sheet->getDrawScale(), 32.0);
}

TEST_F(SheetViewTest, CoordinatesBetweenWindowAndSheet) {
  sheet->setViewScale(2.0f);
  MRect view{0, 0, 300, 400};
  MPoint p{100, 50};
  sheet->windowToSheetPoint(&p, &view);
  EXPECT_EQ(p.x, 50);
  EXPECT_EQ(p.y, 175);
  MRect r{10, 20, 30, 40};
  sheet->sheetToWindowRect(&r, &view);  // (46, 38, 30, 40) scaled by 2, y flipped
  EXPECT_EQ(r.x, 92);
  EXPECT_EQ(r.width, 60);
  EXPECT_EQ(r.height, 80);
  EXPECT_EQ(r.y, 400 - (76 + 80));
  sheet->windowToSheetRect(&r, &view);
  EXPECT_EQ(r.x, 46);
  EXPECT_EQ(r.y, 38);
  EXPECT_EQ(r.width, 30);
}

TEST_F(SheetViewTest, MovingTheCurrentCellClampsGrowsAndRefusesHiddenCells) {
  int rows = 0, cols = 0;
  model->getLayerSize(0, &rows, &cols);
  ASSERT_GT(rows, 2);
  // One row below the last grows the layer by exactly one row.
  go(rows, 0);
  int rows2 = 0, cols2 = 0;
  model->getLayerSize(0, &rows2, &cols2);
  EXPECT_EQ(rows2, rows + 1);
  EXPECT_EQ(cur().getRow(), rows);
  // Beyond the limits: clamped, never refused.
  go(40000, 20000);
  EXPECT_EQ(rc(cur()), std::make_pair(32766, 18277));
  // A range past the last column grows the columns to just hold its right edge.
  go(0, 0);
  model->getLayerSize(0, &rows, &cols);
  if (cols < 18277) {
    MAddress a(0, 0, 0), b(1, cols, 0);
    MLocalRange r;
    r.init(&a, &b);
    sheet->setAddressAndRange(&a, &r, 1);
    model->getLayerSize(0, &rows2, &cols2);
    EXPECT_EQ(cols2, cols + 1);
  }
  // B2 with B2:B2: a single selected cell has an empty range.
  selectRange(1, 1, 1, 1, 1, 1);
  EXPECT_EQ(rc(cur()), std::make_pair(1, 1));
  EXPECT_EQ(sheet->getCurSelection()->hasSelection(), 0);
  // A hidden column: error 54, nothing moves.
  hideColumns(2, 3);
  ASSERT_NE(model->isColHidden(0, 2), 0);
  go(4, 2);
  EXPECT_EQ(rc(cur()), std::make_pair(1, 1));
  ASSERT_FALSE(controller->shownErrors.empty());
  EXPECT_EQ(controller->shownErrors.back(), 54);
  // Right from B lands on E.
  typeCursor(K::KEY_RIGHT);
  EXPECT_EQ(rc(cur()), std::make_pair(1, 4));
  expectSameAsFreshPaint("C:D hidden, cursor on E2");
}

TEST_F(SheetViewTest, ScrollingIntoViewStepsAtMost200RowsThenJumps) {
  go(5, 1);
  EXPECT_EQ(sheet->getAnchorRow(), 0) << "visible: the anchor stays";
  go(30, 0);
  EXPECT_GT(sheet->getAnchorRow(), 0);
  EXPECT_LT(sheet->getAnchorRow(), 30);
  expectSameAsFreshPaint("scrolled down");
  go(2000, 0);
  EXPECT_EQ(sheet->getAnchorRow(), 2000) << "after 200 steps the anchor jumps to the row";
  go(0, 0);
  EXPECT_EQ(sheet->getAnchorRow(), 0);
  expectSameAsFreshPaint("back at the top");
}

TEST_F(SheetViewTest, ArrowsWrapInsideTheSelectedRange) {
  struct {
    int curRow, curCol;
    int key;
    int flags;
    int wantRow, wantCol;
  } cases[] = {
      {1, 3, K::KEY_RIGHT, 0, 2, 1},  // D2 -> B3
      {3, 3, K::KEY_RIGHT, 0, 1, 1},  // D4 -> B2 (one rectangle)
      {3, 1, K::KEY_UP, 0, 2, 1},     // B4 -> B3
      {1, 1, K::KEY_UP, 0, 3, 3},     // B2 -> D4
      {1, 1, K::KEY_LEFT, 0, 3, 3},   // B2 -> D4
      {3, 1, K::KEY_DOWN, 0, 1, 2},   // B4 -> C2
      {2, 2, K::KEY_HOME, 0, 1, 1},   // Home with a range: its first cell
  };
  for (const auto& c : cases) {
    selectRange(1, 1, 3, 3, c.curRow, c.curCol);
    typeCursor(c.key, c.flags);
    EXPECT_EQ(rc(cur()), std::make_pair(c.wantRow, c.wantCol)) << c.curRow << "," << c.curCol << " key " << c.key;
    EXPECT_EQ(sheet->getCurSelection()->hasSelection(), 1) << "the range stays";
  }
  expectSameAsFreshPaint("cursor inside a range");
}

TEST_F(SheetViewTest, ArrowsHomeEndAndPagesWithoutARange) {
  typeCursor(K::KEY_UP);
  EXPECT_EQ(rc(cur()), std::make_pair(0, 0)) << "row 0 stays";
  typeCursor(K::KEY_DOWN);
  typeCursor(K::KEY_RIGHT);
  EXPECT_EQ(rc(cur()), std::make_pair(1, 1));
  key(K::KEY_TAB);
  EXPECT_EQ(rc(cur()), std::make_pair(1, 2));
  key(K::KEY_TAB, K::MOD_SHIFT);
  EXPECT_EQ(rc(cur()), std::make_pair(1, 1));
  typeCursor(K::KEY_HOME);
  EXPECT_EQ(rc(cur()), std::make_pair(0, 0));
  go(3, 3);
  typeCursor(K::KEY_HOME, K::MOD_CTRL);
  EXPECT_EQ(rc(cur()), std::make_pair(3, 3)) << "Ctrl+Home: nothing";
  // PgDn moves one view down; Ctrl+PgDn one view right.
  go(0, 0);
  typeCursor(K::KEY_PGDN);
  int pageRows = cur().getRow();
  EXPECT_GT(pageRows, 5);
  EXPECT_LT(pageRows, 20);
  typeCursor(K::KEY_PGDN, K::MOD_CTRL);
  EXPECT_GT(cur().getCol(), 2);
  expectSameAsFreshPaint("after two pages");
  typeCursor(K::KEY_PGUP);
  EXPECT_EQ(cur().getRow(), 0);
  // End, then End: End mode off, no move; End, then PgDn: End mode off, a page.
  go(0, 0);
  typeCursor(K::KEY_END);
  EXPECT_EQ(sheet->isEndMode(), 1);
  EXPECT_EQ(controller->endFlag, 1);
  typeCursor(K::KEY_END);
  EXPECT_EQ(sheet->isEndMode(), 0);
  EXPECT_EQ(rc(cur()), std::make_pair(0, 0));
  typeCursor(K::KEY_END);
  typeCursor(K::KEY_PGDN);
  EXPECT_EQ(sheet->isEndMode(), 0);
  EXPECT_EQ(controller->endFlag, 0);
  EXPECT_EQ(cur().getRow(), pageRows);
}

TEST_F(SheetViewTest, EndThenDownJumpsToTheDataEdge) {
  for (int row : {0, 1, 2, 3}) {
    MAddress a(row, 0, 0);
    MException e;
    e._init();
    MSelection s = *sheet->getCurSelection();
    model->setCellText(&a, "7", 0, 0, &e, &s);
    s.free();
    e._destroy();
  }
  ASSERT_TRUE(eventually([&] { return display(3, 0) == "7"; }));
  typeCursor(K::KEY_END);
  typeCursor(K::KEY_DOWN);
  EXPECT_EQ(rc(cur()), std::make_pair(3, 0));
  EXPECT_EQ(sheet->isEndMode(), 0);
  // Far down: to row 30000 with one End jump; the picture follows.
  growRows(30010);
  MAddress far(30000, 0, 0);
  MException e;
  e._init();
  MSelection s = *sheet->getCurSelection();
  model->setCellText(&far, "9", 0, 0, &e, &s);
  s.free();
  e._destroy();
  ASSERT_TRUE(eventually([&] { return display(30000, 0) == "9"; }));
  typeCursor(K::KEY_END);
  typeCursor(K::KEY_DOWN);
  EXPECT_EQ(rc(cur()), std::make_pair(30000, 0));
  EXPECT_GT(sheet->getAnchorRow(), 29900);
  expectSameAsFreshPaint("at row 30000");
}

TEST_F(SheetViewTest, ExtendingAndCollapsingRecordSelectStatements) {
  typeCursor(K::KEY_RIGHT, K::MOD_SHIFT);
  expectSameAsFreshPaint("Shift+Right");
  typeCursor(K::KEY_DOWN, K::MOD_SHIFT);
  expectSameAsFreshPaint("Shift+Down");
  EXPECT_EQ(rc(cur()), std::make_pair(1, 1));
  EXPECT_EQ(sheet->getCurSelection()->hasSelection(), 1);
  typeCursor(K::KEY_LEFT, K::MOD_SHIFT);
  expectSameAsFreshPaint("Shift+Left shrinks");
  ASSERT_GE(controller->scripts.size(), 3u);
  EXPECT_EQ(controller->scripts[0], "SEL(\"A1:B1\")");
  EXPECT_EQ(controller->scripts[2], "SEL(\"A1:A2\")");
  key(K::KEY_ESC);
  EXPECT_EQ(sheet->getCurSelection()->hasSelection(), 0);
  EXPECT_EQ(controller->scripts.back(), "SEL(\"[A]A2\")");
  expectSameAsFreshPaint("Esc collapses");
  // Overlapping areas show selected: A1:C3 and B2:D4 together.
  MAddress a(0, 0, 0), c(2, 2, 0), b(1, 1, 0), d(3, 3, 0);
  MLocalRange two;
  two.init(&a, &c);
  two.addRange(&b, &d);
  sheet->setAddressAndRange(&a, &two, 1);
  expectSameAsFreshPaint("two overlapping areas");
  // The overlap B2 is shown inverted like the rest (white cell background becomes dark).
  uint32_t overlap = pel(36 + 72 + 30, 18 + 18 + 9);
  uint32_t single = pel(36 + 72 * 2 + 30, 18 + 9);
  EXPECT_EQ(overlap, single);
  EXPECT_NE(overlap, 0xFFFFFFu);
}

TEST_F(SheetViewTest, AnEntryIsCommittedRecordedAndTheCursorStays) {
  go(1, 1);
  type("12");
  EXPECT_EQ(sheet->isEditing(), 1);
  EXPECT_EQ(sheet->isInCellEditing(), 1);
  EXPECT_EQ(vorn->formulaText, "12") << "the edit line follows the cell";
  key(K::KEY_ENTER);
  EXPECT_EQ(sheet->isEditing(), 0);
  EXPECT_EQ(rc(cur()), std::make_pair(1, 1));
  ASSERT_TRUE(eventually([&] { return display(1, 1) == "12"; }));
  EXPECT_EQ(controller->scripts.back(), "PUTCELLCONTENTS(\"12\")");
  expectSameAsFreshPaint("12 in B2");
  // Tab commits and moves right; quotes are doubled in the statement.
  type("say \"hi\"");
  key(K::KEY_TAB);
  EXPECT_EQ(rc(cur()), std::make_pair(1, 2));
  ASSERT_GE(controller->scripts.size(), 2u);
  EXPECT_EQ(controller->scripts[controller->scripts.size() - 2], "PUTCELLCONTENTS(\"say \"\"hi\"\"\")");
  EXPECT_EQ(controller->scripts.back(), "SETBASECELL(\"[A]C2\")");
  ASSERT_TRUE(eventually([&] { return display(1, 1) == "say \"hi\""; }));
  // Esc drops an entry.
  type("x");
  key(K::KEY_ESC);
  EXPECT_EQ(sheet->isEditing(), 0);
  drain();
  EXPECT_EQ(display(1, 2), "");
  // A character with Ctrl or Alt starts nothing.
  key('a', K::MOD_CTRL);
  key('a', K::MOD_ALT);
  EXPECT_EQ(sheet->isEditing(), 0);
}

TEST_F(SheetViewTest, ARejectedEntryStaysOpenAndIsRecordedEachTime) {
  type("=1+");
  key(K::KEY_ENTER);
  EXPECT_EQ(sheet->isEditing(), 1) << "the edit stays open";
  EXPECT_FALSE(controller->shownErrors.empty());
  key(K::KEY_ENTER);
  int recorded = 0;
  for (const std::string& s : controller->scripts) recorded += s == "PUTCELLCONTENTS(\"=1+\")";
  EXPECT_EQ(recorded, 2);
  key(K::KEY_ESC);
}

TEST_F(SheetViewTest, ShiftAndCtrlEnterPostTheFillCommands) {
  go(1, 1);
  key(K::KEY_ENTER, K::MOD_SHIFT);
  key(K::KEY_ENTER, K::MOD_CTRL);
  drain();
  EXPECT_EQ(vorn->commands, (std::vector<unsigned>{5031, 5030}));
  EXPECT_EQ(rc(cur()), std::make_pair(1, 1));
}

TEST_F(SheetViewTest, KeypadEnterFollowsTheEntryMode) {
  controller->entryMode = 1;
  type("5");
  key(K::KEY_ENTER, K::MOD_CURSOR);
  EXPECT_EQ(rc(cur()), std::make_pair(1, 0));
  controller->entryMode = 3;
  key(K::KEY_ENTER, K::MOD_CURSOR);
  EXPECT_EQ(rc(cur()), std::make_pair(1, 1));
}

TEST_F(SheetViewTest, PointingPutsReferencesIntoTheFormula) {
  type("=");
  typeCursor(K::KEY_RIGHT);
  EXPECT_EQ(sheet->isPointing(), 1);
  EXPECT_STREQ(sheet->getEditString()->getText(), "=B1");
  typeCursor(K::KEY_RIGHT);
  EXPECT_STREQ(sheet->getEditString()->getText(), "=C1");
  typeCursor(K::KEY_RIGHT, K::MOD_SHIFT);
  EXPECT_STREQ(sheet->getEditString()->getText(), "=C1:D1");
  EXPECT_EQ(rc(cur()), std::make_pair(0, 0)) << "the cursor stays on the edited cell";
  type("+");
  EXPECT_EQ(sheet->isPointing(), 0);
  EXPECT_STREQ(sheet->getEditString()->getText(), "=C1:D1+");
  // A click on E5 points at it (the mouse reaches the text through setCurAd).
  go(4, 4);
  EXPECT_STREQ(sheet->getEditString()->getText(), "=C1:D1+E5");
  EXPECT_EQ(vorn->formulaText, "=C1:D1+E5");
  key(K::KEY_ESC);
}

TEST_F(SheetViewTest, OperatorsAndTemplatesOpenAnEntry) {
  sheet->insertOperator("+");
  ASSERT_NE(sheet->getEditString(), nullptr);
  EXPECT_STREQ(sheet->getEditString()->getText(), "=+");
  EXPECT_EQ(sheet->getEditString()->getSelStart(), 2);
  key(K::KEY_ESC);
  sheet->insertTextAndSelectArgs("SUM(list)");
  ASSERT_NE(sheet->getEditString(), nullptr);
  EXPECT_STREQ(sheet->getEditString()->getText(), "=SUM(list)");
  EXPECT_LT(sheet->getEditString()->getSelStart(), sheet->getEditString()->getSelEnd()) << "the arguments selected";
  key(K::KEY_ESC);
}

TEST_F(SheetViewTest, OneCaretTimerPerEdit) {
  type("a");
  key(K::KEY_ESC);
  type("b");
  int caretPings = 0;
  for (const auto& p : controller->pinged) caretPings += p.second == 400;
  EXPECT_EQ(caretPings, 1) << "an edit restarted before the tick starts no second chain";
  sheet->winPing(reinterpret_cast<MPARAM>(static_cast<intptr_t>(-1)), nullptr);
  EXPECT_EQ(sheet->isCaretTimerArmed(), 1);
  key(K::KEY_ESC);
  sheet->winPing(reinterpret_cast<MPARAM>(static_cast<intptr_t>(-1)), nullptr);
  EXPECT_EQ(sheet->isCaretTimerArmed(), 0) << "the chain ends with the edit";
}

TEST_F(SheetViewTest, AVeryLongEntryIsStored) {
  std::string text(100000, 'x');
  sheet->newEditString(text.c_str(), 0);
  sheet->startEditing(0);
  EXPECT_EQ(sheet->commitEntry(), 1);
  sheet->terminateEditing();
  ASSERT_TRUE(eventually([&] { return display(0, 0).size() > 1000; })) << display(0, 0).size();
  repaint();
  expectSameAsFreshPaint("a long label");
}

TEST_F(SheetViewTest, DeleteClearsAndRecordsOnce) {
  type("3");
  key(K::KEY_ENTER);
  ASSERT_TRUE(eventually([&] { return display(0, 0) == "3"; }));
  size_t before = controller->scripts.size();
  key(K::KEY_DELETE, K::MOD_CURSOR);
  ASSERT_TRUE(eventually([&] { return display(0, 0).empty(); }));
  ASSERT_EQ(controller->scripts.size(), before + 1);
  EXPECT_EQ(controller->scripts.back(), "CLEAR()");
}

TEST_F(SheetViewTest, SelectAllAndLayerSizeChanges) {
  sheet->selectAll(1);
  int rows = 0, cols = 0;
  model->getLayerSize(0, &rows, &cols);
  MAddress a, b;
  sheet->getCurRangePtr()->getItem(0, a, b);
  EXPECT_EQ(rc(b), std::make_pair(rows - 1, cols - 1));
  EXPECT_EQ(controller->scripts.back().rfind("SEL(\"A1:", 0), 0u) << controller->scripts.back();
  expectSameAsFreshPaint("everything selected");
}

TEST_F(SheetViewTest, AZeroSizedViewKeepsMovingAndComesBack) {
  WinSetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_SIZE);
  drain();
  go(50, 3);
  typeCursor(K::KEY_PGDN);
  EXPECT_GE(cur().getRow(), 50);
  EXPECT_LE(sheet->getAnchorRow(), cur().getRow());
  WinSetWindowPos(window, HWND_TOP, 0, 0, width, height, SWP_SIZE);
  go(0, 0);
  expectSameAsFreshPaint("back to full size");
}
