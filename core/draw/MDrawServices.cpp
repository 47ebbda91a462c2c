#include "draw/MDrawServices.h"

#include <atomic>

#include "controller/MGController.h"
#include "draw/MFont.h"

MDrawServices::~MDrawServices() = default;

// The process's controller answers while it exists; without one the neutral answers hold.
int MDrawServices::useRGBColors() { return theController ? theController->useRGBColors() : 1; }

int MDrawServices::getBufferRedraw() {
  return theController ? theController->getBufferRedraw() : 0;
}

HPS MDrawServices::getBufferHPS() {
  return theController ? theController->getBufferHPS() : NULLHANDLE;
}

void MDrawServices::releaseBufferHPS() {
  if (theController) theController->releaseBufferHPS();
}

void MDrawServices::checkFontCache(const MFont* font) {
  if (!font) return;
  if (theController)
    theController->checkFontCache(font);
  else if (font->cacheNum == -1)
    font->setCacheNum(-2);
}

namespace {
MDrawServices& controllerServices() {
  static MDrawServices s;
  return s;
}
std::atomic<MDrawServices*> installed{nullptr};
}  // namespace

MDrawServices* theDrawServices() {
  MDrawServices* s = installed.load(std::memory_order_acquire);
  return s ? s : &controllerServices();
}

MDrawServices* setDrawServices(MDrawServices* services) {
  return installed.exchange(services, std::memory_order_acq_rel);
}
