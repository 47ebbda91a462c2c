#include "model/MModelHost.h"

#include <ctime>

#include "draw/MFont.h"
#include "model/MModel.h"
#include "pm/win.h"

namespace {
const MModelHost* g_host = nullptr;

const MModelHost* host() { return __atomic_load_n(&g_host, __ATOMIC_ACQUIRE); }
}  // namespace

const MModelHost* setModelHost(const MModelHost* h) {
  return __atomic_exchange_n(&g_host, h, __ATOMIC_ACQ_REL);
}

namespace modelHost {

int addModel(MVornModel* owner) {
  const MModelHost* h = host();
  return h != nullptr && h->addModel != nullptr ? h->addModel(owner) : 1;
}

void removeModel(MVornModel* owner) {
  const MModelHost* h = host();
  if (h != nullptr && h->removeModel != nullptr) h->removeModel(owner);
}

BOOL postMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  const MModelHost* h = host();
  if (h != nullptr && h->postMsg != nullptr) return h->postMsg(hwnd, msg, mp1, mp2);
  return WinPostMsg(hwnd, msg, mp1, mp2);
}

void setProgress(int percent) {
  const MModelHost* h = host();
  if (h != nullptr && h->setProgress != nullptr) h->setProgress(percent);
}

uint32_t tickTime() {
  const MModelHost* h = host();
  if (h != nullptr && h->tickTime != nullptr) return h->tickTime();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 100 + ts.tv_nsec / 10000000);
}

void getDefaultUndoAndLayers(int* undoLevels, int* layers) {
  const MModelHost* h = host();
  if (h != nullptr && h->getDefaultUndoAndLayers != nullptr) {
    h->getDefaultUndoAndLayers(undoLevels, layers);
    return;
  }
  if (undoLevels != nullptr) *undoLevels = 10;
  if (layers != nullptr) *layers = 1;
}

const char* getCurrencyChars(int set, int part) {
  const MModelHost* h = host();
  if (h != nullptr && h->getCurrencyChars != nullptr) return h->getCurrencyChars(set, part);
  switch (part) {
    case 0: return ".";
    case 1: return ",";
    case 2: return set == 0 ? "$" : "";
    default: return "";
  }
}

void getDefaultFont(MFont* font) {
  const MModelHost* h = host();
  if (h != nullptr && h->getDefaultFont != nullptr) {
    h->getDefaultFont(font);
    return;
  }
  font->init("10.Helvetica");
}

void deleteOwner(MVornModel* owner, MModel* model) {
  const MModelHost* h = host();
  if (h != nullptr && h->deleteOwner != nullptr && owner != nullptr) {
    h->deleteOwner(owner, model);
    return;
  }
  delete model;
}

}  // namespace modelHost
