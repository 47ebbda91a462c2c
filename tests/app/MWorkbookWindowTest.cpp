// The workbook window on the headless host with a running model: titles and Save As names
// with "/" paths, the close table (last window or not, modified, veto, failing save,
// Discard, Cancel, statements), Save As (extensions, the overwrite question, a failed write
// that changes nothing), three windows saved and read back, text import, and enabling.
#include "MWorkbookWindow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <atomic>
#include <thread>
#include <set>
#include <string>

#include "MAppWorkbooks.h"
#include "MAsciiImportDialog.h"
#include "MLayerTabBar.h"
#include "MWorkbookTestSupport.h"
#include "MWorkbookWindowSupport.h"
#include "TestSupport.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MSelection.h"
#include "model/MPosition.h"
#include "views/MVornView.h"

using namespace wbtest;

namespace {

std::string take(char* t) {
  std::string s = t ? t : "<null>";
  if (t) MFree(t);
  return s;
}

std::function<void()> press(USHORT vk) {
  return [vk] { vornTestTypeKey(0, vk, 0, 0); };
}
std::function<void()> pressChar(char c) {
  return [c] { vornTestTypeKey(static_cast<unsigned char>(c), 0, 0, 0); };
}
// Notes the text of a control of the active dialog.
std::function<void()> noteText(ULONG id, std::string* out) {
  return [id, out] {
    char buf[512] = {};
    WinQueryDlgItemText(WinQueryActiveWindow(HWND_DESKTOP), id, sizeof buf, buf);
    *out = buf;
  };
}

// ---- The file dialog's answers ------------------------------------------------------------

struct FileAnswer {
  std::string name;
  int type;
  bool ok;
};
std::vector<FileAnswer> gAnswers;
int gFileDialogs = 0;

HWND answerFileDialog(HWND, HWND, FILEDLG* fd) {
  ++gFileDialogs;
  if (gAnswers.empty()) {
    fd->lReturn = DID_CANCEL;
    return 1;
  }
  FileAnswer a = gAnswers.front();
  gAnswers.erase(gAnswers.begin());
  std::snprintf(fd->szFullFile, sizeof fd->szFullFile, "%s", a.name.c_str());
  fd->sEAType = static_cast<SHORT>(a.type);
  fd->lReturn = a.ok ? DID_OK : DID_CANCEL;
  return 1;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class WorkbookWindowTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    WinRegisterClass(hab, "WbFeeder", feederProc, 0, 0);
    feeder = WinCreateWindow(HWND_OBJECT, "WbFeeder", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 1, nullptr, nullptr);
    gSteps.clear();
    gNext = 0;
    gAnswers.clear();
    gFileDialogs = 0;
    wbsupport::setFileDialogRunner(answerFileDialog);
    dir = vorn::test::tempDir() + "/wb" + std::to_string(::getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ::mkdir(dir.c_str(), 0755);
  }
  void TearDown() override {
    while (!windows.empty()) closeQuietly(windows.back());
    pump(hab);
    wbsupport::setFileDialogRunner(nullptr);
    WinStopTimer(hab, feeder, 1);
    WinDestroyWindow(feeder);
    ModelTest::TearDown();
  }
  MWorkbookWindow* open(float x = 10, float y = 10) {
    auto* w = new MWorkbookWindow(model);
    MRect r;
    r.set(x, y, 500, 240);
    w->setUp(&r, 0, 0);
    pump(hab);
    windows.push_back(w);
    return w;
  }
  // Closes without review (the test's own clean-up).
  void closeQuietly(MWorkbookWindow* w) {
    if (std::find(windows.begin(), windows.end(), w) == windows.end()) return;
    forget(w);
    HWND frame = w->getFrameWindow();
    w->closeNow();
    WinDestroyWindow(frame);
    pump(hab);
  }
  void forget(MWorkbookWindow* w) { windows.erase(std::remove(windows.begin(), windows.end(), w), windows.end()); }
  bool isOpen(MWorkbookWindow* w) { return MWorkbookWindow::countWindowsOn(model) > 0 && std::count(windows.begin(), windows.end(), w); }
  void feed(std::vector<std::function<void()>> steps) {
    gSteps = std::move(steps);
    gNext = 0;
    WinStartTimer(hab, feeder, 1, 1);
  }
  void typeCell(int row, int col, const char* text) {
    MLocalException e;
    MAddress at(row, col, 0);
    MSelection s;
    s.init();
    s.current = at;
    s.range.init(&at);
    model->setCellText(&at, text, 0, 0, &e, &s);
    s.free();
    ASSERT_EQ(e.getErrorCode(), 0);
  }
  // A close as the frame's WM_CLOSE brings it; true when the window closed.
  bool closeByFrame(MWorkbookWindow* w) {
    HWND frame = w->getFrameWindow();
    int before = MWorkbookWindow::getWindowCount();
    WinSendMsg(frame, WM_CLOSE, 0, 0);
    pump(hab);
    bool closed = MWorkbookWindow::getWindowCount() < before;
    if (closed) {
      forget(w);
      WinDestroyWindow(frame);
      pump(hab);
    }
    WinStopTimer(hab, feeder, 1);
    return closed;
  }
  HWND feeder = 0;
  std::string dir;
  std::vector<MWorkbookWindow*> windows;
};

}  // namespace

