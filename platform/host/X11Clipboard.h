// The bridge between our clipboard and the X CLIPBOARD selection (see X11Clipboard.cpp).
#pragma once

#include <memory>
#include <string>

namespace vorn::host {

class X11Clipboard {
 public:
  X11Clipboard();  // its own connection to the display of DISPLAY, and its own thread
  ~X11Clipboard();
  // Our clipboard changed: claim CLIPBOARD for it.
  void changed();
  // When another X client owns CLIPBOARD: its text as code page 850 with the zero.
  bool foreignText(std::string* cp850);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::host
