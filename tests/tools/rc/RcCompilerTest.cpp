// The resource compiler: bad scripts give "file:line: message", good ones compile, texts
// convert from UTF-8 to code page 850.

#include "RcCompiler.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vorn::rc::Source;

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
      {"DIALOG 100 { }", "bad.rc:1: DIALOG resources are not supported yet"},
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
    ASSERT_EQ(errors.size(), 1u) << c.script;
    EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << "script: " << c.script << "\n got: " << errors[0];
  }
}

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
    unsigned bad = 0;
    EXPECT_FALSE(vorn::rc::utf8ToCp850(c.utf8, out, bad)) << c.utf8;
    EXPECT_EQ(bad, c.bad) << c.utf8;
  }
}

TEST(RcCompiler, GoodScriptAcceptsCommentsHexIdsAndOptionalCommas) {
  std::string out;
  std::vector<std::string> errors;
  ASSERT_TRUE(vorn::rc::compile({Source{"good.rc",
                                        "// comment\n/* block\n comment */\n"
                                        "STRINGTABLE {\n 0x10, \"sixteen\",\n 17, \"a?\" \"b\"\n}\n"
                                        "MENU 2 { }\nACCELTABLE 3 { }\n"}},
                                out, errors))
      << (errors.empty() ? "" : errors[0]);
  EXPECT_NE(out.find("{16, 7, \"sixteen\"}"), std::string::npos) << out;
  // '?' is written as an escape so no trigraph can form.
  EXPECT_NE(out.find("{17, 3, \"a\\077b\"}"), std::string::npos) << out;
}

// The program: exit status, message on standard error, no output file from a bad script.
TEST(RcCompiler, ProgramReportsErrorsAndWritesNothing) {
  const std::string dir = vorn::test::tempDir();
  const std::string script = dir + "/broken.rc";
  const std::string output = dir + "/out.cpp";
  const std::string errFile = dir + "/err.txt";
  std::ofstream(script) << "STRINGTABLE\n{\n  1, \"ok\"\n  2 \"missing comma\"\n}\n";
  std::string cmd = vorn::test::binPath("vornrc") + " -o " + output + " " + script + " 2>" + errFile;
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream err(errFile);
  std::stringstream text;
  text << err.rdbuf();
  EXPECT_EQ(text.str(), script + ":4: expected ',' after the string id, found a text\n");
  EXPECT_FALSE(std::ifstream(output).good());

  std::ofstream(script, std::ios::trunc) << "STRINGTABLE { 1, \"ok\" }\n";
  status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::ifstream(output).good());

  cmd = vorn::test::binPath("vornrc") + " -o " + output + " " + dir + "/absent.rc 2>/dev/null";
  status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
