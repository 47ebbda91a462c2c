// MRequestArgs: the base of every argument record of a model request.  A message (MMessage)
// that carries a record owns it and deletes it through the virtual destructor after the
// request ran, so the message queue deletes records without knowing any of their kinds; the
// kinds themselves belong to the model (model/MRequestArgs.h), and subclasses add their
// members after the three words.
#pragma once

#include <cstdint>

class MRange;

class MRequestArgs {
 public:
  MRequestArgs() = default;
  explicit MRequestArgs(int32_t first) : first(first) {}
  MRequestArgs(int32_t first, int32_t second) : first(first), second(second) {}
  virtual ~MRequestArgs() = default;
  MRequestArgs(const MRequestArgs&) = delete;
  MRequestArgs& operator=(const MRequestArgs&) = delete;

  // The record's range, for the records that carry one (null in the base).
  virtual MRange* getRange() { return nullptr; }
  // Replaces the record's range (only MMoveArgs has one to replace).
  virtual void setRange(const MRange*) {}

  int32_t first = 0;
  int32_t second = 0;
  int32_t third = 0;
};
