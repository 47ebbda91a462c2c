// vorn2 under Xvfb, seen through its workbook window and its bars: the tool bar, entry bar
// and status bar painted in the application frame and answering clicks, cells typed and
// shown, Go To from the location box, saving, closing, layers and text import.  Pixels are
// read back with ImageMagick's import from the program's X window, keys and clicks come from
// xdotool; every step waits for what it expects to show.
#include "Vorn2XvfbSupport.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "base/MAddress.h"
#include "base/MException.h"
#include "model/MVornModel.h"
#include "pm/win.h"

namespace {

using namespace vorn2test;
using wintest::Child;

class WorkbookXvfb : public Vorn2Xvfb {
 protected:
  WorkbookXvfb() { keyDelay = 30; }
  void TearDown() override {
    if (vorn.pid > 0) vorn.kill(SIGKILL);
    // A folder of the test's own outside the temporary folder goes too, passed or not.
    if (!ownFolder.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(ownFolder, ec);
    }
    Vorn2Xvfb::TearDown();
  }

  // Starts the program in the test's folder with the given arguments and waits until its
  // window shows a workbook.
  // A command in front (prlimit, setpriv) runs the program under it.
  bool startProgram(const std::vector<std::string>& args = {}, const std::vector<std::string>& extraEnv = {},
                    const std::vector<std::string>& under = {}, const std::string& in = "") {
    if (chdir((in.empty() ? folder : in).c_str()) != 0) return false;
    std::vector<std::string> argv = under;
    argv.push_back(under.empty() ? "vorn2" : vorn::test::binPath("vorn2"));
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> e = programEnv();
    e.insert(e.end(), extraEnv.begin(), extraEnv.end());
    if (!vorn.start(argv, e, under.empty())) return false;
    if (!windowsShown(1)) {
      shot("no-window");
      return false;
    }
    window = run({"xdotool", "search", "--onlyvisible", "--name", "^Vorn$"});
    if (window.find('\n') != std::string::npos) window = window.substr(0, window.find('\n'));
    // The sheet's white cells in the middle of the window, then a sheet that answers the
    // mouse (input that comes while the first files are still being opened is not taken):
    // a click on B1 moves the cursor there, and one on A1 back.
    if (window.empty() || !waitFor([&] { return pixel(300, 200) == "#FFFFFF"; })) {
      shot("no-sheet");
      return false;
    }
    for (int column : {1, 0}) {
      if (!waitFor([&] {
            clickCell(column, 1);
            return waitFor([&] { return countOf(cellX(column), cellY(1), 72, 18, {"#000000"}) > 100; }, 1);
          })) {
        shot("start");
        return false;
      }
    }
    return true;
  }

  // How many pixels of the rectangle have one of the colours.
  int countOf(int x, int y, int w, int h, const std::set<std::string>& colours) {
    int n = 0;
    for (const Pel& p : pixels(x, y, w, h)) n += colours.count(p.colour) ? 1 : 0;
    return n;
  }

