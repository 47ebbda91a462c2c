// The workbook view: layout of its children, scrolling over hidden columns, the scroll
// bars' range and position, repainting after a change, the folder of the workbook, and the
// workbook commands with their statements and their enabling.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../model/FrameTestSupport.h"
#include "../model/MVornModelTestSupport.h"
#include "ViewTestSupport.h"
#include "base/MChange.h"
#include "base/MException.h"
#include "model/MClipStream.h"
#include "model/MInterest.h"
#include "model/MRequestArgs.h"
#include "model/MVornModel.h"
#include "pm/winctl.h"
#include "views/MScrollView.h"
#include "views/MSheetView.h"
#include "views/MVornView.h"

using namespace viewtest;
using facadetest::RecordingModel;

namespace {

class VornViewTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    model = new MVornModel(&RecordingModel::make);
    model->setUp(controller);
    recorder = RecordingModel::last();
    // Removing a model's last interest ends the model: the test keeps one of its own, so
    // the model outlives the view and the test deletes it.
    model->addInterest(&keep);
    top = new RecordingView;
    topWindow = bind(top, 600, 400);
    WinShowWindow(topWindow, TRUE);
    view = new MVornView(top, model);
    MRect r{0, 0, 600, 400};
    view->setUp(&r, 0, 0);
    drain();
    recorder->take();
    controller->scripts.clear();
  }
  void TearDown() override {
    WinDestroyWindow(topWindow);  // ends the workbook view and its children
    drain();
    model->cleanUp(controller);
    delete model;
    ViewTest::TearDown();
  }
  SWP posOf(MView* v) {
    SWP swp{};
    WinQueryWindowPos(v->getView(), &swp);
    return swp;
  }
  std::vector<int> codes() {
    std::vector<int> out;
    for (const facadetest::Seen& s : recorder->take()) out.push_back(s.code);
    return out;
  }
  void hideColumns(int first, int last) {
    MAddress a(0, first, 0), b(0, last, 0);
    MLocalRange cols;
    cols.init(&a, &b);
    MException e;
    e._init();
    model->setColWidths(&cols, -2, view->getCurSelection(), 0, &e);
    e._destroy();
    recorder->take();
  }
  MInterest keep;
  MVornModel* model = nullptr;
  RecordingModel* recorder = nullptr;
  RecordingView* top = nullptr;
  HWND topWindow = NULLHANDLE;
  MVornView* view = nullptr;
};

TEST_F(VornViewTest, ChildrenAreLaidOutAndAZeroSizedWindowWorks) {
  MSheetView* sheet = view->getSheetView();
  ASSERT_NE(sheet, nullptr);
  SWP s = posOf(sheet), h = posOf(view->getHorzScroller()), v = posOf(view->getVertScroller());
  EXPECT_EQ(std::vector<LONG>({s.x, s.y, s.cx, s.cy}), std::vector<LONG>({0, 16, 584, 384}));
  EXPECT_EQ(std::vector<LONG>({h.x, h.y, h.cx, h.cy}), std::vector<LONG>({0, 0, 600, 16}));
  EXPECT_EQ(std::vector<LONG>({v.x, v.y, v.cx, v.cy}), std::vector<LONG>({584, 16, 16, 384}));
  // Sized to nothing: no child gets a negative size; back again, all are where they were.
  WinSetWindowPos(view->getView(), HWND_TOP, 0, 0, 0, 0, SWP_SIZE);
  drain();
  s = posOf(sheet);
  v = posOf(view->getVertScroller());
  EXPECT_EQ(s.cx, 0);
  EXPECT_EQ(s.cy, 0);
  EXPECT_EQ(v.cy, 0);
  WinSetWindowPos(view->getView(), HWND_TOP, 0, 0, 600, 400, SWP_SIZE);
  drain();
  s = posOf(sheet);
  EXPECT_EQ(std::vector<LONG>({s.x, s.y, s.cx, s.cy}), std::vector<LONG>({0, 16, 584, 384}));
  // The interest is registered: the display messages reach the view.
  EXPECT_NE(view->getInterest(), nullptr);
}