// ---- Names ---------------------------------------------------------------------------------

TEST(WorkbookNames, TitlesShortenFromTheLeftThenCut) {
  struct Case {
    const char* name;
    const char* title;
  };
  const Case cases[] = {
      // 71 characters: components replaced from the left until the name fits.
      {"/ACCOUNTS/LONGDIRECTORY1/LONGDIRECTORY2/SUBDIRECTORY3/YEAR/REPORT.vrn",
       "/.../.../LONGDIRECTORY2/SUBDIRECTORY3/YEAR/REPORT.vrn"},
      // Long components only at the end: short ones stay, then the cut after 58.
      {"/WORK/DATA/SALES/Q1/ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ.vrn",
       "/WORK/DATA/.../Q1/ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ"},
      {"/home/u/Blank1.vrn", "/home/u/Blank1.vrn"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string t = take(MWorkbookWindow::shortenTitle(c.name));
    EXPECT_EQ(t, c.title) << c.name;
    EXPECT_LE(t.size(), 58u);
  }
  EXPECT_EQ(take(MWorkbookWindow::directoryOf("/work/report.vrn")), "/work");
  EXPECT_EQ(take(MWorkbookWindow::directoryOf("/report.vrn")), "");
  EXPECT_EQ(take(MWorkbookWindow::directoryOf("report.vrn")), "");
}

TEST(WorkbookNames, SaveAsExtensionsAndTypes) {
  const char* const ext[6] = {"vrn", "WK1", "WK3", "WK4", "XLS", "XLS"};
  struct Case {
    const char* name;
    int chosen, current;
    const char* result;
    int type;
  };
  const Case cases[] = {
      {"/work/REPORT", 4, 0, "/work/REPORT.XLS", 4},
      {"/work/REPORT.xls", 1, 0, "/work/REPORT.xls", 5},  // XLS with another type chosen: v4.0
      {"/work/REPORT.xls", 4, 0, "/work/REPORT.xls", 4},
      {"/work/REPORT.WK3", 0, 5, "/work/REPORT.WK3", 2},
      {"/work/REPORT.TXT", 1, 3, "/work/REPORT.TXT", 3},  // unknown: the type stays
      {"/work/REPORT.", 2, 0, "/work/REPORT.WK3", 2},     // no second dot
      {"/work.d/REPORT", 0, 1, "/work.d/REPORT.vrn", 0},  // a dot in a folder is no extension
      {"/work/REPORT", -1, 3, "/work/REPORT", 3},         // no type chosen: left as it is
  };
  for (const Case& c : cases) {
    int type = -9;
    EXPECT_EQ(take(MWorkbookWindow::saveAsName(c.name, c.chosen, c.current, ext, &type)), c.result) << c.name;
    EXPECT_EQ(type, c.type) << c.name << " chosen " << c.chosen;
  }
}

// ---- Windows, layout and the close table --------------------------------------------------

TEST_F(WorkbookWindowTest, SetUpArrangesTheSheetAboveTheTabs) {
  MWorkbookWindow* w = open();
  ASSERT_NE(w->getSheetView(), nullptr);
  ASSERT_NE(w->getLayerTabBar(), nullptr);
  SWP sheet{}, tabs{};
  WinQueryWindowPos(w->getSheetView()->getView(), &sheet);
  WinQueryWindowPos(w->getLayerTabBar()->getView(), &tabs);
  int t = w->getLayerTabBar()->getBarHeight(nullptr);
  EXPECT_EQ(sheet.y, t);
  EXPECT_EQ(tabs.y, -1);
  EXPECT_EQ(tabs.cy, t + 1);
  // Hiding the tabs gives the sheet the whole client area.
  int handled = 0;
  w->command(5669, handled);
  WinQueryWindowPos(w->getSheetView()->getView(), &sheet);
  EXPECT_EQ(sheet.y, 0);
  EXPECT_EQ(w->getShowLayerTabs(), 0);
  w->command(5669, handled);
  EXPECT_EQ(w->getShowLayerTabs(), 1);
  // The set-up recorded the SEL statement of its layer.
  ASSERT_FALSE(controller->statements.empty());
  EXPECT_EQ(controller->statements.front().rfind("SEL(\"", 0), 0u);
}

TEST_F(WorkbookWindowTest, TheCloseTable) {
  struct Case {
    const char* what;
    bool second;       // a second window is open on the model
    bool modified;
    int veto;
    std::vector<std::function<void()>> answer;  // keys for dialog 3050
    const char* fileName;                       // a named workbook's file (null: unnamed)
    bool closes;
    bool asked;
  };
  std::string unwritable = dir + "/missing-folder/book.vrn";
  std::string writable = dir + "/book.vrn";
  const Case cases[] = {
      {"unmodified last window", false, false, 0, {}, nullptr, true, false},
      {"modified, not the last window", true, true, 0, {}, nullptr, true, false},
      {"modified last window, Cancel", false, true, 0, {press(VK_ESC)}, nullptr, false, true},
      {"modified last window, Discard", false, true, 0, {pressChar('d')}, nullptr, true, true},
      {"modified last window, Save fails", false, true, 0, {press(VK_NEWLINE)}, unwritable.c_str(), false, true},
      {"modified last window, Save", false, true, 0, {press(VK_NEWLINE)}, writable.c_str(), true, true},
      {"an add-in vetoes", false, false, 1, {}, nullptr, false, false},
  };
  for (const Case& c : cases) {
    controller->veto = c.veto;
    controller->errors.clear();
    controller->statements.clear();
    MWorkbookWindow* w = open();
    MWorkbookWindow* other = c.second ? open(60, 60) : nullptr;
    if (c.fileName) {
      model->setFileName(c.fileName, 0);
      pump(hab);
    }
    if (c.modified) typeCell(0, 0, "12");
    ASSERT_EQ(model->isModified() != 0, c.modified) << c.what;
    std::string asked;
    std::vector<std::function<void()>> steps;
    if (c.asked) steps.push_back(noteText(3051, &asked));
    steps.insert(steps.end(), c.answer.begin(), c.answer.end());
    if (!steps.empty()) feed(steps);
    gStuck = 0;
    bool closed = closeByFrame(w);
    EXPECT_EQ(closed, c.closes) << c.what;
    EXPECT_EQ(gStuck, 0) << c.what;
    EXPECT_EQ(!asked.empty(), c.asked) << c.what;
    if (c.asked) {
      EXPECT_NE(asked.find("has been modified."), std::string::npos) << asked;
    }
    bool recorded = std::count(controller->statements.begin(), controller->statements.end(), "CLOSE()") > 0;
    EXPECT_EQ(recorded, c.closes) << c.what;
    if (std::string(c.what) == "modified last window, Save fails") {
      // The failed save showed its error once and the workbook stays modified.
      EXPECT_EQ(controller->errors.size(), 1u);
      EXPECT_TRUE(model->isModified());
    }
    if (std::string(c.what) == "modified last window, Save") {
      EXPECT_FALSE(fileBytes(writable).empty());
    }
    controller->veto = 0;
    if (!closed) closeQuietly(w);
    if (other) closeQuietly(other);
    // The next case starts from an unmodified, unnamed workbook.
    if (model->isModified()) {
      MSelection s;
      s.init();
      model->undo(&s, 0, nullptr);
      s.free();
    }
  }
}

TEST_F(WorkbookWindowTest, LastWindowCountsWorkbookWindowsNotInterests) {
  // Anything else observing the model (here an extra interest) does not make a window the
  // last one less: the modified workbook is still reviewed.
  MInterest another;
  model->addInterest(&another);
  MWorkbookWindow* w = open();
  typeCell(1, 1, "x");
  std::string asked;
  feed({noteText(3051, &asked), press(VK_ESC)});
  EXPECT_FALSE(closeByFrame(w));
  EXPECT_FALSE(asked.empty());
  model->removeInterest(&another);
}

// The program's question for the current selection: the range on a sheet layer; nothing
// (0, the output untouched) off a sheet layer or with no area selected.
TEST_F(WorkbookWindowTest, CurrentSelectionAnswersOnlyForARangeOnASheetLayer) {
  MWorkbookWindow* w = open();
  MSelection* sel = w->getCurSelection();
  ASSERT_NE(sel, nullptr);
  MAddress c3;
  c3.set(2, 2, 0);
  MAddress marker;
  marker.set(9, 9, 0);
  struct Case {
    const char* what;
    int32_t layerWord;
    bool emptyRange;
    int answer;
  } cases[] = {
      {"a range on sheet layer A", 0, false, 1},
      {"a script page", MSelection::SCRIPT_LAYER, false, 0},
      {"no area selected", 0, true, 0},
  };
  const int32_t oldLayer = sel->layerWord;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sel->layerWord = c.layerWord;
    sel->range.makeEmpty();
    if (!c.emptyRange) sel->range.addRange(&c3);
    MRange out;
    out.addRange(&marker);
    EXPECT_EQ(appworkbooks::currentSelection(w, &out), c.answer);
    ASSERT_EQ(out.getCount(), 1);
    MAddress first, last;
    out.getItem(0, first, last);
    EXPECT_EQ(first.getCol(), c.answer ? 2 : 9) << "the selection's range, or the output as it was";
    out._free();
  }
  sel->layerWord = oldLayer;
}

