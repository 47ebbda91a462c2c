// The sheet view on the headless host with a real workbook model: the selection model
// (clamping, growth, B2:B2, error 54, scrolling into view), keys (range wrap, End jumps, Home,
// pages, Enter and Tab, Shift/Ctrl+Enter), entries and pointing with the statements they
// record, coordinates, and the picture: every selection change and scroll ends equal to a
// fresh repaint of the window.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../model/FrameTestSupport.h"
#include "TestSupport.h"
#include "ViewTestSupport.h"
#include "base/MException.h"
#include "base/MFileStream.h"
#include "pm/drg.h"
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
  // Workbook code: the answer a test sets, the times it was asked, the macros queued.
  int allowCode = 0;
  int askedForCode = 0;
  std::vector<std::string> macros;
  int allowWorkbookCode(MVornModel*, const char*) override {
    ++askedForCode;
    return allowCode;
  }
  void queueMacro(const char* text) override { macros.emplace_back(text != nullptr ? text : "<null>"); }
  char* getCharRes(int id) override {
    const char* t = id == K::STMT_SELECT            ? "SEL(\"%s\")"
                    : id == K::STMT_SET_BASE_CELL   ? "SETBASECELL(\"%s\")"
                    : id == K::STMT_CLEAR           ? "CLEAR(%s)"
                    : id == K::STMT_PUT_CELL_CONTENTS ? "PUTCELLCONTENTS(%s)"
                    : id == K::STMT_BACKGROUND_COLOR  ? "SETBKGCOLOR(\"%s\")"
                    : id == K::STMT_TEXT_COLOR        ? "SETCOLOR(\"%s\")"
                    : id == 9035                      ? "COPY()"
                    : id == 9038                      ? "PASTE(%s)"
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
  // The entry bar's view, when a test gives one; removeEdit notes whether the edit string
  // still existed when the view was asked to let go of it.
  MView* editView = nullptr;
  MSheetView* sheet = nullptr;
  MView* getEditView() override { return editView; }
  void removeEdit() override {
    calls.push_back(sheet != nullptr && sheet->getEditString() != nullptr ? "removeEdit before delete" : "removeEdit");
  }
};

