// Execute Script (4878) on the headless host over a running model: enabled once the workbook
// has a script; on a sheet page the Run Script dialog (11800) lists the scripts in order,
// and OK with a chosen one hands its text, with a carriage return after it, to the
// controller's runner, whose error shows once; Cancel, Esc, Help and OK with no choice run
// nothing.  On a script page the page's script runs without the dialog.  While a cell is
// edited neither Execute Script nor DDE Links is enabled.
#include <functional>
#include <string>
#include <vector>

#include "MWorkbookDialogTestSupport.h"
#include "base/MErrorCodes.h"
#include "base/MException.h"
#include "base/MSelection.h"
#include "views/MVornView.h"

using namespace wbtest;

namespace {

int gDialogsSeen = 0;

enum { LIST = 11801, HELP = 11802 };

// The lines of the list of the dialog on show ("<none>" when 11800 is not on show).
std::function<void()> noteLines(std::vector<std::string>* out) {
  return [out] {
    out->clear();
    if (WinQueryWindowUShort(dialog(), QWS_ID) != 11800) {
      out->push_back("<none>");
      return;
    }
    ++gDialogsSeen;
    LONG n = LONGFROMMR(WinSendDlgItemMsg(dialog(), LIST, LM_QUERYITEMCOUNT, 0, 0));
    for (LONG i = 0; i < n; ++i) {
      char buf[300] = {};
      WinSendDlgItemMsg(dialog(), LIST, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
      out->push_back(buf);
    }
  };
}

// The program's runner refuses every run for now, through the caller's holder.
class ScriptController : public TestController {
 public:
  using TestController::TestController;
  void runMacros(const char* text, MException* error) override {
    TestController::runMacros(text, error);
    if (error) error->setError(MERR_GENERAL, "Running scripts is not available yet.");
  }
};

class RunScriptTest : public WindowDialogTest<MVornModel> {
 protected:
  TestController* makeController(int& status) override { return new ScriptController(status, hab); }
  void SetUp() override {
    WindowDialogTest::SetUp();
    gDialogsSeen = 0;
  }
  void addScript(const char* name, const char* text) {
    MSelection s;
    model->setScript(name, text, -1, 0, &s);
    s.free();
  }
  // Execute Script through the window's command, with the steps; false when the command
  // was not carried out.
  bool execute(std::vector<std::function<void()>> steps) { return runCommand(4878, std::move(steps)); }
};

}  // namespace

TEST_F(RunScriptTest, EnabledOnceTheWorkbookHasAScript) {
  EXPECT_EQ(window->canExecute(4878, nullptr), 0);
  // Disabled, the command does nothing and opens nothing.
  EXPECT_FALSE(execute({}));
  EXPECT_EQ(gDialogsSeen, 0);
  addScript("Report", "say 'report'");
  ASSERT_TRUE(eventually(hab, [&] { return model->getScriptCount() == 1; }));
  EXPECT_EQ(window->canExecute(4878, nullptr), 1);
}

TEST_F(RunScriptTest, TheChosenScriptRunsAndItsErrorShowsOnce) {
  addScript("Report", "say 'report'");
  addScript("Totals", "say 'totals'");
  ASSERT_TRUE(eventually(hab, [&] { return model->getScriptCount() == 2; }));
  struct Case {
    const char* what;
    std::vector<std::function<void()>> steps;
    const char* runs;  // the text handed to the runner, null for none
  };
  std::vector<std::string> lines;
  const Case cases[] = {
      {"OK on the second", {selectLine(LIST, 1), click(1)}, "say 'totals'\r"},
      {"OK on the first", {selectLine(LIST, 0), click(1)}, "say 'report'\r"},
      {"OK with nothing chosen", {click(1)}, nullptr},
      {"Cancel after a choice", {selectLine(LIST, 0), click(2)}, nullptr},
      {"Esc after a choice", {selectLine(LIST, 1), key(VK_ESC)}, nullptr},
      // Help leaves the dialog up.
      {"Help, then Esc", {selectLine(LIST, 0), click(HELP), noteLines(&lines), key(VK_ESC)}, nullptr},
  };
  for (const Case& c : cases) {
    controller->macros.clear();
    controller->errors.clear();
    lines.clear();
    std::vector<std::string> listed;
    std::vector<std::function<void()>> steps = {noteLines(&listed)};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    ASSERT_TRUE(execute(steps)) << c.what;
    EXPECT_EQ(listed, (std::vector<std::string>{"Report", "Totals"})) << c.what;
    if (c.runs) {
      EXPECT_EQ(controller->macros, std::vector<std::string>{c.runs}) << c.what;
      EXPECT_EQ(controller->errors, std::vector<int>{MERR_GENERAL}) << c.what;
    } else {
      EXPECT_TRUE(controller->macros.empty()) << c.what;
      EXPECT_TRUE(controller->errors.empty()) << c.what;
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Report", "Totals"}));
  EXPECT_EQ(gStuck, 0);
}

TEST_F(RunScriptTest, OnAScriptPageThatScriptRunsWithoutTheDialog) {
  addScript("Report", "say 'report'");
  addScript("Totals", "say 'totals'");
  ASSERT_TRUE(eventually(hab, [&] { return model->getScriptCount() == 2; }));
  MSelection s;
  s.init();
  s.makeScript();
  s.layerWord = MWorkbookWindow::SCRIPT_PAGE | 1;
  window->setSelection(&s);
  s.free();
  ASSERT_TRUE(window->isScriptSelected());
  std::vector<std::string> lines;
  ASSERT_TRUE(execute({noteLines(&lines)}));
  EXPECT_EQ(gDialogsSeen, 0);
  EXPECT_EQ(controller->macros, std::vector<std::string>{"say 'totals'\r"});
  EXPECT_EQ(controller->errors, std::vector<int>{MERR_GENERAL});
}

TEST_F(RunScriptTest, ExecuteScriptAndDdeLinksWaitWhileACellIsEdited) {
  addScript("Report", "say 'report'");
  ASSERT_TRUE(eventually(hab, [&] { return model->getScriptCount() == 1; }));
  ASSERT_NE(window->getSheetView(), nullptr);
  WinSetFocus(HWND_DESKTOP, window->getSheetView()->getView());
  vornTestTypeKey('7', 0, 0, 0);
  ASSERT_TRUE(eventually(hab, [&] { return window->isEditing() != 0; })) << "typing starts the cell editor";
  struct Case {
    int id;
    int enabled;
  };
  // Save stays; Execute Script and DDE Links wait for the edit to end.
  const Case cases[] = {{4867, 1}, {4878, 0}, {4942, 0}};
  for (const Case& c : cases) EXPECT_EQ(window->canExecute(c.id, nullptr), c.enabled) << c.id;
  EXPECT_FALSE(execute({}));
  EXPECT_EQ(gDialogsSeen, 0);
  EXPECT_TRUE(controller->macros.empty());
  vornTestTypeKey(0, VK_ESC, 0, 0);
  ASSERT_TRUE(eventually(hab, [&] { return window->isEditing() == 0; }));
  for (int id : {4878, 4942}) EXPECT_EQ(window->canExecute(id, nullptr), 1) << id;
}
