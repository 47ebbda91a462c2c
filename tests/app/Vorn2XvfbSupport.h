// vorn2 run under an Xvfb display of its own: a fresh folder and profile per test, the
// program's environment with the pinned fonts, and waits for its windows to show.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <fstream>
#include <map>
#include <vector>
#include <sstream>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "XvfbTest.h"

namespace vorn2test {

using wintest::Child;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The keys of the application "Vorn2" in the profile file, each with how often it appears.
inline std::map<std::string, int> vornKeys(const std::string& profile) {
  std::map<std::string, int> keys;
  std::istringstream in(readFile(profile));
  std::string line;
  bool inVorn = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      inVorn = line == "[Vorn2]";
      continue;
    }
    size_t eq = line.find('=');
    if (inVorn && eq != std::string::npos) keys[line.substr(0, eq)]++;
  }
  return keys;
}

inline int waitExit(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// One pixel of a crop: its place inside the crop and its colour as "#RRGGBB".
struct Pel {
  int x = 0, y = 0;
  std::string colour;
};

class Vorn2Xvfb : public xtest::XvfbTest {
 protected:
  void SetUp() override {
    xtest::XvfbTest::SetUp();
    if (IsSkipped()) return;
    // The server may not answer yet when its socket appears; a program started then could
    // not open the display.
    ASSERT_TRUE(waitUntil([&] { return !run({"xdotool", "getdisplaygeometry"}).empty(); }, 20));
    folder = vorn::test::tempDir() + "/run" + std::to_string(++runs);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    profile = folder + "/profile.ini";
  }
  std::vector<std::string> programEnv() {
    std::vector<std::string> e = env();
    e.push_back("VORN_PROFILE=" + profile);
    e.push_back("FONTCONFIG_FILE=" + vorn::test::sourcePath("platform/gpi/fonts.conf"));
    return e;
  }
  // Starts vorn2 and waits until its window shows the untitled workbook.
  bool startShown(Child& vorn) {
    return vorn.start({"vorn2"}, programEnv()) && windowsShown(1) && workbookShown();
  }
  // The X windows named exactly "Vorn", waiting until there are n of them.
  bool windowsShown(size_t n) {
    for (int i = 0; i < 300; ++i) {
      std::string out = run({"xdotool", "search", "--onlyvisible", "--name", "^Vorn$"});
      size_t lines = 0;
      for (char c : out) lines += c == '\n';
      if (lines >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits until the middle of the window shows the untitled workbook's sheet over the
  // application's grey background.
  bool workbookShown() {
    std::string id = run({"xdotool", "search", "--onlyvisible", "--name", "^Vorn$"});
    if (id.find('\n') != std::string::npos) id = id.substr(0, id.find('\n'));
    if (id.empty()) return false;
    bool seenGrey = false;
    for (int i = 0; i < 300; ++i) {
      std::string geometry = run({"xdotool", "getwindowgeometry", "--shell", id});
      int w = 0, h = 0;
      size_t pw = geometry.find("WIDTH="), ph = geometry.find("HEIGHT=");
      if (pw != std::string::npos) w = std::atoi(geometry.c_str() + pw + 6);
      if (ph != std::string::npos) h = std::atoi(geometry.c_str() + ph + 7);
      if (w > 0 && h > 0) {
        std::string pel = run({"import", "-window", id, "-crop", "1x1+" + std::to_string(w / 2) + "+" +
                               std::to_string(h / 2), "-depth", "8", "txt:-"});
        // The grey background shows first (the first files open a quarter of a second after
        // the window is up), then the sheet covers it.
        if (pel.find("#808080") != std::string::npos) seenGrey = true;
        else if (seenGrey && pel.find('#') != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // ---- Looking at the screen ----
  // The pixels of ImageMagick's text form ("x,y: (...) #RRGGBB ...").
  static std::vector<Pel> parsePels(const std::string& out) {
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
  // The pixels of a rectangle of an X window (x, y from its top-left corner).
  // (-silent: import rings the display's bell otherwise, which a bell test listens to.)
  std::vector<Pel> windowPixels(const std::string& window, int x, int y, int w, int h) {
    return parsePels(run({"import", "-silent", "-window", window, "-crop",
                          std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                              std::to_string(y),
                          "-depth", "8", "txt:-"}));
  }
  // How many of the pixels are darker than mid grey (text drawn in black or dark grey).
  static int darkCount(const std::vector<Pel>& pels) {
    int n = 0;
    for (const Pel& p : pels) {
      unsigned v = 0;
      std::sscanf(p.colour.c_str() + 1, "%x", &v);
      int r = int(v >> 16) & 255, g = int(v >> 8) & 255, b = int(v) & 255;
      n += (r + g + b) < 3 * 0x60 ? 1 : 0;
    }
    return n;
  }
  // Waits up to that many seconds for a condition, looking every 50 ms.
  static bool waitFor(const std::function<bool()>& ok, int seconds = 15) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
  }
  // The colour of a pixel of the screen, as "#RRGGBB".
  std::string pel(int x, int y) {
    std::string out = run({"import", "-window", "root", "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                           "-depth", "8", "txt:-"});
    size_t hash = out.rfind('#');
    return hash == std::string::npos ? "" : out.substr(hash, 7);
  }
  // A column of the screen from (x, y) down, h pixels, as runs of one colour.
  struct Run {
    int y;
    int length;
    std::string colour;
  };
  std::vector<Run> column(int x, int y, int h) {
    std::string out = run({"import", "-window", "root", "-crop",
                           "1x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y), "-depth",
                           "8", "txt:-"});
    std::vector<Run> found;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      size_t comma = line.find(','), colon = line.find(':'), hash = line.rfind('#');
      if (line.empty() || line[0] == '#' || comma == std::string::npos || colon == std::string::npos ||
          hash == std::string::npos || hash + 7 > line.size())
        continue;
      int row = std::atoi(line.c_str() + comma + 1);
      std::string colour = line.substr(hash, 7);
      if (!found.empty() && found.back().colour == colour && found.back().y + found.back().length == y + row)
        found.back().length++;
      else
        found.push_back({y + row, 1, colour});
    }
    return found;
  }
  // Where the first run of that colour starts in the column, or -1.
  int runOf(int x, int y, int h, const std::string& colour, int* length = nullptr) {
    for (const Run& r : column(x, y, h))
      if (r.colour == colour) {
        if (length != nullptr) *length = r.length;
        return r.y;
      }
    return -1;
  }
  template <typename F>
  bool waitUntil(F done, int seconds = 20) {
    return waitFor(done, seconds);
  }

  // With VORN_SHOTS naming a folder, a picture of the screen there (for a failing run).
  void shot(const std::string& name) {
    const char* dir = getenv("VORN_SHOTS");
    if (dir != nullptr && *dir != '\0') run({"import", "-window", "root", std::string(dir) + "/" + name + ".png"});
  }
  // Whether the cell of column A in the row of that top shows something: a dark pixel on
  // its middle line, away from the cursor's edges.
  bool cellShowsText(int rowTop) {
    for (const Run& r : rowRuns(64, rowTop + 9, 62))
      if (r.colour != "#FFFFFF" && r.colour != "#CCCCCC") return true;
    return false;
  }
  std::vector<Run> rowRuns(int x, int y, int w) {
    std::vector<Run> found;
    std::string out = run({"import", "-window", "root", "-crop",
                           std::to_string(w) + "x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth", "8",
                           "txt:-"});
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      size_t hash = line.rfind('#');
      if (line.empty() || line[0] == '#' || hash == std::string::npos || hash + 7 > line.size()) continue;
      std::string colour = line.substr(hash, 7);
      if (!found.empty() && found.back().colour == colour)
        found.back().length++;
      else
        found.push_back({x, 1, colour});
    }
    return found;
  }

  // Where a crop shows text: for each pixel, row by row, whether it lies more than half way
  // from the crop's most common colour (its background) to the colour farthest from it (the
  // ink).  Taken from the screen, or from a picture file when one is named (empty when it
  // could not be read whole).  Only the share of ink counts, so black on grey and white on
  // a title's active colour give the same mask.
  std::vector<bool> textMask(int x, int y, int w, int h, const std::string& png = "") {
    const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                             std::to_string(y);
    std::string out = png.empty() ? run({"import", "-window", "root", "-crop", crop, "-depth", "8", "txt:-"})
                                  : run({"convert", png, "-crop", crop, "+repage", "-depth", "8", "txt:-"});
    std::vector<unsigned> rgb(size_t(w) * size_t(h), 0);
    std::map<unsigned, int> often;
    size_t parsed = 0;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      int px = 0, py = 0;
      size_t hash = line.find('#');
      if (line.empty() || line[0] == '#' || std::sscanf(line.c_str(), "%d,%d:", &px, &py) != 2 ||
          hash == std::string::npos || px < 0 || py < 0 || px >= w || py >= h)
        continue;
      unsigned v = unsigned(std::strtoul(line.c_str() + hash + 1, nullptr, 16));
      rgb[size_t(py) * size_t(w) + size_t(px)] = v;
      often[v]++;
      ++parsed;
    }
    if (parsed != rgb.size()) return {};  // no such picture, or one smaller than the crop
    unsigned background = 0;
    int most = 0;
    for (const auto& [v, n] : often)
      if (n > most) most = n, background = v;
    auto distance = [&](unsigned v) {
      int d = 0;
      for (int sh : {0, 8, 16}) d = std::max(d, std::abs(int((v >> sh) & 255) - int((background >> sh) & 255)));
      return d;
    };
    int ink = 0;
    for (unsigned v : rgb) ink = std::max(ink, distance(v));
    std::vector<bool> mask(rgb.size());
    if (ink < 64) return mask;  // nothing stands out: no text
    for (size_t i = 0; i < rgb.size(); ++i) mask[i] = 2 * distance(rgb[i]) > ink;
    return mask;
  }
  // Whether the screen near (x, y) (up to 3 pixels off either way) shows the text of a
  // reference picture of tests/app/reference (each looked at by a person when it was made):
  // at most 1 pixel in 100 of the masks differs.
  bool showsTextOf(const std::string& name, int x, int y, int w, int h) {
    const int slack = 3, gw = w + 2 * slack, gh = h + 2 * slack;
    std::vector<bool> want = textMask(0, 0, w, h, vorn::test::sourcePath("app/reference/" + name));
    std::vector<bool> got = textMask(x - slack, y - slack, gw, gh);
    for (int dy = 0; !want.empty() && !got.empty() && dy <= 2 * slack; ++dy)
      for (int dx = 0; dx <= 2 * slack; ++dx) {
        size_t off = 0;
        for (int r = 0; r < h; ++r)
          for (int c = 0; c < w; ++c)
            off += want[size_t(r * w + c)] != got[size_t((r + dy) * gw + c + dx)] ? 1 : 0;
        if (off * 100 <= want.size()) return true;
      }
    shot("not-" + name.substr(0, name.rfind('.')));
    return false;
  }

  // ---- Driving it ----
  std::string appWindow() {
    std::string id = run({"xdotool", "search", "--onlyvisible", "--name", "^Vorn$"});
    return id.substr(0, id.find('\n'));
  }
  void focusApp() { run({"xdotool", "windowfocus", "--sync", appWindow()}); }
  // Milliseconds between the keys xdotool types.
  int keyDelay = 60;
  void keys(const std::vector<std::string>& names) {
    std::vector<std::string> argv{"xdotool", "key", "--delay", std::to_string(keyDelay)};
    argv.insert(argv.end(), names.begin(), names.end());
    run(argv);
  }
  void type(const std::string& text) { run({"xdotool", "type", "--delay", std::to_string(keyDelay), text}); }
  void click(int x, int y) {
    run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
  }
  // The visible X window of that exact title, waiting for it; "" when none came.
  std::string waitDialog(const std::string& title, int seconds = 30) {
    std::string id;
    waitUntil([&] {
      id = run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
      id = id.substr(0, id.find('\n'));
      return !id.empty();
    }, seconds);
    return id;
  }
  bool dialogGone(const std::string& title, int seconds = 20) {
    return waitUntil([&] { return run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).empty(); },
                     seconds);
  }
  void clickIn(const std::string& window, int x, int y) {
    run({"xdotool", "mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
  }
  // Keys go to the window under the pointer while no window has the X focus (Xvfb runs no
  // window manager); the tests place it where they mean it to be.
  void pointInto(const std::string& id) { run({"xdotool", "mousemove", "--window", id, "8", "8"}); }

  // The program's X window, for the tests that keep it, and the pixels of a rectangle of it
  // (x, y from its top-left corner).
  std::string window;
  std::vector<Pel> pixels(int x, int y, int w, int h) { return windowPixels(window, x, y, w, h); }
  std::string pixel(int x, int y) {
    std::vector<Pel> p = pixels(x, y, 1, 1);
    return p.empty() ? "" : p[0].colour;
  }
  // Pixels darker than mid grey (text drawn in black or dark grey).
  int darkPixels(int x, int y, int w, int h) { return darkCount(pixels(x, y, w, h)); }

  // The cells of a file as tools/wbdump prints them: address -> shown value.
  std::map<std::string, std::string> dumped(const std::string& file) {
    Child dump;
    std::map<std::string, std::string> cells;
    if (!dump.start({"wbdump", file}, programEnv())) return cells;
    for (std::string l = dump.line(); !l.empty(); l = dump.line()) {
      std::vector<std::string> f;
      std::istringstream in(l);
      for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
      if (f.size() >= 4 && f[2] != "empty") cells[f[1]] = f[3];
    }
    dump.wait();
    return cells;
  }

  // The pinned fonts fix the menu bar's layout: a pull-down opens under its title with its
  // first item highlighted, in the selection colour.
  static constexpr const char* kHighlight = "#000080";
  static constexpr int kWindowMenuX = 316, kWindowTitleX = 285, kWindowMenuItemX = 512, kFileTitleX = 23;
  // Whether the pull-down of the menu bar title starting at x is open: its title is
  // highlighted then.
  bool menuOpen(int titleX) { return pel(titleX + 3, 44) == kHighlight; }
  // Where the Window menu's last item (the last window of the list) is: one item more per
  // window.  Opens the menu with Alt+W, goes to the last item with Up (the menu wraps) and
  // closes it again; -1 when the menu did not open.
  int lastWindowItemY() {
    focusApp();
    keys({"alt+w"});
    int first = -1, last = -1;
    if (waitUntil([&] { return menuOpen(kWindowTitleX); }, 10)) {
      // The pull-down hangs from the menu bar: the first highlight down the column is its item.
      waitUntil([&] { return (first = runOf(kWindowMenuItemX, 58, 400, kHighlight)) >= 0; }, 10);
      keys({"Up"});
      waitUntil([&] {
        last = runOf(kWindowMenuItemX, 58, 400, kHighlight);
        return last >= 0 && last != first;
      }, 10);
    }
    keys({"Escape", "Escape"});
    waitUntil([&] { return !menuOpen(kWindowTitleX); }, 10);
    return last;
  }
  // Exit by Alt+X with nothing unsaved: pressed again while the program is busy (a save may
  // still be finishing, and Exit waits for it); the exit code, or -1 when it did not end
  // (the child is then left to its destructor).
  int quitByKeys(Child& vorn) {
    for (int i = 0; i < 12; ++i) {
      focusApp();
      keys({"alt+x"});
      int rc = waitExit(vorn.pid, 10);
      if (rc >= 0) {
        vorn.pid = -1;
        return rc;
      }
    }
    return -1;
  }
  // Opens a menu of the menu bar by a click on its title and chooses the item at (x, y) by the
  // mouse: the item highlights under the pointer before the click.  False when it did not.
  bool chooseByMouse(int titleX, int itemX, int itemY) {
    click(titleX, 50);
    if (!waitUntil([&] {
          run({"xdotool", "mousemove", "--sync", std::to_string(itemX), std::to_string(itemY + 1)});
          run({"xdotool", "mousemove", "--sync", std::to_string(itemX), std::to_string(itemY)});
          return pel(itemX, itemY) == kHighlight;
        }, 10)) {
      shot("menu-" + std::to_string(titleX));
      return false;
    }
    click(itemX, itemY);
    return true;
  }
  // The cell cursor's thick left edge, one pixel inside column A, in the row of that top.
  bool cursorInRow(int rowTop) { return pel(61, rowTop + 8) == "#000000"; }
  // The length of the sheet's vertical scroll thumb: the fewer rows a layer has, the longer.
  int rowThumb() {
    int length = 0;
    return runOf(551, 150, 140, "#B0ADA8", &length) >= 0 ? length : -1;
  }

  static inline int runs = 0;
  std::string folder, profile;
};
}  // namespace vorn2test