// ---- Save As -------------------------------------------------------------------------------

TEST_F(WorkbookWindowTest, SaveAsAddsTheExtensionRecordsAndRetitles) {
  MWorkbookWindow* w = open();
  typeCell(0, 0, "12");
  gAnswers = {{dir + "/REPORT", 0, true}};
  int handled = 0;
  w->command(4868, handled);
  pump(hab);
  EXPECT_EQ(take(model->getFileName()), dir + "/REPORT.vrn");
  EXPECT_TRUE(model->isNamed());
  EXPECT_FALSE(model->isModified());
  EXPECT_FALSE(fileBytes(dir + "/REPORT.vrn").empty());
  std::string want = "SAVE(\"" + dir + "/REPORT.vrn\")";
  EXPECT_EQ(std::count(controller->statements.begin(), controller->statements.end(), want), 1);
  char title[300] = {};
  WinQueryWindowText(w->getFrameWindow(), sizeof title, title);
  EXPECT_EQ(std::string(title), take(MWorkbookWindow::shortenTitle((dir + "/REPORT.vrn").c_str())));
  EXPECT_EQ(controller->statusTexts.back(), "The file has been successfully saved.");
}

TEST_F(WorkbookWindowTest, SaveAsOntoAFileAsksAndCancelReturnsToTheDialog) {
  MWorkbookWindow* w = open();
  typeCell(0, 0, "12");
  std::string existing = dir + "/there.vrn";
  { std::ofstream(existing) << "old bytes"; }
  // An unreadable file exists too: the question comes from the file system, not a read.
  ::chmod(existing.c_str(), 0);
  gAnswers = {{existing, 0, true}, {existing, 0, false}};
  std::string asked;
  feed({noteText(3251, &asked), press(VK_ESC)});
  int handled = 0;
  w->command(4868, handled);
  pump(hab);
  EXPECT_EQ(gFileDialogs, 2);  // Cancel in 3250 reopened the file dialog
  EXPECT_NE(asked.find("The file " + existing + " exists."), std::string::npos) << asked;
  ::chmod(existing.c_str(), 0644);
  EXPECT_EQ(fileBytes(existing), "old bytes");
  EXPECT_FALSE(model->isNamed());
  EXPECT_TRUE(model->isModified());
}

