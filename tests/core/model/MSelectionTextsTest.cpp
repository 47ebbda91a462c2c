// The texts, format and font a selection shows of its workbook, asked through the facade.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MSelection.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "formula/FuncTables.h"
#include "model/MVornModel.h"

namespace {

// A started facade whose frames and scripts are answered here: "Text1" is a text frame
// holding "hello", every other name a frame without text; script n is named "Script<n>".
class Book : public MVornModel {
 public:
  // The base class's setUp runs here, in the constructor body, so calls it makes to the overridden
  // frame and script methods already reach Book's versions.
  Book() {
    sortFuncTables();
    setUp(nullptr);
  }
  // cleanUp is called from Book's own destructor, while virtual calls still reach the overrides
  // below; in the base destructor they would no longer do so.
  ~Book() override { cleanUp(nullptr); }
  int isTextFrame(const char* name) override { return std::strcmp(name, "Text1") == 0 ? 1 : 0; }
  // Returns a fresh copy for the caller to own, and null for a frame without text, so the tests
  // can tell that null from an empty text.
  char* getFrameText(const char* name) override {
    return std::strcmp(name, "Text1") == 0 ? copyOfString("hello") : nullptr;
  }
  char* getScriptName(int index) override { return copyOfString(("Script" + std::to_string(index)).c_str()); }
};

// Takes ownership of text: the characters are copied before the buffer is freed. Null becomes
// "<null>", so it can never pass for an empty string.
std::string take(char* text) {
  std::string s = text != nullptr ? text : "<null>";
  MFree(text);
  return s;
}

// Builds a frame selection whose name array and names are all heap copies, with frameCount
// matching the array. The caller has to call free() on the result.
MSelection frames(std::initializer_list<const char*> names) {
  MSelection s;
  s.init();
  s.frameCount = static_cast<int32_t>(names.size());
  s.frames = static_cast<char**>(MMalloc(static_cast<int>(sizeof(char*) * names.size())));
  int i = 0;
  for (const char* n : names) s.frames[i++] = copyOfString(n);
  return s;
}

TEST(MSelectionTexts, SheetSelectionsShowTheCurrentCellAndTheRange) {
  Book book;
  MAddress b2(1, 1, 0);
  MLocalException error;
  book.setCellText(&b2, "=1+2", 0, 0, &error, nullptr);
  ASSERT_EQ(error.getErrorCode(), 0);
  MSelection s;
  s.init();
  s.current = b2;
  EXPECT_EQ(s.canEditContents(&book), 1);
  EXPECT_EQ(take(s.getSelectionContents(&book)), "=1+2");
  EXPECT_EQ(take(s.getSelectionName(&book)), "[A]B2");
  int size = -1;
  EXPECT_EQ(take(s.getSelectionRange(&book, size)), "[A]B2");
  EXPECT_EQ(size, 100);
  // Addresses are row, column, layer, counted from 0, so (3, 2, 0) is C4.
  MAddress c4(3, 2, 0);
  s.setAndSort(&b2, &c4);
  EXPECT_EQ(take(s.getSelectionRange(&book, size)), "B2:C4");
  EXPECT_GE(size, 256);
  MFormat f;
  EXPECT_EQ(s.getSelectionFormat(&book, &f), 0);
  MFont font;
  EXPECT_EQ(s.getSelectionFont(&book, &font), 0);
  EXPECT_STRNE(font.getName(), "");
  EXPECT_STREQ(s.getLayerName(&book), "");
  s.free();
}

// Both cases hold the same two frames in opposite order, so a result that depended on some other
// frame than the first would fail one of them.
TEST(MSelectionTexts, FrameSelectionsShowTheFirstFrame) {
  Book book;
  struct Case {
    MSelection sel;
    int editable;
    const char* contents;
  } cases[] = {
      {frames({"Text1", "Graph01"}), 1, "hello"},
      {frames({"Graph01", "Text1"}), 0, ""},
  };
  for (Case& c : cases) {
    EXPECT_EQ(c.sel.canEditContents(&book), c.editable);
    EXPECT_EQ(take(c.sel.getSelectionContents(&book)), c.contents);
    EXPECT_EQ(take(c.sel.getSelectionName(&book)), c.sel.frames[0]);
    int size = -1;
    EXPECT_EQ(take(c.sel.getSelectionRange(&book, size)), c.sel.frames[0]);
    EXPECT_EQ(size, 0);
    MFormat f;
    EXPECT_EQ(c.sel.getSelectionFormat(&book, &f), 2);
    MFont font;
    EXPECT_EQ(c.sel.getSelectionFont(&book, &font), 2);
    EXPECT_STREQ(font.getName(), "");
    c.sel.free();
  }
}

TEST(MSelectionTexts, AScriptLayerTakesItsNameFromTheModel) {
  Book book;
  MSelection s;
  s.init();
  // The model is asked for script 3 here: the low part of 0x10003 is the index that getScriptName
  // receives, which gives "Script3".
  s.setLayer(0x10003, &book);
  EXPECT_EQ(s.isScriptLayer(), 1);
  EXPECT_EQ(s.isSheetLayer(), 0);
  EXPECT_EQ(take(s.getSelectionName(&book)), "Script3");
  // Unlike the selection name above, this string is not passed to take, so the test does not free
  // it.
  EXPECT_STREQ(s.getLayerName(&book), "Script3");
  EXPECT_EQ(s.canEditContents(&book), 0);
  EXPECT_EQ(take(s.getSelectionContents(&book)), "");
  s.free();
}

}  // namespace