TEST_F(VornViewTest, ScrollingSkipsHiddenColumns) {
  hideColumns(2, 3);  // C and D
  MSheetView* sheet = view->getSheetView();
  struct Case {
    const char* what;
    int from;
    int command;
    int position;
    int to;
  };
  const Case cases[] = {
      {"line left at A stays", 0, SB_LINELEFT, 0, 0},
      {"line right from B skips C and D", 1, SB_LINERIGHT, 0, 4},
      {"line left from E skips D and C", 4, SB_LINELEFT, 0, 1},
      {"thumb to the fourth visible column", 0, SB_SLIDERTRACK, 3, 5},
      {"end of scroll keeps the column", 7, SB_ENDSCROLL, 0, 7},
  };
  for (const Case& c : cases) {
    sheet->setAnchorColumn(c.from);
    view->updateScrollers();
    int handled = 0;
    view->horizScroll(0, c.position, c.command, handled);
    EXPECT_EQ(handled, 1) << c.what;
    EXPECT_EQ(sheet->getAnchorColumn(), c.to) << c.what;
  }
  // A page is eight visible columns: from A, past the hidden C and D, to K.
  sheet->setAnchorColumn(0);
  view->updateScrollers();
  int handled = 0;
  view->horizScroll(0, 0, SB_PAGERIGHT, handled);
  EXPECT_EQ(sheet->getAnchorColumn(), 10);
  view->horizScroll(0, 0, SB_PAGELEFT, handled);
  EXPECT_EQ(sheet->getAnchorColumn(), 0);
  // Rows the same way.
  sheet->setAnchorRow(0);
  view->vertScroll(0, 0, SB_LINEDOWN, handled);
  EXPECT_EQ(sheet->getAnchorRow(), 1);
  view->vertScroll(0, 0, SB_LINEUP, handled);
  view->vertScroll(0, 0, SB_LINEUP, handled);
  EXPECT_EQ(sheet->getAnchorRow(), 0);
}