TEST_F(WorkbookWindowTest, AFailedSaveAsKeepsNameTypeAndTitle) {
  MWorkbookWindow* w = open();
  char* before = model->getFileName();
  std::string oldName = before ? before : "";
  MFree(before);
  char oldTitle[300] = {};
  WinQueryWindowText(w->getFrameWindow(), sizeof oldTitle, oldTitle);
  int oldType = model->getSaveType();
  typeCell(0, 0, "12");
  gAnswers = {{dir + "/no-such-folder/x.WK1", 1, true}};
  int handled = 0;
  w->command(4868, handled);
  pump(hab);
  EXPECT_EQ(take(model->getFileName()), oldName);
  EXPECT_FALSE(model->isNamed());
  EXPECT_EQ(model->getSaveType(), oldType);
  EXPECT_TRUE(model->isModified());
  ASSERT_EQ(controller->errors.size(), 1u);  // shown once
  EXPECT_NE(controller->errorDetails[0].find("/no-such-folder/x.WK1"), std::string::npos)
      << "the message names the file it could not write: " << controller->errorDetails[0];
  char title[300] = {};
  WinQueryWindowText(w->getFrameWindow(), sizeof title, title);
  EXPECT_STREQ(title, oldTitle);
  for (const std::string& s : controller->statements) EXPECT_EQ(s.rfind("SAVE(", 0), std::string::npos) << s;
}

