// The fixture of the tests of a workbook window's dialogs: a window on a running model (kept
// alive by the test's interest until the end) and a feeder window whose timer runs the steps
// (gSteps) while a command's modal dialog is up.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "MWorkbookTestSupport.h"
#include "MWorkbookWindow.h"

namespace wbtest {

template <class Model>
class WindowDialogTest : public BarTest {
 protected:
  // The controller the window and the model talk to (the test's own by default).
  virtual TestController* makeController(int& status) { return new TestController(status, hab); }

  void SetUp() override {
    BarTest::SetUp();
    controller->cleanUp();
    delete controller;
    int status = -1;
    controller = makeController(status);
    ASSERT_EQ(status, 0);
    controller->appFrame = app;
    model = new Model();
    setOwnerDeleter(countingDeleter);
    model->setUp(theController);
    model->addInterest(&keeper);
    WinRegisterClass(hab, "DialogFeeder", feederProc, 0, 0);
    feeder = WinCreateWindow(HWND_OBJECT, "DialogFeeder", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 1, nullptr, nullptr);
    gStuck = 0;
    window = new MWorkbookWindow(model);
    MRect r;
    r.set(10, 10, 500, 240);
    window->setUp(&r, 0, 0);
    pump(hab);
  }
  void TearDown() override {
    HWND frame = window->getFrameWindow();
    window->closeNow();
    WinDestroyWindow(frame);
    pump(hab);
    WinStopTimer(hab, feeder, 1);
    WinDestroyWindow(feeder);
    int before = modelsEnded().load();
    model->removeInterest(&keeper);
    EXPECT_TRUE(eventually(hab, [&] { return modelsEnded().load() > before; })) << "the model did not end";
    BarTest::TearDown();
  }
  // Runs the window's command with the steps fed to its dialog; false when the command was
  // not carried out.
  bool runCommand(int command, std::vector<std::function<void()>> steps) {
    gSteps = std::move(steps);
    gNext = 0;
    WinStartTimer(hab, feeder, 1, 1);
    int handled = 0;
    window->command(command, handled);
    WinStopTimer(hab, feeder, 1);
    pump(hab);
    return handled != 0;
  }
  Model* model = nullptr;
  MInterest keeper;
  HWND feeder = 0;
  MWorkbookWindow* window = nullptr;
};

}  // namespace wbtest