  // The pixels of a PNG file, in the same form.
  std::vector<Pel> filePixels(const std::string& png) { return parsePels(run({"convert", png, "-depth", "8", "txt:-"})); }
  // Whether the window shows, at (x, y), what a reference picture (looked at by a person
  // when it was made) shows: at most 1 pixel in 100 off by more than a little.
  bool showsReference(const std::string& name, int x, int y, int w, int h) {
    std::vector<Pel> want = filePixels(vorn::test::sourcePath("app/reference/" + name));
    if (want.size() != size_t(w) * size_t(h)) return false;
    std::vector<Pel> got = pixels(x, y, w, h);
    if (got.size() != want.size()) return false;
    auto rgb = [](const std::string& c) {
      unsigned v = 0;
      std::sscanf(c.c_str() + 1, "%x", &v);
      return v;
    };
    size_t off = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      unsigned a = rgb(want[i].colour), b = rgb(got[i].colour);
      for (int sh : {0, 8, 16})
        if (std::abs(int((a >> sh) & 255) - int((b >> sh) & 255)) > 48) {
          ++off;
          break;
        }
    }
    if (off * 100 <= want.size()) return true;
    // What was shown instead is kept for a person to look at (in the test's folder, which
    // goes with the run, unless VORN_SHOTS names a folder to keep it in).
    const char* keep = std::getenv("VORN_SHOTS");
    lastMismatch = std::string(keep && *keep ? keep : folder.c_str()) + "/shown-" + name;
    run({"import", "-window", window, "-crop",
         std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y), "+repage",
         lastMismatch});
    return false;
  }
  std::string lastMismatch;
  // The X window of a dialog by its title, once it is shown ("" when it does not come).
  std::string dialog(const std::string& title, int seconds = 15) {
    std::string id = waitDialog(title, seconds);
    if (id.empty()) shot("no-" + title);
    return id;
  }
  // Keys that open a dialog, given from a cell, again while the dialog does not come (a
  // key that comes while the program is busy, or before it is the active program, is not
  // taken); the dialog's X window or "".
  // (A click on the current cell would start editing it, which disables the commands.)
  std::string commandDialog(const std::vector<std::string>& how, const std::string& title) {
    std::string id;
    waitFor([&] {
      keys(how);
      id = waitDialog(title, 2);
      return !id.empty();
    });
    if (id.empty()) shot("no-" + title);
    return id;
  }
  // Import Text of a file from a cell, up to the options dialog (its X window, "" when the
  // dialog does not come).
  std::string importText(int column, int row, const std::string& file) {
    clickCell(column, row);
    std::string open = commandDialog({"ctrl+shift+i"}, "Open");
    if (open.empty()) return std::string();
    pointInto(open);
    keys({"ctrl+a"});
    type(file);
    keys({"Return"});
    return dialog("Ascii Import");
  }
  // Save As under a name (of the test's folder when not a full path), waiting for the file.
  bool saveAsNamed(const std::string& name, const std::vector<std::string>& how = {"ctrl+s"}, int seconds = 15) {
    std::string saveAs = commandDialog(how, "Save As");
    if (saveAs.empty()) return false;
    pointInto(saveAs);
    keys({"ctrl+a"});
    type(name);
    keys({"Return"});
    // The file is written under another name and renamed when whole.
    std::string path = name[0] == '/' ? name : folder + "/" + name;
    if (waitFor([&] { return access(path.c_str(), F_OK) == 0; }, seconds) && dialogGone("Save As")) return true;
    shot("not-saved");
    return false;
  }
  // Answers a dialog with keys, again while it stays (keys that come before the dialog
  // takes input are lost); true once it is gone.
  bool answer(const std::string& title, const std::vector<std::string>& k, int clickX = -1, int clickY = -1) {
    auto gone = [&] { return run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).empty(); };
    if (waitFor([&] {
          std::string id = run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
          if (id.empty()) return true;
          id = id.substr(0, id.find('\n'));
          pointInto(id);
          if (clickX >= 0)
            run({"xdotool", "mousemove", "--window", id, std::to_string(clickX), std::to_string(clickY), "click", "1"});
          else
            keys(k);
          return waitFor(gone, 2);
        }))
      return true;
    shot("still-" + title);
    return false;
  }
  bool dialogGone(const std::string& title) {
    if (Vorn2Xvfb::dialogGone(title, 15)) return true;
    shot("still-" + title);
    return false;
  }
  // Into a dialog, at a place over the application's background below the workbook window
  // when the dialog covers one (else as pointInto).
  void pointOverBackground(const std::string& id) {
    auto field = [](const std::string& g, const char* key) {
      size_t at = g.find(key);
      return at == std::string::npos ? -1 : std::atoi(g.c_str() + at + std::strlen(key));
    };
    std::string d = run({"xdotool", "getwindowgeometry", "--shell", id});
    std::string a = run({"xdotool", "getwindowgeometry", "--shell", window});
    int dx = field(d, "X="), dy = field(d, "Y="), dw = field(d, "WIDTH="), dh = field(d, "HEIGHT=");
    int ax = field(a, "X="), ay = field(a, "Y=");
    for (int y = ay + 300; y <= ay + 385; y += 5)
      for (int x = ax + 20; x <= ax + 580; x += 20)
        if (x > dx + 2 && x < dx + dw - 2 && y > dy + 2 && y < dy + dh - 2) {
          run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
          return;
        }
    pointInto(id);
  }
  // A cell of the first workbook window at a fresh start: column A starts at 40, row 1 at
  // 126, columns 72 and rows 18 apart.
  static int cellX(int column) { return 40 + 72 * column; }
  static int cellY(int row) { return 126 + 18 * (row - 1); }
  void clickCell(int column, int row) { click(cellX(column) + 36, cellY(row) + 9); }
  // Types an entry into a cell and waits until the cell shows something (keys that come
  // while the program is still busy with the one before are not taken).
  bool enter(int column, int row, const std::string& text) {
    clickCell(column, row);
    type(text);
    keys({"Return"});
    return waitFor([&] { return darkPixels(cellX(column) + 3, cellY(row) + 3, 66, 12) > 5; });
  }
  // The workbook's middle: the sheet (white) or, once no workbook is open, the background.
  bool workbookOpen() { return pixel(300, 200) != "#808080"; }

  void click(int x, int y) {
    run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
  }

  Child vorn;
  std::string ownFolder;
};

// Places in the program's window on the 640x480 screen of the fixture (the window is 600 by
// 420 at a fresh start): the entry bar under the menu, the tool bar under it, the status bar
// at the bottom.
constexpr int kLocationX = 6, kLocationY = 26, kLocationW = 96, kLocationH = 18;
constexpr int kToolBarY = 53, kToolBarH = 30;
constexpr int kNewButtonX = 17, kNewButtonY = 67;
constexpr int kFontPaneX = 268, kFontPaneY = 394, kFontPaneW = 120, kFontPaneH = 20;

TEST_F(WorkbookXvfb, TheBarsArePaintedInTheFrameAndTheirButtonsAnswer) {
  ASSERT_TRUE(startProgram());
  // The tool bar shows its pictures: the Open button's yellow folder, the Save button's blue
  // disk and the black outlines of the pages.
  EXPECT_TRUE(waitFor([&] { return countOf(0, kToolBarY, 600, kToolBarH, {"#F0D020"}) > 20; }))
      << "the Open button's folder";
  EXPECT_GT(countOf(0, kToolBarY, 600, kToolBarH, {"#0000C0"}), 20) << "the Save button's disk";
  EXPECT_GT(countOf(0, kToolBarY, 600, kToolBarH, {"#000000"}), 100) << "the outlines of the pictures";
  // The entry bar's location box carries the current cell's name, the status bar's font pane
  // the cell's font: text in both, where an empty band shows only its grey.
  EXPECT_TRUE(waitFor([&] { return darkPixels(kLocationX, kLocationY, kLocationW, kLocationH) > 15; }))
      << "the location text";
  EXPECT_TRUE(waitFor([&] { return darkPixels(kFontPaneX, kFontPaneY, kFontPaneW, kFontPaneH) > 15; }))
      << "the font pane's text";
  // A click on the first tool button (New) opens a second workbook window, cascaded over the
  // first: it covers a corner of the background the first leaves free.
  ASSERT_EQ(pixel(550, 305), "#808080") << "the background right of the first window";
  click(kNewButtonX, kNewButtonY);
  EXPECT_TRUE(waitFor([&] { return pixel(550, 305) != "#808080"; })) << "New opened a window";
}

