// National settings from the profile, the built-in currency sets, resource strings and the
// error-text caches.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "base/MException.h"
#include "formula/MNational.h"

using ctrltest::ControllerTest;

namespace {

// These tests run a controller against a user profile and check what it derives from the keys,
// which strings it loads and how it caches error texts. A test writes its profile keys first and
// creates the controller afterwards, then compares the getters with the free national functions
// that formatters read. The fixture empties the profile application before and after each test, so
// a test without keys sees the defaults. The caching tests replace the controller with one that
// counts string loads, which shows whether an answer came from the cache.
const char* const kApp = "PM_National";

// A zero result becomes a visible marker, so an absent key fails a comparison with readable text.
std::string profileText(const char* key) {
  char buffer[64] = {};
  if (PrfQueryProfileString(HINI_USERPROFILE, kApp, key, nullptr, buffer, sizeof buffer) == 0)
    return "<missing>";
  return buffer;
}

void writeKey(const char* key, const std::string& value) {
  PrfWriteProfileString(HINI_USERPROFILE, kApp, key, value.c_str());
}

// Counts the string loads and can answer some ids itself.
class CountingController : public MGController {
 public:
  using MGController::MGController;
  // Counts before answering, so ids served here and ids passed to the base class are both
  // recorded. Id 10030 is the message of error code 30, since messages lie at 10000 plus the code.
  int loadResString(int id, char* buffer) override {
    loads[id]++;
    if (id == 10030) {
      std::snprintf(buffer, 500, "front end's general error");
      return 1;
    }
    return MGController::loadResString(id, buffer);
  }
  std::map<int, int> loads;
};

}  // namespace

class NationalTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    clearApplication(kApp);
  }
  // Clearing comes last, so neither keys a test wrote nor defaults written back by its controller
  // reach the next test.
  void TearDown() override {
    ControllerTest::TearDown();
    clearApplication(kApp);
  }
};

TEST_F(NationalTest, MissingKeysGiveTheDefaultsAndAreWrittenBack) {
  MGController* c = makeController();
  EXPECT_STREQ(c->getTimeSeparator(), ":");
  EXPECT_STREQ(c->getDateSeparator(), "-");
  EXPECT_STREQ(c->getAMString(), "AM");
  EXPECT_STREQ(c->getPMString(), "PM");
  EXPECT_EQ(c->getDateOrder(), 0);
  // Style 29 follows from the defaults, order 0 with separator "-".
  EXPECT_EQ(c->getDateFormat(), 29);
  EXPECT_EQ(c->getTimeFormat(), 1);
  EXPECT_STREQ(c->getDecimalSeparator(), ".");
  EXPECT_STREQ(c->getThousandsSeparator(), ",");
  EXPECT_EQ(c->isCurrencyPrefix(), 1);
  EXPECT_STREQ(c->getCurrencySymbol(), "$");

  // The profile receives raw settings, not derived ones: iTime is "0" although the time style is
  // 1, and iCurrency is "0" although the prefix flag is 1.
  const std::map<std::string, std::string> written = {
      {"sTime", ":"},    {"sDate", "-"},     {"iDate", "0"},     {"s1159", "AM"},
      {"s2359", "PM"},   {"iTime", "0"},     {"sDecimal", "."},  {"sThousand", ","},
      {"iCurrency", "0"}, {"sCurrency", "$"}};
  for (const auto& [key, value] : written) EXPECT_EQ(profileText(key.c_str()), value) << key;
}

TEST_F(NationalTest, DateStyleComesFromTheOrderAndTheSeparator) {
  // Style 3 is the fallback for an order outside 0 to 2, an unlisted separator such as ":", a
  // capital "X" or a separator of two characters. With "/" the orders 0, 1 and 2 give 0, 34 and 5.
  struct Case {
    int order;
    const char* separator;
    int style;
  } cases[] = {{1, ".", 40}, {1, ":", 3},  {3, "-", 3},  {0, "/", 0},  {2, "/", 5},  {1, "x", 47},
               {2, "-", 52}, {0, ".", 41}, {-1, "-", 3}, {1, "X", 3},  {0, "--", 3}, {1, "/", 34}};
  for (const Case& k : cases) {
    writeKey("iDate", std::to_string(k.order));
    writeKey("sDate", k.separator);
    MGController* c = makeController();
    EXPECT_EQ(c->getDateFormat(), k.style) << k.order << " " << k.separator;
    // The order is kept as written even when the style falls back, so 3 and -1 come back
    // unchanged.
    EXPECT_EQ(c->getDateOrder(), k.order);
    EXPECT_EQ(nationalSettings().dateFormat, k.style);
    // Each case needs a new controller to pick up the keys written for it.
    destroyController();
  }
}

