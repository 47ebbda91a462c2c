/*
 * Passes change notices to a list of registered interests. A broadcast gives each interest its own
 * copy of the change, and the method called takes ownership of it. The base methods just delete
 * that copy, while the display variant posts it to a window. One lock guards the array and its
 * count.
 */
#include "model/MInterest.h"

#include <new>

#include "base/MChange.h"
#include "base/MMemory.h"
#include "model/MModelHost.h"

void MInterest::redisplay(MChange* change) { delete change; }
void MInterest::changedSize(MChange* change) { delete change; }
void MInterest::formatsChanged(MChange* change) { delete change; }
void MInterest::contentsChanged(MChange* change) { delete change; }
void MInterest::resetView(MChange* change) { delete change; }

// Once posted, the change travels in the first message parameter and no longer belongs to this
// method; if posting fails it is deleted here.
void MDisplayInterest::post(ULONG msg, MChange* change) {
  HWND window = static_cast<HWND>(hwnd);
  if (!modelHost::postMsg(window, msg, MPFROMP(change), MPVOID)) delete change;
}

void MDisplayInterest::redisplay(MChange* change) { post(MSG_REDISPLAY, change); }
void MDisplayInterest::changedSize(MChange* change) { post(MSG_CHANGED_SIZE, change); }
void MDisplayInterest::formatsChanged(MChange* change) { post(MSG_FORMATS_CHANGED, change); }
void MDisplayInterest::contentsChanged(MChange* change) { post(MSG_CONTENTS_CHANGED, change); }
void MDisplayInterest::resetView(MChange* change) { post(MSG_RESET_VIEW, change); }

MInterestList::MInterestList() : lock(0), count(0), capacity(16), items(nullptr) {
  items = static_cast<MInterest**>(MMalloc(static_cast<int>(sizeof(MInterest*)) * capacity));
  // With count and capacity both 0, the next add takes the growth branch and asks for 16 slots.
  if (items == nullptr) capacity = 0;
}

MInterestList::~MInterestList() {
  // Only the pointer array is released; the interests themselves are not deleted.
  if (items != nullptr) MFree(items);
  items = nullptr;
  lock = 0;
}

void MInterestList::add(MInterest* interest) {
  if (interest == nullptr) return;
  MSpinHeld held(&lock);
  for (int i = 0; i < count; ++i)
    if (items[i] == interest) return;
  if (count == capacity) {
    int grown = capacity > 0 ? capacity * 2 : 16;
    auto* bigger = static_cast<MInterest**>(MRealloc(items, static_cast<int>(sizeof(MInterest*)) * grown));
    if (bigger == nullptr) return;
    items = bigger;
    capacity = grown;
  }
  items[count++] = interest;
}

int MInterestList::remove(MInterest* interest) {
  MSpinHeld held(&lock);
  for (int i = 0; i < count; ++i) {
    if (items[i] == interest) {
      // Closing the gap keeps the order of registration, which broadcast follows: removing B from
      // A, B, C leaves A, C.
      for (int j = i + 1; j < count; ++j) items[j - 1] = items[j];
      --count;
      break;
    }
  }
  return count;
}

int MInterestList::getCount() {
  MSpinHeld held(&lock);
  return count;
}

void MInterestList::broadcast(void (MInterest::*op)(MChange*), const MChange* change) {
  MSpinHeld held(&lock);
  for (int i = 0; i < count; ++i) {
    // Sharing one copy would have it deleted once per interest. The call below runs with the lock
    // still held.
    MChange* copy = new (std::nothrow) MChange(change);
    (items[i]->*op)(copy);
  }
}

void MInterestList::redisplay(const MChange* c) { broadcast(&MInterest::redisplay, c); }
void MInterestList::changedSize(const MChange* c) { broadcast(&MInterest::changedSize, c); }
void MInterestList::formatsChanged(const MChange* c) { broadcast(&MInterest::formatsChanged, c); }
void MInterestList::contentsChanged(const MChange* c) { broadcast(&MInterest::contentsChanged, c); }
void MInterestList::resetView(const MChange* c) { broadcast(&MInterest::resetView, c); }
