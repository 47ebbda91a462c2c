// vorn2 under Xvfb, seen through where its keyboard and its activation go: one workbook title
// shows active and it follows New; keys typed at once after the start all reach the sheet,
// in order; the error box that follows a Save As takes the keys; a click checks the boxes of
// the text import options.  Pixels are read back from the program's X window with
// ImageMagick's import, keys and clicks come from xdotool; every step waits for what it
// expects to show.
#include "Vorn2XvfbSupport.h"

#include <cstdio>
#include <functional>
#include <set>

namespace {

using namespace vorn2test;
using wintest::Child;

// The title colours (active navy, inactive light grey) and the blue of a checked box.
constexpr const char* kActiveTitle = "#000080";
constexpr const char* kInactiveTitle = "#CCCCCC";
constexpr const char* kChecked = "#3584E4";
// In the program's window on the fixture's 640x480 screen: the first workbook's title bar,
// and the second's, cascaded below it.
constexpr int kTitleX = 100, kFirstTitleY = 97, kSecondTitleY = 121;

class FocusXvfb : public Vorn2Xvfb {
 protected:
  FocusXvfb() { keyDelay = 30; }
  void TearDown() override {
    if (vorn.pid > 0) vorn.kill(SIGKILL);
    Vorn2Xvfb::TearDown();
  }

  // Starts the program in the test's folder and waits only until its window is on the
  // screen (not until the workbook answers): the X window, or "".
  std::string start(const std::vector<std::string>& args = {}) {
    if (chdir(folder.c_str()) != 0) return "";
    std::vector<std::string> argv{"vorn2"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!vorn.start(argv, programEnv()) || !windowsShown(1)) return "";
    window = appWindow();
    return window;
  }
  // The sheet's white cells in the middle of the window.
  bool sheetShown() {
    return waitFor([&] { return pixel(300, 200) == "#FFFFFF"; });
  }

  int countOf(const std::string& in, int x, int y, int w, int h, const std::string& colour) {
    std::string saved = window;
    window = in;
    int n = 0;
    for (const Pel& p : pixels(x, y, w, h)) n += p.colour == colour ? 1 : 0;
    window = saved;
    return n;
  }
  // The title rows of the window's left part, top to bottom, that show the active colour.
  int activeTitles() {
    int n = 0;
    for (const Run& r : column(20 + kTitleX, 40 + 60, 120))
      n += r.colour == kActiveTitle && r.length >= 10 ? 1 : 0;
    return n;
  }

  // The pointer over the bare screen, away from every window of the program.
  void pointAway() { run({"xdotool", "mousemove", "--sync", "4", "476"}); }
  // A cell of the first workbook window at a fresh start (column A at 40, row 1 at 126).
  static int cellX(int column) { return 40 + 72 * column; }
  static int cellY(int row) { return 126 + 18 * (row - 1); }
  bool cellShows(int column, int row) {
    return waitFor([&] { return darkPixels(cellX(column) + 3, cellY(row) + 3, 66, 12) > 5; });
  }
  // Ctrl+S on an untitled workbook, through Save As, until the file is there.
  bool saveAs(const std::string& name) {
    keys({"ctrl+s"});
    std::string id = waitDialog("Save As");
    if (id.empty()) return false;
    pointInto(id);
    keys({"ctrl+a"});
    type(folder + "/" + name);
    keys({"Return"});
    return waitFor([&] { return access((folder + "/" + name).c_str(), F_OK) == 0; }) && dialogGone("Save As");
  }