// ---- Saving three windows and reading them back -------------------------------------------

TEST_F(WorkbookWindowTest, ThreeWindowsAreSavedWithTheirPlacesAndTabs) {
  MWorkbookWindow* a = open(10, 10);
  MWorkbookWindow* b = open(40, 30);
  MWorkbookWindow* c = open(70, 50);
  MFont small;
  small.init("10.Times");
  b->setTabInfo(&small, 0);
  c->setViewScale(2.0f);
  // Each window on a cell of its own.
  a->goToAddress(MAddress(1, 2, 0));
  b->goToAddress(MAddress(3, 5, 0));
  c->goToAddress(MAddress(6, 9, 0));
  model->setFileName((dir + "/three.vrn").c_str(), 0);
  pump(hab);
  MLocalException e;
  b->writeFile(&e);
  ASSERT_EQ(e.getErrorCode(), 0);
  MPosition* p = model->getPosition();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->getCount(), 3);
  float scales[32];
  model->getWindowScales(scales);
  int seenHidden = 0, seenScaled = 0;
  for (int i = 0; i < 3; ++i) {
    MRect r = p->getWindowRect(i, 0);
    EXPECT_EQ(r.width, 500);
    MFont f;
    int shown = -1;
    ASSERT_TRUE(p->getTabInfo(i, &f, shown));
    if (!shown) {
      ++seenHidden;
      EXPECT_EQ(f.getSize(), 10);
    }
    if (scales[i] == 2.0f) ++seenScaled;
  }
  EXPECT_EQ(seenHidden, 1);
  EXPECT_EQ(seenScaled, 1);
  delete p;
  // Reading the file back gives the same record.
  MVornModel* again = new MVornModel();
  again->setUp(theController);
  MLocalException re;
  again->openFile((dir + "/three.vrn").c_str(), &re);
  ASSERT_EQ(re.getErrorCode(), 0);
  MPosition* q = again->getPosition();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->getCount(), 3);
  float scales2[32];
  again->getWindowScales(scales2);
  std::set<std::pair<int, int>> currents;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(scales2[i], scales[i]);
    MRect r1 = q->getWindowRect(i, 0);
    MRect r0;
    MPosition* p2 = model->getPosition();
    r0 = p2->getWindowRect(i, 0);
    delete p2;
    EXPECT_TRUE(r1 == r0) << i;
    // The same current cells, each window's own.
    MPosition* p3 = model->getPosition();
    MSelection* s0 = p3->getSelection(i);
    MSelection* s1 = q->getSelection(i);
    ASSERT_NE(s0, nullptr);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1->current.row, s0->current.row) << i;
    EXPECT_EQ(s1->current.col, s0->current.col) << i;
    currents.insert({s1->current.row, s1->current.col});
    delete p3;
  }
  EXPECT_EQ(currents.size(), 3u) << "three different current cells came back";
  delete q;
  again->cleanUp(theController);
  delete again;
  (void)a;
  (void)c;
}

