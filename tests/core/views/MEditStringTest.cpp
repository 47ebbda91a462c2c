// The edited text: keys, pointing, reference insertion, F4 cycling, undo by Esc, argument
// selection, and a very long text.
#include <gtest/gtest.h>

#include <string>

#include "ViewTestSupport.h"
#include "base/MMemory.h"
#include "draw/MDraw.h"
#include "model/MVornModel.h"
#include "pm/dos.h"
#include "model/MClipStream.h"
#include "views/MEditString.h"

#include <algorithm>
#include <cstring>

using namespace viewtest;

namespace {

constexpr int kHome = 0x47E0, kEnd = 0x4FE0, kLeft = 0x4BE0, kRight = 0x4DE0, kDelete = 0x53E0;
constexpr int kF2 = 0x3C0000, kF4 = 0x3E0000, kEsc = 0x011B, kCtrlRight = 29920;

ULONG beeps() {
  ULONG n = 0;
  VornQueryBeeps(&n, nullptr, nullptr);
  return n;
}

class EditStringTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    model = new MVornModel();
    model->setUp(controller);
  }
  void TearDown() override {
    model->cleanUp(controller);
    delete model;
    ViewTest::TearDown();
  }
  MVornModel* model = nullptr;
};

std::string textOf(MEditString& s) { return s.getText(); }

TEST_F(EditStringTest, PointingPositionsAndFormulaStarts) {
  struct Case {
    const char* text;
    int pos;
    int canPoint;
  };
  const Case cases[] = {
      {"=SUM(", 5, 1}, {"=SUM(A1,", 8, 1}, {"=A1:", 4, 1},   {"=A1+", 4, 1},   {"=A1<>", 5, 1},
      {"=A1+  ", 6, 1}, {"=A1 <>  ", 8, 1}, {"=A1", 3, 0},    {"A1+", 3, 0},    {"=2*", 3, 1},
      {"=1#and#", 7, 1}, {"=1#AND#", 7, 1}, {"+", 1, 1},      {"=", 1, 1},      {"@SUM(", 5, 1},
  };
  for (const Case& c : cases) {
    MEditString s(c.text, 0, 0, 1, model);
    EXPECT_EQ(s.canPointAt(c.pos), c.canPoint) << c.text << " at " << c.pos;
  }
  MEditString off("=SUM(", 0, 0, 1, model);
  off.setPointingEnabled(0);
  EXPECT_EQ(off.canPointAt(5), 0);

  struct Start {
    const char* text;
    int formula;
  };
  const Start starts[] = {{"=A1", 1}, {"-5", 1}, {"+A1", 1}, {"--5", 0}, {"++5", 0}, {"-+5", 0},
                          {"@SUM(", 1}, {"@5", 0}, {"abc", 0}, {"", 0}};
  for (const Start& st : starts) {
    MEditString s(st.text, 0, 0, 0, nullptr);
    EXPECT_EQ(s.isEditingFormula(), st.formula) << st.text;
  }
}

