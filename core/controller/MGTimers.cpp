// The controller's clock, timed messages, the feed watcher, feed values and pipe messages.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/MMemory.h"
#include "base/MStrings.h"
#include "base/MThread.h"
#include "controller/MGController.h"
#include "pm/dos.h"
#include "pm/vornenv.h"
#include "pm/win.h"
#include "vornfeed.h"

std::atomic<uint32_t> curTickTime{0};

namespace {

constexpr ULONG kPingMessage = WM_USER + 2;
constexpr int kPipeBlock = 256;

void feedWatcherBody(void* controller) { static_cast<MGController*>(controller)->waitForData(); }
void pingWatcherBody(void* controller) { static_cast<MGController*>(controller)->watchPing(); }

// A record is due once the clock has passed its due time.  At the turn of the year the clock
// restarts near 0; a due time more than half the clock's range above the clock then belongs
// to the old year and is due at once.
bool isDue(uint32_t due, uint32_t now) { return due < now || due - now > 0x80000000u; }

}  // namespace

uint32_t controllerClockOf(const DATETIME* t) {
  uint32_t days = 31u * (static_cast<uint32_t>(t->month) - 1u) + (static_cast<uint32_t>(t->day) - 1u);
  return (((days * 24u + t->hours) * 60u + t->minutes) * 60u + t->seconds) * 100u + t->hundredths;
}

uint32_t controllerClock(void) {
  DATETIME now{};
  DosGetDateTime(&now);
  return controllerClockOf(&now);
}

// ---- Watchers ---------------------------------------------------------------------------

void MGController::setUp() {
  feedThread = forkThread(feedWatcherBody, this);
  pingThread = forkThread(pingWatcherBody, this);
}

void MGController::ping(int delay, HWND window, int mp1, int mp2) {
  auto* r = static_cast<PingRecord*>(MMalloc(sizeof(PingRecord)));
  if (r == nullptr) return;
  r->delay = delay;
  r->window = window;
  r->mp1 = mp1;
  r->mp2 = mp2;
  // Truncation toward zero: a negative delay above -10 ms adds nothing.
  r->due = controllerClock() + static_cast<uint32_t>(delay / 10);
  MSpinHeld held(&pingLock);
  int slot = -1;
  for (int i = 0; i < pingSize && slot < 0; ++i)
    if (pings[i] == nullptr) slot = i;
  if (slot < 0) {
    int n = pingSize * 2;
    auto* grown = static_cast<PingRecord**>(MRealloc(pings, n * static_cast<int>(sizeof(PingRecord*))));
    if (grown == nullptr) {
      held.release();
      MFree(r);
      return;
    }
    pings = grown;
    for (int i = pingSize; i < n; ++i) pings[i] = nullptr;
    slot = pingSize;
    pingSize = n;
  }
  pings[slot] = r;
}

int MGController::getPingTableSize() {
  MSpinHeld held(&pingLock);
  return pingSize;
}

void MGController::watchPing() {
  while (running.load() != 0) {
    USleep(40);
    uint32_t now = controllerClock();
    curTickTime.store(now, std::memory_order_relaxed);
    if (running.load() == 0) {
      MSpinHeld held(&pingLock);
      for (int i = 0; i < pingSize; ++i) {
        MFree(pings[i]);
        pings[i] = nullptr;
      }
      return;
    }
    postDuePings(now);
  }
}

