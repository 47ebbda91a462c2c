// The resource compiler: reads resource scripts (UTF-8 text) and writes one C++ source that
// defines the module's tables (pm/res.h) and registers them when the module is loaded.
//
// Script format:
//   // line comment, /* block comment */
//   STRINGTABLE
//   {
//       10001, "Message text with \"escapes\" and \n"
//       12001, "TAG" " (adjacent literals are joined)"
//   }
//   MENU 1000
//   {
//       SUBMENU "~File", 3584
//       {
//           MENUITEM "~New\tCtrl+N", 3585
//           MENUITEM "~Grid", 5384, MIA_CHECKED | MIA_DISABLED
//           MENUITEM SEPARATOR
//           SUBMENU "~Workbook", 3600 { MENUITEM "~Recalculate", 5155 }
//       }
//   }
//   ACCELTABLE 1000
//   {
//       "n", 3585, CONTROL          // a character key (CHAR implied)
//       VK_F4, 3592, ALT            // a virtual key (VIRTUALKEY implied)
//       "+", 5473, CONTROL, SHIFT
//   }
//   BITMAP 1002 "about.bmp"        // a bitmap file, relative to the script's folder
// A bitmap file is checked (pm/bmpfile.h: headers, sizes, colour table and bits against the
// file's length) and its bytes are embedded as they are.
// Numbers are decimal or 0x hexadecimal.  Escapes: \" \\ \n \t \r \a \xHH (a code page 850
// byte as is) and \ooo (octal).  Texts are converted from UTF-8 to code page 850; a
// character that code page has not is an error.  Further resource kinds (dialog templates,
// pointers) would take the same shape: a keyword, an id, then a body.
#pragma once

#include <string>
#include <vector>

namespace vorn::rc {

struct Source {
  std::string name;  // file name for messages
  std::string text;  // UTF-8 contents
};

// Compiles the scripts into C++ source.  On bad input returns false and fills errors with
// "file:line: message" lines.  When files is given it receives the paths of the files the
// scripts refer to (bitmaps), also on failure, so a build can depend on them.
bool compile(const std::vector<Source>& sources, std::string& output,
             std::vector<std::string>& errors, std::vector<std::string>* files = nullptr);

// UTF-8 to code page 850; false (and the offending code point in bad) when a character has
// no code page 850 form or the UTF-8 is malformed (bad = 0xFFFFFFFF).
bool utf8ToCp850(const std::string& utf8, std::string& out, unsigned& bad);

}  // namespace vorn::rc
