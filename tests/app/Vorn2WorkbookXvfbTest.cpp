// vorn2 under Xvfb, seen through its workbook window and its bars: the tool bar, entry bar
// and status bar painted in the application frame and answering clicks, cells typed and
// shown, Go To from the location box, saving, closing, layers and text import.  Pixels are
// read back with ImageMagick's import from the program's X window, keys and clicks come from
// xdotool; every step waits for what it expects to show.
#include "Vorn2XvfbSupport.h"

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <set>

namespace {

using namespace vorn2test;
using wintest::Child;

// One pixel of a crop: its place inside the crop and its colour as "#RRGGBB".
struct Pel {
  int x = 0, y = 0;
  std::string colour;
};

class WorkbookXvfb : public Vorn2Xvfb {
 protected:
  void TearDown() override {
    if (vorn.pid > 0) vorn.kill(SIGKILL);
    Vorn2Xvfb::TearDown();
  }

  // Starts the program in the test's folder with the given arguments and waits until its
  // window shows a workbook.
  bool startProgram(const std::vector<std::string>& args = {}, const std::vector<std::string>& extraEnv = {}) {
    if (chdir(folder.c_str()) != 0) return false;
    std::vector<std::string> argv{"vorn2"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> e = programEnv();
    e.insert(e.end(), extraEnv.begin(), extraEnv.end());
    if (!vorn.start(argv, e)) return false;
    if (!windowsShown(1) || !workbookShown()) return false;
    window = run({"xdotool", "search", "--onlyvisible", "--name", "^Vorn$"});
    if (window.find('\n') != std::string::npos) window = window.substr(0, window.find('\n'));
    return !window.empty();
  }

  // The pixels of a rectangle of the program's window (x, y from its top-left corner).
  std::vector<Pel> pixels(int x, int y, int w, int h) {
    std::string out = run({"import", "-window", window, "-crop",
                           std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                               std::to_string(y),
                           "-depth", "8", "txt:-"});
    std::vector<Pel> pels;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      Pel p;
      if (std::sscanf(line.c_str(), "%d,%d:", &p.x, &p.y) != 2) continue;
      size_t hash = line.find('#');
      if (hash == std::string::npos || hash + 7 > line.size()) continue;
      p.colour = line.substr(hash, 7);
      pels.push_back(p);
    }
    return pels;
  }
  std::string pixel(int x, int y) {
    std::vector<Pel> p = pixels(x, y, 1, 1);
    return p.empty() ? "" : p[0].colour;
  }
  // How many pixels of the rectangle have one of the colours.
  int countOf(int x, int y, int w, int h, const std::set<std::string>& colours) {
    int n = 0;
    for (const Pel& p : pixels(x, y, w, h)) n += colours.count(p.colour) ? 1 : 0;
    return n;
  }
  // Pixels darker than mid grey (text drawn in black or dark grey).
  int darkPixels(int x, int y, int w, int h) {
    int n = 0;
    for (const Pel& p : pixels(x, y, w, h)) {
      unsigned v = 0;
      std::sscanf(p.colour.c_str() + 1, "%x", &v);
      int r = int(v >> 16) & 255, g = int(v >> 8) & 255, b = int(v) & 255;
      n += (r + g + b) < 3 * 0x60 ? 1 : 0;
    }
    return n;
  }

  // Waits up to 15 seconds for a condition.
  static bool waitFor(const std::function<bool()>& ok, int seconds = 15) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
  }

  void click(int x, int y) {
    run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
  }
  void keys(const std::vector<std::string>& k) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", "30"};
    argv.insert(argv.end(), k.begin(), k.end());
    run(argv);
  }
  void type(const std::string& text) { run({"xdotool", "type", "--delay", "30", text}); }

  Child vorn;
  std::string window;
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

}  // namespace