TEST_F(NationalTest, TimeStyleAndCurrencySpacingFollowTheFlags) {
  // iCurrency 0 and 2 put the symbol in front, 1 and 3 behind; 2 and 3 also add a space on the
  // side facing the amount. So "DM" is stored as "DM " for 2 and " DM" for 3, and an empty symbol
  // with 2 becomes a lone space. A nonzero iTime, even 5, gives style 3.
  struct Case {
    int iTime;
    int iCurrency;
    const char* symbol;
    int timeStyle;
    const char* stored;
    int prefix;
  } cases[] = {{1, 2, "DM", 3, "DM ", 1},
               {0, 3, "DM", 1, " DM", 0},
               {5, 1, "DM", 3, "DM", 0},
               {0, 0, "kr", 1, "kr", 1},
               {0, 2, "", 1, " ", 1}};
  for (const Case& k : cases) {
    writeKey("iTime", std::to_string(k.iTime));
    writeKey("iCurrency", std::to_string(k.iCurrency));
    writeKey("sCurrency", k.symbol);
    MGController* c = makeController();
    EXPECT_EQ(c->getTimeFormat(), k.timeStyle) << k.iTime;
    EXPECT_STREQ(c->getCurrencySymbol(), k.stored) << k.iCurrency << " " << k.symbol;
    EXPECT_EQ(c->isCurrencyPrefix(), k.prefix) << k.iCurrency;
    destroyController();
  }
}

TEST_F(NationalTest, FormattersSeeTheProfileSettingsUntilTheControllerEnds) {
  writeKey("sDecimal", ",");
  writeKey("sThousand", ".");
  writeKey("sTime", ".");
  writeKey("s1159", "vorm.");
  writeKey("iTime", "1");
  makeController();
  EXPECT_EQ(nationalDecimalChar(), ',');
  EXPECT_EQ(nationalThousandsChar(), '.');
  EXPECT_EQ(nationalTimeChar(), '.');
  EXPECT_STREQ(nationalSettings().amString, "vorm.");
  EXPECT_EQ(nationalSettings().timeFormat, 3);
  destroyController();
  // Ending the controller puts the global settings back to their defaults, although the profile
  // still holds the other values.
  EXPECT_EQ(nationalDecimalChar(), '.');
  EXPECT_EQ(nationalSettings().timeFormat, defaultNationalSettings().timeFormat);
}

TEST_F(NationalTest, BuiltInCurrencySets) {
  MGController* c = makeController();
  const char* expected[4][4] = {
      {".", ",", "$", ""}, {".", ",", "\xBE", ""}, {".", ",", "\x9C", ""}, {",", ".", "", ""}};
  for (int set = 0; set < 4; ++set)
    for (int part = 0; part < 4; ++part)
      EXPECT_STREQ(c->getCurrencyChars(set, part), expected[set][part]) << set << "," << part;
  // A set or part out of range yields an empty string, not null; 4 is the first set past the end.
  EXPECT_STREQ(c->getCurrencyChars(4, 0), "");
  EXPECT_STREQ(c->getCurrencyChars(0, -1), "");
}

TEST_F(NationalTest, ResourceStringsAndTheirFallback) {
  MGController* c = makeController();
  char buffer[500];
  EXPECT_EQ(c->loadResString(10013, buffer), 1);
  EXPECT_STREQ(buffer, "Feed Not Found");
  EXPECT_EQ(c->loadResString(9902, buffer), 1);
  EXPECT_STREQ(buffer, "Severe Error");
  EXPECT_EQ(c->loadResString(77, buffer), 0);
  EXPECT_EQ(c->loadResString(-1, buffer), 0);
  // Where loadResString reports 0, getCharRes still returns a text that names the id. The caller
  // owns the result in both cases and releases it with MFree.
  char* text = c->getCharRes(77);
  EXPECT_STREQ(text, "Resource String 77 not found!");
  MFree(text);
  text = c->getCharRes(12013);
  EXPECT_STREQ(text, "!RTF");
  MFree(text);
}

