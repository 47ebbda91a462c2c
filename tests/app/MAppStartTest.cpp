// vorn2's first files and its end on the headless host, with real workbook files: the
// command line, the autoload file (absolute, relative, missing), files that cannot open,
// names code page 850 cannot hold, and the exit review of unsaved work.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "MAppController.h"
#include "MAppNames.h"
#include "MAppWindow.h"
#include "TestSupport.h"
#include "base/MAddress.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "model/MVornModel.h"
#include "pm/host.h"
#include "pm/prf.h"
#include "pm/win.h"
#include "pm/winctl.h"

namespace {

// Runs a real MAppController and MAppWindow through start-up, commands and exit, using workbook
// files in a temporary folder that is also the working directory. start creates the window and a
// helper window with a timer, then opens the first files. Dialogs are modal, so answerProc answers
// them from that timer while the call under test is still waiting, recording them in g_shown and
// taking replies from g_answers. A test therefore fills g_answers before the call and reads
// g_shown after it. The font configuration is set here during static initialisation, before a test
// can load a font.
const bool kFontsPinned = [] {
  setenv("FONTCONFIG_FILE", VORN_TEST_SOURCE_DIR "/platform/gpi/fonts.conf", 1);
  return true;
}();

// The error boxes and dialogs shown: each one's texts are read and it is answered from the
// list (the default button when the list runs out), from a timer on a helper window.
struct Shown {
  ULONG id;  // the dialog's window id
  std::string text;
};
std::vector<Shown> g_shown;
std::vector<ULONG> g_answers;

MRESULT answerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_TIMER) {
    HWND a = WinQueryActiveWindow(HWND_DESKTOP);
    // Only a top-level window other than the application frame counts as a dialog; without these
    // checks the tick would send its answer to the main window.
    if (a != NULLHANDLE && theAppWindow != nullptr && a != theAppWindow->getFrameWindow() &&
        WinQueryWindow(a, QW_PARENT) == HWND_DESKTOP) {
      char text[2000] = "";
      WinQueryDlgItemText(a, 3041, sizeof text, text);
      // The error box keeps its text in item 3041; for a dialog that gives nothing there, item 102
      // is tried.
      if (text[0] == 0) WinQueryDlgItemText(a, 102, sizeof text, text);
      g_shown.push_back({WinQueryWindowUShort(a, QWS_ID), text});
      ULONG answer = g_answers.empty() ? 1 : g_answers.front();
      // The answer is taken off the list before it is sent: handling it may bring up another
      // dialog, whose tick must find the next answer. The text was read earlier for a like reason,
      // since the dialog may be gone once the command returns.
      if (!g_answers.empty()) g_answers.erase(g_answers.begin());
      WinSendMsg(a, WM_COMMAND, MPFROMSHORT(answer), nullptr);
    }
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

std::string dir() { return vorn::test::tempDir(); }

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AppStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kFontsPinned);
    // Settings left in the profile, such as AUTOLOAD, would change which files open at start.
    PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", nullptr, nullptr);
    hab = WinInitialize(0);
    ASSERT_NE(hab, NULLHANDLE);
    MGController::setupFuncs();
    int status = 0;
    controller = new MAppController(nullptr, status, hab, 1);
    controller->setUp();
    g_shown.clear();
    g_answers.clear();
    // Relative names and the names of untitled workbooks are formed from the working directory, so
    // it has to be the test's own folder.
    ASSERT_EQ(chdir(dir().c_str()), 0);
  }
  void TearDown() override {
    // A test may have called finish itself, which leaves window null. What remains is undone in
    // reverse order, with the window system ended last.
    if (window != nullptr) finish();
    controller->cleanUp();
    delete controller;
    WinTerminate(hab);
    PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", nullptr, nullptr);
  }
  // The window with these command-line arguments (UTF-8), its first files opened.
  void start(std::vector<std::string> arguments) {
    args = std::move(arguments);
    // The program name goes in before any pointer is taken, because inserting moves the strings.
    // args is a member so that the buffers argv points into outlive this call.
    args.insert(args.begin(), "vorn2");
    argv.clear();
    for (auto& a : args) argv.push_back(a.data());
    window = new MAppWindow(static_cast<int>(argv.size()), argv.data());
    controller->setAppWindow(window);
    // The helper lives on the window's message queue, for as long as the window does.
    WinRegisterClass(hab, "Answerer", answerProc, 0, 0);
    answerer = WinCreateWindow(HWND_OBJECT, "Answerer", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 1, nullptr, nullptr);
    ASSERT_NE(answerer, NULLHANDLE);
    // The timer has to run before the first files are opened: a file that fails brings up a modal
    // box, and without the tick nobody would answer it.
    WinStartTimer(hab, answerer, 1, 20);
    window->initApplication();
    window->openFirstFiles();
  }
  void finish() {
    WinStopTimer(hab, answerer, 1);
    WinDestroyWindow(answerer);
    // The helper is already gone, so a question about unsaved work would wait for ever. Marking
    // all models as saved keeps close from asking.
    controller->setAllModelsToSaved();
    int handled = 0;
    window->close(window->getClientWindow(), handled);
    window->cleanUp();
    controller->setAppWindow(nullptr);
    delete window;
    window = nullptr;
  }
  // Writes a workbook holding text in A1.
  void writeBook(const std::string& path, const char* text) {
    auto* m = new MVornModel();
    m->setUp(controller);
    // The path is given in code page 850, the form used inside the program, and not in UTF-8.
    m->setFileName(path.c_str(), 0);
    m->setNamed(1);
    MAddress a1(0, 0, 0);
    MException e;
    e._init();
    m->setCellText(&a1, text, 0, 0, &e, nullptr);
    m->saveFile(&e, nullptr);
    // One check covers both calls above, since they share the same exception.
    ASSERT_EQ(e.getErrorCode(), 0) << path;
    e._destroy();
    m->cleanUp(controller);
    delete m;
  }
  // Models are looked up by their whole name, with the folder resolved, so a path built from
  // tempDir has to go through this before it is compared.
  std::string whole(const std::string& p) {
    std::string out;
    appnames::wholeName(p.c_str(), "", out, nullptr);
    return out;
  }
  bool isOpen(const std::string& path) { return controller->findModelChar(whole(path).c_str(), 0) != nullptr; }
  // Gives the name under which the nth new workbook is found, in the current directory:
  // untitled(1) ends in /Blank1.vrn.
  std::string untitled(int n) {
    std::string cwd;
    appnames::currentDirectory(cwd);
    return cwd + "/Blank" + std::to_string(n) + ".vrn";
  }

  HAB hab = NULLHANDLE;
  MAppController* controller = nullptr;
  MAppWindow* window = nullptr;
  HWND answerer = NULLHANDLE;
  std::vector<std::string> args;
  std::vector<char*> argv;
};

