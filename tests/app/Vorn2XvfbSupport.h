// vorn2 run under an Xvfb display of its own: a fresh folder and profile per test, the
// program's environment with the pinned fonts, and waits for its windows to show.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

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
  static inline int runs = 0;
  std::string folder, profile;
};
}  // namespace vorn2test
