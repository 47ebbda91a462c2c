#include "model/MModelHost.h"

#include <ctime>

#include "controller/MGController.h"
#include "draw/MFont.h"
#include "model/MModel.h"
#include "pm/win.h"

namespace {
const MModelHost* g_host = nullptr;

const MModelHost* host() { return __atomic_load_n(&g_host, __ATOMIC_ACQUIRE); }
MOwnerDeleter g_ownerDeleter = nullptr;
}  // namespace

MOwnerDeleter setOwnerDeleter(MOwnerDeleter deleter) {
  return __atomic_exchange_n(&g_ownerDeleter, deleter, __ATOMIC_ACQ_REL);
}

const MModelHost* setModelHost(const MModelHost* h) {
  return __atomic_exchange_n(&g_host, h, __ATOMIC_ACQ_REL);
}

namespace modelHost {

int addModel(MVornModel* owner) {
  const MModelHost* h = host();
  if (h != nullptr && h->addModel != nullptr) return h->addModel(owner);
  MGController* c = theController;
  return c != nullptr ? c->addModel(owner) : 1;
}

void removeModel(MVornModel* owner) {
  const MModelHost* h = host();
  if (h != nullptr && h->removeModel != nullptr) {
    h->removeModel(owner);
    return;
  }
  // Safe against the controller's own destruction running at the same time.
  MGController::detachModel(owner);
}

BOOL postMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  const MModelHost* h = host();
  if (h != nullptr && h->postMsg != nullptr) return h->postMsg(hwnd, msg, mp1, mp2);
  MGController* c = theController;
  if (c != nullptr) return c->postMsg(hwnd, static_cast<int>(msg), mp1, mp2) != 0 ? TRUE : FALSE;
  return WinPostMsg(hwnd, msg, mp1, mp2);
}

void setProgress(int percent) {
  const MModelHost* h = host();
  if (h != nullptr && h->setProgress != nullptr) {
    h->setProgress(percent);
    return;
  }
  if (MGController* c = theController) c->setProgress(percent);
}

uint32_t tickTime() {
  const MModelHost* h = host();
  if (h != nullptr && h->tickTime != nullptr) return h->tickTime();
  // The controller's watcher keeps the tick counter; without one it never moves, so the
  // monotonic clock stands in.  Its coarse form is fine enough for hundredths of a second
  // and costs a fraction of the precise one: long work reads the tick after every cell.
  uint32_t ticks = curTickTime.load(std::memory_order_relaxed);
  if (theController != nullptr && ticks != 0) return ticks;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 100 + ts.tv_nsec / 10000000);
}

void getDefaultUndoAndLayers(int* undoLevels, int* layers) {
  const MModelHost* h = host();
  if (h != nullptr && h->getDefaultUndoAndLayers != nullptr) {
    h->getDefaultUndoAndLayers(undoLevels, layers);
    return;
  }
  if (MGController* c = theController) {
    c->getDefaultUndoAndLayers(undoLevels, layers);
    return;
  }
  if (undoLevels != nullptr) *undoLevels = 10;
  if (layers != nullptr) *layers = 1;
}

const char* getCurrencyChars(int set, int part) {
  const MModelHost* h = host();
  if (h != nullptr && h->getCurrencyChars != nullptr) return h->getCurrencyChars(set, part);
  if (MGController* c = theController) return c->getCurrencyChars(set, part);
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
  if (MGController* c = theController) {
    c->getDefaultFont(font);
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
  // The facade owns its model: deleting the facade deletes both.
  MOwnerDeleter d = __atomic_load_n(&g_ownerDeleter, __ATOMIC_ACQUIRE);
  if (d != nullptr && owner != nullptr) {
    d(owner);
    return;
  }
  delete model;
}

void setProgressInRange(int from, int to, int percent) {
  const MModelHost* h = host();
  if (h != nullptr && h->setProgressInRange != nullptr) {
    h->setProgressInRange(from, to, percent);
    return;
  }
  if (MGController* c = theController) c->setProgressInRange(from, to, percent);
}

void showStatusText(const char* text) {
  const MModelHost* h = host();
  if (h != nullptr && h->showStatusText != nullptr) {
    h->showStatusText(text);
    return;
  }
  if (MGController* c = theController) c->showStatusText(text);
}

void queueMacro(const char* text) {
  const MModelHost* h = host();
  if (h != nullptr && h->queueMacro != nullptr) {
    h->queueMacro(text);
    return;
  }
  if (MGController* c = theController) c->queueMacro(text);
}

int allowWorkbookCode(MVornModel* owner, const char* fileName) {
  const MModelHost* h = host();
  if (h != nullptr && h->allowWorkbookCode != nullptr) return h->allowWorkbookCode(owner, fileName);
  if (MGController* c = theController) return c->allowWorkbookCode(owner, fileName);
  return 0;
}

}  // namespace modelHost