TEST_F(EditStringTest, KeysAtTheEndsAndTheEscToggle) {
  struct Case {
    const char* what;
    const char* text;
    int caret;
    int key;
    int flags;
    int result;
    const char* after;
    int selStart;
    int selEnd;
  };
  const Case cases[] = {
      {"backspace at 0", "ab", 0, 8, 0, 0, "ab", 0, 0},
      {"delete at end", "ab", 2, kDelete, 0, 0, "ab", 2, 2},
      {"left at 0", "ab", 0, kLeft, 0, 1, "ab", 0, 0},
      {"right at end", "ab", 2, kRight, 0, 1, "ab", 2, 2},
      {"ctrl+right in empty text", "", 0, kCtrlRight, 0, 0, "", 0, 0},
      {"backspace", "abc", 2, 8, 0, 0, "ac", 1, 1},
      {"delete", "abc", 1, 127, 0, 0, "ac", 1, 1},
      {"typed", "ac", 1, 'b', 0, 0, "abc", 2, 2},
      {"ctrl+char left to the caller", "ac", 1, 'b', 4, 1, "ac", 1, 1},
      {"home", "abc", 2, kHome, 0, 0, "abc", 0, 0},
      {"shift+home", "abc", 2, kHome, 1, 0, "abc", 0, 2},
      {"end", "abc", 1, kEnd, 0, 0, "abc", 3, 3},
      {"shift+end", "abc", 1, kEnd, 1, 0, "abc", 1, 3},
      {"F2", "abc", 0, kF2, 0, 0, "abc", 3, 3},
      {"shift+left", "abc", 2, kLeft, 1, 0, "abc", 1, 2},
      {"shift+right", "abc", 1, kRight, 1, 0, "abc", 1, 2},
      {"control character eaten", "abc", 1, 3, 0, 0, "abc", 1, 1},
      {"enter left to the caller", "abc", 1, 13, 0, 1, "abc", 1, 1},
      {"up left to the caller", "abc", 1, 0x48E0, 0, 1, "abc", 1, 1},
  };
  for (const Case& c : cases) {
    MEditString s(c.text, c.caret, c.caret, 0, nullptr);
    EXPECT_EQ(s.handleKey(c.key, c.flags), c.result) << c.what;
    EXPECT_EQ(textOf(s), c.after) << c.what;
    EXPECT_EQ(s.getSelStart(), c.selStart) << c.what;
    EXPECT_EQ(s.getSelEnd(), c.selEnd) << c.what;
  }
  // Whether a key is left to the caller, asked beforehand: a table of its own, which says 1
  // for the cursor keys even where handleKey consumes them.
  struct Ask {
    int key;
    int flags;
    int leftToCaller;
  };
  const Ask asks[] = {{'a', 0, 0},        {'a', 4, 1},     {'a', 2, 1},  {127, 0, 0}, {kF2, 0, 0},
                      {0x52E0, 1, 0},     {0x52E0, 0, 1},  {1, 0, 0},    {kHome, 0, 0},   {5, 0, 0},
                      {kEnd, 0, 0},       {23, 0, 0},      {8, 0, 0},    {kDelete, 0, 0}, {4, 0, 0},
                      {29664, 0, 0},      {kCtrlRight, 0, 0}, {kLeft, 0, 1}, {2, 0, 1},   {kRight, 0, 1},
                      {6, 0, 1},          {kEsc, 0, 1},    {13, 0, 1},   {3, 0, 1},       {0x48E0, 0, 1}};
  for (const Ask& a : asks)
    EXPECT_EQ(MEditString::editGetDoSomething(a.key, a.flags), a.leftToCaller) << a.key << " " << a.flags;

  // Esc after typing abc into an empty text gives the empty text; a second Esc gives abc
  // back, all selected.
  MEditString s(nullptr, 0, 0, 1, nullptr);
  for (char ch : std::string("abc")) s.handleKey(ch, 0);
  EXPECT_EQ(textOf(s), "abc");
  EXPECT_EQ(s.handleKey(kEsc, 0), 0);
  EXPECT_EQ(textOf(s), "");
  EXPECT_EQ(s.handleKey(kEsc, 0), 0);
  EXPECT_EQ(textOf(s), "abc");
  EXPECT_EQ(s.getSelStart(), 0);
  EXPECT_EQ(s.getSelEnd(), 3);
}

TEST_F(EditStringTest, F4CyclesTheReferenceAtTheCaretThroughEightStates) {
  MEditString s("=A1+2", 2, 2, 0, model);
  std::vector<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    s.setEditRange(2, 2, 0);
    EXPECT_EQ(s.handleKey(kF4, 0), 0);
    seen.push_back(textOf(s));
  }
  EXPECT_EQ(seen[0], "=A$1+2");
  EXPECT_EQ(seen[1], "=$A1+2");
  EXPECT_EQ(seen[2], "=$A$1+2");
  for (int i = 3; i < 7; ++i) EXPECT_NE(seen[i].find("A"), std::string::npos) << seen[i];
  EXPECT_EQ(seen[7], "=A1+2");
  // Each of the eight states is a different text.
  std::vector<std::string> sorted = seen;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());

  // A selected range cycles all its addresses together and stays selected.
  MEditString r("=SUM(A1:B2)", 5, 10, 0, model);
  r.handleKey(kF4, 0);
  EXPECT_EQ(textOf(r), "=SUM(A$1:B$2)");
  EXPECT_EQ(r.getSelStart(), 5);
  EXPECT_EQ(r.getSelEnd(), 12);

  // A single selected cell beeps and changes nothing; so does a text that is no reference.
  ULONG before = beeps();
  MEditString one("=A1+2", 1, 3, 0, model);
  one.handleKey(kF4, 0);
  EXPECT_EQ(textOf(one), "=A1+2");
  MEditString none("=++2", 2, 2, 0, model);
  none.handleKey(kF4, 0);
  EXPECT_EQ(textOf(none), "=++2");
  EXPECT_EQ(beeps(), before + 2);
}

TEST_F(EditStringTest, PointedReferencesGetTheirJoiners) {
  struct Case {
    const char* text;
    const char* after;
  };
  const Case cases[] = {{"=SUM(A1", "=SUM(A1,B2"},  {"=A1", "=A1+B2"},       {"=\"x\"", "=\"x\"&B2"},
                        {"=SUM(", "=SUM(B2"},       {"=(A1)", "=(A1)+B2"},   {"=A1 ", "=A1 +B2"},
                        {"=", "=B2"}};
  for (const Case& c : cases) {
    int n = static_cast<int>(std::strlen(c.text));
    MEditString s(c.text, n, n, 1, model);
    s.insertRefAtStart("B2");
    EXPECT_EQ(textOf(s), c.after) << c.text;
  }
}