TEST_F(AppStartTest, TheCommandLineOpensItsFilesAndAFailingOneSaysWhy) {
  writeBook(dir() + "/second.vrn", "two");
  // The failing file comes first, which shows that an error does not stop the files after it from
  // being opened.
  start({dir() + "/missing.vrn", dir() + "/second.vrn"});
  EXPECT_TRUE(isOpen(dir() + "/second.vrn"));
  ASSERT_EQ(g_shown.size(), 1u) << "the missing file's error";
  EXPECT_EQ(g_shown[0].id, 3040u);
  EXPECT_NE(g_shown[0].text.find("missing.vrn"), std::string::npos) << g_shown[0].text;
  EXPECT_FALSE(controller->findModelChar(untitled(1).c_str(), 0) != nullptr) << "no autoload, no new workbook";
  EXPECT_EQ(window->countChildWindows(), 1);
}

TEST_F(AppStartTest, AFolderANonWorkbookAndAnUnholdableNameFailThenAnUntitledWindowOpens) {
  const std::string folder = dir() + "/folder.vrn", junk = dir() + "/junk.vrn";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::ofstream(junk, std::ios::binary) << "this is not a workbook at all\n";
  const std::string before = readAll(junk);
  // None of the three can open, each for a different reason, and each gets its own box. Only
  // because nothing opened does the untitled workbook appear.
  start({folder, junk, dir() + "/\xE8\xA1\xA8.vrn"});
  ASSERT_EQ(g_shown.size(), 3u);
  EXPECT_NE(g_shown[0].text.find("folder.vrn"), std::string::npos) << g_shown[0].text;
  EXPECT_NE(g_shown[0].text.find("invalid file"), std::string::npos) << g_shown[0].text;
  EXPECT_NE(g_shown[2].text.find("file name exceeds"), std::string::npos) << "error 214: " << g_shown[2].text;
  EXPECT_EQ(readAll(junk), before) << "a file that did not open is left as it was";
  EXPECT_FALSE(isOpen(junk));
  EXPECT_TRUE(controller->findModelChar(untitled(1).c_str(), 0) != nullptr) << "the fallback";
  EXPECT_EQ(window->countChildWindows(), 1);
}

