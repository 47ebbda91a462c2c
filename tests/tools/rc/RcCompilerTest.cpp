// The resource compiler: bad scripts give "file:line: message", good ones compile, texts
// convert from UTF-8 to code page 850.

#include "RcCompiler.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vorn::rc::Source;

// Drives vorn::rc::compile with scripts held in memory, and the vornrc program through the shell,
// and compares error lines and generated C++ text with exact expectations. Scripts without files
// go through errorsOf, which names them "bad.rc", the prefix the expected messages carry. Scripts
// with bitmaps go through compileInTemp, whose script name lies in tempDir(), so bitmap names
// resolve there. The bitmaps start as fixture() copies from the source tree, which the tests spoil
// with put16 and put32 and store with writeFile. Both helpers also check that the result of
// compile agrees with an empty error list.
std::vector<std::string> errorsOf(const std::string& text) {
  std::string out;
  std::vector<std::string> errors;
  bool ok = vorn::rc::compile({Source{"bad.rc", text}}, out, errors);
  EXPECT_EQ(ok, errors.empty());
  return errors;
}

TEST(RcCompiler, BadScriptsNameFileLineAndFault) {
  struct Case {
    const char* script;
    const char* error;  // expected start of the one error line
  };
  // Escapes meant for the resource compiler have a doubled backslash. In particular "\\x00"
  // reaches it as four characters; a real NUL would end the C string, and errorsOf would receive a
  // shortened script.
  const Case cases[] = {
      {"STRINGTABLE\n{\n  1, \"a\"\n  1, \"b\"\n}\n", "bad.rc:4: string 1 defined twice (first at bad.rc:3)"},
      {"STRINGTABLE {\n 1 \"a\" }", "bad.rc:2: expected ',' after the string id, found a text"},
      {"STRINGTABLE {\n 1, \"unterminated\n }", "bad.rc:2: unterminated string"},
      {"STRINGTABLE {\n 1, \"bad \\q escape\" }", "bad.rc:2: unknown escape \\q"},
      {"STRINGTABLE {\n 1, \"nul \\x00\" }", "bad.rc:2: a text cannot contain a NUL byte"},
      {"STRINGTABLE {\n\n 1, \"\xE2\x82\xAC euro\" }", "bad.rc:3: character U+20AC has no code page 850 form"},
      {"STRINGTABLE { 1, \"\xC3\" }", "bad.rc:1: text is not valid UTF-8"},
      {"STRINGTABLE { 1, \"\xC0\xAF\" }", "bad.rc:1: text is not valid UTF-8"},  // overlong
      {"STRINGTABLE { 70000, \"x\" }", "bad.rc:1: a string id out of range 0..65535"},
      {"STRINGTABLE { 99999999999, \"x\" }", "bad.rc:1: number too large"},
      {"STRINGTABLE { 12ab, \"x\" }", "bad.rc:1: malformed number"},
      {"STRINGTABLE { 1, \"x\"\n", "bad.rc:2: expected a string id, found the end of the file"},
      {"/* open\n\n", "bad.rc:1: unterminated comment"},
      {"\n\nSTRINGS { }", "bad.rc:3: unknown resource keyword 'STRINGS'"},
      {"POINTER 100 \"p.ptr\"", "bad.rc:1: POINTER resources are not supported"},
      {"\n\nBITMAP 5 { }", "bad.rc:3: expected the bitmap's file name, found '{'"},
      {"MENU 1 {\n MENUITEM \"a\", 2, MIA_BOLD }", "bad.rc:2: unknown menu style or attribute 'MIA_BOLD'"},
      {"MENU 1 {\n MENUITEM \"a\" }", "bad.rc:2: expected ',' after the item's text, found '}'"},
      {"MENU 1 {\n POPUP \"a\", 2 { } }", "bad.rc:2: expected MENUITEM or SUBMENU, found 'POPUP'"},
      {"MENU 1 { SUBMENU \"a\", 2\n MENUITEM \"b\", 3 }", "bad.rc:2: expected '{' to open the menu, found 'MENUITEM'"},
      {"MENU 1 { MENUITEM \"a\", 2, MIS_SUBMENU }", "bad.rc:1: MIS_SUBMENU is given by SUBMENU"},
      {"MENU 1 { }\nMENU 1 { }", "bad.rc:2: menu 1 defined twice (first at bad.rc:1)"},
      {"ACCELTABLE 1 {\n \"ab\", 2 }", "bad.rc:2: a character key must be exactly one character"},
      {"ACCELTABLE 1 {\n VK_F99, 2 }", "bad.rc:2: unknown virtual key 'VK_F99'"},
      {"ACCELTABLE 1 {\n 65, 2, CONTROL }", "bad.rc:2: a numeric key needs CHAR, VIRTUALKEY or SCANCODE"},
      {"ACCELTABLE 1 {\n VK_F1, 2, CHAR }", "bad.rc:2: a VK_ key cannot be CHAR or SCANCODE"},
      {"ACCELTABLE 1 {\n \"a\", 2, VIRTUALKEY }", "bad.rc:2: a character key cannot be VIRTUALKEY"},
      {"ACCELTABLE 1 {\n 65, 2, CHAR, SCANCODE }", "bad.rc:2: a key is either CHAR, VIRTUALKEY or SCANCODE"},
      {"ACCELTABLE 1 {\n \"a\", 2, MEGA }", "bad.rc:2: unknown accelerator flag 'MEGA'"},
      {"ACCELTABLE 1 {\n \"a\", 2, ALT\n \"a\", 3, ALT }", "bad.rc:3: the same key and flags are bound twice"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> errors = errorsOf(c.script);
    // Must come before errors[0], which does not exist in an empty list. As an ASSERT it also ends
    // the whole test, so the cases after a failing one are not run.
    ASSERT_EQ(errors.size(), 1u) << c.script;
    // rfind with position 0 can match only at the very start, so this is a prefix test: it gives 0
    // on a match and npos otherwise.
    EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << "script: " << c.script << "\n got: " << errors[0];
  }
}

// All sources given to one compile call share one id space, so string 5 of b.rc collides with the
// one in a.rc. The fault in b.rc does not stop c.rc from being checked, hence two errors, in the
// order of the sources. One failing source is enough to leave the output empty.
TEST(RcCompiler, DuplicateIdsAcrossScriptsOfOneModuleAndOneErrorPerScript) {
  std::string out;
  std::vector<std::string> errors;
  EXPECT_FALSE(vorn::rc::compile({Source{"a.rc", "STRINGTABLE { 5, \"a\" }"},
                                  Source{"b.rc", "\nSTRINGTABLE { 5, \"b\" }"},
                                  Source{"c.rc", "MENU x"}},
                                 out, errors));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "b.rc:2: string 5 defined twice (first at a.rc:1)");
  EXPECT_EQ(errors[1].rfind("c.rc:1: expected a menu id", 0), 0u) << errors[1];
  EXPECT_TRUE(out.empty());
}

