// The bridge between our clipboard and the X CLIPBOARD selection (see X11Clipboard.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vorn::host {

class X11Clipboard {
 public:
  X11Clipboard();  // its own connection to the display of DISPLAY, and its own thread
  ~X11Clipboard();
  // Our clipboard changed: claim CLIPBOARD for it.
  void changed();
  // When another X client owns CLIPBOARD: its text as code page 850 with the zero.  *foreign
  // tells whether another client owns it (also when its text was refused or there is none).
  bool foreignText(std::string* cp850, bool* foreign);
  // Converts a selection (XdndSelection ...) to a target at the time given; false when the
  // owner refuses, does not answer in time or sends more than 64 MiB.
  bool convert(const char* selection, const char* target, unsigned long time, std::string* out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The local files of a text/uri-list (UTF-8 paths); false when it names anything else (another
// host, another scheme), more than 1,024 items or none.
bool uriListToPaths(const std::string& list, std::vector<std::string>* paths);

// Text of another client, UTF-8 (utf8) or Latin-1, as code page 850 with its zero: what code
// page 850 lacks, bad sequences and zeros become "?".
std::string toCp850(const std::string& in, bool utf8);

}  // namespace vorn::host