// Windows come back from a file in the stacking order they were saved in: the one that was
// on top is on top again.
TEST_F(WorkbookWindowTest, SavedWindowsComeBackInTheirStackingOrder) {
  open(10, 10);
  open(40, 30);
  open(70, 50);
  model->setFileName((dir + "/stack.vrn").c_str(), 0);
  pump(hab);
  // The workbook windows of the client, top to bottom, by their left edges.
  auto stack = [&] {
    std::vector<std::pair<float, MWorkbookWindow*>> out;
    HENUM e = WinBeginEnumWindows(app);
    for (HWND child = WinGetNextWindow(e); child; child = WinGetNextWindow(e)) {
      auto* w = dynamic_cast<MWorkbookWindow*>(static_cast<MView*>(WinQueryWindowPtr(child, 0)));
      if (!w) continue;
      MRect r;
      w->getFrameRect(&r);
      out.push_back({r.x, w});
    }
    WinEndEnumWindows(e);
    return out;
  };
  std::vector<std::pair<float, MWorkbookWindow*>> before = stack();
  ASSERT_EQ(before.size(), 3u);
  MLocalException e;
  before[0].second->writeFile(&e);
  ASSERT_EQ(e.getErrorCode(), 0);
  appworkbooks::createSaved(nullptr, model);
  pump(hab);
  std::vector<std::pair<float, MWorkbookWindow*>> after = stack();
  ASSERT_EQ(after.size(), 6u);
  for (size_t i = 0; i < 3; ++i) {
    windows.push_back(after[i].second);
    EXPECT_EQ(after[i].first, before[i].first) << "place " << i << " from the top";
  }
}

// ---- Import Text ---------------------------------------------------------------------------

TEST_F(WorkbookWindowTest, ImportTextFillsFromTheCurrentCellAndCancelImportsNothing) {
  MWorkbookWindow* w = open();
  std::string csv = dir + "/data.csv";
  { std::ofstream(csv) << "1,2,3\n4,5,6\n"; }
  // OK with Comma.
  gAnswers = {{csv, 1, true}};
  feed({[] { WinSendDlgItemMsg(WinQueryActiveWindow(HWND_DESKTOP), 13007, BM_SETCHECK, MPFROMSHORT(1), 0); },
        press(VK_NEWLINE)});
  int handled = 0;
  w->command(4873, handled);
  WinStopTimer(hab, feeder, 1);
  MAddress c1(0, 2, 0), b2(1, 1, 0);
  EXPECT_EQ(take(model->getCellEditText(&c1, 0)), "3");
  EXPECT_EQ(take(model->getCellEditText(&b2, 0)), "5");
  EXPECT_EQ(gStuck, 0);
  // Cancel and Esc import nothing.
  std::string other = dir + "/other.csv";
  { std::ofstream(other) << "7,8\n"; }
  MAddress d4(3, 3, 0);
  for (USHORT key : {USHORT(VK_ESC)}) {
    gAnswers = {{other, 1, true}};
    w->goToAddress(d4);
    pump(hab);
    feed({press(key)});
    w->command(4873, handled);
    WinStopTimer(hab, feeder, 1);
    EXPECT_EQ(take(model->getCellEditText(&d4, 0)), "<null>") << key;
    EXPECT_EQ(gStuck, 0);
  }
  // A folder is refused with its error, nothing waited on.
  controller->errors.clear();
  gAnswers = {{dir, 1, true}};
  w->command(4873, handled);
  ASSERT_EQ(controller->errors.size(), 1u);
  EXPECT_EQ(controller->errors[0], 204);
}