TEST(RcCompiler, Utf8ToCodePage850) {
  struct Case {
    const char* utf8;
    const char* cp850;
  };
  // The expected bytes follow from decoding the sequence first: C3 A9 is (0x03 << 6) | 0x29 =
  // U+00E9, which code page 850 holds at 0x82. ASCII, including the tab, passes through unchanged.
  const Case cases[] = {
      {"plain ASCII ~\t", "plain ASCII ~\t"},
      {"\xC3\xA9", "\x82"},          // e-acute
      {"\xC2\xA3", "\x9C"},          // pound
      {"\xC2\xA5", "\xBE"},          // yen
      {"\xC3\x87\xC2\xA0", "\x80\xFF"},  // C-cedilla, no-break space: both ends of the table
      {"\xE2\x94\x80", "\xC4"},      // box drawing, three-byte form
      {"\xC6\x92", "\x9F"},          // f-hook
  };
  for (const Case& c : cases) {
    std::string out;
    unsigned bad = 0;
    EXPECT_TRUE(vorn::rc::utf8ToCp850(c.utf8, out, bad)) << c.utf8;
    EXPECT_EQ(out, c.cp850) << c.utf8;
  }
  struct BadCase {
    const char* utf8;
    unsigned bad;
  };
  // Two kinds of failure are told apart by the third argument. A well-formed character without a
  // code page 850 form reports its code point: E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC.
  // Malformed UTF-8 reports 0xFFFFFFFF; ED A0 80 belongs there because it would decode to the
  // surrogate U+D800.
  const BadCase bads[] = {
      {"\xE2\x82\xAC", 0x20AC},        // euro sign
      {"\xF0\x9F\x98\x80", 0x1F600},   // emoji
      {"\xE2\x82", 0xFFFFFFFFu},       // truncated
      {"\xED\xA0\x80", 0xFFFFFFFFu},   // surrogate
      {"\xFF", 0xFFFFFFFFu},
      {"\x80", 0xFFFFFFFFu},           // lone continuation byte
  };
  for (const BadCase& c : bads) {
    std::string out;
    // No case expects 0, so a conversion that fails without setting the value is caught.
    unsigned bad = 0;
    EXPECT_FALSE(vorn::rc::utf8ToCp850(c.utf8, out, bad)) << c.utf8;
    EXPECT_EQ(bad, c.bad) << c.utf8;
  }
}

