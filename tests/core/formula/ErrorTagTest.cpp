#include "formula/ErrorTag.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A controller stand-in with tags of its own.
const char* const kTags[] = {"", "!A", "!AB", "#X", "!AB", "#x"};

void standInTag(int code, char* buffer) {
  if (code >= 0 && code < static_cast<int>(sizeof kTags / sizeof kTags[0]))
    std::snprintf(buffer, theSHORTERRORSIZE, "%s", kTags[code]);
  else
    std::snprintf(buffer, theSHORTERRORSIZE, "ERR#%d", code);
}
int standInMax() { return 5; }
int noErrors() { return -1; }

class StandInTags : public ::testing::Test {
 protected:
  void SetUp() override { setErrorTagHooks(standInTag, standInMax); }
  void TearDown() override { setErrorTagHooks(nullptr, nullptr); }
};

std::string tagOf(int code) {
  char buffer[theSHORTERRORSIZE];
  getShortErrorString(code, buffer);
  return buffer;
}

}  // namespace

// Without a controller the tags are the core string table's, with a fallback for codes that
// have none.
TEST(ErrorTag, DefaultTagsComeFromTheStringTable) {
  EXPECT_EQ(tagOf(13), "!RTF");
  EXPECT_EQ(tagOf(14), "!/0");
  EXPECT_EQ(tagOf(0), "!NE");
  EXPECT_EQ(tagOf(100), "ERR#100");
  EXPECT_EQ(MDefaultMaxErrorNumber(), 59);
}

TEST(ErrorTag, ReadsTheStringTableTags) {
  struct Case {
    const char* text;
    int length;
    int code;
  } cases[] = {
      {"!RTF", 4, 13},         {"!rtf+1", 4, 13},  // case does not matter
      {"!/0", 3, 14},          {"!NA)", 3, 18},
      {"!NCRF", 5, 19},        {"!NM{", 4, 6},     // 6 and 8 share the tag: the lower wins
      {"!NPDI", 5, 59},        {"!CIRC", 5, 34},
  };
  for (const Case& c : cases) {
    int code = -7;
    EXPECT_EQ(parseErrorTag(c.text, &code), c.length) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
  }
}

TEST(ErrorTag, NoTagLeavesTheCodeAlone) {
  const char* texts[] = {"", "A1", "!", "!XYZ", "RTF", " !RTF"};
  for (const char* t : texts) {
    int code = -7;
    EXPECT_EQ(parseErrorTag(t, &code), 0) << t;
    EXPECT_EQ(code, -7) << t;
  }
  int code = -7;
  EXPECT_EQ(parseErrorTag(nullptr, &code), 0);
  EXPECT_EQ(code, -7);
}

TEST_F(StandInTags, LongestTagWinsAndTiesGoToTheLowerCode) {
  int code = -1;
  EXPECT_EQ(parseErrorTag("!ABC", &code), 3);
  EXPECT_EQ(code, 2);  // "!AB" (codes 2 and 4) over "!A"
  EXPECT_EQ(parseErrorTag("!A+", &code), 2);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(parseErrorTag("#x", &code), 2);
  EXPECT_EQ(code, 3);  // "#X" and "#x" compare equal ignoring case
  EXPECT_EQ(tagOf(4), "!AB");
}

TEST_F(StandInTags, EmptyTagNeverMatchesAndStringTableTagsAreGone) {
  int code = -1;
  EXPECT_EQ(parseErrorTag("xyz", &code), 0);  // code 0's tag is empty
  EXPECT_EQ(code, -1);
  EXPECT_EQ(parseErrorTag("!RTF", &code), 0);  // not a tag of this controller
  EXPECT_EQ(parseErrorTag("ERR#9", &code), 0);  // beyond the highest number
}

TEST(ErrorTag, NoErrorNumbersMeansNoTags) {
  setErrorTagHooks(nullptr, noErrors);
  int code = -1;
  EXPECT_EQ(parseErrorTag("!RTF", &code), 0);
  EXPECT_EQ(code, -1);
  setErrorTagHooks(nullptr, nullptr);
  EXPECT_EQ(parseErrorTag("!RTF", &code), 4);
  EXPECT_EQ(code, 13);
}