void MGController::postDuePings(uint32_t now) {
  // The due records leave the table under the lock; they are posted after it is released
  // (posting calls out of the controller, which no spin word is held across), the earliest
  // due first: a late turn that finds several due keeps the order of their times, not of
  // their slots.  Records due at the same time keep their order in the table.
  std::vector<PingRecord*> due;
  {
    MSpinHeld held(&pingLock);
    for (int i = 0; i < pingSize; ++i) {
      PingRecord* r = pings[i];
      if (r == nullptr || !isDue(r->due, now)) continue;
      pings[i] = nullptr;
      due.push_back(r);
    }
  }
  // How far before now each is due: an old-year time counts as overdue by the distance
  // across the turn of the year.
  std::stable_sort(due.begin(), due.end(), [now](const PingRecord* a, const PingRecord* b) {
    return static_cast<int32_t>(a->due - now) < static_cast<int32_t>(b->due - now);
  });
  for (PingRecord* r : due) {
    if (WinIsWindow(theHAB, r->window))
      postMsg(r->window, static_cast<int>(kPingMessage), reinterpret_cast<MPARAM>(static_cast<intptr_t>(r->mp1)),
              reinterpret_cast<MPARAM>(static_cast<intptr_t>(r->mp2)));
    MFree(r);
  }
}

void MGController::waitForData() {
  for (;;) {
    for (int i = 0; i < 4; ++i) {
      USleep(250);
      if (running.load() == 0) return;
    }
    DATETIME changed{};
    if (getRTFTime(&changed) != 0) continue;
    // Hours to year: the time zone and the weekday do not count.
    if (std::memcmp(&changed, &lastFeedTime, 8) != 0) recalcNeedFeeds();
    lastFeedTime = changed;
    feedLooks.fetch_add(1);
  }
}

void MGController::recalcNeedFeeds() {
  const MModelLink* link = modelLink();
  if (link == nullptr || link->usesRealTimeData == nullptr || link->isAutoRecalc == nullptr ||
      link->recalc == nullptr)
    return;
  // The models are asked without the models lock (they take their own locks); the snapshot
  // keeps them registered meanwhile.
  ModelSnapshot* s = snapshotModels();
  for (MVornModel* m : s->models)
    if (link->usesRealTimeData(m) != 0 && link->isAutoRecalc(m) != 0) link->recalc(m);
  releaseSnapshot(s);
}

int MGController::getRealTimeValue(const char* key1, const char* key2, double& value) {
  return getRTFValue(key1, key2, &value) ? 0 : 13;
}

int MGController::setRealTimeValue(const char* key1, const char* key2, double value) {
  return setRTFValue(key1, key2, value);
}

// ---- Pipe messages ----------------------------------------------------------------------

int writePipeMessage(const char* pipeName, const char* message) {
  // The name comes from a workbook: only a plain object name may form the pipe path.
  if (pipeName == nullptr || !vorn::env::validName(pipeName)) {
    std::fprintf(stderr, "vorn: pipe message refused: unsafe pipe name\n");
    return ERROR_INVALID_NAME;
  }
  char path[128];
  std::snprintf(path, sizeof path, "\\pipe\\%s", pipeName);
  const ULONG mode = OPEN_FLAGS_WRITE_THROUGH | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_WRITEONLY;
  HFILE pipe = 0;
  ULONG action = 0;
  APIRET rc = DosOpen(path, &pipe, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS, mode, nullptr);
  while (rc == ERROR_PIPE_BUSY && MGController::processIsRunning()) {
    DosWaitNPipe(path, 750);
    rc = DosOpen(path, &pipe, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS, mode, nullptr);
  }
  if (!MGController::processIsRunning()) {
    if (rc == NO_ERROR) DosClose(pipe);
    return ERROR_INTERRUPT;
  }
  if (rc != NO_ERROR) return static_cast<int>(rc);
  char block[kPipeBlock];
  std::memset(block, 0, sizeof block);
  if (message != nullptr) MStrNCpy(block, message, kPipeBlock - 1);
  ULONG written = 0;
  rc = DosWrite(pipe, block, kPipeBlock, &written);
  DosClose(pipe);
  return rc == NO_ERROR && written == kPipeBlock ? 0 : static_cast<int>(rc != NO_ERROR ? rc : ERROR_WRITE_FAULT);
}

void doPortThing(void* args) {
  if (args == nullptr) return;
  char** texts = static_cast<char**>(args);
  writePipeMessage(texts[0], texts[1]);
  MFree(texts[0]);
  MFree(texts[1]);
  MFree(texts);
}