// Exposes what the tests drive directly.
class TestSheet : public MSheetView {
 public:
  using MSheetView::MSheetView;
  using MSheetView::newEditString;
  using MSheetView::commitEntry;
  int isCaretTimerArmed() const { return caretTimerArmed; }
  // What was painted and inverted, when recording.
  bool recording = false;
  std::vector<MRect> painted;
  std::vector<std::string> inverted;
  int drawSelf(MDraw* draw, const MRect* update) override {
    if (recording) painted.push_back(*update);
    return MSheetView::drawSelf(draw, update);
  }
  static std::string cellText(const MAddress* a) {
    return std::to_string(a->getRow()) + "," + std::to_string(a->getCol());
  }
  static std::string rangeText(const MRange* r) {
    std::string s;
    for (int i = 0; i < r->getCount(); ++i) {
      MAddress a, b;
      r->getItem(i, a, b);
      s += (i ? " " : "") + cellText(&a) + (b.isEmpty() ? "" : "-" + cellText(&b));
    }
    return s;
  }
  void invertCursor(const MAddress* a, int f, MDraw* d, MRect* r) override {
    if (recording) inverted.push_back("cursor " + cellText(a));
    MSheetView::invertCursor(a, f, d, r);
  }
  void invertCell(const MAddress* a, int f, MDraw* d, MRect* r) override {
    if (recording) inverted.push_back("cell " + cellText(a));
    MSheetView::invertCell(a, f, d, r);
  }
  void invertRange(const MRange* g, int f, MDraw* d, MRect* r) override {
    if (recording) inverted.push_back("range " + rangeText(g));
    MSheetView::invertRange(g, f, d, r);
  }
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
    static int shot = 0;
    base += "-" + std::to_string(++shot);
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
  // The same while a drag picture or outline is up: a paint shows it again, so the window
  // equals a fresh paint with the overlay drawn over it.
  void expectSameAsFreshPaintWithPicture() {
    std::vector<uint32_t> now = pixels();
    std::string base = ::testing::TempDir() + "sheetview-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-drag";
    vornHostSnapshot(window, (base + "-now.png").c_str());
    repaint();
    std::vector<uint32_t> fresh = pixels();
    size_t diff = 0, first = now.size();
    for (size_t i = 0; i < now.size() && i < fresh.size(); ++i)
      if (now[i] != fresh[i] && diff++ == 0) first = i;
    if (diff != 0) vornHostSnapshot(window, (base + "-fresh.png").c_str());
    EXPECT_EQ(diff, 0u) << "a paint during the drag: first at " << first % width << "," << first / width
                        << " (pictures in " << base << "-now.png and -fresh.png)";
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
  // The cursor on A1 is a 2-unit inverted frame inside the cell and leaves the heading's
  // bottom line alone.
  expectSameAsFreshPaint("start");
  EXPECT_EQ(pel(50, 17), 0x000000u) << "the column heading's bottom line";
  EXPECT_EQ(pel(50, 18), 0x333333u) << "the cursor frame over the grid line";
  EXPECT_EQ(pel(50, 19), 0x000000u) << "the cursor frame";
  EXPECT_EQ(pel(50, 20), 0xFFFFFFu) << "inside the frame";
  EXPECT_EQ(pel(50, 27), 0xFFFFFFu) << "inside the cursor the cell shows normal";
  EXPECT_NE(pel(50, 35), 0xFFFFFFu) << "the cursor frame's bottom";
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
  {
    // The in-cell editor shows the text in B2.
    std::vector<uint32_t> px = pixels();
    int dark = 0;
    for (int y = 18 + 18 + 3; y < 18 + 36 - 3; ++y)
      for (int x = 36 + 72 + 3; x < 36 + 144 - 3; ++x) dark += px[static_cast<size_t>(y) * width + x] == 0 ? 1 : 0;
    EXPECT_GT(dark, 5) << "the typed text in the cell";
  }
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

// ---- The mouse ----

namespace {

// Window points (y upward) of cells and headings of a sheet view.
struct Mouse {
  SheetViewTest* t;
  TestSheet* sheet;
  MVornModel* model;
  int height;
  MPoint ofSheet(float x, float y) const { return MPoint{x, static_cast<float>(height) - y}; }
  // The middle of a cell, in window units.
  MPoint cell(int row, int col) const {
    MAddress c(row, col, 0);
    MRect r;
    model->getCellRectClamped(sheet->getAnchorAdPtr(), &c, &r);
    return ofSheet(r.x + r.width / 2 + 36, r.y + r.height / 2 + 18);
  }
  void down(const MPoint& p, int flags = 0) {
    int handled = 0;
    sheet->mouse1Down(&p, flags, handled);
  }
  void move(const MPoint& p, int flags = 0) {
    int handled = 0;
    sheet->mouseMove(&p, flags, handled);
  }
  void up(const MPoint& p, int flags = 0) {
    int handled = 0;
    sheet->mouse1Up(&p, flags, handled);
  }
  void click(const MPoint& p, int flags = 0) {
    down(p, flags);
    up(p, flags);
  }
};

}  // namespace

class SheetMouseTest : public SheetViewTest {
 protected:
  Mouse mouse() { return Mouse{this, sheet, model, height}; }
  std::string selectionText() {
    char* t = sheet->getSelectionRange();
    std::string s = t != nullptr ? t : "";
    MFree(t);
    return s;
  }
  void enter(int row, int col, const char* text) {
    MAddress a(row, col, 0);
    MException e;
    e._init();
    MSelection s = *sheet->getCurSelection();
    model->setCellText(&a, text, 0, 0, &e, &s);
    s.free();
    e._destroy();
  }
};

TEST_F(SheetMouseTest, ClickDragShiftAndCtrlClick) {
  Mouse m = mouse();
  m.click(m.cell(2, 1));
  EXPECT_EQ(rc(cur()), std::make_pair(2, 1));
  EXPECT_EQ(sheet->getCurSelection()->hasSelection(), 0);
  EXPECT_EQ(controller->scripts.back(), "SEL(\"[A]B3\")");
  // Drag B3 to D5: B3:D5, B3 current; the picture follows every step.
  m.down(m.cell(2, 1));
  m.move(m.cell(3, 2));
  expectSameAsFreshPaint("mid-drag");
  m.move(m.cell(4, 3));
  m.up(m.cell(4, 3));
  EXPECT_EQ(rc(cur()), std::make_pair(2, 1));
  EXPECT_EQ(selectionText(), "B3:D5");
  expectSameAsFreshPaint("B3:D5");
  // Shift+click on E6 with B3 current: B3:E6, B3 stays.
  m.click(m.cell(5, 4), K::MOD_SHIFT);
  EXPECT_EQ(rc(cur()), std::make_pair(2, 1));
  EXPECT_EQ(selectionText(), "B3:E6");
  // Ctrl+click on E1: a second area, E1 current.
  m.click(m.cell(0, 4), K::MOD_CTRL);
  EXPECT_EQ(rc(cur()), std::make_pair(0, 4));
  EXPECT_EQ(sheet->getAnchorColumn(), 0);
  EXPECT_EQ(sheet->getCurRangePtr()->getCount(), 2);
  expectSameAsFreshPaint("two areas");
  // Dragging from C3 to A1: A1:C3 with C3 current, SEL and SETBASECELL recorded.
  m.down(m.cell(2, 2));
  m.move(m.cell(0, 0));
  m.up(m.cell(0, 0));
  EXPECT_EQ(rc(cur()), std::make_pair(2, 2));
  EXPECT_EQ(selectionText(), "A1:C3");
  ASSERT_GE(controller->scripts.size(), 2u);
  EXPECT_EQ(controller->scripts[controller->scripts.size() - 2], "SEL(\"A1:C3\")");
  EXPECT_EQ(controller->scripts.back(), "SETBASECELL(\"[A]C3\")");
  expectSameAsFreshPaint("A1:C3");
}

TEST_F(SheetMouseTest, HeadingsSelectRowsColumnsAndTheLayer) {
  Mouse m = mouse();
  // Column C by its heading, then dragged to E.
  MPoint c = m.cell(0, 2), e = m.cell(0, 4);
  c.y = height - 9.0f;
  e.y = height - 9.0f;
  m.down(c);
  m.move(e);
  m.up(e);
  int rows = 0, cols = 0;
  model->getLayerSize(0, &rows, &cols);
  EXPECT_EQ(selectionText(), "C1:E" + std::to_string(rows));
  expectSameAsFreshPaint("columns C:E");
  // Row 3 by its heading.
  MPoint r = m.cell(2, 0);
  r.x = 10;
  m.click(r);
  MAddress a, b;
  sheet->getCurRangePtr()->getItem(0, a, b);
  EXPECT_EQ(rc(a), std::make_pair(2, 0));
  EXPECT_EQ(rc(b), std::make_pair(2, cols - 1));
  // The corner box: everything.
  m.click(m.ofSheet(5, 5));
  sheet->getCurRangePtr()->getItem(0, a, b);
  EXPECT_EQ(rc(b), std::make_pair(rows - 1, cols - 1));
  expectSameAsFreshPaint("everything");
}

TEST_F(SheetMouseTest, ColumnBDraggedTwentyWider) {
  Mouse m = mouse();
  auto border = [&] { return 36.0f + 72.0f + static_cast<float>(model->getColWidth(0, 1)); };
  {
    // The line is shown again by a paint, also after a change of the model meanwhile, and
    // a cancelled drag leaves the window as a fresh paint shows it.
    const int width = model->getColWidth(0, 1);
    const size_t recorded = controller->scripts.size();
    m.down(m.ofSheet(border() - 1, 9));
    EXPECT_EQ(sheet->getMouseMode(), 5);
    m.move(m.ofSheet(border() + 19, 9));
    expectSameAsFreshPaintWithPicture();
    enter(1, 1, "changed meanwhile");
    ASSERT_TRUE(eventually([&] { return display(1, 1) == "changed meanwhile"; }));
    repaint();
    EXPECT_EQ(key(K::KEY_ESC), 0);
    m.up(m.ofSheet(border() + 19, 9));
    drain();
    EXPECT_EQ(model->getColWidth(0, 1), width);
    EXPECT_EQ(controller->scripts.size(), recorded);
    expectSameAsFreshPaint("cancelled resize");
  }
  for (float offset : {-1.0f, 1.0f}) {  // just left, then just right of the border
    SCOPED_TRACE(offset);
    const int width = model->getColWidth(0, 1);
    const float at = border() + offset;
    m.down(m.ofSheet(at, 9));
    m.move(m.ofSheet(at + 20, 9));
    m.up(m.ofSheet(at + 20, 9));
    ASSERT_TRUE(eventually([&] { return model->getColWidth(0, 1) == width + 20; }));
    EXPECT_EQ(controller->scripts.back(), "SIZECOL( " + std::to_string(width + 20) + ", \"B1\" )");
  }
  // A drag past the column's left edge changes nothing and records nothing.
  const size_t recorded = controller->scripts.size();
  const int width = model->getColWidth(0, 1);
  m.down(m.ofSheet(border() - 1, 9));
  m.move(m.ofSheet(36.0f + 40.0f, 9));
  m.up(m.ofSheet(36.0f + 40.0f, 9));
  drain();
  EXPECT_EQ(model->getColWidth(0, 1), width);
  EXPECT_EQ(controller->scripts.size(), recorded);
}

TEST_F(SheetMouseTest, RowHeadingDoubleClickFitsTheRow) {
  Mouse m = mouse();
  MRect r;
  MAddress a2(1, 0, 0);
  model->getCellRectClamped(sheet->getAnchorAdPtr(), &a2, &r);
  MPoint edge = m.ofSheet(10, 18 + r.y + r.height - 1);
  m.down(edge);
  m.up(edge);
  int handled = 0;
  sheet->mouse1DoubleClick(&edge, 0, handled);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(controller->scripts.back(), "SIZEROW( SMART, \"A2\" )");
  m.up(edge);  // the double click's own release does nothing
  EXPECT_EQ(sheet->getMouseMode(), 0);
}

TEST_F(SheetMouseTest, ButtonTwoMovesAndCopiesCells) {
  enter(1, 1, "b2");
  enter(2, 2, "c3");
  ASSERT_TRUE(eventually([&] { return display(2, 2) == "c3"; }));
  repaint();  // as the workbook view does when the model changed
  Mouse m = mouse();
  for (int flags : {0, static_cast<int>(K::MOD_CTRL)}) {
    SCOPED_TRACE(flags);
    selectRange(1, 1, 2, 2, 1, 1);
    MPoint from = m.cell(2, 2), to = m.cell(4, 4);
    int handled = 0;
    sheet->mouse2Down(&from, flags, handled);
    sheet->mouse2MotionStart(handled);
    EXPECT_EQ(sheet->getDragRange()->getCount(), 1);
    m.move(m.cell(3, 3));
    expectSameAsFreshPaintWithPicture();
    m.move(to);
    sheet->mouse2Up(&to, flags, handled);
    drain();
    // The first corner lands on the drop cell: B2:C3 to E5:F6.
    ASSERT_TRUE(eventually([&] { return display(5, 5) == "c3"; }));
    EXPECT_EQ(display(4, 4), "b2");
    EXPECT_EQ(display(1, 1), flags ? "b2" : "") << (flags ? "copied" : "moved");
    EXPECT_EQ(selectionText(), "E5:F6");
    ASSERT_GE(controller->scripts.size(), 3u);
    size_t n = controller->scripts.size();
    EXPECT_EQ(controller->scripts[n - 3], "COPY()");
    EXPECT_EQ(controller->scripts[n - 2], "SEL(\"[A]E5\")");
    EXPECT_EQ(controller->scripts[n - 1], flags ? "PASTE()" : "PASTE(\"MOVE\")");
    // Put the cells back for the copy round.
    if (!flags) {
      enter(1, 1, "b2");
      enter(2, 2, "c3");
      ASSERT_TRUE(eventually([&] { return display(2, 2) == "c3"; }));
    }
    repaint();
  }
}

TEST_F(SheetMouseTest, EscDuringADragChangesNothing) {
  enter(1, 1, "stay");
  ASSERT_TRUE(eventually([&] { return display(1, 1) == "stay"; }));
  repaint();
  Mouse m = mouse();
  MPoint from = m.cell(1, 1), to = m.cell(3, 3);
  int handled = 0;
  sheet->mouse2Down(&from, 0, handled);
  sheet->mouse2MotionStart(handled);
  m.move(to);
  EXPECT_EQ(key(K::KEY_ESC), 0) << "a key during tracking is dropped";
  sheet->mouse2Up(&to, 0, handled);
  drain();
  EXPECT_EQ(display(1, 1), "stay");
  EXPECT_EQ(display(3, 3), "");
  expectSameAsFreshPaint("cancelled drop");
}

TEST_F(SheetMouseTest, TheContextMenuFollowsThePoint) {
  Mouse m = mouse();
  struct {
    MPoint p;
    int menu;
  } cases[] = {{m.ofSheet(5, 5), 0}, {m.ofSheet(10, 60), 1}, {m.ofSheet(100, 9), 2}, {m.cell(3, 3), 0}};
  for (const auto& c : cases) {
    int handled = 0;
    EXPECT_EQ(sheet->contextMenu(&c.p, handled), 1);
    EXPECT_EQ(sheet->getLastContextMenu(), c.menu);
  }
  int handled = 0;
  sheet->contextMenu(nullptr, handled);
  EXPECT_EQ(sheet->getLastContextMenu(), 0) << "the keyboard's menu key";
}

TEST_F(SheetMouseTest, MouseRepeatsArePackedAndOnePending) {
  Mouse m = mouse();
  m.down(m.cell(1, 1));
  const size_t before = controller->pinged.size();
  m.move(m.cell(2, 2));
  m.move(m.cell(3, 3));
  m.move(m.cell(4, 4));
  EXPECT_EQ(controller->pinged.size(), before + 1) << "one repeat pending per view";
  // The repeat with the point at rest runs the move again.
  MPoint rest = m.cell(4, 4);
  const uint32_t packed = static_cast<uint16_t>(static_cast<int16_t>(rest.x)) |
                          (static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(rest.y))) << 16);
  sheet->winPing(reinterpret_cast<MPARAM>(static_cast<intptr_t>(K::PING_MOUSE_REPEAT)),
                 reinterpret_cast<MPARAM>(static_cast<uintptr_t>(packed)));
  EXPECT_EQ(controller->pinged.size(), before + 2) << "the repeat arms the next one";
  m.up(rest);
  EXPECT_EQ(selectionText(), "B2:E5");
}

