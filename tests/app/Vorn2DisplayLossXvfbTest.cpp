// vorn2 whose X server goes away under it (the server killed): the program says so and ends
// through its own shut-down, whatever it was doing, without hanging, crashing or a
// sanitizer's report.

#include "Vorn2XvfbSupport.h"

#include <csignal>
#include <string>

namespace vorn2test {
namespace {

struct Loss {
  const char* what;
  std::vector<std::string> before;  // keys pressed before the server goes
  const char* dialog;               // a dialog waited for before the server goes, or nullptr
};

const Loss kLosses[] = {
    {"an idle program", {}, nullptr},
    {"unsaved work", {"1", "2", "Return"}, nullptr},
    {"a modal dialog open", {"ctrl+o"}, "Open"},
};

TEST_F(Vorn2Xvfb, LosingTheDisplayEndsTheProgramWithAMessage) {
  ASSERT_EQ(chdir(folder.c_str()), 0);
  int n = 0;
  for (const Loss& loss : kLosses) {
    SCOPED_TRACE(loss.what);
    if (n++ > 0) {
      // A server of its own for each case.
      TearDown();
      display.clear();
      SetUp();
      ASSERT_EQ(chdir(folder.c_str()), 0);
    }
    std::string errors = folder + "/stderr-" + std::to_string(n);
    Child vorn;
    ASSERT_TRUE(vorn.start({"sh", "-c", "exec \"$0\" 2>\"$1\"", vorn::test::binPath("vorn2"), errors},
                           programEnv(), false));
    ASSERT_TRUE(windowsShown(1));
    ASSERT_TRUE(workbookShown());
    if (!loss.before.empty()) {
      focusApp();
      keys(loss.before);
    }
    if (loss.dialog) {
      ASSERT_NE(waitDialog(loss.dialog), "") << loss.dialog;
    }
    xvfb->kill(SIGKILL);
    int rc = waitExit(vorn.pid, 60);
    if (rc == -1) kill(vorn.pid, SIGKILL);
    vorn.pid = -1;
    // Ended by itself with status 0: not by a signal (a crash), not left hanging, and with the
    // workbook windows still open freed (under the leak checker a leak makes the status 1).
    std::string said = readFile(errors);
    EXPECT_EQ(rc, 0) << said;
    EXPECT_NE(said.find("lost the connection to the display"), std::string::npos) << said;
    for (const char* report : {"ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error", "XIO"})
      EXPECT_EQ(said.find(report), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace vorn2test
