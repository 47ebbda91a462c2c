#include "base/MQueue.h"

#include <new>

#include "base/MMessage.h"

MQueue::MQueue() : spin(0), closed(0), capacity(16), writeIndex(0), readIndex(0) {
  available.hev = NULLHANDLE;
  DosCreateEventSem(nullptr, &available.hev, 0, FALSE);
  array = new MMessage*[capacity]();
}

MQueue::~MQueue() {
  for (int i = 0; i < capacity; ++i) delete array[i];
  delete[] array;
  if (available.hev != NULLHANDLE) DosCloseEventSem(available.hev);
}

int MQueue::add(MMessage* message, bool clearRepeats) {
  MSpinHeld held(&spin);
  if (closed) return 0;
  if (clearRepeats) {
    for (int i = readIndex; i != writeIndex; i = (i + 1) % capacity) {
      MMessage* m = array[i];
      if (m->code == message->code && m->intArg == message->intArg) m->code = 0;
    }
  }
  if ((writeIndex + 1) % capacity == readIndex) {
    // Full: double the array keeping the messages in order.  The part from the read index
    // to the end keeps its slots; the part that had wrapped to the front follows it.
    MMessage** grown = new (std::nothrow) MMessage*[capacity * 2]();
    if (grown == nullptr) return 0;
    for (int i = readIndex; i < capacity; ++i) grown[i] = array[i];
    for (int i = 0; i < readIndex; ++i) grown[capacity + i] = array[i];
    if (writeIndex < readIndex) writeIndex += capacity;
    delete[] array;
    array = grown;
    capacity *= 2;
  }
  array[writeIndex] = message;
  writeIndex = (writeIndex + 1) % capacity;
  held.release();
  available.signal(1);
  return 1;
}

int MQueue::addMessage(MMessage* message) { return add(message, false); }

int MQueue::addAndClearMessage(MMessage* message) { return add(message, true); }

MMessage* MQueue::getNextMessage() {
  available.signal(0);
  if (isEmpty()) {
    // A message queued after the reset posts the event, so this returns at once then.
    available.wait(nullptr, 10);
    if (isEmpty()) return nullptr;
  }
  MSpinHeld held(&spin);
  MMessage* m = array[readIndex];
  array[readIndex] = nullptr;
  readIndex = (readIndex + 1) % capacity;
  return m;
}

int MQueue::hasOtherMessage(int code) {
  MSpinHeld held(&spin);
  for (int i = readIndex; i != writeIndex; i = (i + 1) % capacity)
    if (array[i]->code != code) return 1;
  return 0;
}

int MQueue::pendingCount() {
  MSpinHeld held(&spin);
  return writeIndex - readIndex;
}

int MQueue::isEmpty() {
  MSpinHeld held(&spin);
  return writeIndex == readIndex;
}

void MQueue::close() {
  MSpinHeld held(&spin);
  closed = 1;
}

int MQueue::getCapacity() {
  MSpinHeld held(&spin);
  return capacity;
}
