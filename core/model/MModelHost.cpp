#include "model/MModelHost.h"

#include <ctime>

#include "controller/MGController.h"
#include "draw/MFont.h"
#include "model/MModel.h"
#include "pm/win.h"

namespace {
const MModelHost* host() { return modelHostTable(); }
MOwnerDeleter g_ownerDeleter = nullptr;

// The installed table's entry when it has one, else the controller's method while a
// controller exists: true when either answered (otherwise the caller's neutral answer holds).
template <auto Entry, auto Method, typename... A>
bool ask(A... args) {
  const MModelHost* h = host();
  if (h != nullptr && h->*Entry != nullptr) {
    (h->*Entry)(args...);
    return true;
  }
  if (MGController* c = theController) {
    (c->*Method)(args...);
    return true;
  }
  return false;
}

// The same for an entry with a result: the neutral one when neither answers.
template <auto Entry, auto Method, typename R, typename... A>
R answer(R neutral, A... args) {
  const MModelHost* h = host();
  if (h != nullptr && h->*Entry != nullptr) return (h->*Entry)(args...);
  if (MGController* c = theController) return (c->*Method)(args...);
  return neutral;
}
}  // namespace

MOwnerDeleter setOwnerDeleter(MOwnerDeleter deleter) {
  return __atomic_exchange_n(&g_ownerDeleter, deleter, __ATOMIC_ACQ_REL);
}

namespace modelHost {

int addModel(MVornModel* owner) { return answer<&MModelHost::addModel, &MGController::addModel>(1, owner); }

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

void setProgress(int percent) { ask<&MModelHost::setProgress, &MGController::setProgress>(percent); }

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
  if (ask<&MModelHost::getDefaultUndoAndLayers, &MGController::getDefaultUndoAndLayers>(undoLevels, layers)) return;
  if (undoLevels != nullptr) *undoLevels = 10;
  if (layers != nullptr) *layers = 1;
}

const char* getCurrencyChars(int set, int part) {
  const char* neutral = part == 0 ? "." : part == 1 ? "," : part == 2 && set == 0 ? "$" : "";
  return answer<&MModelHost::getCurrencyChars, &MGController::getCurrencyChars>(neutral, set, part);
}

void getDefaultFont(MFont* font) {
  if (!ask<&MModelHost::getDefaultFont, &MGController::getDefaultFont>(font)) font->init("10.Helvetica");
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

void getDefaultLayerSize(int* rows, int* columns) {
  if (ask<&MModelHost::getDefaultLayerSize, &MGController::getDefaultLayerSize>(rows, columns)) return;
  *rows = 32;
  *columns = 32;
}

void postRecalcState() { ask<&MModelHost::postRecalcState, &MGController::postRecalcState>(); }

void queueMacro(const char* text) { ask<&MModelHost::queueMacro, &MGController::queueMacro>(text); }

int addInDataAboutToBeEntered(MVornModel* owner, const MAddress* cell, const char* text) {
  return answer<&MModelHost::addInDataAboutToBeEntered, &MGController::addInDataAboutToBeEntered>(0, owner, cell,
                                                                                                   text);
}

void addInOpened(MVornModel* owner) { ask<&MModelHost::addInOpened, &MGController::addInOpened>(owner); }

int addInAboutToSave(MVornModel* owner) {
  return answer<&MModelHost::addInAboutToSave, &MGController::addInAboutToSave>(0, owner);
}

MGController* waitingController() {
  const MModelHost* h = host();
  if (h != nullptr && h->waitingController != nullptr) return h->waitingController();
  return theController;
}

void setProgressInRange(int from, int to, int percent) {
  ask<&MModelHost::setProgressInRange, &MGController::setProgressInRange>(from, to, percent);
}

void showStatusText(const char* text) { ask<&MModelHost::showStatusText, &MGController::showStatusText>(text); }

int allowWorkbookCode(MVornModel* owner, const char* fileName) {
  return answer<&MModelHost::allowWorkbookCode, &MGController::allowWorkbookCode>(0, owner, fileName);
}

}  // namespace modelHost
