// Workbook scripts: names, the setters with their undo, renaming rules, the macro queue, and
// loading a script's text by name only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EditTestSupport.h"
#include "model/MModelHost.h"
#include "model/MRequestArgs.h"

using namespace edittest;

namespace {

// The queueMacro lambda below captures nothing, so it reaches the test's own vector through this
// pointer. It is set for the length of that test and null otherwise.
std::vector<std::string>* g_queued = nullptr;

std::string take(char* text) {
  std::string s = text != nullptr ? text : "<none>";
  MFree(text);
  return s;
}

// Flags of -1 leave the flags of an existing script as they are.
void setScript(Book& b, const char* name, const char* text, int flags) {
  b.postQuiet(MRequest::setScript, new MTextArgs(name, text, flags));
}

// With 001 and 003 taken the answer is Script002, not the number after the highest.
TEST(MModelScripts, NextNameFillsTheFirstGap) {
  Book b;
  EXPECT_EQ(take(b.m->nextScriptName()), "Script001");
  setScript(b, "Script001", "a", 0);
  setScript(b, "script003", "c", 0);
  EXPECT_EQ(take(b.m->nextScriptName()), "Script002");
}

// The dumps compare the whole workbook, so an undo that left anything else changed would fail too.
// Lookups ignore case: "NEW" finds "New" and "old" changes "Old" instead of adding a third script.
TEST(MModelScripts, SetScriptAppendsAndOneUndoRemovesIt) {
  Book b;
  setScript(b, "Old", "say 1", 1);
  std::string before = b.dump();
  setScript(b, "New", "say 2", 3);
  ASSERT_EQ(b.m->scriptCount.load(), 2);
  EXPECT_EQ(take(b.m->getScriptTextAt(1)), "say 2");
  EXPECT_EQ(b.m->getScriptFlags("NEW"), 3);
  std::string after = b.dump();
  b.undo();
  EXPECT_EQ(dumpDiff(b.dump(), before), "");
  b.redo();
  EXPECT_EQ(dumpDiff(b.dump(), after), "");
  // Changing the text of an existing script undoes to the old text.
  setScript(b, "old", "say 9", -1);
  EXPECT_EQ(take(b.m->getScriptTextAt(0)), "say 9");
  EXPECT_EQ(b.m->getScriptFlags("Old"), 1) << "flags -1 leave them";
  b.undo();
  EXPECT_EQ(take(b.m->getScriptTextAt(0)), "say 1");
}

// The flags request creates the script before it looks at the value, and -1 then leaves the fresh
// script's flags at 0.
TEST(MModelScripts, SetFlagsMinusOneStillCreatesAMissingScript) {
  Book b;
  b.postQuiet(MRequest::setScriptFlags, new MTextArgs("Fresh", nullptr, -1));
  ASSERT_EQ(b.m->scriptCount.load(), 1);
  EXPECT_EQ(b.m->getScriptFlags("fresh"), 0);
  b.postQuiet(MRequest::setScriptFlags, new MTextArgs("Fresh", nullptr, 2));
  EXPECT_EQ(b.m->getScriptFlags("fresh"), 2);
  // The bit of value 2 marks a script that runs at closing; flags 1 alone would not count.
  EXPECT_EQ(b.m->hasCloseScripts(), 1);
}

// Three refusals against script 0: "ab" is too short, "second" is taken by the other script, and
// "FIRST" is its own name in another case. The third argument is the index of the script to
// rename.
TEST(MModelScripts, RenamingNeedsANewNameOfThreeBytesAndUndoes) {
  Book b;
  setScript(b, "First", "1", 0);
  setScript(b, "Second", "2", 0);
  std::string before = b.dump();
  for (const char* refused : {"ab", "second", "FIRST"}) {
    b.postQuiet(MRequest::renameScript, new MTextArgs(refused, nullptr, 0));
    EXPECT_EQ(dumpDiff(b.dump(), before), "") << refused;
  }
  // An index outside the list does nothing.
  b.postQuiet(MRequest::renameScript, new MTextArgs("Third", nullptr, 7));
  b.postQuiet(MRequest::renameScript, new MTextArgs("Third", nullptr, -1));
  EXPECT_EQ(dumpDiff(b.dump(), before), "");
  b.postQuiet(MRequest::renameScript, new MTextArgs("Renamed", nullptr, 0));
  EXPECT_EQ(take(b.m->getScriptName(0)), "Renamed");
  b.undo();
  EXPECT_EQ(take(b.m->getScriptName(0)), "First");
  b.redo();
  EXPECT_EQ(take(b.m->getScriptName(0)), "Renamed");
  // Outside the list a name comes back as an empty text, but a script's text comes back as null.
  EXPECT_EQ(take(b.m->getScriptName(5)), "");
  EXPECT_EQ(take(b.m->getScriptTextAt(5)), "<none>");
}

// Undo restores the script but not its place: A01, B02, C03 becomes A01, C03 and then A01, C03,
// B02, hence index 2.
TEST(MModelScripts, DeleteClosesTheGapAndUndoPutsItBack) {
  Book b;
  setScript(b, "A01", "1", 1);
  setScript(b, "B02", "2", 2);
  setScript(b, "C03", "3", 3);
  b.postQuiet(MRequest::deleteScript, new MTextArgs("b02"));
  ASSERT_EQ(b.m->scriptCount.load(), 2);
  EXPECT_EQ(take(b.m->getScriptName(1)), "C03");
  b.postQuiet(MRequest::deleteScript, new MTextArgs("missing"));
  EXPECT_EQ(b.m->scriptCount.load(), 2);
  // Deleting a missing script recorded nothing: one undo takes back the real deletion.
  b.undo();
  EXPECT_EQ(b.m->findScript("B02"), 2) << "an undone deletion appends the script again";
  EXPECT_STREQ(b.m->getScriptTextByName("b02"), "2");
}

// Flags 2 and 3 both hold the bit of value 2 and are queued; flags 1 lacks it, so "third" stays
// out.
TEST(MModelScripts, CloseScriptsAreQueuedInListOrder) {
  std::vector<std::string> queued;
  g_queued = &queued;
  MModelHost host{};
  host.queueMacro = [](const char* t) { g_queued->push_back(t); };
  const MModelHost* previous = setModelHost(&host);
  {
    // The book lives in an inner block so that it is gone before the host table, a local of this
    // test, is taken out again.
    Book b;
    setScript(b, "One", "first", 2);
    setScript(b, "Two", "second", 3);
    setScript(b, "Three", "third", 1);
    b.m->runCloseScripts();
    EXPECT_EQ(queued, (std::vector<std::string>{"first", "second"}));
  }
  setModelHost(previous);
  g_queued = nullptr;
}

// Names shaped like paths are looked up among the workbook's scripts alone. Each text is built
// from its name, so content from a file on disk could not pass for it.
TEST(MModelScripts, LoadingATextNeverReadsAFile) {
  Book b;
  for (const char* n : {"C:\\x", "/etc/passwd", "../x"}) setScript(b, n, (std::string("script ") + n).c_str(), 0);
  EXPECT_EQ(take(b.m->loadScriptText("C:\\x")), "script C:\\x");
  EXPECT_EQ(take(b.m->loadScriptText("/etc/passwd")), "script /etc/passwd");
  EXPECT_EQ(take(b.m->loadScriptText("../x")), "script ../x");
  EXPECT_EQ(take(b.m->loadScriptText("D:\\autoexec.bat")), "<none>");
  EXPECT_EQ(take(b.m->loadScriptText("")), "<none>");
  EXPECT_EQ(take(b.m->loadScriptText(nullptr)), "<none>");
  // A null or empty name makes no script.
  b.postQuiet(MRequest::setScript, new MTextArgs("", "x", 0));
  b.postQuiet(MRequest::setScriptFlags, new MTextArgs(nullptr, nullptr, 1));
  EXPECT_EQ(b.m->scriptCount.load(), 3);
}

// The hook counts its calls and refuses with 0. The refusal is remembered: the second lookup gets
// null without another question.
TEST(MModelScripts, RunScriptAsksForConsentOnce) {
  int asked = 0;
  // A static can be used in a lambda without a capture; it points at this run's counter.
  static int* g_asked;
  g_asked = &asked;
  MModelHost host{};
  host.allowWorkbookCode = [](MVornModel*, const char*) {
    ++*g_asked;
    return 0;
  };
  host.showStatusText = [](const char*) {};
  const MModelHost* previous = setModelHost(&host);
  {
    Book b;
    setScript(b, "Macro", "say hi", 0);
    EXPECT_NE(b.m->getScriptTextByName("macro"), nullptr) << "a new workbook's code may run";
    b.m->setCodeConsent(MModel::CODE_NOT_ASKED);
    EXPECT_EQ(b.m->getScriptTextByName("macro"), nullptr);
    EXPECT_EQ(b.m->getScriptTextByName("macro"), nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(take(b.m->loadScriptText("macro")), "say hi") << "what the user runs directly needs no consent";
  }
  setModelHost(previous);
}

}  // namespace