TEST_F(NationalTest, ErrorTextsTagsAndFallbacks) {
  MGController* c = makeController();
  // Messages are looked up at 10000 plus the code and tags at 12000 plus the code, so 13 uses
  // 10013 and 12013. Codes without a string get a text built from the number. For 2147483647 a
  // plain addition of 10000 would overflow an int.
  struct Case {
    int code;
    const char* message;
    const char* tag;
  } cases[] = {{0, "No Error", "!NE"},
               {13, "Feed Not Found", "!RTF"},
               {51, "The save was blocked by an AddIn.", "!SBBA"},
               {200, "File Not Found File Error", "!FSFNF"},
               {60, "ERROR 60", "ERR#60"},
               {412, "ERROR 412", "ERR#412"},
               {2000000000, "ERROR 2000000000", "ERR#2000000000"},
               {2147483647, "ERROR 2147483647", "ERR#2147483647"}};
  for (const Case& k : cases) {
    char message[500] = {};
    char tag[64] = {};
    c->getErrorString(k.code, message);
    c->getShortErrorString(k.code, tag);
    EXPECT_STREQ(message, k.message) << k.code;
    EXPECT_STREQ(tag, k.tag) << k.code;
    // The second answer comes from the cache and is the same.
    c->getErrorString(k.code, message);
    EXPECT_STREQ(message, k.message) << k.code;
  }
  char message[500];
  // A negative code has its own wording, "Error" in mixed case, and cannot serve as a cache index.
  c->getErrorString(-5, message);
  EXPECT_STREQ(message, "Error -5");
}

TEST_F(NationalTest, CachesGrowToTheCodeButStayBounded) {
  MGController* c = makeController();
  char message[500];
  EXPECT_EQ(c->getErrorCacheSize(), 64);
  c->getErrorString(60, message);
  EXPECT_EQ(c->getErrorCacheSize(), 64);
  c->getErrorString(412, message);
  // Growth goes to the code plus one, just enough to make 412 a valid index. The tag lookup of 500
  // below raises the same reported size to 501.
  EXPECT_EQ(c->getErrorCacheSize(), 413);
  char tag[64];
  c->getShortErrorString(500, tag);
  EXPECT_EQ(c->getErrorCacheSize(), 501);
  // A huge code is answered without growing the caches to its size.
  c->getErrorString(1 << 30, message);
  c->getShortErrorString(1 << 30, tag);
  EXPECT_STREQ(message, "ERROR 1073741824");
  EXPECT_LT(c->getErrorCacheSize(), 2000);
  c->getErrorString(-5, message);
  EXPECT_LT(c->getErrorCacheSize(), 2000);
}

TEST_F(NationalTest, TextsAreLoadedOnceThroughAnOverridingController) {
  int status = -1;
  auto* c = new CountingController("test", status, hab, 1);
  // Handing the object to the fixture's member makes it the current controller, as makeController
  // would.
  controller = c;
  char message[500];
  char tag[64];
  for (int i = 0; i < 3; ++i) {
    c->getErrorString(13, message);
    c->getShortErrorString(13, tag);
    c->getErrorString(30, message);
  }
  EXPECT_EQ(c->loads[10013], 1);
  EXPECT_EQ(c->loads[12013], 1);
  EXPECT_EQ(c->loads[10030], 1);
  // The buffer holds the text of code 30 because that is the last message lookup in each round.
  EXPECT_STREQ(message, "front end's general error");
  // Error records of the core ask the controller for their texts.
  MException e;
  e._init();
  e.setError(30, nullptr);
  char* text = e.getErrorText();
  EXPECT_STREQ(text, "front end's general error");
  MFree(text);
  e._destroy();
}

TEST_F(NationalTest, ConcurrentLookupsAgreeAndLoadEachTextOnce) {
  int status = -1;
  auto* c = new CountingController("test", status, hab, 1);
  controller = c;
  std::vector<std::thread> threads;
  std::vector<std::string> seen(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([c, t, &seen] {
      char message[500];
      char tag[64];
      for (int code = 0; code < 120; ++code) {
        // 7 and 11 share no factor with 120, so each thread visits every code exactly once, in an
        // order shifted by its number. Thread 1 starts with messages 1, 8, 15. Codes from 64 up
        // also make the caches grow while other threads read them.
        c->getErrorString((code * 7 + t) % 120, message);
        c->getShortErrorString((code * 11 + t) % 120, tag);
      }
      c->getErrorString(14, message);
      // Each thread writes only its own element of a vector sized beforehand, so no lock is
      // needed.
      seen[t] = message;
    });
  for (auto& th : threads) th.join();
  for (const auto& s : seen) EXPECT_EQ(s, "Divide by Zero");
  // The counts are read after all joins. Codes without a string, such as 60, must also be looked
  // up just once, so their fallback texts have to be cached too.
  for (int code = 0; code < 120; ++code) {
    EXPECT_EQ(c->loads[10000 + code], 1) << code;
    EXPECT_EQ(c->loads[12000 + code], 1) << code;
  }
}
