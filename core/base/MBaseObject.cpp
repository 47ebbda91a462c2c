#include "base/MBaseObject.h"

#include <ctime>

#include "base/MMessage.h"
#include "base/MThread.h"
#include "pm/dos.h"
#include "pm/win.h"

MBaseObject::MBaseObject() : running(0), threadNum(0), hmq(NULLHANDLE) {
  startEvent.hev = NULLHANDLE;
  DosCreateEventSem(nullptr, &startEvent.hev, 0, FALSE);
}

MBaseObject::~MBaseObject() {
  if (startEvent.hev != NULLHANDLE) DosCloseEventSem(startEvent.hev);
}

void MBaseObject::setUp(MGController* controller) {
  int num = forkThread(runBaseObject, this);
  if (num < 0) {
    // No thread: nothing would ever serve the queue, so refuse every post instead of
    // letting posters wait for ever.
    __atomic_store_n(&threadNum, -1, __ATOMIC_RELEASE);
    queue.close();
    return;
  }
  __atomic_store_n(&threadNum, num, __ATOMIC_RELEASE);
  if (num != getMyThreadNum()) startEvent.wait(controller, SEM_INDEFINITE_WAIT);
}

void MBaseObject::cleanUp(MGController* controller) {
  if (getThreadNum() <= 0) {
    // Never started (or could not start): no thread would carry the stop message out, so
    // close the queue here instead of waiting for ever.
    MMessage stop(0, 1);
    nts_dispatchMessage(&stop);
    return;
  }
  MCondition done;
  done.hev = NULLHANDLE;
  if (DosCreateEventSem(nullptr, &done.hev, 0, FALSE) != NO_ERROR) done.hev = NULLHANDLE;
  MMessage* stop = new MMessage(0, 1, done.hev != NULLHANDLE ? &done : nullptr);
  postMessage(stop, controller);
  if (done.hev != NULLHANDLE) DosCloseEventSem(done.hev);
}

void MBaseObject::run() {
  running = 1;
  __atomic_store_n(&threadNum, getMyThreadNum(), __ATOMIC_RELEASE);
  startEvent.signal(1);

  HAB hab = WinInitialize(0);
  HMQ own = hab != NULLHANDLE ? WinCreateMsgQueue(hab, 0) : NULLHANDLE;
  __atomic_store_n(&hmq, own, __ATOMIC_RELEASE);
  // A tick bounds every wait, so that idle work, and messages queued without a wake, still
  // run within 10 ms.
  ULONG tick = own != NULLHANDLE ? WinStartTimer(hab, NULLHANDLE, 0, 10) : 0;

  MCondition* stopCompletion = nullptr;
  while (running) {
    MMessage* next = nullptr;
    if (own != NULLHANDLE) {
      // Between requests the thread sleeps on its window-manager queue, so that a window
      // message (a DDE partner's) is served at once: a request's poster posts a wake there,
      // and the tick ends the wait at the latest.
      QMSG peek;
      if (queue.isEmpty() && !WinPeekMsg(hab, &peek, NULLHANDLE, 0, 0, PM_NOREMOVE)) WinWaitMsg(hab, 0, 0);
      if (!queue.isEmpty()) next = queue.getNextMessage();
    } else {
      next = queue.getNextMessage();
    }
    if (MMessage* m = next) {
      nts_dispatchMessage(m);
      if (running) {
        if (m->completion != nullptr) m->completion->signal(1);
      } else {
        stopCompletion = m->completion;
      }
      delete m;
    }
    if (running) idle();
    QMSG qmsg;
    while (running && own != NULLHANDLE && WinPeekMsg(hab, &qmsg, NULLHANDLE, 0, 0, PM_NOREMOVE)) {
      if (!WinPeekMsg(hab, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE)) break;
      if (qmsg.msg != WM_QUIT) WinDispatchMsg(hab, &qmsg);
    }
  }

  // Messages queued behind the stop message still run; the queue is closed, so no more
  // can arrive.
  while (!queue.isEmpty()) {
    MMessage* m = queue.getNextMessage();
    if (m == nullptr) continue;
    nts_dispatchMessage(m);
    if (m->completion != nullptr) m->completion->signal(1);
    delete m;
  }

  if (tick != 0) WinStopTimer(hab, NULLHANDLE, tick);
  __atomic_store_n(&hmq, NULLHANDLE, __ATOMIC_RELEASE);
  if (own != NULLHANDLE) WinDestroyMsgQueue(own);
  if (hab != NULLHANDLE) WinTerminate(hab);
  // Last: the poster of the stop message may destroy this object as soon as it wakes.
  if (stopCompletion != nullptr) stopCompletion->signal(1);
}

int MBaseObject::post(MMessage* message, MGController* controller, bool clearRepeats,
                      bool inlineOnOwnThread) {
  if (message == nullptr) return 0;
  if (inlineOnOwnThread && getMyThreadNum() == getThreadNum()) {
    nts_dispatchMessage(message);
    delete message;
    return 1;
  }
  // Taken before queueing: once queued the message may run and be deleted at any moment.
  MCondition* completion = message->completion;
  int queued = clearRepeats ? queue.addAndClearMessage(message) : queue.addMessage(message);
  if (!queued) {
    delete message;  // refused: it will never run, and the poster no longer owns it
    return 0;
  }
  // Wakes the object's thread if it sleeps on its window-manager queue.
  HMQ wake = __atomic_load_n(&hmq, __ATOMIC_ACQUIRE);
  if (wake != NULLHANDLE) WinPostQueueMsg(wake, WM_NULL, nullptr, nullptr);
  if (completion != nullptr && completion->wait(controller, SEM_INDEFINITE_WAIT) == MCONDITION_ENDED_BY_PUMP) {
    // The pump ended the wait, but the object may still be running the message and writing
    // into records the poster frees on return: wait on, without pumping, until it is done.
    completion->wait(nullptr, SEM_INDEFINITE_WAIT);
  }
  return 1;
}

int MBaseObject::postMessage(MMessage* message, MGController* controller) {
  return post(message, controller, false, true);
}

int MBaseObject::postAndClearMessage(MMessage* message, MGController* controller) {
  return post(message, controller, true, true);
}

int MBaseObject::enqueueAndClearMessage(MMessage* message, MGController* controller) {
  return post(message, controller, true, false);
}

int MBaseObject::pendingMessages() { return queue.pendingCount(); }

int MBaseObject::hasOtherMessage(int code) { return queue.hasOtherMessage(code); }

void MBaseObject::nts_dispatchMessage(MMessage* message) {
  if (message->code == 1) {
    queue.close();
    running = 0;
  }
}

void MBaseObject::idle() {}

MQueue* MBaseObject::getQueue() { return &queue; }

extern "C" void runBaseObject(void* object) {
  VornFpMaskAll();
  unsigned now = static_cast<unsigned>(std::time(nullptr));
  VornSRand(now);
  for (unsigned i = 0, n = now & 0xFFF; i < n; ++i) VornRand();
  static_cast<MBaseObject*>(object)->run();
}