  Child vorn;
};

// The untitled workbook of the start shows the one active title; after File, New the new
// window has it and the first one's goes inactive.
TEST_F(FocusXvfb, OneActiveTitleFollowsNew) {
  ASSERT_FALSE(start().empty());
  ASSERT_TRUE(sheetShown());
  EXPECT_TRUE(waitFor([&] { return pixel(kTitleX, kFirstTitleY) == kActiveTitle; })) << "the first window is active";
  EXPECT_EQ(activeTitles(), 1);
  focusApp();
  keys({"alt+f", "n"});
  ASSERT_TRUE(waitFor([&] { return pixel(kTitleX, kSecondTitleY) == kActiveTitle; })) << "the new window is active";
  EXPECT_TRUE(waitFor([&] { return pixel(kTitleX, kFirstTitleY) == kInactiveTitle; })) << "the first one no more";
  EXPECT_EQ(activeTitles(), 1);
}

// A workbook named on the command line comes up with the active title, and takes the keys.
TEST_F(FocusXvfb, AWorkbookFromTheCommandLineShowsActive) {
  ASSERT_FALSE(start().empty());
  ASSERT_TRUE(sheetShown());
  focusApp();
  ASSERT_TRUE(saveAs("given.vrn"));
  vorn.kill(SIGKILL);
  ASSERT_TRUE(waitFor([&] { return run({"xdotool", "search", "--onlyvisible", "--name", "^Vorn$"}).empty(); }));
  ASSERT_FALSE(start({folder + "/given.vrn"}).empty());
  ASSERT_TRUE(sheetShown());
  EXPECT_TRUE(waitFor([&] { return pixel(kTitleX, kFirstTitleY) == kActiveTitle; }));
  EXPECT_EQ(activeTitles(), 1);
  focusApp();
  type("5");
  keys({"Return"});
  EXPECT_TRUE(cellShows(0, 1));
}

// Keys typed the moment the window is up, while the first workbook is still being made,
// reach its sheet, all of them and in order.
TEST_F(FocusXvfb, KeysTypedAtOnceAfterTheStartAllArrive) {
  ASSERT_FALSE(start().empty());
  focusApp();
  type("ab1");
  keys({"Return", "Down"});
  type("c2d");
  keys({"Return", "Down"});
  type("=6*7");
  keys({"Return"});
  ASSERT_TRUE(cellShows(0, 3)) << "the third entry shows";
  ASSERT_TRUE(saveAs("typed.vrn"));
  std::map<std::string, std::string> want{{"A1", "ab1"}, {"A2", "c2d"}, {"A3", "42"}};
  EXPECT_EQ(dumped(folder + "/typed.vrn"), want);
}

// After the Save As dialog closes on a name that cannot be written, the error box that
// follows has the keyboard: one Return, with the pointer away from it, answers it.
TEST_F(FocusXvfb, TheErrorBoxAfterSaveAsTakesTheKeys) {
  ASSERT_FALSE(start().empty());
  ASSERT_TRUE(sheetShown());
  focusApp();
  // (Pressed again while Save As does not come: what this test looks at is the box after it.)
  std::string id;
  waitFor([&] {
    keys({"ctrl+shift+s"});
    id = waitDialog("Save As", 2);
    return !id.empty();
  });
  ASSERT_FALSE(id.empty());
  pointInto(id);
  keys({"ctrl+a"});
  type("/no-such-folder/inside/book.vrn");
  keys({"Return"});
  ASSERT_FALSE(waitDialog("An Error Has Occured").empty());
  pointAway();
  keys({"Return"});
  EXPECT_TRUE(dialogGone("An Error Has Occured", 10)) << "the key reached the box";
  // The keyboard is back in the sheet: the next entry goes into A1.
  type("7");
  keys({"Return"});
  ASSERT_TRUE(saveAs("after.vrn"));
  std::map<std::string, std::string> want{{"A1", "7"}};
  EXPECT_EQ(dumped(folder + "/after.vrn"), want);
}

// Clicks check and uncheck the boxes of the text import options: SemiColon checked by a
// click splits the lines there; Comma clicked twice stays unchecked.
TEST_F(FocusXvfb, AClickChecksTheBoxesOfTheTextImportOptions) {
  {
    std::ofstream csv(folder + "/in.txt");
    csv << "1;a,b\n3;c,d\n";
  }
  ASSERT_FALSE(start().empty());
  ASSERT_TRUE(sheetShown());
  focusApp();
  keys({"ctrl+shift+i"});
  std::string open = waitDialog("Open");
  ASSERT_FALSE(open.empty());
  pointInto(open);
  keys({"ctrl+a"});
  type(folder + "/in.txt");
  keys({"Return"});
  std::string options = waitDialog("Ascii Import");
  ASSERT_FALSE(options.empty());
  // The boxes, top to bottom, 26 apart from Blank's middle; each square at the left.
  constexpr int kBoxX = 33, kSemiColonY = 116, kCommaY = 168;
  // Checked, the square is filled blue (about 146 of its 169 pixels); with the focus on it
  // unchecked, only its outline is (about 70).
  auto checked = [&](int y) { return countOf(options, kBoxX - 6, y - 6, 13, 13, kChecked) > 110; };
  clickIn(options, kBoxX, kSemiColonY);
  EXPECT_TRUE(waitFor([&] { return checked(kSemiColonY); })) << "a click checks SemiColon";
  clickIn(options, kBoxX + 30, kCommaY);  // on its text
  ASSERT_TRUE(waitFor([&] { return checked(kCommaY); })) << "a click on the text checks Comma";
  clickIn(options, kBoxX, kCommaY);
  EXPECT_TRUE(waitFor([&] { return !checked(kCommaY); })) << "a second click unchecks it";
  keys({"Return"});
  ASSERT_TRUE(dialogGone("Ascii Import"));
  ASSERT_TRUE(cellShows(1, 2));
  ASSERT_TRUE(saveAs("imported.vrn"));
  std::map<std::string, std::string> want{{"A1", "1"}, {"B1", "a,b"}, {"A2", "3"}, {"B2", "c,d"}};
  EXPECT_EQ(dumped(folder + "/imported.vrn"), want);
}

}  // namespace
