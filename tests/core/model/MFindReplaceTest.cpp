// Find, replace in a cell, and find and replace over a range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EditTestSupport.h"
#include "model/MModelHost.h"
#include "model/MRequestArgs.h"

using namespace edittest;

namespace {

std::vector<std::string>* g_status = nullptr;

// Catches the status line while alive.
struct StatusLine {
  StatusLine() {
    g_status = &lines;
    host.showStatusText = [](const char* t) { g_status->push_back(t); };
    previous = setModelHost(&host);
  }
  ~StatusLine() {
    setModelHost(previous);
    g_status = nullptr;
  }
  std::vector<std::string> lines;
  MModelHost host{};
  const MModelHost* previous;
};

// The address find gives ("" for none).
std::string find(Book& b, const char* text, int options, const char* where, const char* start = nullptr,
                 int byColumns = 0) {
  auto* a = new MTextRangeArgs();
  a->setText(text);
  a->first = options;
  a->second = byColumns;
  MRange r = block(where);
  a->range = r;
  r._free();
  if (start != nullptr) a->address = at(start);
  MAddressArgs result;
  b.m->postRequest(MRequest::find, a, -1, nullptr, nullptr, &result, nullptr);
  b.m->drain();
  return result.address.isEmpty() ? "" : name(result.address);
}

int replaceAll(Book& b, const char* text, const char* by, const char* where, int options = 0) {
  auto* a = new MTextRangeArgs();
  a->setText(text);
  a->setSecondText(by);
  a->first = options;
  MRange r = block(where);
  a->range = r;
  r._free();
  MRequestArgs result;
  result.first = -1;
  EXPECT_EQ(b.post(MRequest::findAndReplace, a, &result), 0);
  return result.first;
}

int replaceIn(Book& b, const char* text, const char* by, const char* cell) {
  auto* a = new MTextRangeArgs();
  a->setText(text);
  a->setSecondText(by);
  a->address = at(cell);
  return b.post(MRequest::replaceInCell, a);
}

TEST(MFind, PatternsWholeCellAndCase) {
  Book b;
  b.set("B2", "\"Banana\"");
  b.set("C3", "\"A*\"");
  b.set("D4", "\"a*\"");
  EXPECT_EQ(find(b, "a*", 0, "A1..E5"), "B2");
  EXPECT_EQ(find(b, "a*", 0x10, "A1..E5"), "C3") << "whole cell, either case";
  EXPECT_EQ(find(b, "a*", 0x10 | 0x20, "A1..E5"), "D4");
  EXPECT_EQ(find(b, "Banana", 0, "B2"), "") << "a range of one cell finds nothing";
}

TEST(MFind, NumbersMatchOnlyNumbersNearTheSearchedOne) {
  Book b;
  // Without 0x40 the walk from no start begins after the block's first cell.
  b.set("A2", "0.0000000000001");
  b.set("A3", "\"zero\"");
  b.set("A4", "0.001");
  EXPECT_EQ(find(b, "0", 0x04, "A1..A4"), "A2");
  // A search text that is no number finds no number.
  EXPECT_EQ(find(b, "zero", 0x04, "A1..A4"), "");
  EXPECT_EQ(find(b, "zero", 0x04 | 0x08, "A1..A4"), "A3");
  EXPECT_EQ(find(b, "0.001", 0x04, "A1..A4"), "A4");
}

TEST(MFind, TheWalkWrapsAndEndsAtItsStart) {
  Book b;
  b.set("A1", "\"x\"");
  b.set("C2", "\"x\"");
  // From the last cell the walk wraps and examines the first cell next.
  EXPECT_EQ(find(b, "x", 0, "A1..C2", "C2"), "A1");
  EXPECT_EQ(find(b, "x", 0x40, "A1..C2", "C2"), "C2");
  // Down columns from A1: C2 is met after the other cells.
  EXPECT_EQ(find(b, "x", 0, "A1..C2", "A1", 1), "C2");
  // A start outside the block visits every cell once and ends.
  EXPECT_EQ(find(b, "x", 0, "A1..C2", "Z99"), "A1");
  EXPECT_EQ(find(b, "nothing", 0, "A1..C2", "Z99"), "");
  // Edit text: a formula is found by its formula text.
  b.set("B1", "=A1&\"q\"");
  EXPECT_EQ(find(b, "*A1*", 0x01, "A1..C2"), "B1");
}

TEST(MReplace, InOneCellReplacesTheFirstMatchAndEntersItAsTyped) {
  Book b;
  b.set("A1", "=B1+B1");
  ASSERT_EQ(replaceIn(b, "B1", "C1", "A1"), 0);
  EXPECT_EQ(b.content("A1"), "=C1+B1") << "the formula is compiled again";
  EXPECT_EQ(replaceIn(b, "x", "y", "H8"), MERR_REPLACE_NOT_FOUND) << "no cell record";
}

TEST(MReplace, WithoutAMatchNothingIsEnteredJournaledOrMarked) {
  Book b;
  b.set("A1", "\"abc\"");
  b.m->modified = 0;
  int undoable = b.m->undoCount;
  std::string before = b.dump();
  ASSERT_EQ(replaceIn(b, "zzz", "y", "A1"), 0);
  EXPECT_EQ(dumpDiff(b.dump(), before), "");
  EXPECT_EQ(b.m->modified.load(), 0);
  EXPECT_EQ(b.m->undoCount.load(), undoable);
}

TEST(MReplace, OnePassReplacesEveryOccurrenceOnceAndCountsCells) {
  StatusLine status;
  Book b;
  b.set("A1", "\"banana\"");
  b.set("A2", "\"a\"");
  b.set("B1", "\"xyz\"");
  b.set("B2", "=1");
  // "a" by "aa" doubles every "a" once: the replacement is not searched again.
  EXPECT_EQ(replaceAll(b, "a", "aa", "A1..B2"), 2);
  EXPECT_EQ(b.content("A1"), "\"baanaanaa\"");
  EXPECT_EQ(b.content("A2"), "\"aa\"");
  EXPECT_EQ(b.content("B1"), "\"xyz\"");
  EXPECT_EQ(status.lines.back(), "Number of replacements: 2");
  // Undo takes the whole pass back.
  b.undo();
  EXPECT_EQ(b.content("A1"), "\"banana\"");
  EXPECT_EQ(b.content("A2"), "\"a\"");
  EXPECT_EQ(replaceAll(b, "q", "r", "A1..B2"), 0);
  EXPECT_EQ(status.lines.back(), "No matches found.");
}

TEST(MReplace, TheCountIsShownEveryHundredCells) {
  StatusLine status;
  Book b;
  for (int r = 1; r <= 250; ++r) b.set(("A" + std::to_string(r)).c_str(), "\"old\"");
  EXPECT_EQ(replaceAll(b, "old", "new", "A1..A250"), 250);
  EXPECT_EQ(status.lines, (std::vector<std::string>{"Number of replacements: 100", "Number of replacements: 200",
                                                    "Number of replacements: 250"}));
  EXPECT_EQ(b.content("A250"), "\"new\"");
}

}  // namespace