TEST_F(VornViewTest, ScrollBarsShowRangeAndPositionInVisibleColumns) {
  hideColumns(2, 3);
  MSheetView* sheet = view->getSheetView();
  sheet->setAnchorColumn(4);  // E: two visible columns before it
  view->updateScrollers();
  int visRows = 0, visCols = 0;
  model->getVisibleSize(0, &visRows, &visCols);
  int first = -1, last = -1;
  view->getHorzScroller()->getRange(first, last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(view->getHorzScroller()->getPosition(), 2);
  // The range ends where the last page of visible columns starts: the total less the
  // columns the window shows (a part-shown last column not counted).
  EXPECT_GT(last, 0);
  EXPECT_LT(last, visCols);
  int shown = visCols - last;
  EXPECT_GE(shown, 3);
  EXPECT_LE(shown, 584 / 20);
  view->getVertScroller()->getRange(first, last);
  EXPECT_EQ(view->getVertScroller()->getPosition(), 0);
  EXPECT_LT(last, visRows);
  // The thumbs: the whole columns and rows the window shows (from E, the columns after it
  // all of the default width) out of all visible ones.
  MRect r{};
  sheet->getViewRect(&r);
  ASSERT_EQ(model->getColWidth(0, 5), model->getColWidth(0, 4));
  const int wholeCols = static_cast<int>((r.width - 36) / static_cast<float>(model->getColWidth(0, 4)));
  const int wholeRows = static_cast<int>((r.height - 18) / static_cast<float>(model->getRowHeight(0, 0)));
  ASSERT_GT(wholeCols, 1);
  ASSERT_GT(wholeRows, 1);
  int visible = -1, total = -1;
  view->getHorzScroller()->getThumbSize(visible, total);
  EXPECT_EQ(visible, wholeCols);
  EXPECT_EQ(total, visCols) << "the hidden columns are not counted";
  view->getVertScroller()->getThumbSize(visible, total);
  EXPECT_EQ(visible, wholeRows);
  EXPECT_EQ(total, visRows);
}

TEST_F(VornViewTest, ChangesRepaintOnlyWhatTheyTouch) {
  MSheetView* sheet = view->getSheetView();
  HWND sw = sheet->getView();
  auto invalid = [&]() {
    RECTL r{0, 0, 0, 0};
    WinQueryUpdateRect(sw, &r);
    return r;
  };
  auto settle = [&]() {
    drain();
    WinValidateRect(sw, nullptr, FALSE);
  };
  settle();
  MChange other;
  MAddress onLayer1(3, 3, 1);
  other.add(&onLayer1);
  view->winUpdateSheet(&other);
  RECTL r = invalid();
  EXPECT_TRUE(r.xRight <= r.xLeft || r.yTop <= r.yBottom);

  MChange one;
  MAddress b3(2, 1, 0);
  one.add(&b3);
  view->winUpdateSheet(&one);
  r = invalid();
  EXPECT_GT(r.xRight - r.xLeft, 0);
  EXPECT_GT(r.yTop - r.yBottom, 0);
  EXPECT_LT(r.yTop - r.yBottom, 384 / 4);  // one row, across the width
  EXPECT_GE(r.xRight - r.xLeft, 584 / 2);
  settle();

  MChange all;
  all.setAll();
  view->winUpdateSheet(&all);
  r = invalid();
  EXPECT_EQ(r.yTop - r.yBottom, 384);
  EXPECT_EQ(r.xRight - r.xLeft, 584);
  settle();

  // Through the interest: a posted change reaches the view and is freed by the dispatcher.
  auto* posted = new MChange;
  posted->add(&b3);
  WinPostMsg(view->getView(), WM_USER + 1, MPFROMP(posted), nullptr);
  WinPostMsg(view->getView(), WM_USER + 6, MPFROMP(new MChange), nullptr);
  drain();
}

TEST_F(VornViewTest, TheFolderIsCutAtTheLastSlash) {
  struct Case {
    const char* name;
    const char* folder;
  };
  const Case cases[] = {{"/x/y.vrn", "/x"}, {"y.vrn", ""}, {"/y.vrn", ""}, {"/a/b/c.vrn", "/a/b"}};
  for (const Case& c : cases) {
    model->setFileName(c.name, 0);
    recorder->take();
    char* folder = view->getDirectory();
    ASSERT_NE(folder, nullptr);
    EXPECT_STREQ(folder, c.folder) << c.name;
    MFree(folder);
  }
}

TEST_F(VornViewTest, WindowGoingTakesItsDisplayMessagesAlong) {
  // A change posted by the interest and still queued when the window goes is freed (the
  // leak check of the sanitizer build shows a lost one).
  WinPostMsg(view->getView(), WM_USER + 1, MPFROMP(new MChange), nullptr);
  WinPostMsg(view->getView(), WM_USER + 3, MPFROMP(new MChange), nullptr);
  WinDestroyWindow(view->getView());
  drain();
}

struct CommandCase {
  unsigned id;
  std::vector<int> requests;
  std::vector<std::string> statements;
  // The request's arguments (see describe below): the handled word, the record's three
  // words, then what the record carries.
  std::string args;
};

// ---- A request's arguments as text ----

std::string cellName(const MAddress& a) {
  if (a.isEmpty()) return "-";
  std::string col;
  for (int c = a.getCol() + 1; c > 0; c = (c - 1) / 26) col.insert(col.begin(), static_cast<char>('A' + (c - 1) % 26));
  return col + std::to_string(a.getRow() + 1);
}

std::string rangeName(const MRange* r) {
  if (r == nullptr || r->getCount() == 0) return "-";
  std::string out;
  for (int i = 0; i < r->getCount(); ++i) {
    MAddress a, b;
    r->getItem(i, a, b);
    out += (i ? "," : "") + cellName(a) + (b.isEmpty() ? "" : ":" + cellName(b));
  }
  return out;
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", v);
  return b;
}

// The parts of a format its set mask chooses.
std::string formatText(const MFormat& f) {
  struct Part {
    uint32_t mask, bits;
    const char* name;
  };
  static const Part parts[] = {{MFormat::SET_LEFT_BORDER, MFormat::LEFT_BORDER, "left"},
                               {MFormat::SET_RIGHT_BORDER, MFormat::RIGHT_BORDER, "right"},
                               {MFormat::SET_TOP_BORDER, MFormat::TOP_BORDER, "top"},
                               {MFormat::SET_BOTTOM_BORDER, MFormat::BOTTOM_BORDER, "bottom"},
                               {MFormat::SET_HALIGN, MFormat::HALIGN, "halign"},
                               {MFormat::SET_PROTECTED, MFormat::PROTECTED, "protected"},
                               {MFormat::SET_INPUT_TYPE, MFormat::INPUT_TYPE, "input"},
                               {MFormat::SET_UNDERLINE, MFormat::UNDERLINE, "underline"},
                               {MFormat::SET_WRAP, MFormat::WRAP, "wrap"},
                               {MFormat::SET_HIDE_ZERO, MFormat::HIDE_ZERO, "hidezero"},
                               {MFormat::SET_VALIGN, MFormat::VALIGN, "valign"}};
  std::string out = "format mask=" + hex(f.setMask);
  for (const Part& p : parts)
    if (f.setMask & p.mask) {
      uint32_t shift = 0;
      while (((p.bits >> shift) & 1) == 0) ++shift;
      out += std::string(" ") + p.name + "=" + std::to_string((f.attributes & p.bits) >> shift);
    }
  if (f.setMask & (MFormat::SET_CODE | MFormat::SET_DECIMALS)) out += " code=" + hex(f.code);
  if (f.setMask & MFormat::SET_TEXT_COLOR) out += " text=" + hex(f.textColor.rgb & 0xFFFFFF);
  if (f.setMask & MFormat::SET_BACKGROUND)
    out += " back=" + hex(f.backColor.rgb & 0xFFFFFF) + ((f.attributes & MFormat::LAYER_BACKGROUND) ? " layer" : "");
  return out;
}

std::string offsetText(const MAddress& a) {
  return std::to_string(a.getRow()) + "," + std::to_string(static_cast<int16_t>(a.getCol()));
}

std::string rectText(const MRect& r) {
  char b[64];
  std::snprintf(b, sizeof b, "%g,%g %gx%g", r.x, r.y, r.width, r.height);
  return b;
}

std::string describe(const MMessage* m) {
  std::string out = "i" + std::to_string(m->intArg);
  MRequestArgs* a = m->args;
  if (a == nullptr) return out;
  out += " " + std::to_string(a->first) + "," + std::to_string(a->second) + "," + std::to_string(a->third);
  if (auto* f = dynamic_cast<MFormatArgs*>(a)) return out + " " + rangeName(&f->range) + " " + formatText(f->format);
  if (auto* f = dynamic_cast<MNewFrameArgs*>(a))
    return out + " " + rangeName(&f->range) + " rect " + rectText(f->rect) + " from " + cellName(f->anchor);
  if (auto* f = dynamic_cast<MSortArgs*>(a)) {
    out += " " + rangeName(&f->range) + " keys";
    for (int i = 0; i < f->keyCount; ++i) out += " " + std::to_string(f->keys[i]) + "/" + std::to_string(f->directions[i]);
    return out;
  }
  if (auto* r = dynamic_cast<MRangeArgs*>(a))
    return out + " " + rangeName(&r->range) + (r->address.isEmpty() ? "" : " at " + cellName(r->address));
  if (auto* f = dynamic_cast<MFontRangeArgs*>(a))
    return out + " " + rangeName(&f->range) + " font " + f->font.getName() + " " + std::to_string(f->font.getSize());
  if (auto* t = dynamic_cast<MTripleArgs*>(a))
    return out + " " + std::to_string(t->a) + "," + std::to_string(t->b) + "," + std::to_string(t->c);
  if (auto* mv = dynamic_cast<MMoveArgs*>(a)) return out + " " + rangeName(&mv->range) + " by " + offsetText(mv->address);
  if (auto* c = dynamic_cast<MSelectionArgs*>(a)) return out + " sel " + rangeName(&c->selection.range);
  if (auto* t = dynamic_cast<MTextRangeArgs*>(a))
    return out + " \"" + (t->getText() ? t->getText() : "") + "\" " + rangeName(&t->range);
  if (auto* t = dynamic_cast<MTextArgs*>(a))
    return out + " \"" + (t->getText() ? t->getText() : "") + "\" \"" + (t->getSecondText() ? t->getSecondText() : "") + "\"";
  if (auto* ad = dynamic_cast<MAddressArgs*>(a)) return out + " " + cellName(ad->address);
  return out + " ?";
}

// Every command id of the workbook view, in an order that keeps the selection usable (the
// hiding commands last): the requests it posts with their arguments, the statements it
// records, and the selection the requests carry.  The selection is B2:C3 with B2 current.
std::vector<CommandCase> everyCommand() {
  const std::string range = " B2:C3", words0 = "i0 0,0,0";
  auto word = [](int first, int second = 0) {
    return "i0 " + std::to_string(first) + "," + std::to_string(second) + ",0";
  };
  std::vector<CommandCase> t = {
      {4932, {1025}, {"COPY()"}, "i-1 7,0,0 sel B2:C3"},
      {4931, {1024}, {"COPY()", "CLEAR()"}, word(7) + " sel B2:C3"},
      {4934, {1057}, {"CLEAR()"}, words0 + " sel B2:C3"},
      {5089, {1015}, {"CLEAR(\"SINGLECELL\")"}, words0 + " B2"},
  };
  // The paste family: the mode in the record's first word.
  const struct {
    unsigned id;
    int mode;
    const char* statement;
  } pastes[] = {{4933, 0, "PASTE()"},
                {4961, 1, "PASTE(\"VALUES\")"},
                {4963, 3, "PASTE(\"TRANSPOSE\")"},
                {4966, 4, "PASTE(\"INSERTDOWN\")"},
                {4967, 5, "PASTE(\"INSERTRIGHT\")"}};
  for (const auto& p : pastes) t.push_back({p.id, {1026}, {p.statement}, word(p.mode) + " sel B2:C3"});
  const char* clears[] = {"FORMAT", "VALUES", "FORMULAS", "STRINGS", "NUMBERS"};
  for (int i = 0; i < 5; ++i)
    t.push_back({5090u + i, {1016}, {std::string("CLEAR(\"") + clears[i] + "\")"}, word(i) + range});
  const unsigned converts[] = {4993, 4994, 4995, 4997, 4998, 4999};
  for (int i = 0; i < 6; ++i) t.push_back({converts[i], {1017}, {}, word(i) + range});
  // Deleting and inserting: the region beside the selection (to the last column ZZZ or the
  // last row 32767) and the offset by the selection's size.
  t.push_back({4936, {1022}, {}, words0 + " D2:ZZZ3 by 0,-2"});
  t.push_back({4937, {1022}, {}, words0 + " B4:C32767 by -2,0"});
  t.push_back({4938, {1022}, {}, words0 + " B2:ZZZ3 by 0,2"});
  t.push_back({4939, {1022}, {}, words0 + " B2:C32767 by 2,0"});
  // Fills: the range; the two with the base cell carry the current cell.
  const int fills[] = {1009, 1010, 1012, 1013};
  for (int i = 0; i < 4; ++i) t.push_back({5026u + i, {fills[i]}, {}, words0 + range});
  t.push_back({5030, {1014}, {}, words0 + range + " by 1,1"});
  t.push_back({5031, {1011}, {}, words0 + range + " by 1,1"});
  // The recalculation requests are posted without waiting: they are seen when they come.
  t.push_back({5155, {1006}, {"RECALC()"}, words0 + " B2"});
  t.push_back({5156, {1061}, {"RECALC()"}, words0 + range + " at B2"});
  // Sorts: columns (second word 1) or rows, one key at offset 0, ascending or descending.
  t.push_back({5442, {1067}, {}, word(0, 1) + range + " keys 0/1"});
  t.push_back({5443, {1067}, {}, word(0, 1) + range + " keys 0/-1"});
  t.push_back({5444, {1067}, {}, word(0, 0) + range + " keys 0/1"});
  t.push_back({5445, {1067}, {}, word(0, 0) + range + " keys 0/-1"});
  // Row heights (1035) and column widths (1034): -3 show, -1 reset, -4 break, -5 no breaks.
  t.push_back({5347, {1035}, {"SIZEROW( SHOW, \"B2:C3\" )"}, word(-3) + range});
  t.push_back({5348, {1034}, {"SIZECOL( SHOW, \"B2:C3\" )"}, word(-3) + range});
  t.push_back({5351, {1035}, {"SIZEROW( RESET, \"B2:C3\" )"}, word(-1) + range});
  t.push_back({5352, {1034}, {"SIZECOL( RESET, \"B2:C3\" )"}, word(-1) + range});
  t.push_back({5349, {1076}, {"SIZEROW( SMART, \"B2:C3\" )"}, words0 + range});
  t.push_back({5350, {1077}, {"SIZECOL( SMART, \"B2:C3\" )"}, words0 + range});
  t.push_back({5410, {1035}, {}, word(-4) + range});
  t.push_back({5409, {1034}, {}, word(-4) + range});
  t.push_back({5412, {1035}, {}, word(-5) + range});
  t.push_back({5411, {1034}, {}, word(-5) + range});
  // Font styles: bold 1, italic 2, larger -2, smaller -1, plain 0; faces keep the size (-1).
  const struct {
    unsigned id;
    int style;
  } styles[] = {{5185, 1}, {5186, 2}, {5187, -2}, {5188, -1}, {5190, 0}};
  for (const auto& f : styles) t.push_back({f.id, {1063}, {}, word(f.style) + range});
  t.push_back({5191, {1062}, {}, word(-1) + " \"Courier\"" + range});
  t.push_back({5192, {1062}, {}, word(-1) + " \"Helvetica\"" + range});
  t.push_back({5193, {1062}, {}, word(-1) + " \"Times New Roman\"" + range});
  // Cell formats: only the parts the mask names.
  const std::string format = words0 + range + " format mask=";
  t.push_back({5218, {1005}, {}, format + "200 halign=1"});
  t.push_back({5219, {1005}, {}, format + "200 halign=2"});
  t.push_back({5220, {1005}, {}, format + "200 halign=0"});
  t.push_back({5221, {1005}, {}, format + "4000 wrap=1"});
  t.push_back({5222, {1005}, {}, format + "200 halign=3"});
  t.push_back({5223, {1005}, {}, format + "4000 wrap=0"});
  for (unsigned n = 0; n <= 10; ++n) t.push_back({5697 + n, {1005}, {}, format + "80000 code=" + hex(0x400 + n)});
  struct Display {
    unsigned id;
    const char* statement;
    uint32_t code;
  };
  const Display displays[] = {
      {5250, "SETFORMAT(\"CURRENCY\",2)", 0x402},  {5251, "SETFORMAT(\"PERCENT\",2)", 0x282},
      {5252, "SETFORMAT(\"GENERAL\")", 0},         {5253, "SETFORMAT(\"SCIENTIFIC\",2)", 0x242},
      {5254, "SETFORMAT(\"FIXED\",2)", 0x202},     {5255, "SETFORMAT(\"HMS12\")", 0x640},
      {5257, "SETFORMAT(\"THOUSANDS\",2)", 0x432}, {5258, "SETFORMAT(\"TEXT\")", 0x40},
      {5259, "SETFORMAT(\"CURRENCY1\",2)", 0x402}, {5260, "SETFORMAT(\"CURRENCY2\",2)", 0x412},
      {5261, "SETFORMAT(\"CURRENCY3\",2)", 0x422}, {5262, "SETFORMAT(\"HMS12\")", 0x640},
      {5263, "SETFORMAT(\"HM12\")", 0x641},        {5264, "SETFORMAT(\"HMS24\")", 0x642},
      {5265, "SETFORMAT(\"HM24\")", 0x643},        {5266, "SETFORMAT(\"PAREN\",2)", 0x432},
      {5267, "SETFORMAT(\"HIDDEN\")", 0x80},       {5268, "SETFORMAT(\"DD-MON-YY\")", 0x603},
      {5269, "SETFORMAT(\"MON-DD-YY\")", 0x60D},   {5270, "SETFORMAT(\"DD-MON\")", 0x602},
      {5271, "SETFORMAT(\"MON-DD\")", 0x60E},      {5272, "SETFORMAT(\"MM/DD/YY\")", 0x600},
      {5273, "SETFORMAT(\"MM/DD\")", 0x601},       {5274, "SETFORMAT(\"DD.MM.YY\")", 0x628}};
  for (const Display& d : displays) {
    // Two decimals also set the decimals part.
    const bool two = std::string(d.statement).find(",2)") != std::string::npos;
    t.push_back({d.id, {1005}, {d.statement}, format + (two ? "180000" : "100000") + " code=" + hex(d.code)});
  }
  struct Colour {
    unsigned text, background;
    const char* name;
    uint32_t rgb;
  };
  const Colour colours[] = {{5281, 5313, "BLACK", 0x000000},  {5282, 5314, "WHITE", 0xFFFFFF},
                            {5283, 5315, "RED", 0xFF0000},    {5284, 5316, "GREEN", 0x00FF00},
                            {5285, 5317, "BLUE", 0x0000FF},   {5286, 5318, "GRAY", 0x808080},
                            {5287, 5319, "YELLOW", 0xFFFF00}, {5288, 5320, "CYAN", 0x00FFFF},
                            {5290, 5322, "LTGRAY", 0xCCCCCC}, {5291, 5323, "MAGENTA", 0xFF00FF}};
  for (const Colour& c : colours) {
    t.push_back({c.text, {1005}, {std::string("SETCOLOR(\"") + c.name + "\")"}, format + "1 text=" + hex(c.rgb)});
    t.push_back({c.background, {1005}, {std::string("SETBKGCOLOR(\"") + c.name + "\")"},
                 format + "20000 back=" + hex(c.rgb)});
  }
  t.push_back({5321, {1005}, {"SETBKGCOLOR(\"CLEAR\")"}, format + "20000 back=FFFFFF layer"});
  const int borders[] = {0, 0x2DB4, 0x36D8, 0x3FFC, 0xC90, 5, 6};
  for (unsigned i = 0; i < 7; ++i) t.push_back({5378 + i, {1059}, {}, word(borders[i]) + " sel B2:C3"});
  for (unsigned i = 0; i < 8; ++i) t.push_back({5473 + i, {1018}, {}, word(static_cast<int>(i)) + range});
  // Charts: the kind, over the visible sheet (584 x 384 less the headings) narrowed by 90
  // and 30 on each side, from A1.  No chart kind exists here, so each lands on the same
  // rectangle (the offset by 10 has a test of its own).
  const int charts[] = {1, 3, 0, 2, 14, 8, 11, 6, 7, 10, 13, 4, 9, 5, 12};
  for (unsigned i = 0; i < 15; ++i)
    t.push_back({5537 + i, {1036}, {}, word(charts[i]) + range + " rect 90,30 368x306 from A1"});
  t.push_back({4929, {1007}, {"UNDO()"}, "i0"});
  t.push_back({4930, {1008}, {"REDO()"}, "i0"});
  // Last: the hidden rows take the current cell to A1 (Hide Columns has a test of its own).
  t.push_back({5345, {1035}, {"SIZEROW( HIDE, \"B2:C3\" )"}, word(-2) + range});
  return t;
}

TEST_F(VornViewTest, CommandsCallTheModelAndRecordTheirStatements) {
  // A selection of B2:C3 with B2 current.
  MAddress b2(1, 1, 0), c3(2, 2, 0);
  MLocalRange sel;
  sel.init(&b2, &c3);
  {
    MClipStream clip(hab);
    clip.beginWrite();
    clip.newBuffer();
    clip.write("1\r\n", 4);
    clip.endText();
  }
  facadetest::describeArgs() = describe;
  for (const CommandCase& c : everyCommand()) {
    view->setAddressAndRange(&b2, &sel);
    drain();
    recorder->take();
    controller->scripts.clear();
    int handled = 0;
    EXPECT_EQ(view->command(c.id, handled), 1) << c.id;
    EXPECT_EQ(handled, 1);
    std::vector<facadetest::Seen> seen = recorder->take();
    // A request posted without waiting arrives when the model thread takes it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.size() < c.requests.size() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
      for (const facadetest::Seen& more : recorder->take()) seen.push_back(more);
    }
    std::vector<int> got;
    for (const facadetest::Seen& s : seen) {
      got.push_back(s.code);
      EXPECT_EQ(s.args, c.args) << c.id;
      // The requests that carry a selection carry the view's.
      if (s.hasSelection == 0) continue;
      EXPECT_EQ(s.selectionCell.getRow(), 1) << c.id;
      EXPECT_EQ(s.selectionCell.getCol(), 1) << c.id;
    }
    EXPECT_EQ(got, c.requests) << c.id;
    EXPECT_EQ(controller->scripts, c.statements) << c.id;
  }
  facadetest::describeArgs() = nullptr;
  EXPECT_EQ(*view->getCurAdPtr(), MAddress(0, 0, 0));
  // Without the private format on the clipboard, Paste Format and Move are unavailable; no
  // link, no Paste Link; no frame selected, no Bring to Front: each answers 0, handled.
  for (unsigned id : {4962u, 4964u, 4943u, 5575u, 5576u}) {
    int handled = 0;
    recorder->take();
    EXPECT_EQ(view->command(id, handled), 0) << id;
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(codes().empty()) << id;
  }
  // Zoom: no request, the sheet view's scale, for each of the ten.
  const float zooms[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f, 3.0f, 5.0f, 10.0f};
  for (unsigned i = 0; i < 10; ++i) {
    int handled = 0;
    EXPECT_EQ(view->command(6081 + i, handled), 1);
    EXPECT_FLOAT_EQ(view->getViewScale(), zooms[i]);
  }
  EXPECT_TRUE(codes().empty());
  // An id no table knows is left to the front end: handled, 0, nothing called.
  int handled = 0;
  EXPECT_EQ(view->command(12345, handled), 0);
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(codes().empty());
}

