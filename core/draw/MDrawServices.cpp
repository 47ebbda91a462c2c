#include "draw/MDrawServices.h"

#include <atomic>

#include "draw/MFont.h"

MDrawServices::~MDrawServices() = default;

int MDrawServices::useRGBColors() { return 1; }
int MDrawServices::getBufferRedraw() { return 0; }
HPS MDrawServices::getBufferHPS() { return NULLHANDLE; }
void MDrawServices::releaseBufferHPS() {}
void MDrawServices::checkFontCache(const MFont* font) {
  if (font && font->cacheNum == -1) font->setCacheNum(-2);
}

namespace {
MDrawServices& neutralServices() {
  static MDrawServices s;
  return s;
}
std::atomic<MDrawServices*> installed{nullptr};
}  // namespace

MDrawServices* theDrawServices() {
  MDrawServices* s = installed.load(std::memory_order_acquire);
  return s ? s : &neutralServices();
}

MDrawServices* setDrawServices(MDrawServices* services) {
  return installed.exchange(services, std::memory_order_acq_rel);
}