TEST_F(AppStartTest, TheAutoloadFileIsAbsoluteOrRelativeAndAMissingOneIsSilent) {
  writeBook(dir() + "/auto.vrn", "auto");
  struct Case {
    const char* what;
    std::string value;  // "" leaves the key out
    bool opensAuto;
  } cases[] = {
      {"absolute", dir() + "/auto.vrn", true},
      {"relative to the working directory", "auto.vrn", true},
      {"missing: a new workbook, no message", "nothing-here.vrn", false},
      {"the default name, absent", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The key left by the case before would otherwise be used by the last case, which puts none.
    PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", nullptr, nullptr);
    if (!c.value.empty()) PrfWriteProfileString(HINI_USERPROFILE, "Vorn2", "AUTOLOAD", c.value.c_str());
    g_shown.clear();
    start({});
    EXPECT_EQ(isOpen(dir() + "/auto.vrn"), c.opensAuto);
    // Exactly one of the two workbooks may be open: the untitled one appears just when the
    // autoload file did not.
    EXPECT_EQ(controller->findModelChar(untitled(1).c_str(), 0) != nullptr, !c.opensAuto);
    EXPECT_TRUE(g_shown.empty());
    EXPECT_EQ(window->openFirstFiles(), 0) << "the first files are opened once";
    finish();
    // The closed models have to be gone before the next round, or isOpen could find one left from
    // this round.
    ASSERT_EQ(controller->waitForModels(10000), 1);
  }
}

TEST_F(AppStartTest, ANameWithAccentsOpensAndIsListedUnderItsOwnBytes) {
  // "Ærø-Bücher.vrn" in UTF-8 on the file system, code page 850 inside.
  const std::string utf8 = dir() + "/\xC3\x86r\xC3\xB8-B\xC3\xBC" "cher.vrn";
  std::string inside;
  ASSERT_TRUE(appnames::utf8ToCp850(utf8.c_str(), inside));
  writeBook(inside, "accents");
  struct stat st;
  ASSERT_EQ(stat(utf8.c_str(), &st), 0) << "written under the UTF-8 bytes";
  start({utf8});
  EXPECT_TRUE(g_shown.empty()) << (g_shown.empty() ? "" : g_shown[0].text);
  std::string wholeInside;
  appnames::wholeName(inside.c_str(), "", wholeInside, nullptr);
  EXPECT_TRUE(controller->findModelChar(wholeInside.c_str(), 0) != nullptr);
  // The pointer is tested first because building a std::string from a null pointer is undefined.
  EXPECT_EQ(std::string(window->getLastFile(0) != nullptr ? window->getLastFile(0) : ""), wholeInside);
}

// Revert reads the saved file into a new model before anything is closed: a failed read
// shows its error and leaves the workbook, its window and its changes as they were; a good
// read puts the saved workbook in the window's place, unmodified.
TEST_F(AppStartTest, RevertReadsFirstAndAFailedReadChangesNothing) {
  const std::string path = dir() + "/revert.vrn";
  writeBook(path, "saved");
  // The good bytes are kept so that the same path can be spoiled now and restored for the second
  // half.
  const std::string good = readAll(path);
  start({path});
  MVornModel* old = controller->findModelChar(whole(path).c_str(), 0);
  ASSERT_NE(old, nullptr);
  MAddress a1(0, 0, 0);
  MException e;
  e._init();
  old->setCellText(&a1, "changed", 0, 0, &e, nullptr);
  e._destroy();
  ASSERT_EQ(old->isModified(), 1);
  // The text returned belongs to the caller and is released with MFree after it has been copied. A
  // missing model or text gives an empty string.
  auto a1Of = [&](MVornModel* m) {
    char* t = m != nullptr ? m->getCellEditText(&a1, 0) : nullptr;
    std::string s = t != nullptr ? t : "";
    MFree(t);
    return s;
  };

  // The temporary stream closes at the end of the statement, so the spoiled content is on disk
  // before Revert reads it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "no longer a workbook\n";
  g_shown.clear();
  g_answers = {1, 1};  // Revert: yes; the error box: OK
  int handled = 0;
  window->command(CMD_REVERT, handled);
  ASSERT_EQ(g_shown.size(), 2u);
  EXPECT_EQ(g_shown[0].id, 3700u);
  EXPECT_EQ(g_shown[1].id, 3040u) << "the failed read says why";
  // The same pointer, not just the same name, shows that no new model took its place.
  EXPECT_EQ(controller->findModelChar(whole(path).c_str(), 0), old) << "the same workbook stays open";
  EXPECT_EQ(a1Of(old), "'changed") << "the label typed stays";
  EXPECT_EQ(old->isModified(), 1);
  EXPECT_EQ(window->countChildWindows(), 1);

  std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
  g_shown.clear();
  // One answer is enough: a good read shows the question and no error box.
  g_answers = {1};
  window->command(CMD_REVERT, handled);
  ASSERT_EQ(g_shown.size(), 1u) << (g_shown.size() > 1 ? g_shown[1].text : "");
  // The model is looked up again because Revert replaces it; old must not be used from here on.
  MVornModel* fresh = controller->findModelChar(whole(path).c_str(), 0);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(a1Of(fresh), "'saved") << "the saved label is back";
  EXPECT_EQ(fresh->isModified(), 0);
  EXPECT_EQ(window->countChildWindows(), 1) << "the new workbook in the old window's place";
}

TEST_F(AppStartTest, ExitWithUnsavedWorkCancelKeepsAllAndQuitEnds) {
  start({});
  MVornModel* m = controller->findModelChar(untitled(1).c_str(), 0);
  ASSERT_NE(m, nullptr);
  // The flag alone makes close ask; no cell has to change.
  m->setModified(1);
  g_answers = {2};  // Cancel
  int handled = 0;
  window->close(window->getClientWindow(), handled);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0].id, 3200u);
  EXPECT_EQ(handled, 1) << "Cancel keeps everything";
  EXPECT_EQ(window->countChildWindows(), 1);
  g_answers = {101};  // Quit
  // Reset because Cancel left it at 1, and the check below needs to see that this close did not
  // set it again.
  handled = 0;
  window->close(window->getClientWindow(), handled);
  EXPECT_EQ(handled, 0) << "Quit lets the frame end the loop";
  EXPECT_EQ(window->countChildWindows(), 0);
  EXPECT_EQ(controller->waitForModels(10000), 1);
}

}  // namespace