// Charts made one after the other without moving the view do not cover each other: each
// lands 10 further right and down while a frame holds the rectangle.  The frames layer's
// test kind stands for the chart kinds 0-14 (a frame with a rectangle is all that counts).
TEST_F(VornViewTest, ChartsMadeInARowAreOffsetByTen) {
  static const MFrameKinds chartLike{
      [](MModel* m, int kind) -> MFrame* {
        return kind >= 0 && kind <= 14 ? new frametest::FakeFrame(m, frametest::FakeFrame::PLAIN) : nullptr;
      },
      [](MModel*, MStream*, int) -> MFrame* { return nullptr; }};
  const MFrameKinds* before = MFrame::setFrameKinds(&chartLike);
  MAddress b2(1, 1, 0), c3(2, 2, 0);
  MLocalRange sel;
  sel.init(&b2, &c3);
  view->setAddressAndRange(&b2, &sel);
  drain();
  recorder->take();
  facadetest::describeArgs() = describe;
  const struct {
    unsigned id;
    std::string args;
  } cases[] = {{5537, "i0 1,0,0 B2:C3 rect 90,30 368x306 from A1"},
               {5542, "i0 8,0,0 B2:C3 rect 100,40 368x306 from A1"},
               {5545, "i0 7,0,0 B2:C3 rect 110,50 368x306 from A1"}};
  for (const auto& c : cases) {
    int handled = 0;
    EXPECT_EQ(view->command(c.id, handled), 1);
    std::vector<facadetest::Seen> seen = recorder->take();
    ASSERT_EQ(seen.size(), 1u) << c.id;
    EXPECT_EQ(seen[0].args, c.args);
  }
  facadetest::describeArgs() = nullptr;
  MFrame::setFrameKinds(before);
}

