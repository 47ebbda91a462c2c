#include "RcCompiler.h"

#include "pm/bmpfile.h"
#include "pm/cp850.h"
#include "pm/res.h"
#include "pm/win.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace vorn::rc {

namespace {

int cp850FromCodePoint(unsigned cp) { return cp850::fromUnicode(cp); }

struct NamedValue {
  const char* name;
  unsigned value;
};

const NamedValue kMenuStyles[] = {
    {"MIS_TEXT", MIS_TEXT},
    {"MIS_BITMAP", MIS_BITMAP},
    {"MIS_SEPARATOR", MIS_SEPARATOR},
    {"MIS_OWNERDRAW", MIS_OWNERDRAW},
    {"MIS_SUBMENU", MIS_SUBMENU},
    {"MIS_MULTMENU", MIS_MULTMENU},
    {"MIS_SYSCOMMAND", MIS_SYSCOMMAND},
    {"MIS_HELP", MIS_HELP},
    {"MIS_STATIC", MIS_STATIC},
    {"MIS_BUTTONSEPARATOR", MIS_BUTTONSEPARATOR},
    {"MIS_BREAK", MIS_BREAK},
    {"MIS_BREAKSEPARATOR", MIS_BREAKSEPARATOR},
    {"MIS_GROUP", MIS_GROUP},
    {"MIS_SINGLE", MIS_SINGLE},
};

const NamedValue kMenuAttributes[] = {
    {"MIA_NODISMISS", MIA_NODISMISS}, {"MIA_FRAMED", MIA_FRAMED},
    {"MIA_CHECKED", MIA_CHECKED},     {"MIA_DISABLED", MIA_DISABLED},
    {"MIA_HILITED", MIA_HILITED},
};

const NamedValue kAccelFlags[] = {
    {"CHAR", AF_CHAR},           {"VIRTUALKEY", AF_VIRTUALKEY}, {"SCANCODE", AF_SCANCODE},
    {"SHIFT", AF_SHIFT},         {"CONTROL", AF_CONTROL},       {"ALT", AF_ALT},
    {"LONEKEY", AF_LONEKEY},     {"SYSCOMMAND", AF_SYSCOMMAND}, {"HELP", AF_HELP},
};

const NamedValue kVirtualKeys[] = {
    {"VK_BUTTON1", VK_BUTTON1},     {"VK_BUTTON2", VK_BUTTON2},   {"VK_BUTTON3", VK_BUTTON3},
    {"VK_BREAK", VK_BREAK},         {"VK_BACKSPACE", VK_BACKSPACE}, {"VK_TAB", VK_TAB},
    {"VK_BACKTAB", VK_BACKTAB},     {"VK_NEWLINE", VK_NEWLINE},   {"VK_SHIFT", VK_SHIFT},
    {"VK_CTRL", VK_CTRL},           {"VK_ALT", VK_ALT},           {"VK_ALTGRAF", VK_ALTGRAF},
    {"VK_PAUSE", VK_PAUSE},         {"VK_CAPSLOCK", VK_CAPSLOCK}, {"VK_ESC", VK_ESC},
    {"VK_SPACE", VK_SPACE},         {"VK_PAGEUP", VK_PAGEUP},     {"VK_PAGEDOWN", VK_PAGEDOWN},
    {"VK_END", VK_END},             {"VK_HOME", VK_HOME},         {"VK_LEFT", VK_LEFT},
    {"VK_UP", VK_UP},               {"VK_RIGHT", VK_RIGHT},       {"VK_DOWN", VK_DOWN},
    {"VK_PRINTSCRN", VK_PRINTSCRN}, {"VK_INSERT", VK_INSERT},     {"VK_DELETE", VK_DELETE},
    {"VK_SCRLLOCK", VK_SCRLLOCK},   {"VK_NUMLOCK", VK_NUMLOCK},   {"VK_ENTER", VK_ENTER},
    {"VK_SYSRQ", VK_SYSRQ},         {"VK_F1", VK_F1},             {"VK_F2", VK_F2},
    {"VK_F3", VK_F3},               {"VK_F4", VK_F4},             {"VK_F5", VK_F5},
    {"VK_F6", VK_F6},               {"VK_F7", VK_F7},             {"VK_F8", VK_F8},
    {"VK_F9", VK_F9},               {"VK_F10", VK_F10},           {"VK_F11", VK_F11},
    {"VK_F12", VK_F12},             {"VK_F13", VK_F13},           {"VK_F14", VK_F14},
    {"VK_F15", VK_F15},             {"VK_F16", VK_F16},           {"VK_F17", VK_F17},
    {"VK_F18", VK_F18},             {"VK_F19", VK_F19},           {"VK_F20", VK_F20},
    {"VK_F21", VK_F21},             {"VK_F22", VK_F22},           {"VK_F23", VK_F23},
    {"VK_F24", VK_F24},
};

// Window and control styles a dialog template may name.
#define V(x) {#x, static_cast<unsigned>(x)}
const NamedValue kStyles[] = {
    V(WS_VISIBLE), V(WS_DISABLED), V(WS_CLIPCHILDREN), V(WS_CLIPSIBLINGS), V(WS_PARENTCLIP),
    V(WS_SAVEBITS), V(WS_SYNCPAINT), V(WS_GROUP), V(WS_TABSTOP), V(WS_MULTISELECT),
    V(FS_ICON), V(FS_ACCELTABLE), V(FS_SHELLPOSITION), V(FS_TASKLIST), V(FS_NOBYTEALIGN),
    V(FS_NOMOVEWITHOWNER), V(FS_SYSMODAL), V(FS_DLGBORDER), V(FS_BORDER), V(FS_SCREENALIGN),
    V(FS_MOUSEALIGN), V(FS_SIZEBORDER),
    V(BS_PUSHBUTTON), V(BS_CHECKBOX), V(BS_AUTOCHECKBOX), V(BS_RADIOBUTTON),
    V(BS_AUTORADIOBUTTON), V(BS_3STATE), V(BS_AUTO3STATE), V(BS_USERBUTTON), V(BS_HELP),
    V(BS_SYSCOMMAND), V(BS_DEFAULT), V(BS_NOPOINTERFOCUS), V(BS_NOBORDER),
    V(BS_NOCURSORSELECT), V(BS_AUTOSIZE),
    V(SS_TEXT), V(SS_GROUPBOX), V(SS_ICON), V(SS_BITMAP), V(SS_FGNDRECT), V(SS_HALFTONERECT),
    V(SS_BKGNDRECT), V(SS_FGNDFRAME), V(SS_HALFTONEFRAME), V(SS_BKGNDFRAME), V(SS_SYSICON),
    V(SS_AUTOSIZE),
    V(DT_LEFT), V(DT_CENTER), V(DT_RIGHT), V(DT_TOP), V(DT_VCENTER), V(DT_BOTTOM),
    V(DT_HALFTONE), V(DT_MNEMONIC), V(DT_WORDBREAK), V(DT_UNDERSCORE), V(DT_STRIKEOUT),
    V(ES_LEFT), V(ES_CENTER), V(ES_RIGHT), V(ES_AUTOSCROLL), V(ES_MARGIN), V(ES_AUTOTAB),
    V(ES_READONLY), V(ES_COMMAND), V(ES_UNREADABLE), V(ES_AUTOSIZE),
    V(LS_MULTIPLESEL), V(LS_OWNERDRAW), V(LS_NOADJUSTPOS), V(LS_HORZSCROLL), V(LS_EXTENDEDSEL),
    V(CBS_SIMPLE), V(CBS_DROPDOWN), V(CBS_DROPDOWNLIST),
    V(SPBS_ALLCHARACTERS), V(SPBS_NUMERICONLY), V(SPBS_READONLY), V(SPBS_MASTER),
    V(SPBS_SERVANT), V(SPBS_JUSTLEFT), V(SPBS_JUSTRIGHT), V(SPBS_JUSTCENTER), V(SPBS_NOBORDER),
    V(SPBS_FASTSPIN), V(SPBS_PADWITHZEROS),
    V(SBS_HORZ), V(SBS_VERT), V(SBS_THUMBSIZE), V(SBS_AUTOTRACK), V(SBS_AUTOSIZE),
    V(MLS_WORDWRAP), V(MLS_BORDER), V(MLS_VSCROLL), V(MLS_HSCROLL), V(MLS_READONLY),
    V(MLS_IGNORETAB), V(MLS_DISABLEUNDO),
    V(BKS_BACKPAGESBR), V(BKS_BACKPAGESBL), V(BKS_BACKPAGESTR), V(BKS_BACKPAGESTL),
    V(BKS_MAJORTABRIGHT), V(BKS_MAJORTABLEFT), V(BKS_MAJORTABTOP), V(BKS_MAJORTABBOTTOM),
    V(BKS_SQUARETABS), V(BKS_ROUNDEDTABS), V(BKS_POLYGONTABS), V(BKS_SOLIDBIND),
    V(BKS_SPIRALBIND), V(BKS_STATUSTEXTLEFT), V(BKS_STATUSTEXTRIGHT), V(BKS_STATUSTEXTCENTER),
};
const NamedValue kFrameFlags[] = {
    V(FCF_TITLEBAR), V(FCF_SYSMENU), V(FCF_MENU), V(FCF_SIZEBORDER), V(FCF_MINBUTTON),
    V(FCF_MAXBUTTON), V(FCF_MINMAX), V(FCF_VERTSCROLL), V(FCF_HORZSCROLL), V(FCF_DLGBORDER),
    V(FCF_BORDER), V(FCF_SHELLPOSITION), V(FCF_TASKLIST), V(FCF_NOBYTEALIGN),
    V(FCF_NOMOVEWITHOWNER), V(FCF_ICON), V(FCF_ACCELTABLE), V(FCF_SYSMODAL), V(FCF_SCREENALIGN),
    V(FCF_MOUSEALIGN), V(FCF_HIDEBUTTON), V(FCF_HIDEMAX), V(FCF_AUTOICON),
};
#undef V
struct NamedClass {
  const char* name;
  const char* cls;
};
const NamedClass kClasses[] = {
    {"WC_FRAME", "#1"},      {"WC_COMBOBOX", "#2"}, {"WC_BUTTON", "#3"},
    {"WC_STATIC", "#5"},     {"WC_ENTRYFIELD", "#6"}, {"WC_LISTBOX", "#7"},
    {"WC_SCROLLBAR", "#8"},  {"WC_MLE", "#10"},    {"WC_SPINBUTTON", "#32"},
    {"WC_NOTEBOOK", "#40"},
};

template <size_t N>
bool lookupName(const NamedValue (&table)[N], const std::string& name, unsigned& value) {
  for (const NamedValue& nv : table)
    if (name == nv.name) {
      value = nv.value;
      return true;
    }
  return false;
}

// Thrown inside the compiler only, caught at the top of one script.
struct Failure {
  std::string message;
};

enum class Tok { End, Ident, Number, String, LBrace, RBrace, Comma, Bar };

struct Token {
  Tok kind = Tok::End;
  std::string text;     // identifier, or the string's code page 850 bytes
  uint64_t number = 0;  // value of a number
  int line = 0;
};

class Lexer {
 public:
  Lexer(const Source& src) : src_(src), s_(src.text) {}

