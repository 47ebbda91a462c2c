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
//   ICON 1000 "vorn.bmp"           // an icon: a bitmap whose first pel's colour is transparent
//   DIALOG 3200 "Exit Vorn", FONT "10.Helvetica"
//   {                               // the body is a column; positions come from the layout
//       LTEXT "There are unsaved workbooks.", 102, DT_WORDBREAK, SIZE 40 2
//       ROW {
//           DEFPUSHBUTTON "~Review", 1
//           PUSHBUTTON "~Quit", 101
//       }
//       GROUPBOX "Defaults" { GRID 2 { LTEXT "~Rows"  SPINBUTTON 12306, SIZE 8 } }
//   }
// Dialog items: ROW { }, COLUMN { }, GRID n { } and GROUPBOX "text" [, id] { } hold others;
// controls are PUSHBUTTON, DEFPUSHBUTTON, CHECKBOX, RADIOBUTTON, LTEXT, CTEXT, RTEXT, FRAME,
// ENTRYFIELD, LISTBOX, COMBOBOX, SPINBUTTON, MLE, SCROLLBAR, NOTEBOOK and
// CONTROL "text", id, <class> (WC_ name or "#n").  Each takes an optional text, an id
// (statics, frames and group boxes may have none) and options joined by ',' or '|': style
// names or numbers (OR-ed with the control's usual style), SIZE width [height] in average
// characters and lines, LIMIT n (entry fields), HIDDEN.  A dialog's frame styles and FCF_
// flags follow its title (FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER when none is given).
// Refused: ids over 65535, a control id twice in a dialog, two default push buttons, unknown
// styles or items, unbalanced braces, containers nested deeper than 16 levels.
// A bitmap file is checked (pm/bmpfile.h: headers, sizes, colour table and bits against the
// file's length) and its bytes are embedded as they are.
// Numbers are decimal or 0x hexadecimal.  Escapes: \" \\ \n \t \r \a \xHH (a code page 850
// byte as is) and \ooo (octal).  Texts are converted from UTF-8 to code page 850; a
// character that code page has not is an error.  Pointer resources are not
// supported.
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