// ---- Enabling ------------------------------------------------------------------------------

TEST_F(WorkbookWindowTest, EnablingOfTheWindowsOwnCommands) {
  MWorkbookWindow* w = open();
  struct Case {
    int id;
    int enabled;
  };
  const Case cases[] = {{4867, 1}, {4868, 1}, {4873, 1}, {4875, 1}, {4876, 1}, {5153, 1}, {5635, 1},
                        {5636, 1}, {5669, 1}, {5921, 1}, {4942, 1},
                        // one layer on a sheet page: no Delete Page
                        {5730, 0},
                        // no script to execute
                        {4878, 0},
                        // not built yet: printing, adding scripts, pictures, the manager's pages
                        {4871, 0}, {4877, 0}, {5509, 0}, {5731, 0}, {4940, 0}};
  for (const Case& c : cases) {
    int state = 7;
    EXPECT_EQ(w->canExecute(c.id, &state), c.enabled) << c.id;
    EXPECT_EQ(state, 0);
  }
  // Add Layer, then Delete Page is enabled, and deleting goes back to one layer.
  int handled = 0;
  w->command(4876, handled);
  EXPECT_TRUE(eventually(hab, [&] { return model->getLayerCount() == 2; }));
  EXPECT_EQ(w->canExecute(5730, nullptr), 1);
  w->command(5730, handled);
  EXPECT_TRUE(eventually(hab, [&] { return model->getLayerCount() == 1; }));
}

TEST_F(WorkbookWindowTest, NewViewRefusesTheThirtyThirdWindow) {
  MWorkbookWindow* w = open();
  int handled = 0;
  while (MWorkbookWindow::getWindowCount() < 32) {
    int before = MWorkbookWindow::getWindowCount();
    w->command(5635, handled);
    ASSERT_EQ(MWorkbookWindow::getWindowCount(), before + 1);
  }
  controller->errors.clear();
  w->command(5635, handled);
  EXPECT_EQ(MWorkbookWindow::getWindowCount(), 32);
  ASSERT_EQ(controller->errors.size(), 1u);
  EXPECT_EQ(controller->errors[0], 56);
  // The windows New View made are the model's too.
  EXPECT_EQ(MWorkbookWindow::countWindowsOn(model), 32);
  // Close the extra ones without review.
  pump(hab);
  while (MWorkbookWindow::countWindowsOn(model) > 1) {
    HWND client = controller->getAppClientWindow();
    HENUM e = WinBeginEnumWindows(client);
    MWorkbookWindow* victim = nullptr;
    for (HWND h = WinGetNextWindow(e); h; h = WinGetNextWindow(e)) {
      auto* v = dynamic_cast<MWorkbookWindow*>(static_cast<MView*>(WinQueryWindowPtr(h, 0)));
      if (v && v != w) {
        victim = v;
        break;
      }
    }
    WinEndEnumWindows(e);
    ASSERT_NE(victim, nullptr);
    HWND frame = victim->getFrameWindow();
    victim->closeNow();
    WinDestroyWindow(frame);
    pump(hab);
  }
}

// ---- Closing while the model posts changes ------------------------------------------------

TEST_F(WorkbookWindowTest, WindowsCloseWhileTheModelPostsChanges) {
  std::atomic<bool> stop{false};
  std::thread typist([&] {
    // A steady stream of changes, bounded so that the main thread keeps up with it.
    for (int i = 0; i < 600 && !stop.load(); ) {
      MLocalException e;
      MAddress at(i % 50, (i / 50) % 10, 0);
      MSelection s;
      s.init();
      s.current = at;
      s.range.init(&at);
      std::string text = std::to_string(i);
      model->setCellText(&at, text.c_str(), 0, 0, &e, &s);
      s.free();
      ++i;
    }
  });
  for (int round = 0; round < 8; ++round) {
    MWorkbookWindow* a = open(10, 10);
    MWorkbookWindow* b = open(30, 30);
    MWorkbookWindow* c = open(50, 50);
    pump(hab);
    closeQuietly(b);
    pump(hab);
    closeQuietly(a);
    closeQuietly(c);
  }
  stop.store(true);
  typist.join();
  pump(hab);
  EXPECT_EQ(MWorkbookWindow::countWindowsOn(model), 0);
}