// ---- Drops ----

namespace {

// A 2 x 2 24-bit bitmap file, bottom row first.
std::string bitmapFile() {
  std::string b(54 + 16, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 2);
  b[26] = 1;
  b[28] = 24;
  put32(34, 16);
  for (size_t i = 54; i < b.size(); ++i) b[i] = static_cast<char>(0x80);
  return b;
}

}  // namespace

class SheetDropTest : public SheetMouseTest {
 protected:
  void SetUp() override {
    SheetMouseTest::SetUp();
    // Inside the process's private folder, which goes when the process ends: a folder named
    // after the process id outlived it, and a later process given the same id found the
    // FIFO of an earlier run already there.
    std::string made = vorn::test::tempDir() + "/sheetdrop-XXXXXX";
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    dir = made + "/";
  }
  std::string file(const std::string& name, const std::string& bytes) {
    FILE* f = std::fopen((dir + name).c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return dir + name;
  }
  MColor color(uint32_t rgb) {
    MColor c;
    c.init(rgb);
    return c;
  }
  std::string dir;
};

TEST_F(SheetDropTest, AColourOnTheSelectedRangeColoursItAndIsRecorded) {
  Mouse m = mouse();
  selectRange(1, 1, 2, 2, 1, 1);
  MPoint p = m.cell(2, 2);
  sheet->dropBackgroundColor(color(0xFF0000), static_cast<int>(p.x), static_cast<int>(p.y));
  ASSERT_FALSE(controller->scripts.empty());
  EXPECT_EQ(controller->scripts.back(), "SETBKGCOLOR(\"16711680\") /* Red: 255, Green: 0, Blue: 0 */");
  ASSERT_TRUE(eventually([&] {
    repaint();
    return pel(36 + 72 + 20, 18 + 18 + 18 + 9) != 0xFFFFFFu;
  }));
  // Outside the selection: that cell only, nothing recorded.
  const size_t recorded = controller->scripts.size();
  MPoint q = m.cell(4, 0);
  sheet->dropForegroundColor(color(0x0000FF), static_cast<int>(q.x), static_cast<int>(q.y));
  EXPECT_EQ(controller->scripts.size(), recorded);
  // A text colour on a heading does nothing.
  sheet->dropForegroundColor(color(0x00FF00), 100, height - 9);
  EXPECT_EQ(controller->scripts.size(), recorded);
}

TEST_F(SheetDropTest, AFontOnTheHeadingsSetsTheLayerFontAndTheHeadingHeight) {
  MFont f;
  f.init();
  f.size = 14;
  sheet->dropFont(&f, 100, height - 9);
  EXPECT_EQ(sheet->getColHeadingHeight(), 20.0f);
}

TEST_F(SheetDropTest, ABitmapFileBecomesAPictureAndAMetafileAloneIsRefused) {
  std::string bmp = file("a.bmp", bitmapFile());
  std::string other = file("b.txt", "text");
  const char* one[] = {other.c_str()};
  EXPECT_EQ(SHORT1FROMMR(vornTestDragOver(one, 1, 200, 150)), DOR_NEVERDROP);
  vornTestDragLeave();
  // Over the headings: no drop.
  const char* pic[] = {bmp.c_str()};
  EXPECT_EQ(SHORT1FROMMR(vornTestDragOver(pic, 1, 200, height - 5)), DOR_NODROP);
  EXPECT_EQ(SHORT1FROMMR(vornTestDragOver(pic, 1, 200, 150)), DOR_DROP);
  EXPECT_TRUE(vornTestDrop());
  drain();
  MPoint at{200 - 36.0f, static_cast<float>(height - 150) - 18.0f};
  ASSERT_TRUE(eventually([&] {
    char* name = nullptr;
    int found = model->frameAt(sheet->getAnchorAdPtr(), &at, &name);
    MFree(name);
    return found != 0;
  }));
  EXPECT_TRUE(controller->shownErrors.empty());
}

TEST_F(SheetDropTest, AFifoNamedLikeABitmapNeverBlocks) {
  // The stream a drop reads with refuses what is not a regular file, at once.
  std::string fifo = dir + "pipe.bmp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  MFileStream s(0, fifo.c_str());
  EXPECT_NE(s.isError(), 0);
}

// ---- What a change repaints ----

TEST_F(SheetViewTest, ShiftRightInvertsOneStripAndMovesTheCursorBox) {
  go(1, 1);
  typeCursor(K::KEY_RIGHT, K::MOD_SHIFT);  // B2:C2
  sheet->recording = true;
  typeCursor(K::KEY_DOWN, K::MOD_SHIFT);  // B2:C3: the row strip B3:C3 and the cursor box
  EXPECT_EQ(sheet->inverted, (std::vector<std::string>{"cursor 1,2", "range 2,1-2,2", "cursor 2,2"}));
  sheet->inverted.clear();
  typeCursor(K::KEY_RIGHT, K::MOD_SHIFT);  // B2:D3: the column strip D2:D3
  EXPECT_EQ(sheet->inverted, (std::vector<std::string>{"cursor 2,2", "range 1,3-2,3", "cursor 2,3"}));
  sheet->inverted.clear();
  typeCursor(K::KEY_LEFT, K::MOD_SHIFT);  // back to B2:C3: the same strip inverted back
  EXPECT_EQ(sheet->inverted, (std::vector<std::string>{"cursor 2,3", "range 1,3-2,3", "cursor 2,2"}));
  drain();
  EXPECT_TRUE(sheet->painted.empty()) << "nothing is repainted";
  sheet->recording = false;
  expectSameAsFreshPaint("B2:C3");
}

TEST_F(SheetViewTest, ScrollingPaintsOnlyWhatIsUncovered) {
  const MAddress* anchor = sheet->getAnchorAdPtr();
  MAddress a2(1, 0, 0);
  MRect row;
  model->getCellRectClamped(anchor, &a2, &row);
  sheet->recording = true;
  // One row down: only the bottom strip.
  sheet->setAnchorRow(1);
  sheet->scrollFrom(0, 0);
  ASSERT_EQ(sheet->painted.size(), 1u);
  EXPECT_LE(sheet->painted[0].height, row.height + 2);
  EXPECT_EQ(sheet->painted[0].y, 0) << "the bottom of the window";
  EXPECT_EQ(sheet->painted[0].width, width);
  sheet->painted.clear();
  expectSameAsFreshPaint("one row down");
  // Half the cell area's width: the uncovered strip twice, the second 2 wider each side.
  sheet->recording = true;
  sheet->painted.clear();
  const int before = sheet->getAnchorColumn();
  const float half = (static_cast<float>(width) - 36) / 2;
  MAddress far(1, before + 2, 0);
  MRect r;
  MAddress from(1, before, 0);
  model->getCellRectClamped(&from, &far, &r);
  // Two 72-wide columns are 144 of the 364 units: a partial move, one paint.
  sheet->setAnchorColumn(before + 2);
  sheet->scrollFrom(1, before);
  ASSERT_GE(sheet->painted.size(), 1u);
  EXPECT_LT(r.x, half + 1);
  sheet->painted.clear();
  expectSameAsFreshPaint("two columns right");
  // A far move repaints all.
  sheet->recording = true;
  sheet->painted.clear();
  sheet->setAnchorRow(500);
  sheet->scrollFrom(1, before + 2);
  drain();
  WinUpdateWindow(window);
  ASSERT_EQ(sheet->painted.size(), 1u);
  EXPECT_GE(sheet->painted[0].height, height);
  sheet->recording = false;
  expectSameAsFreshPaint("far move");
}

TEST_F(SheetViewTest, TheEditStringIsTakenFromTheEntryBarBeforeItIsDeleted) {
  viewtest::RecordingView entryBar;
  vorn->editView = &entryBar;
  vorn->sheet = sheet;
  controller->inCell = 0;
  for (int k : {static_cast<int>(K::KEY_ESC), static_cast<int>(K::KEY_ENTER)}) {
    vorn->calls.clear();
    type("x");
    ASSERT_EQ(sheet->isEditing(), 1);
    EXPECT_EQ(sheet->isInCellEditing(), 0) << "the entry bar edits";
    key(k);
    EXPECT_EQ(sheet->isEditing(), 0);
    int before = 0;
    for (const std::string& c : vorn->calls) before += c == "removeEdit before delete";
    EXPECT_GE(before, 1) << k;
  }
  vorn->editView = nullptr;
}

// ---- Frames ----

using frametest::FakeFrame;

// Frames of the tests' own kind (a plain fill in one colour, and a text box) on the sheet.
class SheetFrameTest : public SheetDropTest {
 protected:
  std::string addFrame(int kind, float x, float y, float w, float h) {
    MRect r;
    r.set(x, y, w, h);
    MAddress a1(0, 0, 0);
    MSelection s = *sheet->getCurSelection();
    char* given = model->newFrame(&r, &a1, kind, nullptr, 0, &s);
    s.free();
    std::string name = given != nullptr ? given : "";
    MFree(given);
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(eventually([&] { return frameRect(name).width == w; }));
    repaint();
    return name;
  }
  // The frame's rectangle in cell-area units from the anchor; width -1 when there is none.
  MRect frameRect(const std::string& name) {
    MRect r;
    r.set(0, 0, -1, -1);
    if (!model->getFrameRect(sheet->getAnchorAdPtr(), name.c_str(), &r)) r.set(0, 0, -1, -1);
    return r;
  }
  // A window point at (dx, dy) cell-area units from the frame's top-left corner.
  MPoint onFrame(const std::string& name, float dx, float dy) {
    MRect r = frameRect(name);
    return mouse().ofSheet(36 + r.x + dx, 18 + r.y + dy);
  }
  std::string selectedFrame() {
    const MSelection* s = sheet->getCurSelection();
    return s->isFrameSelected() && s->frames != nullptr && s->frames[0] != nullptr ? s->frames[0] : "";
  }
  // A copy of the test frame's fields, read under the model's lock once every request
  // posted before has run (a waiting request that changes nothing goes through the queue).
  struct FakeFields {
    bool found = false;
    uint32_t color = 0, fill = 0;
    int fontSize = 0;
    std::string text;
    MPoint lastPoint{-1, -1};
  };
  FakeFields fake(const std::string& name) {
    MSelection s = *sheet->getCurSelection();
    model->frameToFront("<no such frame>", 1, 0, &s);
    s.free();
    MReadLocked held(lastModel->lock);
    FakeFields out;
    if (auto* f = dynamic_cast<FakeFrame*>(lastModel->findFrame(name.c_str()))) {
      out = {true, f->color, f->fill, f->fontSize, f->text, f->lastPoint};
    }
    return out;
  }
  int frameCount() {
    MReadLocked held(lastModel->lock);
    return lastModel->frameCount;
  }
  std::string script(const std::string& name) {
    MGraphSettings* g = model->getFrameSettings(name.c_str());
    std::string s = g != nullptr && g->getScript() != nullptr ? g->getScript() : "";
    delete g;
    return s;
  }
  frametest::FakeKinds kinds;
};

TEST_F(SheetFrameTest, AClickSelectsAFrameAndACellClickGivesItUp) {
  Mouse m = mouse();
  const std::string name = addFrame(FakeFrame::PLAIN, 100, 60, 80, 50);
  EXPECT_EQ(pel(36 + 140, 18 + 85), 0x00FF00u) << "the frame is drawn over the cells";
  m.click(onFrame(name, 40, 25));
  EXPECT_EQ(selectedFrame(), name);
  EXPECT_EQ(controller->scripts.back(), "SEL(\"" + name + "\")");
  expectSameAsFreshPaint("frame selected");
  int handled = 0;
  MPoint p = onFrame(name, 40, 25);
  EXPECT_EQ(sheet->contextMenu(&p, handled), 1);
  EXPECT_EQ(sheet->getLastContextMenu(), 3) << "the frames' menu";
  m.click(m.cell(0, 0));
  EXPECT_EQ(selectedFrame(), "");
  EXPECT_EQ(rc(cur()), std::make_pair(0, 0));
  expectSameAsFreshPaint("frame given up");
}

// A double click on a text frame edits its text; a click on a cell then stores the edited
// text in the frame.  A plain frame has no text to edit.
TEST_F(SheetFrameTest, ADoubleClickEditsATextFrameAndAClickAwayStoresTheText) {
  Mouse m = mouse();
  const std::string text = addFrame(FakeFrame::TEXT, 100, 60, 80, 50);
  const std::string plain = addFrame(FakeFrame::PLAIN, 220, 60, 80, 50);
  MSelection s = *sheet->getCurSelection();
  model->setFrameText(text.c_str(), "hello", 0, &s);
  s.free();
  ASSERT_EQ(fake(text).text, "hello");
  int handled = 0;
  MPoint p = onFrame(plain, 40, 25);
  m.click(p);
  ASSERT_EQ(selectedFrame(), plain);
  sheet->mouse1DoubleClick(&p, 0, handled);
  m.up(p);
  EXPECT_EQ(sheet->isEditing(), 0) << "nothing to edit in a plain frame";
  p = onFrame(text, 40, 25);
  m.click(p);
  ASSERT_EQ(selectedFrame(), text);
  sheet->mouse1DoubleClick(&p, 0, handled);
  m.up(p);
  ASSERT_EQ(sheet->isEditing(), 1);
  ASSERT_NE(sheet->getEditString(), nullptr);
  EXPECT_STREQ(sheet->getEditString()->getText(), "hello");
  type(" world");
  m.click(m.cell(0, 0));
  EXPECT_EQ(fake(text).text, "hello world");
  EXPECT_EQ(sheet->isEditing(), 0);
  EXPECT_EQ(selectedFrame(), "");
  EXPECT_EQ(display(0, 0), "") << "the text went to the frame, not to the cell";
}

// A frame with a script is a button: its script is workbook code and is queued only when the
// controller says this workbook's code may run; Ctrl+click selects the button instead.
TEST_F(SheetFrameTest, AButtonRunsItsScriptOnlyWithConsentAndCtrlSelectsIt) {
  Mouse m = mouse();
  const std::string name = addFrame(FakeFrame::PLAIN, 100, 60, 80, 50);
  MSelection s = *sheet->getCurSelection();
  model->setScript("Hello", "say 'hi'", 0, 0, &s);
  MGraphSettings g;
  g.setScript("Hello");
  model->setFrameSettings(name.c_str(), &g, 0, &s);
  s.free();
  ASSERT_TRUE(eventually([&] { return script(name) == "Hello"; }));
  struct {
    int allow, flags;
    std::vector<std::string> macros;
    int asked;
    bool selected;
  } cases[] = {
      {0, 0, {}, 1, false},
      {1, 0, {"say 'hi'"}, 1, false},
      {1, static_cast<int>(K::MOD_CTRL), {}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "allow " << c.allow << " flags " << c.flags);
    m.click(m.cell(0, 0));
    controller->allowCode = c.allow;
    controller->askedForCode = 0;
    controller->macros.clear();
    m.click(onFrame(name, 40, 25), c.flags);
    drain();
    EXPECT_EQ(controller->macros, c.macros);
    EXPECT_EQ(controller->askedForCode, c.asked);
    EXPECT_EQ(selectedFrame(), c.selected ? name : "");
  }
}

// With the frame selected, a press on one of its eight handles drags that edge or corner; a
// press inside away from the handles starts nothing; Esc cancels.
TEST_F(SheetFrameTest, HandlesResizeTheSelectedFrame) {
  Mouse m = mouse();
  const std::string name = addFrame(FakeFrame::PLAIN, 100, 60, 80, 50);
  // Inside, away from every handle: nothing.
  m.click(onFrame(name, 15, 15));  // selects it (the handles are tried only on a selected frame)
  ASSERT_EQ(selectedFrame(), name);
  m.down(onFrame(name, 30, 20));
  EXPECT_EQ(sheet->getMouseMode(), 0);
  m.up(onFrame(name, 30, 20));
  EXPECT_EQ(selectedFrame(), name);
  // A cancelled handle drag leaves the frame and the window as they were.
  MPoint corner = onFrame(name, 78, 48);
  m.down(corner);
  EXPECT_EQ(sheet->getMouseMode(), 8);
  m.move(MPoint{corner.x + 30, corner.y - 30});
  EXPECT_EQ(key(K::KEY_ESC), 0);
  m.up(MPoint{corner.x + 30, corner.y - 30});
  drain();
  MRect after = frameRect(name);
  EXPECT_EQ(after.width, 80);
  EXPECT_EQ(after.height, 50);
  expectSameAsFreshPaint("cancelled handle drag");
  struct {
    const char* what;
    float px, py;  // the press, from the frame's corner
    float dx, dy;
    MRect want;  // each from the one before, the first from 100,60 80x50
  } cases[] = {
      {"bottom right corner", 78, 48, 20, 10, {100, 60, 100, 60}},
      {"top left corner", 2, 2, 10, 5, {110, 65, 90, 55}},
      {"top middle: only the height", 45, 2, 30, -15, {110, 50, 90, 70}},
      {"right middle, past the left edge: the least width", 88, 35, -200, 0, {110, 50, 10, 70}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m.click(onFrame(name, 15, 15));
    ASSERT_EQ(selectedFrame(), name);
    MPoint from = onFrame(name, c.px, c.py);
    m.down(from);
    ASSERT_EQ(sheet->getMouseMode(), 8);
    MPoint to{from.x + c.dx, from.y - c.dy};
    m.move(to);
    expectSameAsFreshPaintWithPicture();
    m.up(to);
    ASSERT_TRUE(eventually([&] {
      MRect r = frameRect(name);
      return r.x == c.want.x && r.y == c.want.y && r.width == c.want.width && r.height == c.want.height;
    })) << frameRect(name).x << "," << frameRect(name).y << " " << frameRect(name).width << "x"
        << frameRect(name).height;
    repaint();  // as the workbook view does when the model changed
  }
}

// Button 2 drags a frame's outline; the frame lands moved by the drag, or a copy lands there
// when a modifier was held, the original staying.
TEST_F(SheetFrameTest, ButtonTwoMovesOrCopiesAFrame) {
  const std::string name = addFrame(FakeFrame::PLAIN, 100, 60, 80, 50);
  for (int flags : {0, static_cast<int>(K::MOD_CTRL)}) {
    SCOPED_TRACE(flags);
    const MRect before = frameRect(name);
    const int count = frameCount();
    MPoint from = onFrame(name, 40, 25), to{from.x + 30, from.y - 20};
    int handled = 0;
    sheet->mouse2Down(&from, flags, handled);
    sheet->mouse2MotionStart(handled);
    EXPECT_EQ(sheet->getMouseMode(), 7);
    Mouse m = mouse();
    m.move(MPoint{from.x + 10, from.y - 5});
    expectSameAsFreshPaintWithPicture();
    m.move(to);
    sheet->mouse2Up(&to, flags, handled);
    if (flags == 0) {
      ASSERT_TRUE(eventually([&] { return frameRect(name).x == before.x + 30; }));
      EXPECT_EQ(frameRect(name).y, before.y + 20);
      EXPECT_EQ(frameRect(name).width, before.width);
      EXPECT_EQ(frameCount(), count);
    } else {
      ASSERT_TRUE(eventually([&] { return frameCount() == count + 1; }));
      EXPECT_EQ(frameRect(name).x, before.x) << "the original stays";
      char* at = nullptr;
      MPoint landed{before.x + 30 + 40, before.y + 20 + 25};
      ASSERT_TRUE(model->frameAt(sheet->getAnchorAdPtr(), &landed, &at));
      EXPECT_STRNE(at, name.c_str());
      MRect copy = frameRect(at);
      MFree(at);
      EXPECT_EQ(copy.x, before.x + 30);
      EXPECT_EQ(copy.y, before.y + 20);
    }
    repaint();
    expectSameAsFreshPaint("after the frame drag");
  }
}

// Colours and fonts dropped on a frame go to the frame, never to the cells under it.
TEST_F(SheetFrameTest, DropsOnAFrameGoToTheFrame) {
  const std::string plain = addFrame(FakeFrame::PLAIN, 100, 60, 80, 50);
  const std::string text = addFrame(FakeFrame::TEXT, 200, 150, 60, 40);
  const size_t recorded = controller->scripts.size();
  MPoint p = onFrame(plain, 40, 25), q = onFrame(text, 30, 20);
  sheet->dropBackgroundColor(color(0x112233), static_cast<int>(p.x), static_cast<int>(p.y));
  sheet->dropForegroundColor(color(0x445566), static_cast<int>(p.x), static_cast<int>(p.y));
  MFont f;
  f.init();
  f.size = 17;
  sheet->dropFont(&f, static_cast<int>(q.x), static_cast<int>(q.y));
  const FakeFields a = fake(plain), b = fake(text);
  ASSERT_TRUE(a.found && b.found);
  EXPECT_EQ(a.fill, 0x112233u);
  EXPECT_EQ(a.color, 0x445566u);
  EXPECT_EQ(b.fontSize, 17);
  EXPECT_EQ(a.lastPoint.x, 40.0f) << "the point inside the frame";
  EXPECT_EQ(controller->scripts.size(), recorded) << "no cell statement";
  EXPECT_EQ(sheet->getColHeadingHeight(), 18.0f) << "a font on a frame is not the layer's";
  EXPECT_EQ(b.color, 0x00FF00u) << "the other frame kept its colour";
}

// The selected range is inverted over exactly the pels of its cells at every zoom: the
// window with B2:B3 selected (B2 current, which shows normal) differs from the window with B2
// alone in one filled rectangle, B3's own.
TEST_F(SheetViewTest, TheSelectedRangeIsInvertedOverItsCellsAtEveryZoom) {
  struct {
    float zoom;
    size_t x, y, w, h;  // window pels from the top left
  } cases[] = {{0.5f, 54, 27, 36, 9}, {1.0f, 108, 54, 72, 18}, {2.0f, 216, 108, 144, 36}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zoom);
    sheet->setViewScale(c.zoom);
    MAddress b2(1, 1, 0);
    MLocalRange none;
    sheet->setAddressAndRange(&b2, &none, 1);
    repaint();
    std::vector<uint32_t> alone = pixels();
    selectRange(1, 1, 2, 1, 1, 1);
    std::vector<uint32_t> range = pixels();
    expectSameAsFreshPaint("range");
    size_t x0 = SIZE_MAX, y0 = SIZE_MAX, x1 = 0, y1 = 0, n = 0;
    for (size_t i = 0; i < alone.size(); ++i)
      if (alone[i] != range[i]) {
        const size_t x = i % width, y = i / width;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        ++n;
      }
    ASSERT_GT(n, 0u);
    EXPECT_EQ(x0, c.x);
    EXPECT_EQ(y0, c.y);
    EXPECT_EQ(x1 + 1 - x0, c.w);
    EXPECT_EQ(y1 + 1 - y0, c.h);
    EXPECT_EQ(n, c.w * c.h) << "one filled rectangle";
  }
}
