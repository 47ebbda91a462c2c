/*
 * Checks the readers that decide what a typed cell text is: a number, a formula, a date or time, a
 * clock time, a label or a quoted string. The tests walk tables that pair a text with the expected
 * verdict and, for most readers, the count of characters read, because a reader may stop early and
 * leave the rest of the text to its caller. The national settings and the date-time source
 * influence some results from outside the call, so tests that change them do it through scope
 * objects that withdraw the change on exit.
 */
#include "formula/CellInput.h"

#include "formula/MDateTime.h"
#include "formula/MNational.h"

#include "pm/dos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Installs a national settings record for the life of a test.
class NationalScope {
public:
    explicit NationalScope(const char* decimal)
    {
        // Starting from the defaults leaves the decimal separator as the one setting that differs.
        mSettings = defaultNationalSettings();
        // The copy has no bound, so the separator and its terminator must fit the field.
        std::strcpy(mSettings.decimalSeparator, decimal);
        // The address of a member is handed over, so this object has to outlive the reads that
        // depend on it. The destructor withdraws the pointer before the member goes away.
        setNationalSettings(&mSettings);
    }
    ~NationalScope() { setNationalSettings(nullptr); }

private:
    MNationalSettings mSettings;
};

// A text that is no number expects 0 in value, length and format as well, since checkNumbers
// compares the outputs after a failure too.
struct NumberCase {
    const char* text;
    int found;
    double value;
    int length;
    int format;
};

// Sends each text through four entry points that must agree on verdict, value, length and format,
// so a change to one of them that the others don't follow shows up here.
void checkNumbers(const NumberCase* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const NumberCase& c = cases[i];
        // No row expects these start values, so an output that was never written fails the
        // comparison.
        double value = -99;
        int length = -99, format = -99;
        EXPECT_EQ(isNumberLenType(c.text, &value, &length, &format), c.found) << c.text;
        // The comparison is exact: "15%" must give the very double that the literal 0.15 stands
        // for.
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
        EXPECT_EQ(format, c.format) << c.text;
        EXPECT_EQ(lenOfNumber(c.text), c.length) << c.text;
        int format2 = -1;
        EXPECT_EQ(lenOfNumberType(c.text, &format2), c.length) << c.text;
        EXPECT_EQ(format2, c.format) << c.text;
        double v2 = -1;
        EXPECT_EQ(isNumber(c.text, &v2), c.found) << c.text;
        EXPECT_EQ(v2, c.value) << c.text;
    }
}