// Cells typed into the sheet show their values; the entry bar follows the current cell;
// Ctrl+S on the untitled workbook goes through Save As, the status bar says so and the
// title follows; the file holds the cells.
TEST_F(WorkbookXvfb, TypedCellsShowAndCtrlSOnBlank1SavesThroughSaveAs) {
  ASSERT_TRUE(startProgram());
  ASSERT_TRUE(enter(1, 2, "12"));
  ASSERT_TRUE(enter(1, 3, "=B2*2"));
  EXPECT_TRUE(waitFor([&] { return showsReference("workbook-cells-12-24.png", 113, 145, 72, 36); }))
      << "12 in B2 and 24 in B3; shown: " << lastMismatch;
  EXPECT_TRUE(waitFor([&] { return showsReference("workbook-entrybar-b3.png", 0, 22, 600, 26); }))
      << "the entry bar shows B3 and =B2*2; shown: " << lastMismatch;
  std::vector<Pel> title = pixels(24, 88, 476, 18);
  keys({"ctrl+s"});
  std::string saveAs = dialog("Save As");
  ASSERT_FALSE(saveAs.empty()) << "an untitled workbook is saved through Save As";
  // Keys go to the window under the pointer: a place of the dialog over the program's grey
  // background, so that once the dialog is gone no tool button is under the pointer (its hint
  // would take the message's place, and leaving it would clear the pane).
  pointOverBackground(saveAs);
  keys({"ctrl+a"});
  type("book.vrn");
  keys({"Return"});
  ASSERT_TRUE(dialogGone("Save As"));
  // Saving takes a while in the sanitizer builds.
  EXPECT_TRUE(waitFor([&] { return showsReference("workbook-status-saved.png", 36, 393, 226, 22); }, 60))
      << "The file has been successfully saved.; shown: " << lastMismatch;
  EXPECT_TRUE(waitFor([&] {
    std::vector<Pel> now = pixels(24, 88, 476, 18);
    return now.size() == title.size() && !std::equal(now.begin(), now.end(), title.begin(),
                                                     [](const Pel& a, const Pel& b) { return a.colour == b.colour; });
  })) << "the title names the file";
  std::map<std::string, std::string> cells = dumped(folder + "/book.vrn");
  EXPECT_EQ(cells["B2"], "12");
  EXPECT_EQ(cells["B3"], "24");
}

// Ctrl+W on a modified workbook asks (3050): Cancel keeps it open, Discard closes it
// unsaved, Save saves it and closes.
TEST_F(WorkbookXvfb, CtrlWOnAModifiedWorkbookAsksAndEachAnswerDoesWhatItSays) {
  ASSERT_TRUE(startProgram({}, {}));
  ASSERT_TRUE(enter(1, 2, "7"));
  keys({"ctrl+w"});
  std::string ask = dialog("Workbook Closing");
  ASSERT_FALSE(ask.empty());
  pointInto(ask);
  keys({"Escape"});
  ASSERT_TRUE(dialogGone("Workbook Closing")) << "Cancel";
  EXPECT_TRUE(workbookOpen()) << "Cancel keeps the workbook";

  clickCell(2, 2);
  keys({"ctrl+w"});
  ask = dialog("Workbook Closing");
  ASSERT_FALSE(ask.empty()) << "still modified after Cancel";
  pointInto(ask);
  keys({"alt+d"});
  ASSERT_TRUE(dialogGone("Workbook Closing")) << "Discard";
  EXPECT_TRUE(waitFor([&] { return !workbookOpen(); })) << "Discard closes the workbook";
  EXPECT_EQ(access((folder + "/Blank1.vrn").c_str(), F_OK), -1) << "nothing saved";

  click(kNewButtonX, kNewButtonY);
  ASSERT_TRUE(waitFor([&] { return workbookOpen(); })) << "New";
  ASSERT_TRUE(enter(1, 2, "8"));
  keys({"ctrl+w"});
  ask = dialog("Workbook Closing");
  ASSERT_FALSE(ask.empty());
  pointInto(ask);
  keys({"alt+s"});
  std::string saveAs = dialog("Save As");
  ASSERT_FALSE(saveAs.empty()) << "Save on an untitled workbook goes through Save As";
  pointInto(saveAs);
  keys({"ctrl+a"});
  type("kept.vrn");
  keys({"Return"});
  EXPECT_TRUE(waitFor([&] { return !workbookOpen(); })) << "Save saves and closes";
  EXPECT_EQ(dumped(folder + "/kept.vrn")["B2"], "8");
}

