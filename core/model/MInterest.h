// Observers of a workbook model.
//
// MInterest: something that wants to hear what a model changed.  Each notification hands the
// interest a heap MChange of its own, which the interest then owns (it may be null when the
// copy could not be allocated).  The base does nothing with it but delete it.
//
// MDisplayInterest: the observer of a sheet view.  It turns each notification into a window
// message posted to its window, with the change as mp1 and 0 as mp2; the window's procedure
// hands the change to its view and deletes it:
//   redisplay        WM_USER+1  (0x1001)
//   changedSize      WM_USER+3  (0x1003)
//   formatsChanged   WM_USER+5  (0x1005)
//   contentsChanged  WM_USER+6  (0x1006)
//   resetView        WM_USER+11 (0x100B)
// When the post fails (the window is gone) nobody else could ever free the change, so the
// interest deletes it itself.
//
// MInterestList: the model's observers, guarded by a spin word.  The list does not own the
// interests.  Broadcasts run on the model's thread with the spin word held, so an interest's
// operation must not block or call back into the list.
#pragma once

#include <cstdint>

#include "base/MObject.h"
#include "base/MThread.h"
#include "pm/types.h"

class MChange;

class MInterest : public MObject {
 public:
  MInterest() = default;
  ~MInterest() override = default;
  virtual void redisplay(MChange* change);
  virtual void changedSize(MChange* change);
  virtual void formatsChanged(MChange* change);
  virtual void contentsChanged(MChange* change);
  virtual void resetView(MChange* change);
};

class MDisplayInterest : public MInterest {
 public:
  enum : ULONG {
    MSG_REDISPLAY = 0x1001,
    MSG_CHANGED_SIZE = 0x1003,
    MSG_FORMATS_CHANGED = 0x1005,
    MSG_CONTENTS_CHANGED = 0x1006,
    MSG_RESET_VIEW = 0x100B
  };
  explicit MDisplayInterest(unsigned long hwnd) : hwnd(hwnd) {}
  void redisplay(MChange* change) override;
  void changedSize(MChange* change) override;
  void formatsChanged(MChange* change) override;
  void contentsChanged(MChange* change) override;
  void resetView(MChange* change) override;
  unsigned long getWindow() const { return hwnd; }

 private:
  void post(ULONG msg, MChange* change);
  unsigned long hwnd;
};

class MInterestList {
 public:
  MInterestList();
  ~MInterestList();
  MInterestList(const MInterestList&) = delete;
  MInterestList& operator=(const MInterestList&) = delete;

  // Appends the interest unless it is listed already.
  void add(MInterest* interest);
  // Removes the first entry equal to the interest (order kept); the number left.
  int remove(MInterest* interest);
  int getCount();

  // Each interest in list order gets its own heap copy of the change.
  void redisplay(const MChange* change);
  void changedSize(const MChange* change);
  void formatsChanged(const MChange* change);
  void contentsChanged(const MChange* change);
  void resetView(const MChange* change);

 private:
  void broadcast(void (MInterest::*op)(MChange*), const MChange* change);

  MSpinWord lock;
  int32_t count;
  int32_t capacity;
  MInterest** items;
};