// ---- Going to a place ----------------------------------------------------------------------

TEST_F(WorkbookWindowTest, GoToNamesLabelsRangesAndMisses) {
  MWorkbookWindow* w = open();
  int handled = 0;
  w->command(4876, handled);  // a second layer
  ASSERT_TRUE(eventually(hab, [&] { return model->getLayerCount() == 2; }));
  MAddress l1(4, 2, 1), l2(6, 3, 1);
  MRange labelled;
  labelled.set(&l1, &l2);
  MSelection s;
  s.init();
  model->defineLabel("TOTALS", &labelled, 0, &s);
  s.free();
  labelled._free();
  struct Case {
    const char* text;
    int found;
    int layer;
    MAddress first;
  };
  const Case cases[] = {
      {"TOTALS", 1, 1, MAddress(4, 2, 1)},  // a label: its range on its own layer
      {"B2:C4", 1, 1, MAddress(1, 1, 1)},   // a block on the current layer
      {"NOWHERE", 0, 1, MAddress()},
  };
  for (const Case& c : cases) {
    controller->statements.clear();
    EXPECT_EQ(w->goToName(c.text), c.found) << c.text;
    // The statement is recorded with the text as typed, before it is looked up.
    ASSERT_FALSE(controller->statements.empty());
    EXPECT_EQ(controller->statements.front(), std::string("SEL(\"") + c.text + "\")");
    if (!c.found) continue;
    MSelection* sel = w->getCurSelection();
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(w->getLayerNumber(), c.layer) << c.text;
    MAddress a, b;
    sel->range.getItem(0, a, b);
    EXPECT_EQ(a.row, c.first.row) << c.text;
    EXPECT_EQ(a.col, c.first.col) << c.text;
    EXPECT_EQ(a.getLayer(), c.first.getLayer()) << c.text;
  }
  // An address inside the selection moves only the current cell.
  MAddress inside(2, 2, 1);
  w->goToAddress(inside);
  MSelection* sel = w->getCurSelection();
  EXPECT_EQ(sel->current.row, 2);
  EXPECT_TRUE(sel->range.inRange(&inside));
  MAddress b2(1, 1, 1), c4(3, 2, 1);
  EXPECT_TRUE(sel->range.inRange(&b2) && sel->range.inRange(&c4));
  // A range whose layer is past the last one falls on the current layer.
  MAddress far1(0, 0, 40), far2(1, 1, 40);
  MRange far;
  far.set(&far1, &far2);
  w->selectRange(&far);
  far._free();
  EXPECT_EQ(w->getLayerNumber(), 1);
}

TEST_F(WorkbookWindowTest, TheGoToDialogGoesThereOrBeeps) {
  MWorkbookWindow* w = open();
  ULONG beepsBefore = 0, f = 0, d = 0;
  VornQueryBeeps(&beepsBefore, &f, &d);
  auto typeText = [](const char* t) {
    return [t] {
      for (const char* p = t; *p; ++p) vornTestTypeKey(static_cast<unsigned char>(*p), 0, 0, 0);
    };
  };
  gStuck = 0;
  feed({typeText("QQQ"), press(VK_NEWLINE), [] {}, [] {
          // Still up after the miss: clear the entry and go to C5.
          WinSetDlgItemText(WinQueryActiveWindow(HWND_DESKTOP), 3101, "");
        },
        typeText("C5"), press(VK_NEWLINE)});
  w->showGotoDialog();
  WinStopTimer(hab, feeder, 1);
  EXPECT_EQ(gStuck, 0);
  ULONG beeps = 0;
  VornQueryBeeps(&beeps, &f, &d);
  EXPECT_EQ(beeps, beepsBefore + 1);
  EXPECT_EQ(f, 300u);
  MSelection* sel = w->getCurSelection();
  EXPECT_EQ(sel->current.row, 4);
  EXPECT_EQ(sel->current.col, 2);
}