// A click on the entry bar's location box opens Go To; C5 goes there, and the entry bar
// shows it.
TEST_F(WorkbookXvfb, TheLocationBoxOpensGoToAndC5GoesThere) {
  ASSERT_TRUE(startProgram());
  std::vector<Pel> atA1 = pixels(kLocationX, kLocationY, kLocationW, kLocationH);
  click(50, 35);
  std::string go = dialog("Goto Cell, Range, Label or Graph");
  ASSERT_FALSE(go.empty()) << "the location box opens Go To";
  pointInto(go);
  type("C5");
  keys({"Return"});
  ASSERT_TRUE(dialogGone("Goto Cell, Range, Label or Graph"));
  // The cell cursor's black frame moves to C5.
  EXPECT_TRUE(waitFor([&] { return countOf(cellX(2), cellY(5), 72, 18, {"#000000"}) > 100; }))
      << "the cursor on C5";
  EXPECT_LT(countOf(cellX(0), cellY(1), 72, 18, {"#000000"}), 20) << "and no longer on A1";
  std::vector<Pel> atC5 = pixels(kLocationX, kLocationY, kLocationW, kLocationH);
  EXPECT_FALSE(std::equal(atC5.begin(), atC5.end(), atA1.begin(), atA1.end(),
                          [](const Pel& a, const Pel& b) { return a.colour == b.colour; }))
      << "the location box names the new cell";
}

// A save cut short by the file size limit leaves the old file as it was, byte for byte, and
// the workbook modified (closing it still asks).
TEST_F(WorkbookXvfb, ASaveCutByTheFileSizeLimitLeavesTheOldFileAndTheWorkbookModified) {
  // A workbook of 10500 cells (a file of some 230 KB) is written without a limit; the
  // program then runs under a limit of 200000 bytes (above what it needs to start).
  {
    std::ofstream csv(folder + "/big.csv");
    for (int r = 0; r < 3500; ++r) csv << r << "," << r * 3 << ",text number " << r << " here\n";
  }
  ASSERT_TRUE(startProgram());
  std::string options = importText(1, 1, folder + "/big.csv");
  ASSERT_FALSE(options.empty());
  pointInto(options);
  keys({"Down", "Down", "Down", "Down", "space", "Return"});
  ASSERT_TRUE(dialogGone("Ascii Import"));
  ASSERT_TRUE(saveAsNamed("book.vrn", {"ctrl+s"}, 60));
  kill(vorn.pid, SIGTERM);
  int exitCode = waitExit(vorn.pid, 30);
  if (exitCode != 0) shot("after-sigterm");
  ASSERT_EQ(exitCode, 0) << "saved, so it ends without asking";
  vorn.pid = -1;
  std::string before = readFile(folder + "/book.vrn");
  ASSERT_GT(before.size(), 200000u);
  // The shared atom table (about 1 MB) cannot be made under the limit: the test's own process
  // keeps it, so that the program only opens it (the first program's exit may remove it).
  setenv("VORN_HOST", "headless", 1);
  HAB holder = WinInitialize(0);
  ASSERT_NE(holder, 0u);
  ASSERT_NE(WinAddAtom(WinQuerySystemAtomTable(), "vorn-size-limit-test"), 0u) << "the table is open here";
  struct Release {
    HAB hab;
    ~Release() { WinTerminate(hab); }
  } release{holder};

  ASSERT_TRUE(startProgram({"book.vrn"}, {}, {"prlimit", "--fsize=200000"}));
  ASSERT_TRUE(enter(4, 2, "=B2+1"));
  keys({"ctrl+s"});
  // Writing some 200 KB before the limit stops it takes a while in the sanitizer builds.
  std::string error = dialog("An Error Has Occured", 90);
  ASSERT_FALSE(error.empty()) << "the failed save is reported";
  EXPECT_TRUE(waitFor([&] {
    return run({"xwininfo", "-root", "-children"}).find("\"An Error Has Occured\"") <
           run({"xwininfo", "-root", "-children"}).find("\"Vorn\"");
  })) << "the error box stays over the program's window";
  // Its OK button (the box is 398 by 124).
  ASSERT_TRUE(answer("An Error Has Occured", {}, 354, 95));
  EXPECT_EQ(readFile(folder + "/book.vrn"), before) << "the old file is untouched";
  keys({"ctrl+w"});
  std::string ask = dialog("Workbook Closing");
  EXPECT_FALSE(ask.empty()) << "the workbook is still modified";
}

// Save As into a folder the user cannot write (run as an unprivileged user: root writes any
// folder): the error comes, the workbook stays open and modified, nothing is written; a
// second Save As onto an existing file asks (3250) and Cancel returns to the file dialog.
TEST_F(WorkbookXvfb, SaveAsIntoAFolderThatCannotBeWrittenKeepsTheWorkbook) {
  std::vector<std::string> under;
  char home[] = "/tmp/vorn-unprivileged-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  std::string h = home;
  ownFolder = h;
  ASSERT_EQ(chmod(home, 0755), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(home, 65534, 65534), 0);
    under = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  std::string locked = h + "/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(locked.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  {
    std::ofstream existing(h + "/there.vrn");
    existing << "not a workbook";
  }
  if (geteuid() == 0) {
    ASSERT_EQ(chown((h + "/there.vrn").c_str(), 65534, 65534), 0);
  }
  profile = h + "/profile.ini";
  ASSERT_TRUE(startProgram({}, {"HOME=" + h}, under, h));
  ASSERT_TRUE(enter(1, 2, "12"));
  std::vector<Pel> title = pixels(24, 88, 476, 18);
  keys({"ctrl+shift+s"});
  std::string saveAs = dialog("Save As");
  ASSERT_FALSE(saveAs.empty());
  pointInto(saveAs);
  keys({"ctrl+a"});
  type(locked + "/book.vrn");
  keys({"Return"});
  std::string error = dialog("An Error Has Occured");
  ASSERT_FALSE(error.empty()) << "the write into the folder fails";
  // Its OK button (the box is 398 by 124).
  ASSERT_TRUE(answer("An Error Has Occured", {}, 354, 95));
  EXPECT_EQ(access((locked + "/book.vrn").c_str(), F_OK), -1) << "nothing written";
  std::vector<Pel> now = pixels(24, 88, 476, 18);
  EXPECT_TRUE(std::equal(now.begin(), now.end(), title.begin(), title.end(),
                         [](const Pel& a, const Pel& b) { return a.colour == b.colour; }))
      << "the title is unchanged";
  EXPECT_TRUE(workbookOpen());

  keys({"ctrl+shift+s"});
  saveAs = dialog("Save As");
  ASSERT_FALSE(saveAs.empty());
  pointInto(saveAs);
  keys({"ctrl+a"});
  type(h + "/there.vrn");
  keys({"Return"});
  std::string overwrite = dialog("Overwrite Existing File");
  ASSERT_FALSE(overwrite.empty()) << "an existing file is not replaced unasked";
  pointInto(overwrite);
  keys({"Escape"});
  ASSERT_TRUE(dialogGone("Overwrite Existing File"));
  saveAs = dialog("Save As");
  ASSERT_FALSE(saveAs.empty()) << "Cancel returns to the file dialog";
  pointInto(saveAs);
  keys({"Escape"});
  ASSERT_TRUE(dialogGone("Save As"));
  EXPECT_EQ(readFile(h + "/there.vrn"), "not a workbook") << "nothing written";

  keys({"ctrl+w"});
  EXPECT_FALSE(dialog("Workbook Closing").empty()) << "the workbook is still modified";
}