TEST(RcCompiler, GoodScriptAcceptsCommentsHexIdsAndOptionalCommas) {
  std::string out;
  std::vector<std::string> errors;
  // The first string ends with a comma and the second does not, and both forms must be accepted.
  // The empty MENU and ACCELTABLE must compile too.
  ASSERT_TRUE(vorn::rc::compile({Source{"good.rc",
                                        "// comment\n/* block\n comment */\n"
                                        "STRINGTABLE {\n 0x10, \"sixteen\",\n 17, \"a?\" \"b\"\n}\n"
                                        "MENU 2 { }\nACCELTABLE 3 { }\n"}},
                                out, errors))
      << (errors.empty() ? "" : errors[0]);
  // Each entry holds the id, the length and the text. 0x10 is written in decimal as 16. The
  // adjacent literals "a?" and "b" are joined, and the length 3 counts the characters of a?b, not
  // those of its escaped form. The octal escape \077 ends after three digits, so the b that
  // follows cannot become part of it.
  EXPECT_NE(out.find("{16, 7, \"sixteen\"}"), std::string::npos) << out;
  // '?' is written as an escape so no trigraph can form.
  EXPECT_NE(out.find("{17, 3, \"a\\077b\"}"), std::string::npos) << out;
}

// ---- Dialog templates -------------------------------------------------------------------

