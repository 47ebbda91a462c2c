// MRequestArgs: the base of every argument record of a model request.  The message that
// carries the record owns it and deletes it through the virtual destructor after the
// request ran; subclasses add their members after the three words.
#pragma once

#include <cstdint>

class MRequestArgs {
 public:
  MRequestArgs() = default;
  explicit MRequestArgs(int32_t first) : first(first) {}
  MRequestArgs(int32_t first, int32_t second) : first(first), second(second) {}
  virtual ~MRequestArgs() = default;

  int32_t first = 0;
  int32_t second = 0;
  int32_t third = 0;
};