  Token next() {
    skipSpace();
    Token t;
    t.line = line_;
    if (pos_ >= s_.size()) return t;
    char c = s_[pos_];
    if (c == '{') return punct(t, Tok::LBrace);
    if (c == '}') return punct(t, Tok::RBrace);
    if (c == ',') return punct(t, Tok::Comma);
    if (c == '|') return punct(t, Tok::Bar);
    if (c == '"') {
      t.kind = Tok::String;
      t.text = readString();
      // Adjacent literals join into one text.
      for (;;) {
        size_t save = pos_;
        int saveLine = line_;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == '"') {
          t.text += readString();
        } else {
          pos_ = save;
          line_ = saveLine;
          break;
        }
      }
      return t;
    }
    if (isDigit(c)) {
      t.kind = Tok::Number;
      t.number = readNumber();
      return t;
    }
    if (isIdentStart(c)) {
      t.kind = Tok::Ident;
      while (pos_ < s_.size() && (isIdentStart(s_[pos_]) || isDigit(s_[pos_]))) t.text += s_[pos_++];
      return t;
    }
    if (c == '-') fail("negative numbers are not allowed here");
    fail(std::string("unexpected character '") + printable(c) + "'");
    return t;
  }

  [[noreturn]] void fail(const std::string& message) { failAt(line_, message); }
  [[noreturn]] void failAt(int line, const std::string& message) {
    throw Failure{src_.name + ":" + std::to_string(line) + ": " + message};
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool isIdentStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  static std::string printable(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return std::string(1, c);
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", u);
    return buf;
  }

  Token punct(Token& t, Tok k) {
    t.kind = k;
    ++pos_;
    return t;
  }

  void skipSpace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
        int start = line_;
        pos_ += 2;
        for (;;) {
          if (pos_ + 1 >= s_.size()) failAt(start, "unterminated comment");
          if (s_[pos_] == '*' && s_[pos_ + 1] == '/') {
            pos_ += 2;
            break;
          }
          if (s_[pos_] == '\n') ++line_;
          ++pos_;
        }
      } else {
        break;
      }
    }
  }

  uint64_t readNumber() {
    uint64_t v = 0;
    int base = 10;
    if (s_[pos_] == '0' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == 'x' || s_[pos_ + 1] == 'X')) {
      base = 16;
      pos_ += 2;
    }
    size_t digits = 0;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else if (isIdentStart(c) || isDigit(c)) fail("malformed number");
      else break;
      v = v * base + d;
      if (v > 0xFFFFFFFFull) fail("number too large");
      ++digits;
      ++pos_;
    }
    if (digits == 0) fail("malformed number");
    return v;
  }

  // Reads one "..." literal at pos_; returns its code page 850 bytes.
  std::string readString() {
    int start = line_;
    ++pos_;  // opening quote
    std::string out;
    std::string utf8;  // pending UTF-8 run, converted at each escape or the end
    auto flush = [&]() {
      std::string conv;
      unsigned bad = 0;
      if (!utf8ToCp850(utf8, conv, bad)) {
        if (bad == 0xFFFFFFFFu) failAt(start, "text is not valid UTF-8");
        char buf[64];
        std::snprintf(buf, sizeof buf, "character U+%04X has no code page 850 form", bad);
        failAt(start, buf);
      }
      out += conv;
      utf8.clear();
    };
    for (;;) {
      if (pos_ >= s_.size()) failAt(start, "unterminated string");
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        break;
      }
      if (c == '\n') failAt(start, "unterminated string (a text must end on its line)");
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
        fail("control character in text; use an escape");
      if (c != '\\') {
        utf8 += c;
        ++pos_;
        continue;
      }
      flush();
      ++pos_;
      if (pos_ >= s_.size()) failAt(start, "unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'x': {
          unsigned v = 0;
          int n = 0;
          while (n < 2 && pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) {
            char h = s_[pos_++];
            v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            ++n;
          }
          if (n == 0) fail("\\x needs one or two hexadecimal digits");
          if (v == 0) fail("a text cannot contain a NUL byte");
          out += static_cast<char>(v);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = static_cast<unsigned>(e - '0');
            int n = 1;
            while (n < 3 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7') {
              v = v * 8 + static_cast<unsigned>(s_[pos_++] - '0');
              ++n;
            }
            if (v > 0xFF) fail("octal escape out of range");
            if (v == 0) fail("a text cannot contain a NUL byte");
            out += static_cast<char>(v);
          } else {
            fail(std::string("unknown escape \\") + printable(e));
          }
      }
    }
    flush();
    return out;
  }

  const Source& src_;
  const std::string& s_;
  size_t pos_ = 0;
  int line_ = 1;
};

