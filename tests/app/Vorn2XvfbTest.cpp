// vorn2 itself under Xvfb: a fresh profile and no arguments give the application window and
// an untitled workbook, SIGTERM ends it with the defaults written; two programs on one
// profile both run and quit and leave every key whole; without a display it says so.
#include "Vorn2XvfbSupport.h"

namespace {

using namespace vorn2test;
using wintest::Child;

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
