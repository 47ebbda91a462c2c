/*
 * Exercises the settings helpers against the user profile, with stored() asking the profile
 * directly so that a write shows apart from the returned value. Reading a missing text or integer
 * key writes its default back, whereas data reads and queryDefault leave the profile alone.
 * Returned text and data belong to the caller and go back through MFree. Keys differ from test to
 * test, so a value left by one does not answer another.
 */
#include "base/MDefaults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/MMemory.h"
#include "pm/prf.h"

namespace {

const char kApp[] = "DefaultsTest";

// Copies the text before freeing it, and turns null into a visible marker because std::string
// cannot be built from a null pointer.
std::string take(char* text) {
  std::string s = text ? text : "(null)";
  MFree(text);
  return s;
}

bool stored(const char* app, const char* key, ULONG* size = nullptr) {
  ULONG n = 0;
  BOOL found = PrfQueryProfileSize(HINI_USERPROFILE, app, key, &n);
  if (size) *size = n;
  return found != 0;
}

TEST(Defaults, MissingTextKeyGetsItsDefaultWrittenBack) {
  EXPECT_FALSE(stored(kApp, "Colour"));
  EXPECT_EQ(take(getDefault("Colour", "blue", kApp)), "blue");
  ULONG size = 0;
  EXPECT_TRUE(stored(kApp, "Colour", &size));
  // The stored size counts the terminator: four letters of "blue" plus one.
  EXPECT_EQ(size, 5u);
  // The next read finds the stored value, not the new default.
  EXPECT_EQ(take(getDefault("Colour", "red", kApp)), "blue");
  setDefault("Colour", "green", kApp);
  EXPECT_EQ(take(getDefault("Colour", "red", kApp)), "green");
  setDefault("Empty", "", kApp);
  EXPECT_EQ(take(getDefault("Empty", "x", kApp)), "");
}

TEST(Defaults, IntegerSettings) {
  EXPECT_EQ(getIntDefault("Width", -42, kApp), -42);
  char buffer[16] = {};
  EXPECT_GT(PrfQueryProfileString(HINI_USERPROFILE, kApp, "Width", nullptr, buffer, sizeof buffer),
            0u);
  EXPECT_STREQ(buffer, "-42");
  setIntDefault("Width", 1234, kApp);
  EXPECT_EQ(getIntDefault("Width", 0, kApp), 1234);
  struct Case {
    const char* text;
    // Parsing skips leading blanks, accepts a sign and stops at the first non-digit. Text without
    // digits, even empty text, yields 0 and not the default 99, because the key does exist.
    int value;
  } cases[] = {{"  17", 17}, {"+5", 5}, {"-3x", -3}, {"abc", 0}, {"", 0}};
  for (const Case& c : cases) {
    setDefault("Parsed", c.text, kApp);
    EXPECT_EQ(getIntDefault("Parsed", 99, kApp), c.value) << c.text;
  }
}

TEST(Defaults, DataSettingsAreNeverWrittenBack) {
  int length = -1;
  void* none = getDefaultData("Blob", &length, kApp);
  ASSERT_NE(none, nullptr);  // always a buffer to free
  EXPECT_EQ(length, 0);
  // Even with a length of 0 the buffer must have room for at least 50 bytes.
  std::memset(none, 0, 50);
  MFree(none);
  EXPECT_FALSE(stored(kApp, "Blob"));

  const unsigned char bytes[] = {0, 1, 2, 0xFF, 0, 7};
  setDefaultData("Blob", bytes, sizeof bytes, kApp);
  void* got = getDefaultData("Blob", &length, kApp);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(length, static_cast<int>(sizeof bytes));
  EXPECT_EQ(std::memcmp(got, bytes, sizeof bytes), 0);
  MFree(got);
}

TEST(Defaults, QueryDefaultReadsTheProgramsOwnSettingsOnly) {
  EXPECT_EQ(queryDefault("NotThere"), nullptr);
  EXPECT_FALSE(stored(VORN_PROFILE_APPLICATION, "NotThere"));
  setDefault("Present", "yes", VORN_PROFILE_APPLICATION);
  EXPECT_EQ(take(queryDefault("Present")), "yes");
  EXPECT_EQ(take(getDefault("Present", "no", VORN_PROFILE_APPLICATION)), "yes");
}

// A missing key name never reaches the profile, where it would delete the whole application.
TEST(Defaults, NullNamesNeverDeleteAnApplication) {
  setDefault("Keep", "me", kApp);
  // With no key or no application name a read simply returns the caller's default.
  EXPECT_EQ(take(getDefault(nullptr, "fallback", kApp)), "fallback");
  setDefault(nullptr, "x", kApp);
  setIntDefault(nullptr, 3, kApp);
  setDefaultData(nullptr, "x", 1, kApp);
  EXPECT_EQ(take(getDefault("Keep", "lost", kApp)), "me");
  EXPECT_EQ(take(getDefault("Key", "fallback", nullptr)), "fallback");
}

}  // namespace
