// vorn2 itself under Xvfb: a fresh profile and no arguments give the application window and
// an untitled workbook, SIGTERM ends it with the defaults written; two programs on one
// profile both run and quit and leave every key whole; without a display it says so.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "XvfbTest.h"

namespace {

using wintest::Child;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The keys of the application "Vorn2" in the profile file, each with how often it appears.
std::map<std::string, int> vornKeys(const std::string& profile) {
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

int waitExit(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

class Vorn2Xvfb : public xtest::XvfbTest {
 protected:
  void SetUp() override {
    xtest::XvfbTest::SetUp();
    if (IsSkipped()) return;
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
  // Waits until the middle of the window shows something other than the application's
  // grey background: the untitled workbook's sheet once the first files were opened.
  bool workbookShown() {
    std::string id = run({"xdotool", "search", "--onlyvisible", "--name", "^Vorn$"});
    if (id.find('\n') != std::string::npos) id = id.substr(0, id.find('\n'));
    if (id.empty()) return false;
    for (int i = 0; i < 300; ++i) {
      std::string geometry = run({"xdotool", "getwindowgeometry", "--shell", id});
      int w = 0, h = 0;
      size_t pw = geometry.find("WIDTH="), ph = geometry.find("HEIGHT=");
      if (pw != std::string::npos) w = std::atoi(geometry.c_str() + pw + 6);
      if (ph != std::string::npos) h = std::atoi(geometry.c_str() + ph + 7);
      if (w > 0 && h > 0) {
        std::string pel = run({"import", "-window", id, "-crop", "1x1+" + std::to_string(w / 2) + "+" +
                               std::to_string(h / 2), "-depth", "8", "txt:-"});
        if (pel.find("#808080") == std::string::npos && pel.find('#') != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static int runs;
  std::string folder, profile;
};
int Vorn2Xvfb::runs = 0;

TEST_F(Vorn2Xvfb, AFreshStartShowsTheWindowAndSigtermEndsItWithTheDefaultsWritten) {
  Child vorn;
  ASSERT_EQ(chdir(folder.c_str()), 0);
  ASSERT_TRUE(vorn.start({"vorn2"}, programEnv()));
  ASSERT_TRUE(windowsShown(1)) << "the application window is mapped";
  ASSERT_TRUE(workbookShown()) << "an untitled workbook fills the middle of the window";
  kill(vorn.pid, SIGTERM);
  EXPECT_EQ(waitExit(vorn.pid, 30), 0) << "SIGTERM closes the window (nothing unsaved) and the program ends";
  vorn.pid = -1;
  std::map<std::string, int> keys = vornKeys(profile);
  for (const char* k : {"SHOWTOOL", "SHOWSTAT", "USEEA", "DEFROW", "DEFCOL", "DEFFONT", "DEFZOOM", "AppWinX",
                        "AppWinWid", "ScreenWid", "BKGColor", "MakeBackup", "AUTOLOAD", "CUR15", "Toolbar"})
    EXPECT_EQ(keys[k], 1) << k;
  EXPECT_EQ(keys.count("lastFile 0"), 0u) << "no file was used";
  EXPECT_EQ(keys.count("USERGB"), 0u) << "start-up reads it without writing it";
}

TEST_F(Vorn2Xvfb, TwoProgramsOnOneProfileRunAndQuitAndEveryKeyStaysWhole) {
  ASSERT_EQ(chdir(folder.c_str()), 0);
  Child first, second;
  ASSERT_TRUE(first.start({"vorn2"}, programEnv()));
  ASSERT_TRUE(windowsShown(1));
  ASSERT_TRUE(second.start({"vorn2"}, programEnv()));
  ASSERT_TRUE(windowsShown(2)) << "a second start is a second program";
  kill(first.pid, SIGTERM);
  kill(second.pid, SIGTERM);
  EXPECT_EQ(waitExit(first.pid, 30), 0);
  EXPECT_EQ(waitExit(second.pid, 30), 0);
  first.pid = second.pid = -1;
  std::map<std::string, int> keys = vornKeys(profile);
  EXPECT_GT(keys.size(), 40u);
  for (const auto& [k, n] : keys) EXPECT_EQ(n, 1) << k << " appears once";
  EXPECT_NE(readFile(profile).find("DEFFONT=\"12.Helvetica\""), std::string::npos);
}

TEST(Vorn2NoDisplay, WithoutADisplayItSaysSoAndExitsWithTwo) {
  Child vorn;
  ASSERT_TRUE(vorn.start({"vorn2"}, {"DISPLAY=", "VORN_HOST="}));
  EXPECT_EQ(waitExit(vorn.pid, 30), 2);
  vorn.pid = -1;
}

}  // namespace
