// The text import options dialog run modally on the headless host, driven by a timer that
// checks boxes and presses keys as the user would.
#include "MAsciiImportDialog.h"

#include <functional>

#include "MWorkbookTestSupport.h"
#include "base/MDefaults.h"

using namespace wbtest;

namespace {

// Holds one entry per dialog run, the states of boxes 13003 to 13007 in that order. It is global
// and outlives the fixture, so SetUp empties it.
std::vector<std::vector<int>> gSeenChecks;

// Sets the check state directly instead of clicking. dialog() is called when the step runs,
// because no dialog exists yet while the list of steps is being built.
std::function<void()> check(int id) {
  return [id] { WinSendDlgItemMsg(dialog(), id, BM_SETCHECK, MPFROMSHORT(1), 0); };
}
// Notes the check state of the five boxes as the dialog opened.
std::function<void()> noteChecks() {
  return [] {
    std::vector<int> v;
    for (int id = 13003; id <= 13007; ++id)
      v.push_back(SHORT1FROMMR(WinSendDlgItemMsg(dialog(), id, BM_QUERYCHECK, 0, 0)));
    gSeenChecks.push_back(v);
  };
}

class AsciiImportTest : public BarTest {
 protected:
  void SetUp() override {
    BarTest::SetUp();
    WinRegisterClass(hab, "AsciiFeeder", feederProc, 0, 0);
    feeder = WinCreateWindow(HWND_OBJECT, "AsciiFeeder", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 1, nullptr, nullptr);
    gSeenChecks.clear();
  }
  void TearDown() override {
    WinDestroyWindow(feeder);
    BarTest::TearDown();
  }
  // The steps and the index must be in place before the timer starts. run() is modal, so the last
  // step has to close the dialog for this call to return.
  int runWith(MAsciiImportDialog& d, std::vector<std::function<void()>> steps) {
    gSteps = std::move(steps);
    gNext = 0;
    WinStartTimer(hab, feeder, 1, 1);
    int r = d.run();
    WinStopTimer(hab, feeder, 1);
    return r;
  }
  HWND feeder = 0;
};

}  // namespace

TEST_F(AsciiImportTest, OptionWordsOfTheChosenDelimiters) {
  MAsciiImportDialog d;
  d.prepare();
  struct Case {
    const char* what;
    std::vector<std::function<void()>> steps;
    int result;
  };
  // The words combine by box: comma with tab gives 0x06 and colon gives 0x80, which leaves 0x09 of
  // 0x8F for boxes 13003 and 13005 together.
  const Case cases[] = {
      {"OK with no box", {key(VK_NEWLINE)}, 0},
      {"Comma and Tab", {check(13007), check(13004), click(13002)}, 0x06},
      {"all five", {check(13003), check(13004), check(13005), check(13006), check(13007), key(VK_NEWLINE)}, 0x8F},
      {"Colon alone", {check(13006), key(VK_NEWLINE)}, 0x80},
      {"Cancel whatever is checked", {check(13007), check(13003), click(13001)}, MAsciiImportDialog::CANCELLED},
      {"Esc cancels too", {check(13007), key(VK_ESC)}, MAsciiImportDialog::CANCELLED},
  };
  // One dialog object serves all cases, and noteChecks goes first to see the boxes before the case
  // touches them. A leftover from "all five" would turn the 0x80 of "Colon alone" into 0x8F.
  for (const Case& c : cases) {
    std::vector<std::function<void()>> steps = {noteChecks()};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    EXPECT_EQ(runWith(d, steps), c.result) << c.what;
  }
  EXPECT_EQ(gStuck, 0);
  // Every run started with all boxes unchecked.
  ASSERT_EQ(gSeenChecks.size(), 6u);
  for (const auto& v : gSeenChecks) EXPECT_EQ(v, std::vector<int>(5, 0));
}

TEST_F(AsciiImportTest, OwnerFollowsTheOnTopSetting) {
  HWND owner = 0;
  // The owner is read while the dialog is up, since its window cannot be queried after the run.
  auto noteOwner = [&owner] { owner = WinQueryWindow(dialog(), QW_OWNER); };
  {
    setIntDefault("ASCIIONTOP", 1, VORN_PROFILE_APPLICATION);
    MAsciiImportDialog d;
    EXPECT_EQ(d.isOnTop(), 1);
    runWith(d, {noteOwner, key(VK_ESC)});
    EXPECT_EQ(owner, app);
  }
  {
    // The first dialog has already been destroyed by its scope here, so its write-back of 1 cannot
    // overwrite this 0.
    setIntDefault("ASCIIONTOP", 0, VORN_PROFILE_APPLICATION);
    MAsciiImportDialog d;
    EXPECT_EQ(d.isOnTop(), 0);
    runWith(d, {noteOwner, key(VK_ESC)});
    EXPECT_NE(owner, app);
  }
  // The flag goes back to the profile with the object.
  EXPECT_EQ(getIntDefault("ASCIIONTOP", 7, VORN_PROFILE_APPLICATION), 0);
}