// Import Text: a CSV read with Comma fills from the current cell; Esc in the options, or
// Cancel in the file dialog, imports nothing.
TEST_F(WorkbookXvfb, ImportTextOfACsvWithCommaFillsFromTheCurrentCell) {
  {
    std::ofstream csv(folder + "/in.csv");
    csv << "1,2,x\n3,4,y\n";
  }
  ASSERT_TRUE(startProgram());
  auto import = [&](int column, int row) { return importText(column, row, folder + "/in.csv"); };
  std::string options = import(1, 2);
  ASSERT_FALSE(options.empty()) << "the options of the import";
  pointInto(options);
  // The boxes start unchecked; Comma is the fifth.
  keys({"Down", "Down", "Down", "Down", "space", "Return"});
  ASSERT_TRUE(dialogGone("Ascii Import"));
  EXPECT_TRUE(waitFor([&] { return darkPixels(cellX(3) + 3, cellY(3) + 3, 66, 12) > 5; })) << "y in D3";

  options = import(1, 6);
  ASSERT_FALSE(options.empty());
  pointInto(options);
  keys({"Down", "Down", "Down", "Down", "space", "Escape"});
  ASSERT_TRUE(dialogGone("Ascii Import"));
  clickCell(1, 7);
  keys({"ctrl+shift+i"});
  std::string open = dialog("Open");
  ASSERT_FALSE(open.empty());
  pointInto(open);
  keys({"Escape"});
  ASSERT_TRUE(dialogGone("Open"));

  keys({"ctrl+s"});
  std::string saveAs = dialog("Save As");
  ASSERT_FALSE(saveAs.empty());
  pointOverBackground(saveAs);
  keys({"ctrl+a"});
  type("imported.vrn");
  keys({"Return"});
  ASSERT_TRUE(waitFor([&] { return showsReference("workbook-status-saved.png", 36, 393, 226, 22); }));
  std::map<std::string, std::string> cells = dumped(folder + "/imported.vrn");
  std::map<std::string, std::string> want{{"B2", "1"}, {"C2", "2"}, {"D2", "x"},
                                          {"B3", "3"}, {"C3", "4"}, {"D3", "y"}};
  EXPECT_EQ(cells, want) << "the file's cells, and nothing from the cancelled imports";
}

// Ctrl+L adds layer B and its tab; a click on a tab switches layers, and what was typed on
// B stays on B.
TEST_F(WorkbookXvfb, CtrlLAddsALayerTabAndClicksOnTheTabsSwitch) {
  ASSERT_TRUE(startProgram());
  // The tab bar under the sheet: A's tab at 37, B's (once there) at 62, row 273.
  constexpr int kTabY = 273, kTabA = 37, kTabB = 62;
  clickCell(1, 2);
  EXPECT_TRUE(waitFor([&] {
    keys({"ctrl+l"});
    return waitFor([&] { return darkPixels(kTabB - 6, kTabY - 5, 14, 10) > 5; }, 2);
  })) << "B's tab";
  auto location = [&] { return pixels(kLocationX, kLocationY, kLocationW, kLocationH); };
  auto same = [](const std::vector<Pel>& a, const std::vector<Pel>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Pel& x, const Pel& y) { return x.colour == y.colour; });
  };
  std::vector<Pel> onA = location();
  click(kTabB, kTabY);
  ASSERT_TRUE(waitFor([&] { return !same(location(), onA); })) << "the location box names layer B";
  clickCell(2, 3);
  ASSERT_TRUE(enter(1, 2, "5"));
  std::vector<Pel> onB = location();
  click(kTabA, kTabY);
  ASSERT_TRUE(waitFor([&] { return same(location(), onA); })) << "back on A";
  EXPECT_TRUE(waitFor([&] { return darkPixels(cellX(1) + 3, cellY(2) + 3, 66, 12) == 0; })) << "A's B2 is empty";
  click(kTabB, kTabY);
  ASSERT_TRUE(waitFor([&] { return same(location(), onB); })) << "on B again";
  EXPECT_TRUE(waitFor([&] { return darkPixels(cellX(1) + 3, cellY(2) + 3, 66, 12) > 5; })) << "B's B2 holds 5";
}

}  // namespace

