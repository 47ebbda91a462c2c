// The date and time functions, evaluated from formula text, and a cross-check of DATE and
// YEAR ... SECOND against serials that a small python3 script computes with its datetime
// module (data/date_serials.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EvalExpect.h"
#include "TestSupport.h"
#include "formula/MDateTime.h"

using namespace vorn::test;

namespace {

struct Case {
  const char* text;
  Expected expected;
};

class DateFunctionsTest : public EvalFixture {
 protected:
  void SetUp() override {
    // Distinct error codes in F1..F6, so the error order of several arguments shows.
    const int codes[] = {18, 22, 26, 27, 28, 29};
    for (int i = 0; i < 6; ++i) m.store.error(0, i, 5, codes[i]);
    m.store.number(0, 0, 0, 36526.75);  // A1: 1 January 2000, 18:00
    m.store.text(0, 1, 0, "12:00");     // A2
  }
};

constexpr double kSecond = 1.0 / 86400.0;

TEST_F(DateFunctionsTest, DateAndTimeBuildSerialsWithTheirClamps) {
  const Case cases[] = {
      {"=DATE(1985,12,1)", num(31382)},
      {"=DATE(85,12,1)", num(31382)},   // below 1000: 1900 is added
      {"=DATE(85,17,1)", num(31382)},   // the month is clamped to 12
      {"=@DATE(2000,0,1)", num(36526)},
      {"=DATE(2000,1,0)", num(36526)},
      {"=DATE(2000,1,40)", num(36556)},  // the day is clamped to 31
      {"=DATE(2000,2,31)", num(36587)},  // 31 February runs on into 2 March
      {"=DATE(2000,1,1,12)", num(36526.5)},
      {"=DATE(2000,1,1,25,70,-5)", num(36526 + (23 * 3600 + 59 * 60) * kSecond)},
      {"=DATE(2000,1,1,0,0,60.9)", num(36526 + 59 * kSecond)},
      {"=DATE(2000.9,1.9,1.9)", num(36526)},  // parts are truncated
      {"=TIME(12,0,0)", num(0.5)},
      {"=@TIME(25,0,0)", num(23.0 / 24.0)},
      {"=TIME(-1,-1,-1)", num(0)},
      {"=TIME(0,0,90)", num(59 * kSecond)},
      // Numbers far beyond any date are held before they are truncated.
      {"=YEAR(DATE(1E300,1,1))", num(3200)},
      {"=DATE(-1E300,1,1)", num(-328716)},  // 1 January 1000
      {"=DATE(2000,1E300,-1E300,1E300,-1E300,1E300)", num(36861 + (23 * 3600 + 59) * kSecond)},
      // A date before day 0 with a time keeps its day.
      {"=DAY(DATE(1850,6,15,12,0,0))", num(15)},
      {"=HOUR(DATE(1850,6,15,12,0,0))", num(12)},
      // The error of the argument popped first: second, minute, hour, day, month, year.
      {"=DATE(F1,F2,F3,F4,F5,F6)", err(29)},
      {"=DATE(F1,F2,F3,F4,F5)", err(28)},
      {"=DATE(F1,F2,F3,F4)", err(27)},
      {"=DATE(F1,F2,F3)", err(26)},
      {"=DATE(F1,F2,1)", err(22)},
      {"=DATE(F1,1,1)", err(18)},
      {"=TIME(F1,F2,F3)", err(26)},
      {"=TIME(F1,F2,0)", err(22)},
  };
  for (const Case& c : cases) EXPECT_TRUE(holds(run(c.text), c.expected)) << c.text;
}

TEST_F(DateFunctionsTest, PartsOfSerials) {
  const Case cases[] = {
      {"=YEAR(A1)", num(2000)},
      {"=@MONTH(A1)", num(1)},
      {"=DAY(A1)", num(1)},
      {"=HOUR(A1)", num(18)},
      {"=MONTH(36525)", num(12)},    // 31 December 1999
      {"=DAY(36557)", num(1)},       // 1 February 2000
      {"=MINUTE(TIME(1,2,3))", num(2)},
      {"=@SECOND(TIME(1,2,3))", num(3)},
      {"=@HOUR(TIME(23,59,59))", num(23)},
      // The parts of the serial DATE built, not of the fields it was given.
      {"=DAY(DATE(2000,2,31))", num(2)},
      {"=MONTH(DATE(2000,2,31))+DAY(DATE(2000,2,31))", num(5)},
      {"=@YEAR(-0.25)", num(1899)},  // six hours before day 0: 29 December 1899, 18:00
      {"=@DAY(-0.25)", num(29)},
      {"=@MINUTE(-0.25)", num(0)},
      {"=HOUR(-0.25)", num(18)},
      {"=YEAR(\"abc\")", num(1899)},  // a text that reads as no number is day 0
      {"=YEAR(F3)", err(26)},
  };
  for (const Case& c : cases) EXPECT_TRUE(holds(run(c.text), c.expected)) << c.text;
}

TEST_F(DateFunctionsTest, NowAndTodayShareTheEvaluationsInstant) {
  const Case cases[] = {
      {"=TODAY-INT(NOW)", num(0)},
      {"=@TODAY-INT(@NOW())", num(0)},
      {"=NOW()-@NOW", num(0)},
  };
  for (const Case& c : cases) EXPECT_TRUE(holds(run(c.text), c.expected)) << c.text;
  const StandInModel::Cell& now = run("=NOW");
  ASSERT_EQ(now.kind, MCellValue::NUMBER);
  EXPECT_DOUBLE_EQ(now.number, m.stack->getNow());
  EXPECT_NEAR(now.number, nowSerial(), 3600 * kSecond);
}

TEST_F(DateFunctionsTest, DateAndTimeTexts) {
  const Case cases[] = {
      {"=DATEVALUE(\"12/25/1999\")", num(36519)},
      {"=@DATEVALUE(\"25-Dec-99\")", num(36519)},
      {"=DATEVALUE(\"12/25/1999 and more\")", err(45)},
      {"=DATEVALUE(\"12:00\")", err(45)},  // a time is no date
      {"=DATEVALUE(\"\")", err(45)},
      {"=DATEVALUE(F2)", err(22)},
      {"=TIMEVALUE(\"12:00\")", num(0.5)},
      {"=TIMEVALUE(A2)", num(0.5)},
      {"=@TIMEVALUE(\"6:30 pm\")", num(18.5 / 24.0)},
      {"=TIMEVALUE(\"12:00 xyz\")", err(45)},
      {"=TIMEVALUE(\"noon\")", err(45)},
      {"=TIMEVALUE(F1)", err(18)},
  };
  for (const Case& c : cases) EXPECT_TRUE(holds(run(c.text), c.expected)) << c.text;
}

struct Reference {
  int year, month, day, hour, minute, second;
  double serial;
};

// The script's table: python3 runs it now, so the serials come from its calendar, not ours.
std::vector<Reference> referenceSerials() {
  std::string command = "python3 " + sourcePath("core/formula/data/date_serials.py");
  std::vector<Reference> rows;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return rows;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream in(line);
    Reference r{};
    if (in >> r.year >> r.month >> r.day >> r.hour >> r.minute >> r.second >> r.serial) rows.push_back(r);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return rows;
}

TEST_F(DateFunctionsTest, DatesAgreeWithAnIndependentCalendar) {
  std::vector<Reference> rows = referenceSerials();
  ASSERT_GE(rows.size(), 600u) << "python3 and its datetime module are needed (scripts/packages/base.txt)";
  for (const Reference& r : rows) {
    char text[160];
    std::snprintf(text, sizeof text, "=DATE(%d,%d,%d,%d,%d,%d)", r.year, r.month, r.day, r.hour, r.minute, r.second);
    EXPECT_TRUE(holds(run(text), num(r.serial))) << text;
    const int parts[] = {r.year, r.month, r.day, r.hour, r.minute, r.second};
    const char* names[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
    for (int i = 0; i < 6; ++i) {
      std::snprintf(text, sizeof text, "=%s(%.17g)", names[i], r.serial);
      EXPECT_TRUE(holds(run(text), num(parts[i]))) << text;
    }
  }
}

}  // namespace