TEST(CellInputTest, NumbersWithDecimalPoint)
{
    // The length tells where reading stopped. "1,000" yields 1 with length 1 because the comma
    // ends the number, and "$5%" yields 5 with length 2 because no percent sign is read after a
    // dollar amount. Exponents out of range still count as read in full: the value becomes
    // infinity or 0.
    const NumberCase cases[] = {
        {"-12.5e2", 1, -1250, 7, 579},
        {"$3.50", 1, 3.5, 5, 1026},
        {"15%", 1, 0.15, 3, 642},
        {"5.", 1, 5, 2, 0},
        {".5", 1, 0.5, 2, 0},
        {"e5", 0, 0, 0, 0},
        {"$", 0, 0, 0, 0},
        {"$x", 0, 0, 0, 0},
        {"1,000", 1, 1, 1, 0},
        {"", 0, 0, 0, 0},
        {".", 0, 0, 0, 0},
        {"-.", 0, 0, 0, 0},
        {"+7", 1, 7, 2, 0},
        {"-0.25", 1, -0.25, 5, 0},
        {"$-.5", 1, -0.5, 4, 1026},
        {"$+2", 1, 2, 3, 1026},
        {"$-x", 0, 0, 0, 0},
        {"5e", 1, 5, 1, 0},          // an "e" without digits is not read
        {"5e+", 1, 5, 1, 0},
        {"5E-3", 1, 0.005, 4, 579},
        {"2e3%", 1, 2000, 3, 579},   // no percent after an exponent
        {"$5%", 1, 5, 2, 1026},
        {"12 ", 1, 12, 2, 0},
        {" 12", 0, 0, 0, 0},         // blanks are not skipped
        {"0.1", 1, 0.1, 3, 0},
        {"123456789.123", 1, 123456789.123, 13, 0},
        {"1E+12", 1, 1e12, 5, 579},
        {"1.7976931348623157E+308", 1, 1.7976931348623157e308, 23, 579},
        {"1e999", 1, HUGE_VAL, 5, 579},
        {"-1e999", 1, -HUGE_VAL, 6, 579},
        {"1e-999", 1, 0.0, 6, 579},
        {"0.000000000000000000000000000000000000000001e-999", 1, 0.0, 49, 579},
    };
    checkNumbers(cases, sizeof cases / sizeof cases[0]);
    EXPECT_EQ(isNumberLenType(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(CellInputTest, NumbersWithDecimalComma)
{
    // Must be in place before checkNumbers runs. With it ",5%" is 0.5 divided by 100, giving 0.005
    // over 3 characters, and "-1,5e1" is -1.5 times 10.
    NationalScope comma(",");
    const NumberCase cases[] = {
        {"3,25", 1, 3.25, 4, 0},
        {"1.000", 1, 1, 1, 0},     // "." is neither decimal nor thousands separator then
        {"$,5", 1, 0.5, 3, 1026},
        {",5%", 1, 0.005, 3, 642},
        {"-1,5e1", 1, -15, 6, 579},
    };
    checkNumbers(cases, sizeof cases / sizeof cases[0]);
}

TEST(CellInputTest, LongDigitRunsAreReadExactly)
{
    // The value is far beyond the range of a double and becomes infinity, yet the length still has
    // to cover all 3000 digits.
    std::string many(3000, '9');
    double v = 0;
    int len = 0;
    ASSERT_EQ(isNumberLen(many.c_str(), &v, &len), 1);
    EXPECT_EQ(len, 3000);
    EXPECT_EQ(v, HUGE_VAL);
    // This is 5 times 10 to the power -401, too small for a double, so it reads as 0 with all 403
    // characters counted.
    std::string small = "0." + std::string(400, '0') + "5";
    ASSERT_EQ(isNumberLen(small.c_str(), &v, &len), 1);
    EXPECT_EQ(len, static_cast<int>(small.size()));
    EXPECT_EQ(v, 0.0);
}

TEST(CellInputTest, Formulas)
{
    // A leading sign does not settle the matter: "-5" and "-5%" are numbers from end to end and so
    // no formulas, while "-5x" goes on after its number and is one. A lead character with nothing
    // behind it is no formula, nor is "1+2", which has no lead character.
    const struct {
        const char* text;
        int formula;
    } cases[] = {
        {"=A1", 1},   {"==", 0},       {"=", 0},     {"= =A1", 0}, {"@SUM(A1)", 1},
        {"@", 0},     {"(A1)", 1},     {"(", 0},     {"-5", 0},    {"-A1", 1},
        {"--5", 0},   {"- -5", 0},     {"+-5", 0},   {"+A1", 1},   {"-", 0},
        {"-5%", 0},   {"-5x", 1},      {"#not#1", 1}, {"#NOT#A1", 1}, {"#not", 0},
        {"A1", 0},    {"  =A1", 1},    {" -A1", 1},  {"", 0},      {"1+2", 0},
        {"$5", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isFormula(c.text), c.formula) << '"' << c.text << '"';
    EXPECT_EQ(isFormula(nullptr), 0);
}

// Takes month and day counted from 1, while setFields counts both from 0: 25 December 1999 is
// passed on as 1999, 11, 24.
double dateSerial(int year, int month, int day)
{
    MDateTime dt;
    dt.setFields(year, month - 1, day - 1, 0, 0, 0);
    return dt.serial();
}

// Fields not set here keep what the caller had in them.
void clockIn2031(PDATETIME dt)
{
    dt->year = 2031;
    dt->month = 7;
    dt->day = 4;
    dt->hours = 23;
    dt->minutes = 59;
}

// Dates without a year take the year of the system clock, here a fixed one.
class FixedClock {
public:
    FixedClock() { VornSetDateTimeSource(clockIn2031); }
    // Without this, tests that run later would go on reading the year 2031.
    ~FixedClock() { VornSetDateTimeSource(nullptr); }
};

TEST(CellInputTest, DatesAndTimes)
{
    FixedClock clock;
    // Has to equal the year that clockIn2031 reports, as rows for texts without a year are built
    // from it.
    const int thisYear = 2031;
    // Short years get 1900 added, so "1/2/3" is 2 January 1903 and "25.12.499" falls in 2399.
    // Blanks on both sides count as read, which makes "  12/25/99  " 12 characters long. Times are
    // fractions of a day: 10:30 is 10.5 / 24 = 0.4375.
    const struct {
        const char* text;
        int read;      // -1: not a date or time
        double value;
        int isTime;
    } cases[] = {
        {"12/25/1999", 10, dateSerial(1999, 12, 25), 0},
        {"25.12.99", 8, dateSerial(1999, 12, 25), 0},
        {"1999/12/25", 10, dateSerial(1999, 12, 25), 0},
        {"25-Dec-99", 9, dateSerial(1999, 12, 25), 0},
        {"25-dec-1999", 11, dateSerial(1999, 12, 25), 0},
        {"Dec-99", 6, dateSerial(1999, 12, 1), 0},
        {"13/25/1999", -1, 0, 0},
        {"10:30", 5, 0.4375, 1},
        {"10:30:30", 8, (10 * 3600 + 30 * 60 + 30) / 86400.0, 1},
        {"25:00", 5, 25.0 / 24.0, 1},   // no range check on times
        {"3x4", 3, dateSerial(thisYear, 3, 4), 0},
        {"12/25", 5, dateSerial(thisYear, 12, 25), 0},
        {"  12/25/99  ", 12, dateSerial(1999, 12, 25), 0},
        {"1/2/3", 5, dateSerial(1903, 1, 2), 0},
        {"2/31/1999", 9, dateSerial(1999, 3, 3), 0},   // runs on into March
        {"5-May", 5, dateSerial(thisYear, 5, 5), 0},
        {"May-2001", 8, dateSerial(2001, 5, 1), 0},
        {"Dec 99", -1, 0, 0},          // a month name first needs "-"
        {"Dec-25-99", -1, 0, 0},       // month name, day and year is not read
        {"Dec-Jan", -1, 0, 0},
        {"32-Dec", -1, 0, 0},
        {"25.12", -1, 0, 0},           // dotted dates need all three parts
        {"25.13.99", -1, 0, 0},
        {"25.12.600", -1, 0, 0},       // dotted years 0-499 or 1900-2999 only
        {"25.12.499", 9, dateSerial(2399, 12, 25), 0},
        {"25.12.3000", -1, 0, 0},
        {"12/25/", 5, dateSerial(thisYear, 12, 25), 0},   // the "/" without a year stays unread
        {"0/5", -1, 0, 0},
        {"5", -1, 0, 0},
        {"5;6", -1, 0, 0},
        {"abc", -1, 0, 0},
        {"", -1, 0, 0},
        {"10:Dec", -1, 0, 0},
    };
    for (const auto& c : cases) {
        double value = -5;
        int isTime = -5;
        EXPECT_EQ(readDateTimeText(c.text, &value, &isTime), c.read) << c.text;
        // After a refusal the outputs are left unchecked, so these rows promise nothing about
        // them.
        if (c.read >= 0) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
            EXPECT_EQ(isTime, c.isTime) << c.text;
        }
    }
    EXPECT_EQ(readDateTimeText(nullptr, nullptr, nullptr), -1);

    // Huge numbers neither overflow nor wrap around into small dates.
    double value = 0;
    // Twenty nines exceed a 64-bit integer, so digits added up in one would wrap. The 24
    // characters read are those digits and "/1/1".
    EXPECT_EQ(readDateTimeText("99999999999999999999/1/1", &value, nullptr), 24);
    EXPECT_GT(value, dateSerial(3200, 1, 1));
    EXPECT_EQ(readDateTimeText("1/99999999999999999999", &value, nullptr), -1);
    EXPECT_EQ(readDateTimeText("99999999999999999999:1", &value, nullptr), 22);
    EXPECT_GT(value, 1e7);
}

TEST(CellInputTest, AnyTypeOfNumberPrefersDatesAndTimes)
{
    // "12/25/1999" must come back as a date of length 10, not as the number 12 of length 2, so
    // dates and times have to be tried before plain numbers.
    const struct {
        const char* text;
        int found;
        double value;
        int format;
        int length;
    } cases[] = {
        {"12/25/1999", 1, dateSerial(1999, 12, 25), 1585, 10},
        {"10:30", 1, 0.4375, 1604, 5},
        {"3.5", 1, 3.5, 0, 3},          // a dotted pair is no date
        {"$3.50", 1, 3.5, 1026, 5},
        {"15%", 1, 0.15, 642, 3},
        {"abc", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        double value = -1;
        int format = -1, length = -1;
        // Format comes before length here, the reverse of isNumberLenType. Both are int pointers,
        // so swapping them would still compile.
        EXPECT_EQ(isItAnyTypeOfNumber(c.text, &value, &format, &length), c.found) << c.text;
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        EXPECT_EQ(format, c.format) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
}

TEST(CellInputTest, ClockTimes)
{
    // Unlike readDateTimeText, this reader checks ranges: "24:00" and "10:60" are refused. 12 am
    // is hour 0, so "12:30 am" is 1800 seconds, and "1:15p" counts from hour 13. A colon with no
    // seconds behind it stays unread, hence length 5 for "10:30:".
    const struct {
        const char* text;
        int ok;
        int seconds;
        int length;
    } cases[] = {
        {"12:30 am", 1, 1800, 8},
        {"12:00 PM", 1, 43200, 8},
        {"13:00 pm", 0, 0, 0},
        {"1:15p", 1, 13 * 3600 + 15 * 60, 5},
        {"9.05.07", 1, 9 * 3600 + 5 * 60 + 7, 7},
        {"23:59:59  ", 1, 86399, 10},
        {"11:59 PM ", 1, 86340, 9},
        {"24:00", 0, 0, 0},
        {"10:60", 0, 0, 0},
        {"10:30:60", 0, 0, 0},
        {"10:", 0, 0, 0},
        {":30", 0, 0, 0},
        {"10", 0, 0, 0},
        {"10:30:", 1, 37800, 5},
        {"99999999999999:00", 0, 0, 0},
    };
    for (const auto& c : cases) {
        int seconds = -1, length = -1;
        EXPECT_EQ(parseTimeText(c.text, &seconds, &length), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
            EXPECT_EQ(length, c.length) << c.text;
        }
    }
}

TEST(CellInputTest, LabelsAndQuotedTexts)
{
    // A "$" may continue a label but not start one: "A$1+B" gives 3 characters, "$A" none. A
    // refused text must set the length to 0.
    const struct {
        const char* text;
        int label;
        int length;
    } labels[] = {
        {"Sales_1.x?", 1, 10}, {"1abc", 0, 0},   {"_x", 1, 2},     {"\\a\\b", 1, 4},
        {"A$1+B", 1, 3},       {"a b", 1, 1},    {"", 0, 0},       {"$A", 0, 0},
    };
    for (const auto& c : labels) {
        int length = -1;
        EXPECT_EQ(isLabel(c.text, &length), c.label) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }

    // The length includes both quotes. A doubled quote or one behind a backslash belongs to the
    // content, so three quotes in a row are an opening one and a doubled one, and the string never
    // closes.
    const struct {
        const char* text;
        int string;
        int length;
    } strings[] = {
        {"\"ab\"\"c\"", 1, 7},   {"\"abc", 0, 0},       {"\"\"", 1, 2},
        {"\"a\\\"b\" rest", 1, 6}, {"\"a\\", 0, 0},      {"\"\"\"", 0, 0},
        {"abc\"", 0, 0},          {"\"x\"+\"y\"", 1, 3}, {"", 0, 0},
    };
    for (const auto& c : strings) {
        int length = -1;
        EXPECT_EQ(isString(c.text, &length), c.string) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
    EXPECT_EQ(isString(nullptr, nullptr), 0);
    EXPECT_EQ(isLabel(nullptr, nullptr), 0);
}

}  // namespace