namespace {

// More places in the window at a fresh start: the tool bar's Bold button, the status bar's
// indicator and its key pane (INS, NUM, CAP and END, a quarter each), the message pane, the
// entry bar's edit line and the layer tab bar under the sheet.
constexpr int kBoldButtonX = 340, kButtonY = 67;
constexpr int kIndicatorX = 16, kIndicatorY = 403;
constexpr int kKeyPaneX = 456, kKeyPaneY = 396, kKeyCellW = 34, kKeyCellH = 16;
constexpr int kMessageX = 37, kMessageY = 396, kMessageW = 224, kMessageH = 16;
constexpr int kEditLineX = 112, kEditLineY = 28, kEditLineW = 480, kEditLineH = 16;
constexpr int kTabBarY = 273;

using PelRow = std::vector<Pel>;
bool samePels(const PelRow& a, const PelRow& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Pel& x, const Pel& y) { return x.colour == y.colour; });
}

// A workbook written by the model itself, for what cannot be made through the window (layer
// names: renaming by hand is not there) or would take long to type (many cells).
bool writeBook(const std::string& path, int rows, int cols, const std::vector<std::string>& layerNames) {
  // The test's own process needs no display (and must not hold on to one test's server).
  setenv("VORN_HOST", "headless", 1);
  HAB hab = WinInitialize(0);
  auto* m = new MVornModel();
  m->setUp(nullptr);
  m->setFileName(path.c_str(), 0);
  m->setNamed(1);
  MException e;
  e._init();
  for (size_t l = 1; l < layerNames.size() && e.getErrorCode() == 0; ++l) m->addLayer(0, &e, nullptr);
  for (size_t l = 0; l < layerNames.size(); ++l) m->setLayerName(int(l), layerNames[l].c_str(), 0, nullptr);
  for (int r = 0; r < rows && e.getErrorCode() == 0; ++r)
    for (int c = 0; c < cols && e.getErrorCode() == 0; ++c) {
      MAddress at(r, c, 0);
      std::string text = c % 5 == 4 ? "item " + std::to_string(r) : std::to_string(r * cols + c);
      m->setCellText(&at, text.c_str(), 0, 0, &e, nullptr);
    }
  if (e.getErrorCode() == 0) m->saveFile(&e, nullptr);
  int code = e.getErrorCode();
  e._destroy();
  m->cleanUp(nullptr);
  delete m;
  WinTerminate(hab);
  return code == 0;
}

// The key pane follows the keyboard: INS shows while typing inserts, CAP while Caps Lock is
// on, each going again when the key is pressed a second time.
TEST_F(WorkbookXvfb, TheKeyPaneFollowsInsertAndCapsLock) {
  ASSERT_TRUE(startProgram());
  auto shows = [&](int quarter) {
    return darkPixels(kKeyPaneX + quarter * kKeyCellW + 1, kKeyPaneY, kKeyCellW - 2, kKeyCellH) > 10;
  };
  constexpr int kIns = 0, kNum = 1, kCap = 2, kEnd = 3;
  EXPECT_TRUE(waitFor([&] { return shows(kIns); })) << "typing inserts at the start";
  EXPECT_FALSE(shows(kCap));
  struct Step {
    const char* key;
    int quarter;
    bool on;
  };
  const Step steps[] = {
      {"Caps_Lock", kCap, true}, {"Caps_Lock", kCap, false}, {"Insert", kIns, false}, {"Insert", kIns, true},
      {"Caps_Lock", kCap, true}, {"Caps_Lock", kCap, false},
  };
  for (const Step& s : steps) {
    keys({s.key});
    EXPECT_TRUE(waitFor([&] { return shows(s.quarter) == s.on; })) << s.key << " to " << (s.on ? "on" : "off");
  }
  EXPECT_FALSE(shows(kNum));
  EXPECT_FALSE(shows(kEnd));
}

// A tool button runs its command only when the mouse goes up on it: pressed on New, dragged
// off and released elsewhere, nothing opens.
TEST_F(WorkbookXvfb, APressDraggedOffAToolButtonRunsNothing) {
  ASSERT_TRUE(startProgram());
  ASSERT_EQ(pixel(550, 305), "#808080") << "the background right of the only window";
  auto button = [&] { return pixels(kNewButtonX - 12, kButtonY - 12, 24, 24); };
  PelRow up = button();
  run({"xdotool", "mousemove", "--window", window, std::to_string(kNewButtonX), std::to_string(kButtonY),
       "mousedown", "1"});
  EXPECT_TRUE(waitFor([&] { return !samePels(button(), up); })) << "the button shows pressed";
  run({"xdotool", "mousemove", "--window", window, std::to_string(kNewButtonX + 150), std::to_string(200)});
  EXPECT_TRUE(waitFor([&] { return samePels(button(), up); })) << "off the button it shows up again";
  run({"xdotool", "mouseup", "1"});
  // Input is taken in order: once a later click has moved the cursor, the release is done.
  clickCell(2, 4);
  ASSERT_TRUE(waitFor([&] { return countOf(cellX(2), cellY(4), 72, 18, {"#000000"}) > 100; }));
  EXPECT_EQ(pixel(550, 305), "#808080") << "no second window";
  // The same button clicked does open one (the check above could not miss it).
  click(kNewButtonX, kButtonY);
  EXPECT_TRUE(waitFor([&] { return pixel(550, 305) != "#808080"; })) << "New by a click";
}