TEST_F(VornViewTest, HidingColumnsMovesTheCurrentCellToA1) {
  MAddress b2(1, 1, 0), c3(2, 2, 0);
  MLocalRange sel;
  sel.init(&b2, &c3);
  view->setAddressAndRange(&b2, &sel);
  recorder->take();
  controller->scripts.clear();
  int handled = 0;
  EXPECT_EQ(view->command(5346, handled), 1);
  EXPECT_EQ(codes(), std::vector<int>({1034}));
  EXPECT_EQ(controller->scripts, std::vector<std::string>({"SIZECOL( HIDE, \"B2:C3\" )"}));
  EXPECT_EQ(*view->getCurAdPtr(), MAddress(0, 0, 0));
  EXPECT_NE(model->isColHidden(0, 1), 0);
}

TEST_F(VornViewTest, InsertingWithDataAtTheSheetsEdgeShowsTheRefusalAndMovesNothing) {
  MAddress edge(1, theMAXCOL, 0), b2(1, 1, 0);
  MException e;
  e._init();
  model->setCellText(&edge, "x", 0, 0, &e, view->getCurSelection());
  ASSERT_EQ(e.getErrorCode(), 0);
  e._destroy();
  MLocalRange none;
  view->setAddressAndRange(&b2, &none);
  recorder->take();
  controller->errors.clear();
  int handled = 0;
  EXPECT_EQ(view->command(4938, handled), 1);
  ASSERT_EQ(controller->errors.size(), 1u);
  EXPECT_NE(controller->errors[0], 0);
  char* text = model->getCellEditText(&edge, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "'x");  // a label's edit text carries its prefix
  MFree(text);
}

