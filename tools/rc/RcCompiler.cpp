#include "RcCompiler.h"

#include "pm/bmpfile.h"
#include "pm/cp850.h"
#include "pm/res.h"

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

struct Module {
  std::map<unsigned, StringEntry> strings;
  std::map<unsigned, MenuEntry> menus;
  std::map<unsigned, AccelEntry> accels;
  std::map<unsigned, BitmapEntry> bitmaps;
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
        parseBitmap(line);
      } else if (kw == "DIALOG" || kw == "DLGTEMPLATE" || kw == "POINTER" || kw == "ICON") {
        lex_.failAt(line, kw + " resources are not supported yet");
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

  // BITMAP <id> "<file>": the file, relative to the script's folder, is checked and embedded.
  void parseBitmap(int line) {
    unsigned id = parseId("a bitmap id");
    if (tok_.kind != Tok::String) fail("expected the bitmap's file name" + describeFound());
    const std::string file = tok_.text;
    int fileLine = tok_.line;
    advance();
    if (file.empty()) lex_.failAt(fileLine, "the bitmap's file name is empty");
    for (unsigned char c : file)
      if (c >= 0x80) lex_.failAt(fileLine, "a bitmap file name must be plain ASCII");
    const std::string path = file[0] == '/' ? file : folderOf(src_.name) + file;
    if (std::find(module_.files.begin(), module_.files.end(), path) == module_.files.end())
      module_.files.push_back(path);
    const std::string what = "bitmap " + std::to_string(id) + " (" + file + "): ";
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
    auto [it, fresh] = module_.bitmaps.emplace(id, BitmapEntry{std::move(bytes), where(line)});
    if (!fresh)
      lex_.failAt(line, "bitmap " + std::to_string(id) + " defined twice (first at " +
                            it->second.where + ")");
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

  o << "const VornResTables tables = {VORN_RES_TABLES_VERSION, " << m.strings.size() << ", "
    << (m.strings.empty() ? "nullptr" : "strings") << ", " << m.menus.size() << ", "
    << (m.menus.empty() ? "nullptr" : "menus") << ", " << m.accels.size() << ", "
    << (m.accels.empty() ? "nullptr" : "accelTables") << ", " << m.bitmaps.size() << ", "
    << (m.bitmaps.empty() ? "nullptr" : "bitmaps") << "};\n\n"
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