// The tool bar's buttons follow the commands: while a cell is being edited New, Open and
// Bold cannot run and grey; once the entry is made they come back.  Bold then makes the
// current cell bold, and the status bar's font pane names the bold font.
TEST_F(WorkbookXvfb, ToolButtonsGreyWithTheirCommandsAndBoldMakesTheCellBold) {
  ASSERT_TRUE(startProgram());
  // The New button's white page: mostly white when enabled, half-toned when not.
  auto newWhite = [&] { return countOf(kNewButtonX - 8, kButtonY - 10, 16, 20, {"#FFFFFF"}); };
  int enabledWhite = newWhite();
  ASSERT_GT(enabledWhite, 100) << "New's page is drawn";
  clickCell(1, 2);
  type("12");
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return newWhite() < enabledWhite / 2 + 10; })) << "New greys while editing";
  auto greyed = std::chrono::steady_clock::now();
  keys({"Return"});
  ASSERT_TRUE(waitFor([&] { return newWhite() == enabledWhite; })) << "New comes back after the entry";
  // How long the buttons took to follow (the tool bar refreshes about once a second).
  RecordProperty("greyed_ms",
                 int(std::chrono::duration_cast<std::chrono::milliseconds>(greyed - started).count()));

  clickCell(1, 2);
  ASSERT_TRUE(waitFor([&] { return countOf(cellX(1), cellY(2), 72, 18, {"#000000"}) > 100; }));
  const int plainInk = darkPixels(cellX(1) + 3, cellY(2) + 3, 66, 12);
  ASSERT_GT(plainInk, 5) << "12 in B2";
  PelRow plainFont = pixels(kFontPaneX, kFontPaneY, kFontPaneW, kFontPaneH);
  const int plainFontInk = darkPixels(kFontPaneX, kFontPaneY, kFontPaneW, kFontPaneH);
  click(kBoldButtonX, kButtonY);
  EXPECT_TRUE(waitFor([&] { return darkPixels(cellX(1) + 3, cellY(2) + 3, 66, 12) > plainInk + plainInk / 5; }))
      << "B2's 12 is drawn bold";
  EXPECT_TRUE(waitFor([&] { return darkPixels(kFontPaneX, kFontPaneY, kFontPaneW, kFontPaneH) > plainFontInk + 10; }))
      << "the font pane names a longer, bold font";
  // Another cell shows its own (plain) font, and B2 its bold one again.
  clickCell(2, 2);
  EXPECT_TRUE(waitFor([&] { return samePels(pixels(kFontPaneX, kFontPaneY, kFontPaneW, kFontPaneH), plainFont); }))
      << "C2's plain font";
  clickCell(1, 2);
  EXPECT_TRUE(waitFor([&] { return darkPixels(kFontPaneX, kFontPaneY, kFontPaneW, kFontPaneH) > plainFontInk + 10; }))
      << "B2's bold font again";
}

// A click on the status bar's indicator recalculates: a =RAND() cell shows another number.
TEST_F(WorkbookXvfb, AClickOnTheIndicatorRecalculates) {
  ASSERT_TRUE(startProgram());
  ASSERT_TRUE(enter(1, 2, "=RAND()"));
  auto cell = [&] { return pixels(cellX(1) + 2, cellY(2) + 2, 68, 14); };
  // Away from B2, so that the cursor's frame does not move while the value is compared.
  clickCell(3, 5);
  ASSERT_TRUE(waitFor([&] { return countOf(cellX(3), cellY(5), 72, 18, {"#000000"}) > 100; }));
  for (int i = 0; i < 3; ++i) {
    PelRow before = cell();
    click(kIndicatorX, kIndicatorY);
    EXPECT_TRUE(waitFor([&] { return !samePels(cell(), before); })) << "recalculation " << i + 1;
  }
}

// After a long open, the progress bar of the message pane is gone.
TEST_F(WorkbookXvfb, NoProgressBarIsLeftAfterALongOpen) {
  ASSERT_TRUE(writeBook(folder + "/big.vrn", 6000, 10, {"A"}));
  ASSERT_TRUE(startProgram({"big.vrn"}));
  EXPECT_TRUE(waitFor([&] { return darkPixels(cellX(1) + 3, cellY(1) + 3, 66, 12) > 3; }))
      << "the book's B1 shows";
  EXPECT_TRUE(waitFor([&] { return countOf(kMessageX, kMessageY, kMessageW, kMessageH, {"#0000FF"}) == 0; }))
      << "no progress bar";
}

