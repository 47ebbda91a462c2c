/*
 * Picks the services object the drawing layer talks to. A lookup tries the installed slot, then
 * the controller's, then a neutral object built on first use, so it never returns null. The slots
 * hold bare pointers and delete nothing.
 */
#include "draw/MDrawServices.h"

#include <atomic>

#include "draw/MFont.h"

MDrawServices::~MDrawServices() = default;

// The neutral answers, for a process without a controller.
int MDrawServices::useRGBColors() { return 1; }

int MDrawServices::getBufferRedraw() { return 0; }

HPS MDrawServices::getBufferHPS() { return NULLHANDLE; }

void MDrawServices::releaseBufferHPS() {}

void MDrawServices::checkFontCache(const MFont* font) {
  if (font != nullptr && font->getCacheNum() == -1) font->setCacheNum(-2);
}

namespace {
MDrawServices& neutralServices() {
  static MDrawServices s;
  return s;
}
std::atomic<MDrawServices*> installed{nullptr};
std::atomic<MDrawServices*> controllers{nullptr};
}  // namespace

MDrawServices* theDrawServices() {
  // Acquire pairs with the release half of the exchanges below, so a thread that sees a new
  // pointer also sees the object it points to fully built.
  if (MDrawServices* s = installed.load(std::memory_order_acquire)) return s;
  MDrawServices* c = controllers.load(std::memory_order_acquire);
  return c != nullptr ? c : &neutralServices();
}

MDrawServices* setControllerDrawServices(MDrawServices* services) {
  return controllers.exchange(services, std::memory_order_acq_rel);
}

MDrawServices* setDrawServices(MDrawServices* services) {
  return installed.exchange(services, std::memory_order_acq_rel);
}