struct MenuNode;
struct MenuItemNode {
  unsigned id = 0;
  unsigned style = 0;
  unsigned attribute = 0;
  bool hasText = false;
  std::string text;
  std::unique_ptr<MenuNode> submenu;
};
struct MenuNode {
  unsigned id = 0;
  std::vector<MenuItemNode> items;
};

struct StringEntry {
  std::string text;
  std::string where;
};
struct MenuEntry {
  std::unique_ptr<MenuNode> menu;
  std::string where;
};
struct AccelEntry {
  std::vector<VornAccel> accels;
  std::string where;
};

struct BitmapEntry {
  std::string bytes;  // the whole file
  std::string where;
};

struct DlgNode {
  unsigned kind = VORN_DLG_CONTROL;
  unsigned id = VORN_DLG_NOID;
  std::string cls;  // empty for containers without a window
  unsigned style = 0;
  std::string text;
  unsigned columns = 0, cx = 0, cy = 0, limit = 0;
  int line = 0;
  std::vector<DlgNode> children;
};
struct DialogEntry {
  unsigned style = 0;
  unsigned fcf = 0;
  std::string title;
  bool hasFont = false;
  std::string font;
  DlgNode root;
  std::string where;
};

struct Module {
  std::map<unsigned, StringEntry> strings;
  std::map<unsigned, MenuEntry> menus;
  std::map<unsigned, AccelEntry> accels;
  std::map<unsigned, BitmapEntry> bitmaps;
  std::map<unsigned, BitmapEntry> icons;
  std::map<unsigned, DialogEntry> dialogs;
  std::vector<std::string> files;  // files the scripts refer to, in order of first use
};

// Larger files are refused rather than written into a source no compiler wants to read.
constexpr size_t kMaxBitmapFile = 16u * 1024 * 1024;