// "Delete current page" of the tab bar's menu removes the current layer: its tab goes, the
// window is on A again and what was on B has gone with it.
TEST_F(WorkbookXvfb, DeleteCurrentPageRemovesTheLayerAndItsTab) {
  ASSERT_TRUE(startProgram());
  constexpr int kTabA = 37, kTabB = 62;
  auto bTab = [&] { return darkPixels(kTabB - 6, kTabBarY - 5, 14, 10); };
  // The location box on A1 of A, where the window goes when the layer it shows is deleted.
  PelRow onA = pixels(kLocationX, kLocationY, kLocationW, kLocationH);
  clickCell(1, 2);
  ASSERT_TRUE(waitFor([&] {
    keys({"ctrl+l"});
    return waitFor([&] { return bTab() > 5; }, 2);
  })) << "B's tab";
  click(kTabB, kTabBarY);
  ASSERT_TRUE(waitFor([&] { return !samePels(pixels(kLocationX, kLocationY, kLocationW, kLocationH), onA); }));
  ASSERT_TRUE(enter(1, 2, "5"));
  std::string geometry = run({"xdotool", "getwindowgeometry", "--shell", window});
  const int wx = std::atoi(geometry.c_str() + geometry.find("X=") + 2);
  const int wy = std::atoi(geometry.c_str() + geometry.find("Y=") + 2);
  // The tab bar's menu, from a click of the second button on its free part: it opens with
  // its lower left corner at the pointer, its grey over the sheet's white.  "Delete current
  // page" is its third item.
  bool menu = waitFor([&] {
    run({"xdotool", "mousemove", "--window", window, "300", std::to_string(kTabBarY), "click", "3"});
    // (A menu is a window of its own: read from the screen.)
    return waitFor([&] {
      std::string grey = run({"sh", "-c", "import -window root -crop 160x110+" + std::to_string(wx + 305) + "+" +
                                              std::to_string(wy + kTabBarY - 120) +
                                              " -depth 8 txt:- | grep -c '#CCCCCC'"});
      return std::atoi(grey.c_str()) > 10000;
    }, 2);
  });
  if (!menu) shot("tab-menu");
  ASSERT_TRUE(menu) << "the tab bar's menu";
  click(360, kTabBarY - 79);
  EXPECT_TRUE(waitFor([&] { return bTab() == 0; })) << "B's tab is gone";
  bool onAAgain = waitFor([&] { return samePels(pixels(kLocationX, kLocationY, kLocationW, kLocationH), onA); });
  if (!onAAgain) shot("after-delete");
  EXPECT_TRUE(onAAgain) << "the window is on A1 of A";
  EXPECT_EQ(darkPixels(cellX(1) + 3, cellY(2) + 3, 66, 12), 0) << "A's B2 is empty";
  EXPECT_GT(darkPixels(kTabA - 6, kTabBarY - 5, 14, 10), 5) << "A's tab stays";
}

// The names of layers saved in a workbook are on its tabs when it is opened.
TEST_F(WorkbookXvfb, LayerNamesSavedInAFileShowOnTheTabs) {
  ASSERT_TRUE(writeBook(folder + "/named.vrn", 1, 1, {"Costs", "Sales", "Notes"}));
  ASSERT_TRUE(startProgram({"named.vrn"}));
  EXPECT_TRUE(waitFor([&] { return showsReference("workbook-tabs-named.png", 20, kTabBarY - 8, 200, 16); }))
      << "Costs, Sales and Notes on the tabs; shown: " << lastMismatch;
}

// With in-cell editing off (INCELLEDIT 0) typing goes into the entry bar's edit line, not the
// cell; Enter puts it into the cell.
TEST_F(WorkbookXvfb, WithoutInCellEditingTheEntryBarEdits) {
  {
    std::ofstream p(profile);
    p << "[Vorn2]\nINCELLEDIT=\"0\"\n";
  }
  ASSERT_TRUE(startProgram());
  ASSERT_EQ(darkPixels(kEditLineX, kEditLineY, kEditLineW, kEditLineH), 0) << "an empty edit line on A1";
  clickCell(1, 2);
  type("abcdef");
  EXPECT_TRUE(waitFor([&] { return darkPixels(kEditLineX, kEditLineY, kEditLineW, kEditLineH) > 20; }))
      << "the text in the entry bar";
  EXPECT_EQ(darkPixels(cellX(1) + 3, cellY(2) + 3, 66, 12), 0) << "and not in the cell";
  keys({"Return"});
  EXPECT_TRUE(waitFor([&] { return darkPixels(cellX(1) + 3, cellY(2) + 3, 66, 12) > 20; })) << "Enter: in the cell";
}

// The bells the display rings, as its XKB bell notices to a client of the test's own.
class BellWatch {
 public:
  explicit BellWatch(const std::string& display) {
    int major = XkbMajorVersion, minor = XkbMinorVersion, error = 0, reason = 0;
    dpy = XkbOpenDisplay(display.c_str(), &event, &error, &major, &minor, &reason);
    if (dpy != nullptr) XkbSelectEvents(dpy, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    if (dpy != nullptr) XSync(dpy, False);
  }
  ~BellWatch() {
    if (dpy != nullptr) XCloseDisplay(dpy);
  }
  bool ok() const { return dpy != nullptr; }
  // The bells rung since the watch began.
  int rung() {
    while (dpy != nullptr && XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == event && reinterpret_cast<XkbAnyEvent*>(&ev)->xkb_type == XkbBellNotify) ++bells;
    }
    return bells;
  }

 private:
  Display* dpy = nullptr;
  int event = 0, bells = 0;
};

// A Go To of a name that is not there rings the display's bell and leaves the dialog up; a
// cell typed over it then goes there without one.
TEST_F(WorkbookXvfb, AGoToMissRingsTheBell) {
  ASSERT_TRUE(startProgram());
  BellWatch bells(display);
  ASSERT_TRUE(bells.ok()) << "XKB on the test's display";
  click(50, 35);
  std::string go = dialog("Goto Cell, Range, Label or Graph");
  ASSERT_FALSE(go.empty());
  pointInto(go);
  type("NOWHERE");
  keys({"Return"});
  EXPECT_TRUE(waitFor([&] { return bells.rung() == 1; })) << "one bell for the miss";
  ASSERT_FALSE(waitDialog("Goto Cell, Range, Label or Graph", 1).empty()) << "the dialog stays after a miss";
  // The text selected and typed over.
  keys({"End", "shift+Home"});
  type("C5");
  keys({"Return"});
  ASSERT_TRUE(dialogGone("Goto Cell, Range, Label or Graph"));
  EXPECT_TRUE(waitFor([&] { return countOf(cellX(2), cellY(5), 72, 18, {"#000000"}) > 100; })) << "on C5";
  EXPECT_EQ(bells.rung(), 1) << "no bell for C5";
}

}  // namespace