TEST_F(VornViewTest, CommandsAreEnabledByTheTable) {
  MAddress b2(1, 1, 0), c3(2, 2, 0);
  MLocalRange two;
  two.init(&b2, &c3);
  view->setAddressAndRange(&b2, &two);
  int state = 7;
  struct Case {
    unsigned id;
    int enabled;
  };
  const Case plain[] = {{4929, 0}, {4930, 0}, {4931, 1}, {4932, 1}, {4935, 1}, {5345, 1}, {5412, 1},
                        {4936, 1}, {4939, 1}, {5442, 1}, {5537, 1}, {5575, 0}, {4934, 1}, {6090, 1},
                        {5289, 0}, {5256, 0}, {4482, 0}, {5510, 0}, {12345, 0}};
  for (const Case& c : plain) {
    EXPECT_EQ(view->canExecute(static_cast<int>(c.id), &state) != 0 ? 1 : 0, c.enabled) << c.id;
    EXPECT_EQ(state, 0);
  }
  // Whole columns selected: Delete Up and Insert Down are unavailable, Delete Left is not.
  int rows = 0, cols = 0;
  model->getLayerSize(0, &rows, &cols);
  MAddress top(0, 1, 0), bottom(rows - 1, 2, 0);
  MLocalRange columns;
  columns.init(&top, &bottom);
  view->setAddressAndRange(&top, &columns);
  EXPECT_EQ(view->canExecute(4937, &state), 0);
  EXPECT_EQ(view->canExecute(4939, &state), 0);
  EXPECT_NE(view->canExecute(4936, &state), 0);
  // Paste Link: unavailable for a link back into this workbook, available for another one.
  model->setFileName("/x/book.vrn", 0);
  auto putLink = [&](const char* topic) {
    MClipStream clip(hab);
    clip.beginWrite();
    clip.newBuffer();
    std::string data = std::string("Vorn2") + '\0' + topic + '\0' + "A1" + '\0';
    clip.write(data.data(), static_cast<int>(data.size()));
    clip.endLink();
  };
  putLink("/x/book.vrn");
  EXPECT_EQ(view->canExecute(4943, &state), 0);
  putLink("/x/other.vrn");
  EXPECT_NE(view->canExecute(4943, &state), 0);
  // No range: sorts and charts are unavailable.
  MLocalRange none;
  view->setAddressAndRange(&b2, &none);
  EXPECT_EQ(view->canExecute(5442, &state), 0);
}

}  // namespace
