// The program's settings: what a fresh profile gets, profile values held to the Preferences
// limits, the frame placement scaled to the screen, and the last-files list.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "MAppSettings.h"
#include "base/MAddress.h"
#include "base/MDefaults.h"
#include "base/MMemory.h"
#include "pm/prf.h"

namespace {

// Puts raw texts into the user profile, lets MAppSettings read them, and checks its fields or what
// it writes back. The helpers stored and put go to the profile directly, so a mistake in the class
// cannot hide itself by being made both ways. The profile section is the state all these tests
// share: the fixture empties it around each test, and loops over profile texts empty it again for
// each case. A text must be put before the read calls, since the fields are filled only then.
const char* APP = MAppSettings::APP;

// Gives "<absent>" for a key that does not exist, which keeps it apart from a key with an empty
// value. The buffer has one byte more than the reported size and is then cut at the first zero
// byte, so it does not matter whether that size counts the terminator.
std::string stored(const char* key) {
  ULONG size = 0;
  if (!PrfQueryProfileSize(HINI_USERPROFILE, APP, key, &size)) return "<absent>";
  std::string out(size + 1, '\0');
  PrfQueryProfileString(HINI_USERPROFILE, APP, key, nullptr, out.data(), size + 1);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

void put(const char* key, const char* value) { PrfWriteProfileString(HINI_USERPROFILE, APP, key, value); }

class SettingsTest : public ::testing::Test {
 protected:
  // A null key with a null value removes the whole section, not just one entry.
  void SetUp() override { PrfWriteProfileString(HINI_USERPROFILE, APP, nullptr, nullptr); }
  void TearDown() override { PrfWriteProfileString(HINI_USERPROFILE, APP, nullptr, nullptr); }
  // Everything start-up reads, in its order.
  void readAll(MAppSettings& s) {
    s.prepareCurrencyDefaults();
    s.readLastFiles();
    s.readFlags();
    s.readPlacement();
    s.readCurrencyTable();
    s.readWorkbookDefaults();
    s.readBackgroundAndBackup();
  }
};

TEST_F(SettingsTest, AFreshProfileGetsEveryDefaultButTheUnusedLastFiles) {
  MAppSettings s;
  readAll(s);
  // Reading alone is not what is checked below: these three calls write the settings out, so each
  // expected text has passed through both the defaults and the writers.
  s.writeEndSettings();
  s.writePlacement(0, 1024, 768, 20, 20, 600, 420);
  s.writeBackgroundAndCurrency();
  const struct {
    const char* key;
    const char* value;
  } expected[] = {
      {"SHOWTOOL", "1"},   {"SHOWSTAT", "1"},      {"USEEA", "1"},       {"USECURSYS", "1"},
      {"MGRONTOP", "1"},   {"INCELLEDIT", "1"},    {"BUFFERREDRAW", "1"}, {"DEFROW", "32"},
      {"DEFCOL", "32"},    {"DEFLAY", "1"},        {"DEFUNDO", "8"},     {"DEFENT", "0"},
      {"DEFFONT", "12.Helvetica"}, {"DEFZOOM", "10000"}, {"BKGColor", "8421504"}, {"MakeBackup", "1"},
      {"AppWinMax", "0"},  {"CUR6", "\xBE"},       {"CUR10", "\x9C"},    {"CUR4", "."},
  };
  for (const auto& e : expected) EXPECT_EQ(stored(e.key), e.value) << e.key;
  for (const char* absent : {"lastFile 0", "lastFile 3", "USERGB", "THREADPRINT", "AUTOLOAD"})
    EXPECT_EQ(stored(absent), "<absent>") << absent;
}

// A number out of range moves to the nearer limit, so DEFROW "2" becomes 4, while text that is not
// wholly a number, or does not fit 32 bits, gives the default 32. Blanks around a number are
// accepted. The row and column limits are theMAXROW + 1 and theMAXCOL + 1, but the layer limit is
// theMAXLAYER itself.
TEST_F(SettingsTest, ProfileValuesAreHeldToThePreferencesLimits) {
  struct Case {
    const char* key;
    const char* text;
    // A pointer to member lets one loop check a different int field in each case.
    int MAppSettings::*field;
    int expected;
  } cases[] = {
      {"DEFROW", "2", &MAppSettings::defRow, 4},
      {"DEFROW", "99999999", &MAppSettings::defRow, theMAXROW + 1},
      {"DEFROW", "lots", &MAppSettings::defRow, 32},             // not a number: the default
      {"DEFROW", "40 rows", &MAppSettings::defRow, 32},          // not wholly a number either
      {"DEFROW", "99999999999999", &MAppSettings::defRow, 32},   // beyond 32 bits
      {"DEFCOL", "-5", &MAppSettings::defCol, 4},
      {"DEFCOL", "20000", &MAppSettings::defCol, theMAXCOL + 1},
      {"DEFLAY", "0", &MAppSettings::defLay, 1},
      {"DEFLAY", "5000", &MAppSettings::defLay, theMAXLAYER},
      {"DEFUNDO", "100000", &MAppSettings::defUndo, 16384},
      {"DEFENT", "7", &MAppSettings::defEnt, 3},
      {"DEFENT", "-1", &MAppSettings::defEnt, 0},
      {"DEFENT", " 1 ", &MAppSettings::defEnt, 1},
      {"SHOWTOOL", "5", &MAppSettings::showTool, 1},
  };
  for (const Case& c : cases) {
    PrfWriteProfileString(HINI_USERPROFILE, APP, nullptr, nullptr);
    put(c.key, c.text);
    MAppSettings s;
    readAll(s);
    EXPECT_EQ(s.*(c.field), c.expected) << c.key << "=" << c.text;
  }
}

TEST_F(SettingsTest, ZoomFontColourAndCurrencyTextsAreBounded) {
  struct Case {
    const char* zoom;
    // The profile holds the factor times 10000: "7500" is 0.75. "100" would be 0.01 and is raised
    // to 0.25, "20000000" would be 2000 and is lowered to 10, and "x" gives the default 1.
    float factor;
  } zooms[] = {{"100", 0.25f}, {"20000000", 10.0f}, {"7500", 0.75f}, {"x", 1.0f}};
  for (const Case& c : zooms) {
    PrfWriteProfileString(HINI_USERPROFILE, APP, nullptr, nullptr);
    put("DEFZOOM", c.zoom);
    MAppSettings s;
    readAll(s);
    EXPECT_FLOAT_EQ(s.defZoom, c.factor) << c.zoom;
  }
  PrfWriteProfileString(HINI_USERPROFILE, APP, nullptr, nullptr);
  put("DEFFONT", "1.Courier");
  // The result is white, not black: -1 has all its bits set and the low 24 remain, so it is not
  // raised to 0 as a negative row count would be raised to its minimum.
  put("BKGColor", "-1");
  // Without this the stored CUR0 would be ignored in favour of the system's text, and its length
  // limit would not be tested.
  put("USECURSYS", "0");
  put("CUR0", "a-very-long-decimal-separator");
  put("CUR6", "EUR");
  MAppSettings s;
  readAll(s);
  EXPECT_EQ(s.defFont.getSize(), 4);
  EXPECT_STREQ(s.defFont.getName(), "Courier");
  EXPECT_EQ(s.background, 0xFFFFFFu);
  EXPECT_EQ(std::string(s.getCurrencyText(0)).size(), static_cast<size_t>(MAppSettings::CURRENCY_TEXT_LIMIT));
  EXPECT_STREQ(s.getCurrencyText(6), "EUR");
  // An index outside the table gives a null pointer, so a caller has to test for it before using
  // the text.
  EXPECT_EQ(s.getCurrencyText(16), nullptr);
}

// USECURSYS is not put here, and an absent key counts as 1. Entries 0 and 12 then come from the
// system, while entry 4 is still read from the profile.
TEST_F(SettingsTest, FollowingTheSystemIgnoresTheStoredCurrency1AndThousands) {
  put("CUR0", ";");
  put("CUR12", ";");
  put("CUR4", "!");
  MAppSettings s;
  readAll(s);
  EXPECT_STRNE(s.getCurrencyText(0), ";");
  EXPECT_STRNE(s.getCurrencyText(12), ";");
  EXPECT_STREQ(s.getCurrencyText(4), "!");

  // Only the switch changes. The entries put above are still in the profile, so following the
  // system skips them without erasing them.
  put("USECURSYS", "0");
  MAppSettings t;
  readAll(t);
  EXPECT_STREQ(t.getCurrencyText(0), ";");
  EXPECT_STREQ(t.getCurrencyText(12), ";");
}

// Positions and sizes are multiplied by the present screen size over the saved one: 640/800 is
// 0.8, so x 100 becomes 80 and width 500 becomes 400. The position is then held between 0 and 10
// short of the far edge (x 900 becomes 630), and a size below 50 becomes 50. There is no upper
// limit on the size: with a saved screen counted as 1, width 100 becomes 64000.
TEST_F(SettingsTest, ThePlacementIsScaledToTheScreenAndKeptOnIt) {
  struct Case {
    const char* what;
    int screenW, screenH, x, y, w, h;  // saved
    int dw, dh;                        // the desktop now
    int ex, ey, ew, eh;
  } cases[] = {
      {"800x600 on 640x480: 80 per cent", 800, 600, 100, 50, 500, 400, 640, 480, 80, 40, 400, 320},
      {"beyond the right edge", 640, 480, 900, 20, 300, 300, 640, 480, 630, 20, 300, 300},
      {"below the screen and tiny", 640, 480, -30, -40, 10, 20, 640, 480, 0, 0, 50, 50},
      {"a saved screen of no size counts as 1", 0, 0, 1, 1, 100, 100, 640, 480, 640 - 10, 480 - 10, 64000, 48000},
  };
  for (const Case& c : cases) {
    PrfWriteProfileString(HINI_USERPROFILE, APP, nullptr, nullptr);
    MAppSettings s;
    s.writePlacement(0, c.screenW, c.screenH, c.x, c.y, c.w, c.h);
    s.readPlacement();
    int x, y, w, h;
    s.placeFrame(0, 0, c.dw, c.dh, &x, &y, &w, &h);
    EXPECT_EQ(x, c.ex) << c.what;
    EXPECT_EQ(y, c.ey) << c.what;
    EXPECT_EQ(w, c.ew) << c.what;
    EXPECT_EQ(h, c.eh) << c.what;
  }
}

TEST_F(SettingsTest, LastFilesKeepTheirOrderAndOnlyPresentEntriesAreStored) {
  MAppSettings s;
  s.addLastFile("/a.vrn");
  s.addLastFile("/b.vrn");
  s.addLastFile("/a.vrn");  // listed already: not moved to the front
  EXPECT_EQ(s.getLastFile(0), "/b.vrn");
  EXPECT_EQ(s.getLastFile(1), "/a.vrn");
  // A leftover from a longer list: writing two names has to remove this entry too, or the next
  // start would read it back.
  put("lastFile 3", "/old.vrn");
  s.writeLastFiles();
  EXPECT_EQ(stored("lastFile 0"), "/b.vrn");
  EXPECT_EQ(stored("lastFile 1"), "/a.vrn");
  EXPECT_EQ(stored("lastFile 2"), "<absent>");
  EXPECT_EQ(stored("lastFile 3"), "<absent>");
  // The list goes from b, a to e, d, c, b: each new name enters at 0, and a drops out because
  // there are four places.
  for (const char* n : {"/c.vrn", "/d.vrn", "/e.vrn"}) s.addLastFile(n);
  EXPECT_EQ(s.getLastFile(0), "/e.vrn");
  EXPECT_EQ(s.getLastFile(3), "/b.vrn") << "the oldest went";
  MAppSettings back;
  s.writeLastFiles();
  back.readLastFiles();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back.getLastFile(i), s.getLastFile(i)) << i;
}

}  // namespace