// The folder part of a script's name, with its trailing '/', or "" for a bare name.
std::string folderOf(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

class Parser {
 public:
  Parser(const Source& src, Module& module) : src_(src), lex_(src), module_(module) { advance(); }

  void parseScript() {
    while (tok_.kind != Tok::End) {
      if (tok_.kind == Tok::RBrace) fail("unbalanced braces: '}' without a '{'");
      if (tok_.kind != Tok::Ident) fail("expected a resource keyword such as STRINGTABLE, MENU or ACCELTABLE");
      std::string kw = tok_.text;
      int line = tok_.line;
      advance();
      if (kw == "STRINGTABLE") {
        parseStringTable();
      } else if (kw == "MENU") {
        parseMenu(line);
      } else if (kw == "ACCELTABLE") {
        parseAccelTable(line);
      } else if (kw == "BITMAP") {
        parseBitmap(line, module_.bitmaps, "bitmap");
      } else if (kw == "ICON") {
        parseBitmap(line, module_.icons, "icon");
      } else if (kw == "DIALOG") {
        parseDialog(line);
      } else if (kw == "DLGTEMPLATE" || kw == "POINTER") {
        lex_.failAt(line, kw + " resources are not supported");
      } else {
        lex_.failAt(line, "unknown resource keyword '" + kw + "'");
      }
    }
  }

 private:
  void advance() { tok_ = lex_.next(); }
  [[noreturn]] void fail(const std::string& m) { lex_.failAt(tok_.line, m); }
  std::string where(int line) const { return src_.name + ":" + std::to_string(line); }

  void expect(Tok k, const char* what) {
    if (tok_.kind != k) fail(std::string("expected ") + what + describeFound());
    advance();
  }
  std::string describeFound() const {
    switch (tok_.kind) {
      case Tok::End: return ", found the end of the file";
      case Tok::Ident: return ", found '" + tok_.text + "'";
      case Tok::Number: return ", found the number " + std::to_string(tok_.number);
      case Tok::String: return ", found a text";
      case Tok::LBrace: return ", found '{'";
      case Tok::RBrace: return ", found '}'";
      case Tok::Comma: return ", found ','";
      case Tok::Bar: return ", found '|'";
    }
    return "";
  }

  unsigned parseId(const char* what) {
    if (tok_.kind != Tok::Number) fail(std::string("expected ") + what + describeFound());
    if (tok_.number > 0xFFFF) fail(std::string(what) + " out of range 0..65535");
    unsigned v = static_cast<unsigned>(tok_.number);
    advance();
    return v;
  }

  void parseStringTable() {
    expect(Tok::LBrace, "'{' after STRINGTABLE");
    while (tok_.kind != Tok::RBrace) {
      int line = tok_.line;
      unsigned id = parseId("a string id");
      expect(Tok::Comma, "',' after the string id");
      if (tok_.kind != Tok::String) fail("expected the text of string " + std::to_string(id) + describeFound());
      if (tok_.text.size() > 0xFFFF) fail("text of string " + std::to_string(id) + " is too long");
      auto [it, fresh] = module_.strings.emplace(id, StringEntry{tok_.text, where(line)});
      if (!fresh)
        lex_.failAt(line, "string " + std::to_string(id) + " defined twice (first at " +
                              it->second.where + ")");
      advance();
      if (tok_.kind == Tok::Comma) advance();  // an optional comma between entries
    }
    advance();
  }

  void parseMenu(int line) {
    unsigned id = parseId("a menu id");
    auto menu = std::make_unique<MenuNode>();
    menu->id = id;
    parseMenuBody(*menu, 0);
    auto [it, fresh] = module_.menus.emplace(id, MenuEntry{std::move(menu), where(line)});
    if (!fresh)
      lex_.failAt(line, "menu " + std::to_string(id) + " defined twice (first at " +
                            it->second.where + ")");
  }

  // Flags after an item: names joined by ',' or '|'.
  void parseItemFlags(MenuItemNode& item) {
    while (tok_.kind == Tok::Comma || tok_.kind == Tok::Bar) {
      advance();
      if (tok_.kind != Tok::Ident) fail("expected a menu style (MIS_...) or attribute (MIA_...)" + describeFound());
      unsigned v;
      if (lookupName(kMenuStyles, tok_.text, v)) {
        if (v == MIS_SUBMENU || v == MIS_SEPARATOR)
          fail(tok_.text + " is given by SUBMENU or MENUITEM SEPARATOR, not as a flag");
        item.style |= v;
      } else if (lookupName(kMenuAttributes, tok_.text, v)) {
        item.attribute |= v;
      } else {
        fail("unknown menu style or attribute '" + tok_.text + "'");
      }
      advance();
    }
  }

  void parseMenuBody(MenuNode& menu, int depth) {
    if (depth > 16) fail("submenus nested too deeply");
    expect(Tok::LBrace, "'{' to open the menu");
    while (tok_.kind != Tok::RBrace) {
      if (tok_.kind != Tok::Ident) fail("expected MENUITEM or SUBMENU" + describeFound());
      std::string kw = tok_.text;
      MenuItemNode item;
      if (kw == "MENUITEM") {
        advance();
        if (tok_.kind == Tok::Ident && tok_.text == "SEPARATOR") {
          advance();
          item.style = MIS_SEPARATOR;
          if (tok_.kind == Tok::Comma) {
            advance();
            item.id = parseId("a separator id");
          }
        } else {
          if (tok_.kind != Tok::String) fail("expected the item's text or SEPARATOR" + describeFound());
          item.hasText = true;
          item.text = tok_.text;
          item.style = MIS_TEXT;
          advance();
          expect(Tok::Comma, "',' after the item's text");
          item.id = parseId("an item id");
          parseItemFlags(item);
        }
      } else if (kw == "SUBMENU") {
        advance();
        if (tok_.kind != Tok::String) fail("expected the submenu's text" + describeFound());
        item.hasText = true;
        item.text = tok_.text;
        item.style = MIS_TEXT | MIS_SUBMENU;
        advance();
        expect(Tok::Comma, "',' after the submenu's text");
        item.id = parseId("a submenu id");
        parseItemFlags(item);
        item.submenu = std::make_unique<MenuNode>();
        item.submenu->id = item.id;
        parseMenuBody(*item.submenu, depth + 1);
      } else {
        fail("expected MENUITEM or SUBMENU, found '" + kw + "'");
      }
      if (menu.items.size() >= 0xFFFF) fail("too many items in one menu");
      menu.items.push_back(std::move(item));
    }
    advance();
  }

  void parseAccelTable(int line) {
    unsigned id = parseId("an accelerator table id");
    AccelEntry entry;
    entry.where = where(line);
    expect(Tok::LBrace, "'{' after the accelerator table id");
    while (tok_.kind != Tok::RBrace) {
      VornAccel a{};
      unsigned implied = 0;
      if (tok_.kind == Tok::String) {
        if (tok_.text.size() != 1) fail("a character key must be exactly one character");
        a.key = static_cast<unsigned char>(tok_.text[0]);
        implied = AF_CHAR;
      } else if (tok_.kind == Tok::Ident) {
        unsigned v;
        if (!lookupName(kVirtualKeys, tok_.text, v)) fail("unknown virtual key '" + tok_.text + "'");
        a.key = static_cast<USHORT>(v);
        implied = AF_VIRTUALKEY;
      } else if (tok_.kind == Tok::Number) {
        if (tok_.number > 0xFFFF) fail("key code out of range 0..65535");
        a.key = static_cast<USHORT>(tok_.number);
      } else {
        fail("expected a key: a one-character text, a VK_ name or a number" + describeFound());
      }
      int keyLine = tok_.line;
      advance();
      expect(Tok::Comma, "',' after the key");
      a.cmd = static_cast<USHORT>(parseId("a command id"));
      unsigned fs = 0;
      while (tok_.kind == Tok::Comma || tok_.kind == Tok::Bar) {
        advance();
        if (tok_.kind != Tok::Ident) fail("expected an accelerator flag" + describeFound());
        unsigned v;
        if (!lookupName(kAccelFlags, tok_.text, v)) fail("unknown accelerator flag '" + tok_.text + "'");
        fs |= v;
        advance();
      }
      unsigned kinds = fs & (AF_CHAR | AF_VIRTUALKEY | AF_SCANCODE);
      if (kinds == 0) {
        if (implied == 0) lex_.failAt(keyLine, "a numeric key needs CHAR, VIRTUALKEY or SCANCODE");
        fs |= implied;
      } else if ((kinds & (kinds - 1)) != 0) {
        lex_.failAt(keyLine, "a key is either CHAR, VIRTUALKEY or SCANCODE, not several");
      } else if (implied != 0 && kinds != implied) {
        lex_.failAt(keyLine, implied == AF_CHAR ? "a character key cannot be VIRTUALKEY or SCANCODE"
                                                : "a VK_ key cannot be CHAR or SCANCODE");
      }
      a.fs = static_cast<USHORT>(fs);
      for (const VornAccel& b : entry.accels)
        if (b.fs == a.fs && b.key == a.key)
          lex_.failAt(keyLine, "the same key and flags are bound twice in accelerator table " +
                                   std::to_string(id));
      if (entry.accels.size() >= 0xFFFF) fail("too many accelerators in one table");
      entry.accels.push_back(a);
    }
    advance();
    auto [it, fresh] = module_.accels.emplace(id, std::move(entry));
    if (!fresh)
      lex_.failAt(line, "accelerator table " + std::to_string(id) + " defined twice (first at " +
                            it->second.where + ")");
  }

  // BITMAP <id> "<file>" and ICON <id> "<file>": the file, relative to the script's folder,
  // is checked and embedded.
  void parseBitmap(int line, std::map<unsigned, BitmapEntry>& into, const std::string& kind) {
    unsigned id = parseId(("a " + kind + " id").c_str());
    if (tok_.kind != Tok::String) fail("expected the " + kind + "'s file name" + describeFound());
    const std::string file = tok_.text;
    int fileLine = tok_.line;
    advance();
    if (file.empty()) lex_.failAt(fileLine, "the " + kind + "'s file name is empty");
    for (unsigned char c : file)
      if (c >= 0x80) lex_.failAt(fileLine, "a " + kind + " file name must be plain ASCII");
    const std::string path = file[0] == '/' ? file : folderOf(src_.name) + file;
    if (std::find(module_.files.begin(), module_.files.end(), path) == module_.files.end())
      module_.files.push_back(path);
    const std::string what = kind + " " + std::to_string(id) + " (" + file + "): ";
    std::ifstream in(path, std::ios::binary);
    if (!in) lex_.failAt(fileLine, what + "cannot read " + path);
    std::string bytes;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      bytes.append(buf, static_cast<size_t>(in.gcount()));
      if (bytes.size() > kMaxBitmapFile) lex_.failAt(fileLine, what + "file larger than 16 MiB");
    }
    if (in.bad()) lex_.failAt(fileLine, what + "cannot read " + path);
    if (const char* fault = vornBmpCheck(bytes.data(), bytes.size(), nullptr))
      lex_.failAt(fileLine, what + fault);
    auto [it, fresh] = into.emplace(id, BitmapEntry{std::move(bytes), where(line)});
    if (!fresh)
      lex_.failAt(line, kind + " " + std::to_string(id) + " defined twice (first at " +
                            it->second.where + ")");
  }

  // ---- Dialog templates ----------------------------------------------------------------
  // DIALOG <id> "<title>" [, frame styles and FCF_ flags] [, FONT "<size>.<face>"] { items }
  static constexpr int kMaxNesting = 16;

  unsigned parseStyleWord(bool frame, unsigned* fcf) {
    if (tok_.kind == Tok::Number) {
      unsigned v = static_cast<unsigned>(tok_.number);
      advance();
      return v;
    }
    if (tok_.kind != Tok::Ident) fail("expected a style name or number" + describeFound());
    unsigned v;
    if (frame && fcf != nullptr && lookupName(kFrameFlags, tok_.text, v)) {
      *fcf |= v;
      advance();
      return 0;
    }
    if (!lookupName(kStyles, tok_.text, v)) fail("unknown style '" + tok_.text + "'");
    advance();
    return v;
  }

  void parseDialog(int line) {
    unsigned id = parseId("a dialog id");
    DialogEntry d;
    d.where = where(line);
    d.fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER;
    d.style = FS_DLGBORDER;
    if (tok_.kind != Tok::String) fail("expected the dialog's title" + describeFound());
    d.title = tok_.text;
    advance();
    bool fcfGiven = false;
    while (tok_.kind == Tok::Comma || tok_.kind == Tok::Bar) {
      advance();
      if (tok_.kind == Tok::Ident && tok_.text == "FONT") {
        advance();
        if (tok_.kind != Tok::String) fail("expected the font, such as \"10.Helvetica\"" + describeFound());
        const std::string& f = tok_.text;
        size_t dot = f.find('.');
        if (dot == 0 || dot == std::string::npos || dot + 1 >= f.size() ||
            f.find_first_not_of("0123456789") != dot)
          fail("a font is its point size, a point and its face name, as in \"10.Helvetica\"");
        d.hasFont = true;
        d.font = f;
        advance();
        continue;
      }
      unsigned fcf = 0;
      d.style |= parseStyleWord(true, &fcf);
      if (fcf != 0) {
        if (!fcfGiven) d.fcf = 0;
        fcfGiven = true;
        d.fcf |= fcf;
      }
    }
    d.root.kind = VORN_DLG_COLUMN;
    int open = tok_.line;
    expect(Tok::LBrace, "'{' to open the dialog");
    parseDlgItems(d.root, 1, open);
    std::set<unsigned> ids;
    int defaults = 0;
    checkDialog(d.root, ids, defaults, static_cast<int>(id));
    markGroups(d.root);
    auto [it, fresh] = module_.dialogs.emplace(id, std::move(d));
    if (!fresh)
      lex_.failAt(line, "dialog " + std::to_string(id) + " defined twice (first at " +
                            it->second.where + ")");
  }

  // Items up to the '}' matching the '{' of line `open` (already read).
  void parseDlgItems(DlgNode& parent, int depth, int open) {
    for (;;) {
      if (tok_.kind == Tok::End)
        lex_.failAt(open, "unbalanced braces: the '{' here is never closed");
      if (tok_.kind == Tok::RBrace) break;
      if (tok_.kind != Tok::Ident) fail("expected a control or ROW, COLUMN, GRID, GROUPBOX" + describeFound());
      parent.children.push_back(parseDlgItem(depth));
      if (parent.children.size() >= 0xFFFF) fail("too many items in one container");
    }
    advance();
  }

  DlgNode parseDlgItem(int depth) {
    std::string kw = tok_.text;
    int line = tok_.line;
    advance();
    DlgNode n;
    n.line = line;
    auto container = [&](unsigned kind) {
      if (depth >= kMaxNesting) lex_.failAt(line, "containers nested deeper than 16 levels");
      n.kind = kind;
      int open = tok_.line;
      expect(Tok::LBrace, ("'{' after " + kw).c_str());
      parseDlgItems(n, depth + 1, open);
    };
    if (kw == "ROW") {
      container(VORN_DLG_ROW);
      return n;
    }
    if (kw == "COLUMN") {
      container(VORN_DLG_COLUMN);
      return n;
    }
    if (kw == "GRID") {
      if (tok_.kind != Tok::Number || tok_.number == 0 || tok_.number > 64)
        fail("GRID needs its number of columns, 1 to 64" + describeFound());
      n.columns = static_cast<unsigned>(tok_.number);
      advance();
      container(VORN_DLG_GRID);
      return n;
    }
    struct Kind {
      const char* kw;
      const char* cls;
      unsigned style;
      bool needsId;
    };
    static const Kind kinds[] = {
        {"PUSHBUTTON", "#3", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, true},
        {"DEFPUSHBUTTON", "#3", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, true},
        {"CHECKBOX", "#3", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, true},
        {"RADIOBUTTON", "#3", WS_VISIBLE | BS_AUTORADIOBUTTON, true},
        {"LTEXT", "#5", WS_VISIBLE | SS_TEXT | DT_LEFT | DT_VCENTER, false},
        {"CTEXT", "#5", WS_VISIBLE | SS_TEXT | DT_CENTER | DT_VCENTER, false},
        {"RTEXT", "#5", WS_VISIBLE | SS_TEXT | DT_RIGHT | DT_VCENTER, false},
        {"FRAME", "#5", WS_VISIBLE | SS_FGNDFRAME, false},
        {"GROUPBOX", "#5", WS_VISIBLE | SS_GROUPBOX, false},
        {"ENTRYFIELD", "#6", WS_VISIBLE | WS_TABSTOP | ES_MARGIN | ES_AUTOSCROLL, true},
        {"LISTBOX", "#7", WS_VISIBLE | WS_TABSTOP, true},
        {"COMBOBOX", "#2", WS_VISIBLE | WS_TABSTOP, true},
        {"SPINBUTTON", "#32", WS_VISIBLE | WS_TABSTOP | SPBS_MASTER, true},
        {"MLE", "#10", WS_VISIBLE | WS_TABSTOP | MLS_BORDER, true},
        {"SCROLLBAR", "#8", WS_VISIBLE, true},
        {"NOTEBOOK", "#40", WS_VISIBLE | WS_TABSTOP, true},
        {"CONTROL", "", WS_VISIBLE, true},
    };
    const Kind* k = nullptr;
    for (const Kind& c : kinds)
      if (kw == c.kw) k = &c;
    if (k == nullptr) lex_.failAt(line, "unknown dialog item '" + kw + "'");
    n.cls = k->cls;
    n.style = k->style;
    bool isGroup = kw == "GROUPBOX";
    if (isGroup) {
      if (depth >= kMaxNesting) lex_.failAt(line, "containers nested deeper than 16 levels");
      n.kind = VORN_DLG_GROUPBOX;
    }
    if (tok_.kind == Tok::String) {
      n.text = tok_.text;
      advance();
      if (tok_.kind == Tok::Comma) {
        advance();
        if (tok_.kind == Tok::Number) n.id = parseId("a control id");
        else parseDlgOption(n, kw == "CONTROL");
      }
    } else if (tok_.kind == Tok::Number) {
      n.id = parseId("a control id");
    }
    while (tok_.kind == Tok::Comma || tok_.kind == Tok::Bar) {
      advance();
      parseDlgOption(n, kw == "CONTROL");
    }
    if (k->needsId && n.id == VORN_DLG_NOID)
      lex_.failAt(line, kw + " needs a control id");
    if (n.cls.empty()) lex_.failAt(line, "CONTROL needs its window class, such as WC_BUTTON or \"#3\"");
    if (n.text.find('~') != std::string::npos && n.cls == "#5") n.style |= DT_MNEMONIC;
    if (isGroup) {
      int open = tok_.line;
      expect(Tok::LBrace, "'{' after GROUPBOX");
      parseDlgItems(n, depth + 1, open);
    }
    return n;
  }

  void parseDlgOption(DlgNode& n, bool control) {
    if (tok_.kind == Tok::String && control && n.cls.empty()) {
      n.cls = tok_.text;
      advance();
      return;
    }
    if (tok_.kind == Tok::Ident) {
      const std::string w = tok_.text;
      if (w == "SIZE") {
        advance();
        n.cx = sizeValue("a width in characters");
        if (tok_.kind == Tok::Number) n.cy = sizeValue("a height in lines");
        return;
      }
      if (w == "LIMIT") {
        advance();
        if (tok_.kind != Tok::Number || tok_.number == 0 || tok_.number > 0xFFFF)
          fail("LIMIT needs a number of characters, 1 to 65535" + describeFound());
        n.limit = static_cast<unsigned>(tok_.number);
        advance();
        return;
      }
      if (w == "HIDDEN") {
        advance();
        n.style &= ~static_cast<unsigned>(WS_VISIBLE);
        return;
      }
      if (control && n.cls.empty()) {
        for (const NamedClass& c : kClasses)
          if (w == c.name) {
            n.cls = c.cls;
            advance();
            return;
          }
        fail("unknown window class '" + w + "'");
      }
    }
    n.style |= parseStyleWord(false, nullptr);
  }

  unsigned sizeValue(const char* what) {
    if (tok_.kind != Tok::Number || tok_.number > 1000) fail(std::string("SIZE needs ") + what + ", 0 to 1000" + describeFound());
    unsigned v = static_cast<unsigned>(tok_.number);
    advance();
    return v;
  }

  static bool isRadioNode(const DlgNode& c) {
    unsigned k = c.style & BS_PRIMARYSTYLES;
    return c.cls == "#3" && (k == BS_AUTORADIOBUTTON || k == BS_RADIOBUTTON);
  }
  static void flatten(DlgNode& n, std::vector<DlgNode*>& out) {
    for (DlgNode& c : n.children) {
      if (c.kind == VORN_DLG_CONTROL) out.push_back(&c);
      flatten(c, out);
    }
  }
  // A run of radio buttons (in template order) is a group: its first button opens it and
  // is a tab stop, and the control after the run opens the next group.
  static void markGroups(DlgNode& root) {
    std::vector<DlgNode*> all;
    flatten(root, all);
    bool prevRadio = false;
    for (DlgNode* c : all) {
      bool radio = isRadioNode(*c);
      if (radio != prevRadio) c->style |= WS_GROUP;
      if (radio && !prevRadio) c->style |= WS_TABSTOP;
      prevRadio = radio;
    }
  }

  // Ids unique in the dialog, at most one default push button.
  void checkDialog(DlgNode& n, std::set<unsigned>& ids, int& defaults, int line) {
    for (DlgNode& c : n.children) {
      if (c.id != VORN_DLG_NOID && !ids.insert(c.id).second)
        lex_.failAt(c.line, "control id " + std::to_string(c.id) + " used twice in dialog " + std::to_string(line));
      if (c.cls == "#3" && (c.style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON && (c.style & BS_DEFAULT))
        if (++defaults > 1) lex_.failAt(c.line, "a second default push button in dialog " + std::to_string(line));
      checkDialog(c, ids, defaults, line);
    }
  }

  const Source& src_;
  Lexer lex_;
  Module& module_;
  Token tok_;
};

// A C++ string literal holding bytes exactly; only plain printable ASCII is written as is.
std::string cLiteral(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += '"';
  return out;
}

class Emitter {
 public:
  std::ostringstream out;

  // Writes the arrays of menu (its submenus first); returns the name of its item array.
  std::string emitMenu(const MenuNode& menu) {
    std::vector<std::string> subNames(menu.items.size());
    for (size_t i = 0; i < menu.items.size(); ++i)
      if (menu.items[i].submenu) subNames[i] = emitMenuTemplate(*menu.items[i].submenu);
    std::string name = "menuItems" + std::to_string(counter_++);
    out << "const VornMenuItem " << name << "[] = {\n";
    for (size_t i = 0; i < menu.items.size(); ++i) {
      const MenuItemNode& it = menu.items[i];
      out << "    {" << it.id << ", 0x" << std::hex << it.style << ", 0x" << it.attribute
          << std::dec << ", " << (it.hasText ? cLiteral(it.text) : std::string("nullptr")) << ", "
          << (it.submenu ? "&" + subNames[i] : std::string("nullptr")) << "},\n";
    }
    if (menu.items.empty()) out << "    {0, 0, 0, nullptr, nullptr},\n";  // no zero-length arrays
    out << "};\n";
    return name;
  }

  // Writes the item arrays of a dialog node's children (theirs first); returns the name.
  std::string emitDlgItems(const DlgNode& n) {
    std::vector<std::string> sub(n.children.size());
    for (size_t i = 0; i < n.children.size(); ++i)
      if (!n.children[i].children.empty()) sub[i] = emitDlgItems(n.children[i]);
    std::string name = "dlgItems" + std::to_string(counter_++);
    out << "const VornDlgItem " << name << "[] = {\n";
    for (size_t i = 0; i < n.children.size(); ++i) out << "    " << dlgItem(n.children[i], sub[i]) << ",\n";
    if (n.children.empty()) out << "    {},\n";
    out << "};\n";
    return name;
  }

  static std::string dlgItem(const DlgNode& c, const std::string& children) {
    std::ostringstream o;
    o << "{" << c.kind << ", " << c.id << ", " << (c.cls.empty() ? std::string("nullptr") : cLiteral(c.cls))
      << ", 0x" << std::hex << c.style << std::dec << "u, " << cLiteral(c.text) << ", " << c.columns << ", "
      << c.cx << ", " << c.cy << ", " << c.limit << ", " << c.children.size() << ", "
      << (children.empty() ? std::string("nullptr") : children) << "}";
    return o.str();
  }

  // The root item of a dialog; returns its name.
  std::string emitDlgRoot(const DlgNode& root) {
    std::string items = emitDlgItems(root);
    std::string name = "dlgRoot" + std::to_string(counter_++);
    out << "const VornDlgItem " << name << " = " << dlgItem(root, root.children.empty() ? "" : items) << ";\n";
    return name;
  }

  // A standalone template object for a submenu; returns its name.
  std::string emitMenuTemplate(const MenuNode& menu) {
    std::string items = emitMenu(menu);
    std::string name = "submenu" + std::to_string(counter_++);
    out << "const VornMenuTemplate " << name << " = {" << menu.id << ", " << menu.items.size()
        << ", " << items << "};\n";
    return name;
  }

 private:
  int counter_ = 0;
};

std::string generate(const Module& m) {
  Emitter e;
  std::ostringstream& o = e.out;
  o << "// Generated by the resource compiler; do not edit.\n"
    << "#include \"pm/res.h\"\n\n"
    << "namespace {\n\n";

  if (!m.strings.empty()) {
    o << "const VornResString strings[] = {\n";
    for (const auto& [id, s] : m.strings)
      o << "    {" << id << ", " << s.text.size() << ", " << cLiteral(s.text) << "},\n";
    o << "};\n\n";
  }

  std::vector<std::pair<unsigned, std::string>> menuItems;
  for (const auto& [id, entry] : m.menus) menuItems.emplace_back(id, e.emitMenu(*entry.menu));
  if (!m.menus.empty()) {
    o << "\nconst VornMenuTemplate menus[] = {\n";
    size_t i = 0;
    for (const auto& [id, entry] : m.menus)
      o << "    {" << id << ", " << entry.menu->items.size() << ", " << menuItems[i++].second
        << "},\n";
    o << "};\n\n";
  }

  int n = 0;
  for (const auto& [id, entry] : m.accels) {
    o << "const VornAccel accels" << n++ << "[] = {\n";
    for (const VornAccel& a : entry.accels)
      o << "    {0x" << std::hex << a.fs << ", 0x" << a.key << std::dec << ", " << a.cmd << "},\n";
    if (entry.accels.empty()) o << "    {0, 0, 0},\n";
    o << "};\n";
  }
  if (!m.accels.empty()) {
    o << "\nconst VornAccelTable accelTables[] = {\n";
    n = 0;
    for (const auto& [id, entry] : m.accels)
      o << "    {" << id << ", " << entry.accels.size() << ", 850, accels" << n++ << "},\n";
    o << "};\n\n";
  }

  n = 0;
  for (const auto& [id, entry] : m.bitmaps) {
    o << "alignas(4) const BYTE bitmapData" << n++ << "[] = {";
    char buf[8];
    for (size_t i = 0; i < entry.bytes.size(); ++i) {
      if (i % 16 == 0) o << "\n   ";
      std::snprintf(buf, sizeof buf, " 0x%02X,", static_cast<unsigned char>(entry.bytes[i]));
      o << buf;
    }
    o << "\n};\n";
  }
  if (!m.bitmaps.empty()) {
    o << "\nconst VornResBitmap bitmaps[] = {\n";
    n = 0;
    for (const auto& [id, entry] : m.bitmaps)
      o << "    {" << id << ", " << entry.bytes.size() << ", bitmapData" << n++ << "},\n";
    o << "};\n\n";
  }

  auto emitFiles = [&](const std::map<unsigned, BitmapEntry>& files, const char* stem) {
    int k = 0;
    for (const auto& [id, entry] : files) {
      o << "alignas(4) const BYTE " << stem << "Data" << k++ << "[] = {";
      char buf[8];
      for (size_t i = 0; i < entry.bytes.size(); ++i) {
        if (i % 16 == 0) o << "\n   ";
        std::snprintf(buf, sizeof buf, " 0x%02X,", static_cast<unsigned char>(entry.bytes[i]));
        o << buf;
      }
      o << "\n};\n";
    }
  };
  emitFiles(m.icons, "icon");
  if (!m.icons.empty()) {
    o << "\nconst VornResIcon icons[] = {\n";
    n = 0;
    for (const auto& [id, entry] : m.icons)
      o << "    {" << id << ", " << entry.bytes.size() << ", iconData" << n++ << "},\n";
    o << "};\n\n";
  }

  std::vector<std::string> roots;
  for (const auto& [id, d] : m.dialogs) roots.push_back(e.emitDlgRoot(d.root));
  if (!m.dialogs.empty()) {
    o << "\nconst VornDlgTemplate dialogs[] = {\n";
    n = 0;
    for (const auto& [id, d] : m.dialogs)
      o << "    {" << id << ", 0x" << std::hex << d.style << "u, 0x" << d.fcf << std::dec << "u, "
        << cLiteral(d.title) << ", " << (d.hasFont ? cLiteral(d.font) : std::string("nullptr")) << ", &"
        << roots[n++] << "},\n";
    o << "};\n\n";
  }

  o << "const VornResTables tables = {VORN_RES_TABLES_VERSION, " << m.strings.size() << ", "
    << (m.strings.empty() ? "nullptr" : "strings") << ", " << m.menus.size() << ", "
    << (m.menus.empty() ? "nullptr" : "menus") << ", " << m.accels.size() << ", "
    << (m.accels.empty() ? "nullptr" : "accelTables") << ", " << m.bitmaps.size() << ", "
    << (m.bitmaps.empty() ? "nullptr" : "bitmaps") << ", " << m.dialogs.size() << ", "
    << (m.dialogs.empty() ? "nullptr" : "dialogs") << ", " << m.icons.size() << ", "
    << (m.icons.empty() ? "nullptr" : "icons") << "};\n\n"
    << "// Registers the tables while this module is loaded.\n"
    << "struct Registration {\n"
    << "  Registration() { vornResRegister(&tables); }\n"
    << "  ~Registration() { vornResUnregister(&tables); }\n"
    << "  Registration(const Registration&) = delete;\n"
    << "  Registration& operator=(const Registration&) = delete;\n"
    << "} registration;\n\n"
    << "}  // namespace\n";
  return o.str();
}

}  // namespace

bool utf8ToCp850(const std::string& utf8, std::string& out, unsigned& bad) {
  out.clear();
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    unsigned cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      bad = 0xFFFFFFFFu;
      return false;
    }
    if (i + static_cast<size_t>(extra) >= utf8.size()) {
      bad = 0xFFFFFFFFu;  // truncated sequence
      return false;
    }
    for (int k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
      if ((cc & 0xC0) != 0x80) {
        bad = 0xFFFFFFFFu;
        return false;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are malformed.
    static const unsigned kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      bad = 0xFFFFFFFFu;
      return false;
    }
    int b = cp850FromCodePoint(cp);
    if (b < 0) {
      bad = cp;
      return false;
    }
    out += static_cast<char>(b);
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

bool compile(const std::vector<Source>& sources, std::string& output,
             std::vector<std::string>& errors, std::vector<std::string>* files) {
  Module module;
  for (const Source& src : sources) {
    try {
      Parser p(src, module);
      p.parseScript();
    } catch (const Failure& f) {
      errors.push_back(f.message);
    }
  }
  if (files != nullptr) *files = module.files;
  if (!errors.empty()) return false;
  output = generate(module);
  return true;
}

}  // namespace vorn::rc
