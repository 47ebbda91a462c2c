#include "base/MException.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/MMemory.h"
#include "pm/dos.h"

namespace {

// A fresh record that is destroyed at the end of the test.
struct Record {
  MException e;
  Record() { e._init(); }
  ~Record() { e._destroy(); }
};

std::string takeText(char* text) {
  std::string s = text ? text : "(null)";
  MFree(text);
  return s;
}

TEST(MException, InitClearsEverything) {
  MException e;
  std::memset(&e, 0x5A, sizeof e);
  e._init();
  EXPECT_EQ(e.getErrorCode(), 0);
  EXPECT_EQ(e.getErrorDetail(), nullptr);
  EXPECT_EQ(e.getWarningCnt(), 0);
  EXPECT_EQ(e.warningCapacity, 0);
  EXPECT_EQ(e.warningCodes, nullptr);
  EXPECT_EQ(e.warningTexts, nullptr);
  EXPECT_EQ(e.errorStart, 0);
  EXPECT_EQ(e.errorEnd, 0);
  e._destroy();
}

TEST(MException, SetErrorReplacesTheDetail) {
  Record r;
  r.e.setError(31, "first");
  EXPECT_EQ(r.e.getErrorCode(), 31);
  EXPECT_STREQ(r.e.getErrorDetail(), "first");
  r.e.setError(32, "second");
  EXPECT_STREQ(r.e.getErrorDetail(), "second");
  r.e.setError(33, nullptr);
  EXPECT_EQ(r.e.getErrorCode(), 33);
  EXPECT_EQ(r.e.getErrorDetail(), nullptr);
  r.e.setErrorSpan(3, 7);
  EXPECT_EQ(r.e.errorStart, 3);
  EXPECT_EQ(r.e.errorEnd, 7);
}

TEST(MException, SystemReturnCodesMapOntoFileCodes) {
  struct Case {
    int rc, code;
  } cases[] = {{2, 200},   {3, 201},   {15, 201},  {4, 202},   {5, 203},   {6, 216},
               {12, 204},  {19, 217},  {26, 205},  {29, 218},  {32, 206},  {33, 219},
               {36, 207},  {82, 208},  {87, 209},  {99, 210},  {108, 211}, {109, 220},
               {110, 212}, {112, 213}, {206, 214}, {231, 215}, {234, 221}, {1, 226},
               {640, 226}, {-1, 226},  {95, 226},  {7, 226}};
  for (const Case& c : cases) {
    Record r;
    r.e.setOSError(c.rc);
    EXPECT_EQ(r.e.getErrorCode(), c.code) << c.rc;
    EXPECT_EQ(r.e.getErrorDetail(), nullptr);
  }
  // The platform's own numbers are the ones mapped.
  EXPECT_EQ(MException::mapOSError(ERROR_SHARING_VIOLATION), 206);
  EXPECT_EQ(MException::mapOSError(ERROR_DISK_FULL), 213);
  Record r;
  r.e.setError(30, "kept");
  r.e.setOSError(0);
  EXPECT_EQ(r.e.getErrorCode(), 30);
  EXPECT_STREQ(r.e.getErrorDetail(), "kept");
}

TEST(MException, RexxCodes) {
  struct Case {
    int rc, code;
  } cases[] = {{-41, 441}, {-3, 403}, {-49, 449}, {0, 0}, {7, 7}, {450, 450}, {-1, 401}};
  for (const Case& c : cases) {
    Record r;
    r.e.setRexxError(c.rc);
    EXPECT_EQ(r.e.getErrorCode(), c.code) << c.rc;
  }
}

TEST(MException, WarningsGrowPastSixteen) {
  Record r;
  r.e.setError(48, nullptr);
  for (int i = 0; i < 16; ++i) r.e.addWarning(100 + i, i % 2 ? "odd" : nullptr);
  EXPECT_EQ(r.e.warningCapacity, 16);
  r.e.addWarning(116, "seventeenth");
  EXPECT_EQ(r.e.warningCapacity, 32);
  for (int i = 17; i < 40; ++i) r.e.addWarning(100 + i, "more");
  EXPECT_EQ(r.e.warningCapacity, 64);
  EXPECT_EQ(r.e.getWarningCnt(), 40);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(r.e.getWarning(i), 100 + i);
  EXPECT_EQ(r.e.getWarningDetail(0), nullptr);
  EXPECT_STREQ(r.e.getWarningDetail(1), "odd");
  EXPECT_STREQ(r.e.getWarningDetail(16), "seventeenth");
  EXPECT_EQ(r.e.getErrorCode(), 48);  // warnings never change the code

  EXPECT_EQ(MException::getWarningCnt(nullptr), 0);
  MException::addWarning(nullptr, 5, "ignored");
  MException::addWarning(&r.e, 227, nullptr);
  EXPECT_EQ(MException::getWarningCnt(&r.e), 41);
  EXPECT_EQ(r.e.getWarning(40), 227);
}

// Texts come from the installed lookup, asked with the code, in a buffer of ample size.
std::vector<int> g_asked;
void recordingLookup(int code, char* buffer) {
  g_asked.push_back(code);
  std::snprintf(buffer, MEXCEPTION_TEXT_SIZE, "text of %d", code);
}

TEST(MException, TextsAreAskedOfTheInstalledLookup) {
  g_asked.clear();
  MErrorStringHook previous = setErrorStringHook(recordingLookup);
  Record r;
  r.e.setError(206, nullptr);
  r.e.addWarning(49, "detail");
  EXPECT_EQ(takeText(r.e.getErrorText()), "text of 206");
  EXPECT_EQ(takeText(r.e.getWarningText(0)), "text of 49");
  EXPECT_EQ(g_asked, (std::vector<int>{206, 49}));
  EXPECT_EQ(setErrorStringHook(previous), recordingLookup);
  // The buffer handed out holds what the controller's lookup may write.
  char* text = r.e.getErrorText();
  std::memset(text, 'x', MEXCEPTION_TEXT_SIZE);
  MFree(text);
}

TEST(MException, FallbackFormsWithoutATableEntry) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {{-3, "Error -3"},  {412, "ERROR 412"}, {400, "ERROR 400"}, {60, "ERROR 60"},
               {2147483647, "ERROR 2147483647"}, {-2147483647 - 1, "Error -2147483648"}};
  for (const Case& c : cases) {
    Record r;
    r.e.setError(c.code, nullptr);
    EXPECT_EQ(takeText(r.e.getErrorText()), c.text) << c.code;
  }
  Record r;
  r.e.addWarning(-8, nullptr);
  EXPECT_EQ(takeText(r.e.getWarningText(0)), "Error -8");
}

}  // namespace