TEST(RcCompiler, DamagedDialogTemplatesAreRefusedWithFileAndLine) {
  std::string deep;
  for (int i = 0; i < 17; ++i) deep += "COLUMN {\n";
  for (int i = 0; i < 17; ++i) deep += "}\n";
  struct Case {
    std::string script;
    std::string error;
  };
  const Case cases[] = {
      {"DIALOG 1 \"t\" {\n SLIDER \"x\", 5\n}", "bad.rc:2: unknown dialog item 'SLIDER'"},
      {"DIALOG 1 \"t\" {\n PUSHBUTTON \"~OK\"\n}", "bad.rc:2: PUSHBUTTON needs a control id"},
      {"DIALOG 1 \"t\" {\n ENTRYFIELD\n}", "bad.rc:2: ENTRYFIELD needs a control id"},
      {"DIALOG 1 \"t\" {\n CHECKBOX \"a\", 65536\n}", "bad.rc:2: a control id out of range 0..65535"},
      {"DIALOG 70000 \"t\" { }", "bad.rc:1: a dialog id out of range 0..65535"},
      {"DIALOG 1 \"t\" {\n PUSHBUTTON \"a\", 11615\n ROW {\n  PUSHBUTTON \"b\", 11615 }\n}",
       "bad.rc:4: control id 11615 used twice in dialog 1"},
      {"DIALOG 1 \"t\" {\n DEFPUSHBUTTON \"a\", 1\n PUSHBUTTON \"b\", 2, BS_DEFAULT\n}",
       "bad.rc:3: a second default push button in dialog 1"},
      {"DIALOG 1 \"t\" {\n CHECKBOX \"a\", 3, BS_SHINY\n}", "bad.rc:2: unknown style 'BS_SHINY'"},
      {"DIALOG 1 \"t\", FS_DLGBORDER | FS_GLOW { }", "bad.rc:1: unknown style 'FS_GLOW'"},
      {"DIALOG 1 \"t\" {\n LTEXT \"\xE2\x82\xAC 5\"\n}", "bad.rc:2: character U+20AC has no code page 850 form"},
      {"DIALOG 1 \"t\" {\n ROW {\n  LTEXT \"a\"\n}\n", "bad.rc:1: unbalanced braces: the '{' here is never closed"},
      {"DIALOG 1 \"t\" { }\n}\n", "bad.rc:2: unbalanced braces: '}' without a '{'"},
      {"DIALOG 1 \"t\" {\n" + deep + "}", "bad.rc:17: containers nested deeper than 16 levels"},
      {"DIALOG 1 \"t\" {\n GRID 0 { }\n}", "bad.rc:2: GRID needs its number of columns, 1 to 64, found the number 0"},
      {"DIALOG 1 \"t\" {\n ENTRYFIELD \"\", 4, LIMIT 0\n}", "bad.rc:2: LIMIT needs a number of characters, 1 to 65535, found the number 0"},
      {"DIALOG 1 \"t\" {\n CONTROL \"a\", 4, WC_GAUGE\n}", "bad.rc:2: unknown window class 'WC_GAUGE'"},
      {"DIALOG 1 \"t\" {\n CONTROL \"a\", 4\n}", "bad.rc:2: CONTROL needs its window class, such as WC_BUTTON or \"#3\""},
      {"DIALOG 1 \"t\", FONT \"Helvetica\" { }", "bad.rc:1: a font is its point size, a point and its face name, as in \"10.Helvetica\""},
      {"DIALOG 1 \"t\" { }\nDIALOG 1 \"u\" { }", "bad.rc:2: dialog 1 defined twice (first at bad.rc:1)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> errors = errorsOf(c.script);
    ASSERT_EQ(errors.size(), 1u) << c.script;
    // The whole line is compared here, not just its start, so a change to the end of a message
    // also fails.
    EXPECT_EQ(errors[0], c.error) << c.script;
  }
}

// Looks for fragments of the generated tables instead of comparing the whole text. An item is
// written as a kind number, id, window class, style and text, followed by four numbers, the count
// of its children and a pointer to them. Styles are printed in lower-case hex without leading
// zeros, so a fragment must be spelled the same way.
TEST(RcCompilerDialog, TemplateKeepsStructureStylesAndStaticsWithoutIds) {
  std::string out;
  std::vector<std::string> errors;
  ASSERT_TRUE(vorn::rc::compile(
      {Source{"d.rc",
              "DIALOG 3200 \"Exit Vorn\", 0x94000080, FONT \"12.Helvetica\" {\n"
              "  LTEXT \"There are unsaved workbooks.\", 102, DT_WORDBREAK, SIZE 40 2\n"
              "  GROUPBOX \"Kind\" { RADIOBUTTON \"~One\", 5  RADIOBUTTON \"~Two\", 6 }\n"
              "  LTEXT \"~Name\"\n"
              "  ENTRYFIELD \"\", 7, LIMIT 128, ES_UNREADABLE\n"
              "  CONTROL \"\", 8, WC_MLE, 0x8002003F\n"
              "  ROW { DEFPUSHBUTTON \"~Review\", 1  PUSHBUTTON \"~Cancel\", 2, HIDDEN }\n"
              "}\n"}},
      out, errors))
      << (errors.empty() ? "" : errors[0]);
  // The frame keeps the numeric style and the default frame controls.
  EXPECT_NE(out.find("{3200, 0x94000080u, 0x103u, \"Exit Vorn\", \"12.Helvetica\", &"), std::string::npos) << out;
  // A static without an id gets VORN_DLG_NOID and its mnemonic style.
  EXPECT_NE(out.find("{0, 65535, \"#5\", 0x80012401u, \"~Name\""), std::string::npos) << out;
  EXPECT_NE(out.find("{0, 102, \"#5\", 0x80004401u,"), std::string::npos) << out;
  // SIZE 40 2 fills the two numbers before the limit. The limit and the child count are 0 here,
  // and there is no child array.
  EXPECT_NE(out.find(", 40, 2, 0, 0, nullptr}"), std::string::npos) << out;
  // The first radio button of a run opens a group and is a tab stop; the second is neither.
  EXPECT_NE(out.find("{0, 5, \"#3\", 0x80030004u, \"~One\""), std::string::npos) << out;
  EXPECT_NE(out.find("{0, 6, \"#3\", 0x80000004u, \"~Two\""), std::string::npos) << out;
  // LIMIT 128 lands in the number just before the child count.
  EXPECT_NE(out.find("{0, 7, \"#6\", 0x8002008cu, \"\", 0, 0, 0, 128, 0, nullptr}"), std::string::npos) << out;
  // A numeric style on CONTROL is kept as given: 0x8002003F comes out as the same value.
  EXPECT_NE(out.find("{0, 8, \"#10\", 0x8002003fu,"), std::string::npos) << out;
  EXPECT_NE(out.find("{0, 1, \"#3\", 0x80020400u, \"~Review\""), std::string::npos) << out;
  // HIDDEN clears the bit 0x80000000 that the other items of this dialog carry, which leaves
  // 0x20000.
  EXPECT_NE(out.find("{0, 2, \"#3\", 0x20000u, \"~Cancel\""), std::string::npos) << out;
  // The two radio buttons belong to the group box and not to the dialog's own list: the box has a
  // child count of 2 and points to a separate dlgItems array. The search stops before the array's
  // number, so its numbering may change freely.
  EXPECT_NE(out.find("{4, 65535, \"#5\", 0x80000002u, \"Kind\", 0, 0, 0, 0, 2, dlgItems"), std::string::npos) << out;
  // The closing table pairs each count with its array: one dialog, then an empty pair.
  EXPECT_NE(out.find(", 1, dialogs, 0, nullptr};"), std::string::npos) << out;
}

// ---- Bitmaps ----------------------------------------------------------------------------

std::string readFile(const std::string& path) {
  // Binary mode keeps every byte as it is. A file that cannot be opened gives an empty string,
  // just like an empty file, so callers for whom this matters must check.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces any earlier content. The stream is a temporary, so it is flushed and closed at the end
// of the statement and the compiler can read the complete file right after the call.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Stores the low byte first, the byte order of bitmap files. It overwrites in place and never
// grows the string, so at + 1 must already be inside it.
void put16(std::string& b, size_t at, unsigned v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, to match put16: 40000 is 0x9C40 and is stored as 40 9C 00 00.
void put32(std::string& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// Uses EXPECT because a fatal ASSERT needs a function returning void. A missing fixture is
// therefore recorded as a failure, and the caller carries on with an empty string.
std::string fixture(const char* name) {
  std::string bytes = readFile(vorn::test::sourcePath(std::string("platform/gpi/bitmaps/") + name));
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// Compiles a script in the temporary folder (so its bitmap names are relative to it).
std::vector<std::string> compileInTemp(const std::string& text, std::string* out = nullptr,
                                       std::vector<std::string>* files = nullptr) {
  std::string output;
  std::vector<std::string> errors;
  // The script itself is never written to disk; only its name places it in the temporary folder.
  // That name also starts each error line, so expected messages begin with tempDir() + "/t.rc".
  bool ok = vorn::rc::compile({Source{vorn::test::tempDir() + "/t.rc", text}}, output, errors, files);
  EXPECT_EQ(ok, errors.empty());
  // Copied after a failed compile too, so a caller never keeps text from an earlier call.
  if (out) *out = output;
  return errors;
}

TEST(RcCompiler, BadBitmapFilesAreRefusedWithFileLineAndFault) {
  // Offsets in the file: size 2, offset of the bits 10, header size 14, width 18, height 22,
  // planes 26, bits per pel 28, compression 30, colours used 46 (full header).
  struct Case {
    const char* base;
    const char* what;
    // Changes the fixture's bytes in place before they are written out.
    std::function<void(std::string&)> spoil;
    const char* error;
  };
  // The checks run in a fixed order, and each case must get past the earlier ones to reach its
  // own. The file cut to 10 bytes still reports "too short" because that test precedes the one on
  // the size field. Colour counts are limited by 2 to the power of the bits per pel: 300 exceeds
  // 256, and 3 exceeds 2.
  const Case cases[] = {
      {"rgb24.bmp", "signature", [](std::string& b) { b[0] = 'X'; }, "not a bitmap file (no \"BM\" signature)"},
      {"rgb24.bmp", "size field", [](std::string& b) { put32(b, 2, 101); },
       "the size in the file header differs from the file's size"},
      {"rgb24.bmp", "trailing byte", [](std::string& b) { b += '\0'; },
       "the size in the file header differs from the file's size"},
      {"rgb24.bmp", "10 bytes", [](std::string& b) { b.resize(10); }, "too short for a bitmap file header"},
      {"rgb24.bmp", "header size 100", [](std::string& b) { put32(b, 14, 100); },
       "unsupported information header size"},
      {"rgb24.bmp", "header size 8", [](std::string& b) { put32(b, 14, 8); },
       "unsupported information header size"},
      {"rgb24.bmp", "width 0", [](std::string& b) { put32(b, 18, 0); }, "width or height is not positive"},
      {"rgb24.bmp", "negative height", [](std::string& b) { put32(b, 22, uint32_t(-3)); },
       "top-down rows (a negative height) are not supported"},
      {"rgb24.bmp", "width 40000", [](std::string& b) { put32(b, 18, 40000); }, "too large"},
      {"rgb24.bmp", "2 planes", [](std::string& b) { put16(b, 26, 2); }, "the number of planes must be 1"},
      {"rgb24.bmp", "16 bits", [](std::string& b) { put16(b, 28, 16); }, "bits per pel must be 1, 4, 8 or 24"},
      {"rgb24.bmp", "32 bits", [](std::string& b) { put16(b, 28, 32); }, "bits per pel must be 1, 4, 8 or 24"},
      {"rgb24.bmp", "compressed", [](std::string& b) { put32(b, 30, 1); }, "compressed bitmaps are not supported"},
      {"rgb24.bmp", "one row more", [](std::string& b) { put32(b, 22, 4); },
       "the bits are shorter than the header says"},
      {"rgb24.bmp", "bits offset past the end", [](std::string& b) { put32(b, 10, 500); },
       "the bits are shorter than the header says"},
      {"rgb24.bmp", "last byte of the bits missing",
       [](std::string& b) {
         b.pop_back();
         // Keeps the size field in step with the shortened file; otherwise the size mismatch would
         // be reported instead of the missing bits.
         put32(b, 2, static_cast<uint32_t>(b.size()));
       },
       "the bits are shorter than the header says"},
      {"pal8.bmp", "300 colours", [](std::string& b) { put32(b, 46, 300); },
       "colour table larger than the bits per pel allow"},
      {"mono1.bmp", "3 colours at 1 bit", [](std::string& b) { put32(b, 46, 3); },
       "colour table larger than the bits per pel allow"},
      {"pal8.bmp", "bits inside the colour table", [](std::string& b) { put32(b, 10, 60); },
       "the bits start inside the headers or the colour table"},
      {"pal8.bmp", "colour table cut",
       [](std::string& b) {
         // The two headers take 14 + 40 = 54 bytes, so 60 leaves only 6 bytes of the colour table.
         // The size field is set to match, so that the cut table is the first fault found.
         b.resize(60);
         put32(b, 2, 60);
       },
       "colour table cut short"},
      {"pal4.bmp", "short header cut",
       [](std::string& b) {
         // The short header is 12 bytes long and would end at 14 + 12 = 26, so a cut at 20 falls
         // inside it. Its width and height take two bytes each, which is why the next case finds
         // the planes at 22 and not at 26.
         b.resize(20);
         put32(b, 2, 20);
       },
       "information header cut short"},
      {"pal4.bmp", "short header, 8 planes", [](std::string& b) { put16(b, 22, 8); },
       "the number of planes must be 1"},
  };
  const std::string dir = vorn::test::tempDir();
  for (const Case& c : cases) {
    // A new copy for each case, so that one case's damage does not carry over into the next.
    std::string bytes = fixture(c.base);
    c.spoil(bytes);
    writeFile(dir + "/spoilt.bmp", bytes);
    std::vector<std::string> errors = compileInTemp("STRINGTABLE { 1, \"a\" }\n\nBITMAP 7 \"spoilt.bmp\"\n");
    ASSERT_EQ(errors.size(), 1u) << c.what;
    EXPECT_EQ(errors[0], dir + "/t.rc:3: bitmap 7 (spoilt.bmp): " + c.error) << c.what;
  }
}

TEST(RcCompiler, BadBitmapStatements) {
  const std::string dir = vorn::test::tempDir();
  // Must exist before the loop, so that cases naming it fail because of their statement and not
  // because of an unreadable file.
  writeFile(dir + "/good.bmp", fixture("mono1.bmp"));
  struct Case {
    const char* script;
    std::string error;
  };
  // absent.bmp must not be created by any test, since the whole process shares one temporary
  // folder. File names are relative to the script's folder, so the "cannot read" message shows the
  // full path next to the name as written.
  const Case cases[] = {
      {"BITMAP 5", dir + "/t.rc:1: expected the bitmap's file name, found the end of the file"},
      {"BITMAP \"good.bmp\"", dir + "/t.rc:1: expected a bitmap id, found a text"},
      {"BITMAP 70000 \"good.bmp\"", dir + "/t.rc:1: a bitmap id out of range 0..65535"},
      {"BITMAP 5 \"\"", dir + "/t.rc:1: the bitmap's file name is empty"},
      {"BITMAP 5 \"caf\xC3\xA9.bmp\"", dir + "/t.rc:1: a bitmap file name must be plain ASCII"},
      {"\nBITMAP 5 \"absent.bmp\"", dir + "/t.rc:2: bitmap 5 (absent.bmp): cannot read " + dir + "/absent.bmp"},
      {"BITMAP 5 \"good.bmp\"\nBITMAP 5 \"good.bmp\"", dir + "/t.rc:2: bitmap 5 defined twice (first at " + dir + "/t.rc:1)"},
      {"POINTER 5 \"good.bmp\"", dir + "/t.rc:1: POINTER resources are not supported"},
      {"ICON 5 \"absent.bmp\"", dir + "/t.rc:1: icon 5 (absent.bmp): cannot read " + dir + "/absent.bmp"},
      {"ICON 5 \"good.bmp\"\nICON 5 \"good.bmp\"", dir + "/t.rc:2: icon 5 defined twice (first at " + dir + "/t.rc:1)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> errors = compileInTemp(c.script);
    ASSERT_EQ(errors.size(), 1u) << c.script;
    EXPECT_EQ(errors[0], c.error) << c.script;
  }
}

TEST(RcCompiler, BitmapBytesAreEmbeddedAndFilesListed) {
  const std::string dir = vorn::test::tempDir();
  ASSERT_EQ(system(("mkdir -p " + dir + "/sub").c_str()), 0);
  const std::string mono = fixture("mono1.bmp"), pal4 = fixture("pal4.bmp");
  writeFile(dir + "/sub/mono1.bmp", mono);
  writeFile(dir + "/pal4.bmp", pal4);
  std::string out;
  std::vector<std::string> files;
  std::vector<std::string> errors =
      compileInTemp("BITMAP 0x20 \"pal4.bmp\"\nBITMAP 3 \"sub/mono1.bmp\"\n", &out, &files);
  ASSERT_TRUE(errors.empty()) << errors[0];
  // The files are listed in the order of the statements, while the generated table is sorted by
  // id. Id 0x20 is 32, so pal4.bmp comes first here but second in the table, where it becomes
  // bitmapData1.
  EXPECT_EQ(files, (std::vector<std::string>{dir + "/pal4.bmp", dir + "/sub/mono1.bmp"}));
  // Sorted by id, each with the file's length and every byte.
  size_t first = out.find("{3, " + std::to_string(mono.size()) + ", bitmapData0}");
  size_t second = out.find("{32, " + std::to_string(pal4.size()) + ", bitmapData1}");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
  std::string bytes;
  size_t at = out.find("bitmapData0[] = {");
  ASSERT_NE(at, std::string::npos);
  size_t end = out.find("};", at);
  // Reads the array back from the generated text: each "0x" is followed by two hex digits, so
  // "0x42" adds the byte 66, and p + 4 steps past it. The loop also ends when nothing more is
  // found, because npos is greater than end.
  for (size_t p = out.find("0x", at); p < end; p = out.find("0x", p + 4))
    bytes += static_cast<char>(std::stoi(out.substr(p + 2, 2), nullptr, 16));
  EXPECT_EQ(bytes, mono);
  // Two bitmaps, then two empty pairs for the kinds of resource this script does not have.
  EXPECT_NE(out.find(", 2, bitmaps, 0, nullptr, 0, nullptr};"), std::string::npos) << out;

  // The files are listed also when the script fails later, so a build still depends on them.
  files.clear();
  // The second bitmap cannot be read, yet its name must still be listed, so that a build notices
  // when the file appears.
  errors = compileInTemp("BITMAP 1 \"pal4.bmp\"\nBITMAP 2 \"gone.bmp\"\n", &out, &files);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(files, (std::vector<std::string>{dir + "/pal4.bmp", dir + "/gone.bmp"}));
}

// The program writes a depfile naming the script and its bitmaps.
TEST(RcCompiler, ProgramWritesTheDepfile) {
  // The space in the folder name is deliberate: it has to be escaped in the depfile, and quoted in
  // the shell commands below.
  const std::string dir = vorn::test::tempDir() + "/dep dir";
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  writeFile(dir + "/a.bmp", fixture("rgb24.bmp"));
  writeFile(dir + "/s.rc", "BITMAP 1 \"a.bmp\"\n");
  const std::string output = dir + "/out.cpp";
  std::string cmd = vorn::test::binPath("vornrc") + " -o '" + output + "' --depfile '" + dir +
                    "/out.d' '" + dir + "/s.rc'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string escaped = dir;
  for (size_t p = 0; (p = escaped.find(' ', p)) != std::string::npos; p += 2) escaped.insert(p, "\\");
  // The target is the output file, followed by the script and then its bitmap, each on a continued
  // line.
  EXPECT_EQ(readFile(dir + "/out.d"),
            escaped + "/out.cpp: \\\n  " + escaped + "/s.rc \\\n  " + escaped + "/a.bmp\n");
}

// The program: exit status, message on standard error, no output file from a bad script.
TEST(RcCompiler, ProgramReportsErrorsAndWritesNothing) {
  const std::string dir = vorn::test::tempDir();
  const std::string script = dir + "/broken.rc";
  const std::string output = dir + "/out.cpp";
  const std::string errFile = dir + "/err.txt";
  std::ofstream(script) << "STRINGTABLE\n{\n  1, \"ok\"\n  2 \"missing comma\"\n}\n";
  // Standard error goes to a file, so the exact message can be compared after the program has
  // ended.
  std::string cmd = vorn::test::binPath("vornrc") + " -o " + output + " " + script + " 2>" + errFile;
  int status = std::system(cmd.c_str());
  // system() returns a wait status, not an exit code. WEXITSTATUS has a meaning only if the
  // program ended normally, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream err(errFile);
  std::stringstream text;
  text << err.rdbuf();
  EXPECT_EQ(text.str(), script + ":4: expected ',' after the string id, found a text\n");
  // Must be checked before the good script is compiled below, since that run creates the same
  // file.
  EXPECT_FALSE(std::ifstream(output).good());

  // Repairs the script and runs the same command again, so the earlier failure can only have come
  // from the script's text.
  std::ofstream(script, std::ios::trunc) << "STRINGTABLE { 1, \"ok\" }\n";
  status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::ifstream(output).good());

  // A script that cannot be read must also give status 1. The output file of the previous run is
  // still there, so only the status is checked.
  cmd = vorn::test::binPath("vornrc") + " -o " + output + " " + dir + "/absent.rc 2>/dev/null";
  status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
