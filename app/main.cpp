// vorn2: builds the process-wide objects in a fixed order, runs the main thread's message
// loop until the application window is closed, and tears everything down in reverse order.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MAppController.h"
#include "MAppSignals.h"
#include "MAppWindow.h"
#include "base/MMemory.h"
#include "pm/prf.h"
#include "pm/win.h"

namespace {

// The profile's "USERGB", read before the controller exists: a missing key or a text that
// does not read whole gives 1 (RGB colours on).
int readUseRGB() {
  ULONG size = 0;
  if (!PrfQueryProfileSize(HINI_USERPROFILE, "Vorn2", "USERGB", &size) || size == 0) return 1;
  std::vector<char> buffer(size + 10, 0);
  ULONG got = PrfQueryProfileString(HINI_USERPROFILE, "Vorn2", "USERGB", nullptr, buffer.data(), size + 1);
  if (got != size) return 1;
  long v = 1;
  if (!MAppSettings::parseInt(buffer.data(), &v)) return 1;
  return static_cast<int>(v);
}

bool haveDisplay() {
  const char* host = std::getenv("VORN_HOST");
  if (host != nullptr && host[0] != 0) return true;  // the platform layer says what it lacks
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!haveDisplay()) {
    std::fprintf(stderr,
                 "vorn2 needs a display: set DISPLAY to an X server (or VORN_HOST=headless for a "
                 "window-less run)\n");
    return 2;
  }
  // A write beyond the file size limit fails with an error the program reports instead of
  // ending the process.
  signal(SIGXFSZ, SIG_IGN);
  // SIGINT, SIGTERM and SIGHUP are taken by a thread of their own, before any other thread
  // starts (they all inherit the mask).
  appsignals::start();

  MInitMemory();
  HAB hab = WinInitialize(0);
  if (hab == NULLHANDLE) {
    appsignals::stop();
    return 2;
  }
  int useRGB = readUseRGB();
  MGController::setupFuncs();
  int status = 0;
  auto* controller = new MAppController(nullptr, status, hab, useRGB);
  controller->setUp();
  auto* window = new MAppWindow(argc, argv);
  controller->setAppWindow(window);
  window->initApplication();
  appsignals::setTarget(window->getClientWindow());
  controller->setupAddIns();
  int result = window->run();

  appsignals::setTarget(NULLHANDLE);
  window->cleanUp();
  controller->cleanUp();
  controller->setAppWindow(nullptr);
  delete window;
  delete controller;
  WinTerminate(hab);
  appsignals::stop();
  MFreeMemory();
  return result;
}