TEST_F(EditStringTest, SelectArgumentsSelectsThePlaceholder) {
  struct Case {
    const char* text;
    int from;
    int maxLength;
    int start;
    int end;
  };
  const Case cases[] = {{"=SUM(list)", 0, 10, 5, 9}, {"=SUM(list)", 0, 3, 0, 0}, {"=PI()", 0, 5, 4, 4},
                        {"=SUM(", 0, 5, 0, 0},       {"=A1", 0, 5, 0, 0},        {"=IF(a,b", 0, 9, 4, 7}};
  for (const Case& c : cases) {
    MEditString s(c.text, 0, 0, 0, nullptr);
    s.selectArguments(c.from, c.maxLength);
    EXPECT_EQ(s.getSelStart(), c.start) << c.text;
    EXPECT_EQ(s.getSelEnd(), c.end) << c.text;
  }
}

TEST_F(EditStringTest, AMillionCharactersTypeAndScroll) {
  std::string big(1000000, 'x');
  MEditString s(big.c_str(), 1000000, 1000000, 0, nullptr);
  EXPECT_EQ(s.handleKey('y', 0), 0);
  EXPECT_EQ(s.length(), 1000001);
  EXPECT_EQ(s.getText()[1000000], 'y');
  MDraw draw(0UL, 1, 1.0f, 0);
  MFont f;
  f.init("12.Helvetica");
  draw.setFont(&f, 0);
  MRect box{0, 0, 300, 20};
  s.setCaret(1000001);
  s.scrollToCaret(&draw, &box);
  int first = s.getFirstVisible();
  EXPECT_GT(first, 1000001 - 300);
  EXPECT_LT(first, 1000001);
  // The run from the first visible character to the caret fits; one more would not.
  float w = draw.widthOf(s.getText() + first, 1000001 - first, nullptr, nullptr);
  EXPECT_LT(static_cast<int>(w + 5), 300);
  float wider = draw.widthOf(s.getText() + first - 1, 1000001 - first + 1, nullptr, nullptr);
  EXPECT_GE(static_cast<int>(wider + 5) + 1, 300);
  // Back to the start: the first visible character jumps back to 0.
  s.setCaret(0);
  s.scrollToCaret(&draw, &box);
  EXPECT_EQ(s.getFirstVisible(), 0);
}

// A text longer than the memory pools hand out in one block (64 MiB) cannot be held: the
// growth fails, and the edited text, its selection and its caret stay as they were (the
// selection is not removed before the room for its replacement is had).
TEST_F(EditStringTest, AGrowthThatCannotBeHadLeavesTheText) {
  const std::string tooLong(static_cast<size_t>(MMEM_MAX_REQUEST) + 1, 'z');
  struct {
    const char* what;
    void (*change)(MEditString&, const char*);
  } cases[] = {
      {"set", [](MEditString& s, const char* t) { s.setString(t); }},
      {"replace the selection", [](MEditString& s, const char* t) { s.insertAtStart(t); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MEditString s("=SUM(A1:B2)", 5, 10, 0, model);
    s.selectRange(5, 10, 10);
    c.change(s, tooLong.c_str());
    EXPECT_EQ(textOf(s), "=SUM(A1:B2)");
    EXPECT_EQ(s.length(), 11);
    EXPECT_EQ(s.getSelStart(), 5);
    EXPECT_EQ(s.getSelEnd(), 10);
    EXPECT_EQ(s.getCaret(), 10);
    // It still works: a text that fits replaces the selection.
    s.insertAtStart("C3");
    EXPECT_EQ(textOf(s), "=SUM(C3)");
  }
}

TEST_F(EditStringTest, PasteTakesTheFirstLineOnly) {
  MEditString s("ab", 1, 1, 0, nullptr);
  {
    MClipStream clip(hab);
    clip.beginWrite();
    clip.newBuffer();
    const char text[] = "x\r\nmore";
    clip.write(text, static_cast<int>(sizeof text));
    clip.endText();
  }
  MClipStream reader(hab);
  s.pasteFromClip(&reader);
  EXPECT_EQ(textOf(s), "axb");

  // Copy puts the selected characters on the clipboard.
  MEditString t("hello", 1, 4, 0, nullptr);
  {
    MClipStream writer(hab);
    t.copyToClip(&writer);
  }
  MClipStream check(hab);
  ASSERT_TRUE(check.hasText());
  EXPECT_STREQ(check.getText(), "ell");
  EXPECT_EQ(textOf(t), "hello");
}

}  // namespace
