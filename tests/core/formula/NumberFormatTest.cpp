/*
 * Compares the texts the number, percent, currency, date and time formatters write into a caller's
 * buffer with expected strings, and reads general-style texts back as numbers. The parameterised
 * cases run twice, once under each national setting: the fixture installs its own settings record
 * before a case and detaches it afterwards, so the formatters pick up the marks from shared state,
 * not from arguments. Two plain tests at the end install records themselves, one with unusual
 * texts and one while other threads are formatting. Whoever installs a record must detach it
 * again, since later tests expect the defaults to be current.
 */
#include "formula/NumberFormat.h"

#include "formula/CellInput.h"
#include "formula/MDateTime.h"
#include "formula/MNational.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The two national settings every display case runs under: the defaults (month-day-year,
// "," thousands, "." decimal, ":" time, AM/PM, 12-hour default) and a day-month-year set with
// "." thousands, "," decimal, "." time separator and a 24-hour default.
MNationalSettings settingsA()
{
    return defaultNationalSettings();
}

MNationalSettings settingsB()
{
    // The first two texts are the decimal and thousands marks, in that order. The last two numbers
    // are styles: date style 40 writes "25.12.99" and time style 3 writes "18.00", which is what
    // the national date style 49 and time style 4 must give under these settings.
    MNationalSettings s = {",", ".", ".", "a.m.", "p.m.", 40, 3};
    return s;
}

// The parameter is 0 for the default settings and 1 for the comma-decimal set. A test that needs
// the marks takes them from the fixture, so one body serves both runs.
class NumberFormatTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        mSettings = GetParam() == 0 ? settingsA() : settingsB();
        setNationalSettings(&mSettings);
    }
    void TearDown() override { setNationalSettings(nullptr); }

    bool a() const { return GetParam() == 0; }
    // Chooses the expectation for the current run. Where a text has no national mark in it, the
    // tests compare with one plain string instead.
    const char* pick(const char* forA, const char* forB) const { return a() ? forA : forB; }
    char thousands() const { return mSettings.thousandsSeparator[0]; }
    char decimal() const { return mSettings.decimalSeparator[0]; }

    // Installed by address in SetUp, so it has to live as long as the test body. TearDown detaches
    // it before the fixture is destroyed.
    MNationalSettings mSettings;
};

INSTANTIATE_TEST_SUITE_P(National, NumberFormatTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("PointDecimal")
                                                    : std::string("CommaDecimal");
                         });

std::string general(double x)
{
    char out[theFORMATBUFFER];
    formatGeneral(x, out);
    return out;
}

std::string exact(double x)
{
    char out[theFORMATBUFFER];
    formatGeneralExact(x, out);
    return out;
}

// What cells show and what a number becomes as text in a formula.
TEST_P(NumberFormatTest, GeneralStyle)
{
    // The rows around 1e12 and 1e-12 fix where the form changes: 1e11 is written out while 1e12
    // takes an exponent, and 1e-12 takes an exponent while 1.5e-12 is written out and rounds to 2
    // in the twelfth place. At the low end 1e-259 still shows, but 1e-300 shows as plain zero
    // without a sign.
    const struct {
        double x;
        const char* forA;
        const char* forB;
    } cases[] = {
        {2, "2", "2"},
        {1.5, "1.5", "1,5"},
        {-0.25, "-0.25", "-0,25"},
        {1e12, "1E+12", "1E+12"},
        {1e-13, "1E-13", "1E-13"},
        {1e-300, "0", "0"},
        {-1e-300, "0", "0"},
        {0.0, "0", "0"},
        {-0.0, "0", "0"},
        {5e-324, "0", "0"},
        {1e-259, "1E-259", "1E-259"},
        // Twelve places at most, and never past the fifteenth significant digit, where the
        // digits would be the binary representation's noise.
        {123456789.123, "123456789.123", "123456789,123"},
        {123456.7890123456, "123456.789012346", "123456,789012346"},
        {0.1 + 0.2, "0.3", "0,3"},
        {1.0 / 3.0, "0.333333333333", "0,333333333333"},
        {2.0 / 3.0, "0.666666666667", "0,666666666667"},
        {0.49999999999999994, "0.5", "0,5"},
        {-3.456, "-3.456", "-3,456"},
        {1.5e-12, "0.000000000002", "0,000000000002"},
        {99999.99999999999, "100000", "100000"},
        // "%G": six significant digits and a "." under any national setting.
        {1234567890123.0, "1.23457E+12", "1.23457E+12"},
        {-1234567890123.0, "-1.23457E+12", "-1.23457E+12"},
        {1.7976931348623157e308, "1.79769E+308", "1.79769E+308"},
        {2.5e-250, "2.5E-250", "2.5E-250"},
        {100, "100", "100"},
        {1e11, "100000000000", "100000000000"},
        {999999999999.5, "999999999999.5", "999999999999,5"},
        {1e-12, "1E-12", "1E-12"},
        {0.001, "0.001", "0,001"},
        {NAN, "NaN", "NaN"},
        {HUGE_VAL, "INF", "INF"},
        {-HUGE_VAL, "-INF", "-INF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(general(c.x), pick(c.forA, c.forB)) << c.x;
}

// The reading-back form, for edit texts and formula text.
TEST_P(NumberFormatTest, GeneralExactForm)
{
    // The exact form shares the general style's zero and exponent limits but not its digit limit.
    // So 0.1 + 0.2 shows all seventeen digits here where the general style shows 0.3, and
    // 1234567890123 keeps its thirteen digits in the exponent form.
    const struct {
        double x;
        const char* forA;
        const char* forB;
    } cases[] = {
        {2, "2", "2"},
        {-0.25, "-0.25", "-0,25"},
        {1e12, "1E+12", "1E+12"},
        {1e-300, "0", "0"},
        {1e-259, "1E-259", "1E-259"},
        {123456789.123, "123456789.123", "123456789,123"},
        {1234567890123.0, "1.234567890123E+12", "1.234567890123E+12"},
        {0.1 + 0.2, "0.30000000000000004", "0,30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333", "0,3333333333333333"},
        {1.5e-12, "0.0000000000015", "0,0000000000015"},
        {1.7976931348623157e308, "1.7976931348623157E+308", "1.7976931348623157E+308"},
        {NAN, "NaN", "NaN"},
        {-HUGE_VAL, "-INF", "-INF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exact(c.x), pick(c.forA, c.forB)) << c.x;
}

// The general style reads back as the number to within its fifteen significant digits.
TEST_P(NumberFormatTest, GeneralStyleIsTheNumberToFifteenDigits)
{
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 random(20261227);
    for (int i = 0; i < 20000; ++i) {
        // The divisor lies between 3 and 99999, so it is never zero and the quotient stays below
        // about 3.4e11, under the limit where the general style turns to an exponent.
        double x = static_cast<double>(random() % 1000000000000ULL) / static_cast<double>(random() % 99997 + 3);
        if (random() % 2)
            x = -x;
        std::string shown = general(x);
        // The exponent form carries just six significant digits, so the fifteen-digit bound below
        // would not hold for it.
        if (shown.find('E') != std::string::npos)
            continue;
        double back = 0;
        int length = 0;
        // The length must cover the whole text as well. A reader that stopped at an unknown
        // decimal mark would take "1,5" as 1 with length 1 and still report a number.
        ASSERT_EQ(isNumberLen(shown.c_str(), &back, &length), 1) << shown;
        ASSERT_EQ(length, static_cast<int>(shown.size())) << shown;
        // Off by at most half a unit of the last place shown: the fifteenth significant
        // digit, or the twelfth place (beside the rounding of both doubles).
        double lastPlace = std::max(std::pow(10.0, std::floor(std::log10(std::fabs(x))) - 14.0), 1e-12);
        // Slack of four machine epsilons relative to x, for the rounding in both doubles. It is
        // added to half the last place: for 1234.5 the fifteenth digit stands at 1e-11, giving
        // 5e-12, while for 0.5 it would stand at 1e-15 and the twelfth place, 1e-12, takes over.
        double representation = 4.0 * std::fabs(x) * 2.220446049250313e-16;
        ASSERT_LE(std::fabs(back - x), 0.5 * lastPlace + representation) << shown << " for " << x;
    }
}

// The exact form reads back as the same number, with no more digits than the double needs.
TEST_P(NumberFormatTest, GeneralExactFormReadsBackAsTheSameDouble)
{
    std::mt19937_64 random(20261221);
    // The exponents keep to the range in which the style shows a value: smaller magnitudes may be
    // written as "0" and could not read back. The top stays below the largest double, so the
    // product with the mantissa cannot overflow.
    std::uniform_real_distribution<double> exponent(-259.0, 307.0);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        double x;
        switch (i % 4) {
        case 0:   // any magnitude the style shows
            x = mantissa(random) * std::pow(10.0, std::floor(exponent(random)));
            break;
        case 1:   // amounts with few decimals, as typed
            // At most 99999999.999, with three decimals, so these take the plain form.
            x = static_cast<double>(random() % 100000000000ULL) / 1000.0;
            break;
        case 2:   // results of arithmetic
            // The divisor is 3 to 999, which gives many quotients without a finite decimal
            // expansion. These need up to seventeen digits to read back.
            x = static_cast<double>(random() % 1000000) / static_cast<double>(random() % 997 + 3);
            break;
        default:   // near the branch limits
            x = (i % 8 == 3 ? 1e12 : 1e-12) * (1.0 + static_cast<double>(random() % 1000 - 500) * 1e-6);
            break;
        }
        if (random() % 2)
            x = -x;
        std::string shown = exact(x);
        bool exponentForm = shown.find('E') != std::string::npos;
        if (!a() && exponentForm)
            continue;   // the exponent form always uses "." and is read under "." settings
        double back = 0;
        int length = 0;
        ASSERT_EQ(isNumberLen(shown.c_str(), &back, &length), 1) << shown;
        ASSERT_EQ(length, static_cast<int>(shown.size())) << shown;
        // Exact equality, with no tolerance. A negated zero passes too, because it is shown as "0"
        // and -0.0 compares equal to 0.0.
        ASSERT_EQ(back, x) << shown;

        // Fifteen significant digits are enough whenever they round-trip.
        char fifteen[64];
        std::snprintf(fifteen, sizeof fifteen, "%.15g", x);
        // If fifteen digits already give the same double back, the exact form may not show more.
        // Otherwise sixteen or seventeen digits are allowed and nothing is counted.
        if (std::strtod(fifteen, nullptr) == x) {
            int significant = 0;
            bool leading = true;
            // Zeros before the first other digit only place the decimal mark and are not counted:
            // "0.0000000000015" has two significant digits. Zeros after it do count, so "100" has
            // three.
            for (char ch : shown) {
                // The digits behind the E belong to the exponent, not to the number's precision.
                if (ch == 'E')
                    break;
                if (ch >= '0' && ch <= '9') {
                    if (ch != '0')
                        leading = false;
                    if (!leading)
                        ++significant;
                }
            }
            ASSERT_LE(significant, 15) << shown;
        }
        ++checked;
    }
    // Guards against a test that passes because nearly everything was skipped. Under the comma
    // settings the typed amounts and the quotients alone make 10000 plain texts, so at least one
    // text from the other two kinds must have been checked as well.
    EXPECT_GT(checked, 10000);
}

// These styles keep columns aligned: a number that is not in parentheses ends in a blank, which
// takes the place of the closing parenthesis. The fixed style marks negatives with a minus, the
// decimal and currency styles with parentheses.
TEST_P(NumberFormatTest, FixedDecimalAndCurrencyStyles)
{
    char out[theFORMATBUFFER];
    // The decimal and currency formatters are handed their marks, while the fixed style has no
    // such arguments and follows the installed settings.
    const char th = thousands();
    const char dec = decimal();

    formatFixed(-3.456, 2, out);
    EXPECT_STREQ(out, pick("-3.46 ", "-3,46 "));
    formatFixed(0.5, 0, out);
    EXPECT_STREQ(out, "1 ");
    formatFixed(1234.5, 1, out);
    EXPECT_STREQ(out, pick("1234.5 ", "1234,5 "));
    // Rounded to two places this is zero, and the minus must go with the digits instead of leaving
    // "-0.00".
    formatFixed(-1e-17, 2, out);
    EXPECT_STREQ(out, pick("0.00 ", "0,00 "));
    formatFixed(1e99, 2, out);
    EXPECT_STREQ(out, "Infinity ");
    formatFixed(-1e99, 2, out);
    EXPECT_STREQ(out, "-Infinity ");

    formatDecimal(-1234567.891, 2, out, th, dec);
    EXPECT_STREQ(out, pick("(1,234,567.89)", "(1.234.567,89)"));
    formatDecimal(1234, 0, out, th, dec);
    EXPECT_STREQ(out, pick("1,234 ", "1.234 "));
    formatDecimal(123, 0, out, th, dec);
    EXPECT_STREQ(out, "123 ");
    formatDecimal(1234567, 0, out, th, dec);
    EXPECT_STREQ(out, pick("1,234,567 ", "1.234.567 "));
    formatDecimal(0.125, 2, out, th, dec);
    EXPECT_STREQ(out, pick("0.13 ", "0,13 "));   // halves away from zero
    formatDecimal(-2.5, 0, out, th, dec);
    EXPECT_STREQ(out, "(3)");
    formatDecimal(0.004, 3, out, th, dec);
    EXPECT_STREQ(out, pick("0.004 ", "0,004 "));
    // A zero character for a mark leaves that mark out, so 1234.50 becomes the bare digits 123450.
    formatDecimal(1234.5, 2, out, 0, 0);
    EXPECT_STREQ(out, "123450 ");
    formatDecimal(NAN, 2, out, th, dec);
    EXPECT_STREQ(out, "NaN ");

    // The underscore variant writes only the number, without the trailing blank the other one
    // adds.
    _formatDecimal(1e99, 2, out, th, dec);
    EXPECT_STREQ(out, "Infinity");
    // Just under the size that turns into "Infinity": 1e97 has 98 digits, and the decimal mark and
    // two places bring it to 101 characters. No thousands mark is passed, so nothing else adds to
    // the length.
    _formatDecimal(1e97, 2, out, 0, dec);
    EXPECT_EQ(std::strlen(out), 101u);
    _formatDecimal(0, 0, out, th, dec);
    EXPECT_STREQ(out, "0");

    formatCurrency(-5, 2, out, "$", nullptr, th, dec);
    EXPECT_STREQ(out, pick("($5.00)", "($5,00)"));
    formatCurrency(5, 2, out, "$", nullptr, th, dec);
    EXPECT_STREQ(out, pick("$5.00 ", "$5,00 "));
    formatCurrency(1234.5, 2, out, nullptr, " DM", th, dec);
    EXPECT_STREQ(out, pick("1,234.50 DM ", "1.234,50 DM "));
    // Values shown as a word still get the affix and the parentheses like any other amount.
    formatCurrency(-1e99, 2, out, "$", "", th, dec);
    EXPECT_STREQ(out, "($Infinity)");

    std::string longAffix(300, 'x');
    // Each affix is cut to theMAXAFFIX characters. The remaining three are the opening
    // parenthesis, the digit 1 and the closing parenthesis.
    formatCurrency(-1, 0, out, longAffix.c_str(), longAffix.c_str(), th, dec);
    EXPECT_EQ(std::strlen(out), 2u * theMAXAFFIX + 3);
}

TEST_P(NumberFormatTest, PercentAndScientificStyles)
{
    char out[theFORMATBUFFER];
    formatPercent(0.004, 0, out);
    EXPECT_STREQ(out, "0%");
    // The value is -0.4 percent, which rounds to zero at no places, and the sign is dropped with
    // it.
    formatPercent(-0.004, 0, out);
    EXPECT_STREQ(out, "0%");
    formatPercent(0.125, 1, out);
    EXPECT_STREQ(out, pick("12.5%", "12,5%"));
    formatPercent(1, 2, out);
    EXPECT_STREQ(out, pick("100.00%", "100,00%"));
    formatPercent(-0.5, 0, out);
    EXPECT_STREQ(out, "-50%");

    // Unlike the exponent form of the general style, this one uses the national decimal mark and a
    // lower-case e with at least two exponent digits.
    formatSci(1234, 2, out);
    EXPECT_STREQ(out, pick("1.23e+03", "1,23e+03"));
    formatSci(-0.000123, 1, out);
    EXPECT_STREQ(out, pick("-1.2e-04", "-1,2e-04"));
    formatSci(5, 0, out);
    EXPECT_STREQ(out, "5e+00");
}

// Large values: the digits shown are the value's shortest decimal digits, then zeros down
// to the units.  1E25 gave 10000000000000000000000900 and 2E30
// 2000000000000000809000000000000 (the double was converted to int out of its range).
TEST_P(NumberFormatTest, LargeValuesShowTheirOwnDigits)
{
    char out[theFORMATBUFFER];
    // The digits are written with "." and the loop below swaps in the decimal mark of the current
    // settings.
    struct Case {
        double x;
        int places;
        const char* digits;
    } cases[] = {
        {1e25, 0, "10000000000000000000000000"},
        {2e30, 0, "2000000000000000000000000000000"},
        {1.25e40, 0, "12500000000000000000000000000000000000000"},
        {9007199254740991.0, 0, "9007199254740991"},          // 2^53 - 1: every digit exact
        {9007199254740993.0, 0, "9007199254740992"},          // 2^53 + 1 is held as 2^53
        {12345678901234567890.0, 0, "12345678901234567000"},  // shortest, not 12345678901234567168
        {123456.75, 1, "123456.8"},
        {2.5e16, 1, "25000000000000000.0"},
    };
    for (const Case& c : cases) {
        formatFixed(c.x, c.places, out);
        std::string digits = c.digits;
        std::replace(digits.begin(), digits.end(), '.', decimal());
        EXPECT_EQ(std::string(out), digits + " ") << c.x;
    }
    // Places asked for beyond the known digits are filled with zeros as well.
    formatFixed(1e25, 2, out);
    EXPECT_EQ(std::string(out), std::string("10000000000000000000000000") + decimal() + "00 ");
    formatCurrency(2e30, 0, out, "$", nullptr, thousands(), decimal());
    // 2E30 is a 2 followed by thirty zeros, that is ten groups of three, each behind its own
    // thousands mark.
    std::string expected = "$2";
    for (int group = 0; group < 10; ++group)
        expected += std::string(1, thousands()) + "000";
    EXPECT_EQ(std::string(out), expected + " ");
}

TEST_P(NumberFormatTest, PlacesAreBoundedSoTextsFitTheBuffer)
{
    char out[theFORMATBUFFER];
    // The list covers a negative count, none, ordinary counts and ones far beyond what a buffer
    // could hold, with 100 and 101 as neighbours.
    for (int places : {-5, 0, 15, 100, 101, 10000}) {
        // The largest doubles of both signs try the longest whole parts, 1e-300 tries a number
        // that is nothing but places, and 123.456 has digits on both sides of the mark.
        for (double x : {1.7976931348623157e308, -1.7976931348623157e308, 1e-300, 123.456}) {
            formatPercent(x, places, out);
            EXPECT_LT(std::strlen(out), static_cast<size_t>(theFORMATBUFFER));
            formatSci(x, places, out);
            EXPECT_LT(std::strlen(out), static_cast<size_t>(theFORMATBUFFER));
            formatFixed(x, places, out);
            EXPECT_LT(std::strlen(out), static_cast<size_t>(theFORMATBUFFER));
            formatCurrency(x, places, out, "$", "$", thousands(), decimal());
            EXPECT_LT(std::strlen(out), static_cast<size_t>(theFORMATBUFFER));
        }
    }
    formatFixed(1.25, -3, out);   // negative places count as none
    EXPECT_STREQ(out, "1 ");
}

// Gives 25 December 1999, 18:00. setFields counts months and days from zero, so 11 and 24 mean
// December and the 25th. The evening hour also shows that a time of day does not disturb the date
// styles.
double christmas1999Evening()
{
    MDateTime dt;
    dt.setFields(1999, 11, 24, 18, 0, 0);
    return dt.serial();
}

TEST_P(NumberFormatTest, EveryDateStyle)
{
    // The index is the style number. Entry 49 is null because that style depends on the settings
    // and gets its expectation in the loop.
    const char* const expected[53] = {
        "12/25/99",   "12/25",      "25-Dec",      "25-Dec-99",   "Dec-99",      "99/12/25",
        "25Dec99",    "Dec2599",    "25Dec",       "122599",      "1225",        "2512",
        "251299",     "Dec-25-99",  "Dec-25",      "Dec 25, 1999", "25121999",   "12251999",
        "121999",     "991225",     "25-Dec-1999", "Dec-25-1999", "Dec-1999",    "25-12-1999",
        "12-25-1999", "25-12",      "12-25",       "12-1999",     "25-12-99",    "12-25-99",
        "25/12/1999", "12/25/1999", "25/12",       "12/1999",     "25/12/99",    "25/12/1999",
        "12/25/1999", "25.12",      "12.25",       "12.1999",     "25.12.99",    "12.25.99",
        "25x12x1999", "12x25x1999", "25x12",       "12x25",       "12x1999",     "25x12x99",
        "12x25x99",   nullptr,      "1999x12x25",  "1999.12.25",  "1999-12-25",
    };
    const double serial = christmas1999Evening();
    char out[theFORMATBUFFER];
    for (int style = 0; style <= 52; ++style) {
        // The same style goes through the serial number and through a date object, and both ways
        // must give one text.
        formatDate(style, out, serial);
        // Style 49 stands for the national date style: 29 in the defaults writes "12-25-99", 40 in
        // the other set writes "25.12.99".
        const char* want = style == 49 ? pick("12-25-99", "25.12.99") : expected[style];
        EXPECT_STREQ(out, want) << "style " << style;
        MDateTime dt(serial);
        formatDateTime(&dt, style, out);
        EXPECT_STREQ(out, want) << "style " << style;
    }
    formatDateTime(nullptr, 0, out);
    EXPECT_STREQ(out, "ERROR");
    formatTimeTime(nullptr, 0, out);
    EXPECT_STREQ(out, "ERROR");
    // The nearest numbers outside 0 to 52 on both sides, and one far away.
    for (int style : {-1, 53, 1000}) {
        formatDate(style, out, serial);
        EXPECT_STREQ(out, "ERROR") << style;
    }
}

TEST_P(NumberFormatTest, DateYearsAndDays)
{
    char out[theFORMATBUFFER];
    // Takes months and days as people write them, from 1, and subtracts one for setFields. The
    // text goes through the shared buffer and is copied out, so each call stands alone.
    auto date = [&](int year, int month, int day, int style) {
        MDateTime dt;
        dt.setFields(year, month - 1, day - 1, 0, 0, 0);
        formatDateTime(&dt, style, out);
        return std::string(out);
    };
    // The styles with a two-digit year use it only for years it can name without doubt. The cases
    // on both edges show the span: 1931 and 2029 are short, 1930 and 2030 are written in full.
    EXPECT_EQ(date(2035, 12, 25, 0), "12/25/2035");
    EXPECT_EQ(date(1930, 12, 25, 0), "12/25/1930");
    EXPECT_EQ(date(1931, 1, 1, 0), "01/01/31");
    EXPECT_EQ(date(2029, 12, 31, 0), "12/31/29");
    EXPECT_EQ(date(2030, 1, 1, 0), "01/01/2030");
    EXPECT_EQ(date(2000, 3, 5, 15), "Mar 05, 2000");
    EXPECT_EQ(date(1000, 7, 4, 52), "1000-07-04");
    EXPECT_EQ(date(2000, 2, 29, 40), "29.02.00");

    formatDate(0, out, 600000);   // beyond the calendar: its last day
    EXPECT_STREQ(out, "01/01/3200");
}

TEST_P(NumberFormatTest, TimeStyles)
{
    char out[theFORMATBUFFER];
    const struct {
        int style;
        const char* forA;
        const char* forB;
    } evening[] = {
        {0, " 6:00:00 PM", " 6.00.00 p.m."},
        {1, " 6:00 PM", " 6.00 p.m."},
        {2, "18:00:00", "18.00.00"},
        {3, "18:00", "18.00"},
        {4, " 6:00 PM", "18.00"},   // the national default style
        {5, "18:00:00", "18:00:00"},   // keeps ":"
        {6, "ERROR", "ERROR"},
        {-1, "ERROR", "ERROR"},
    };
    for (const auto& c : evening) {
        // 0.75 of a day is 18:00. The same table is then checked with a full date serial, because
        // only the fraction of a day may count.
        formatTime(c.style, out, 0.75);
        EXPECT_STREQ(out, pick(c.forA, c.forB)) << c.style;
        formatTime(c.style, out, christmas1999Evening());
        EXPECT_STREQ(out, pick(c.forA, c.forB)) << c.style;
    }

    // The hour's C format "% 2d" puts a blank before two-digit hours as well.
    formatTime(0, out, 0.5 / 24.0);   // half past midnight
    // The hour after midnight is written as 12 with the morning mark, not as 0.
    EXPECT_STREQ(out, pick(" 12:30:00 AM", " 12.30.00 a.m."));
    formatTime(1, out, 12.0 / 24.0 + 5.0 / 1440.0);
    EXPECT_STREQ(out, pick(" 12:05 PM", " 12.05 p.m."));
    formatTime(1, out, 23.0 / 24.0);
    EXPECT_STREQ(out, pick(" 11:00 PM", " 11.00 p.m."));
    // The fraction for 32887 seconds has no exact double, so the conversion must still land on
    // second 7 and not fall back to 6.
    formatTime(2, out, (9 * 3600 + 8 * 60 + 7) / 86400.0);
    EXPECT_STREQ(out, pick("09:08:07", "09.08.07"));
}

TEST(NationalSettingsTest, DefaultsAndTruncatedTexts)
{
    const MNationalSettings& d = defaultNationalSettings();
    EXPECT_STREQ(d.decimalSeparator, ".");
    EXPECT_STREQ(d.thousandsSeparator, ",");
    EXPECT_STREQ(d.timeSeparator, ":");
    EXPECT_STREQ(d.amString, "AM");
    EXPECT_STREQ(d.pmString, "PM");
    EXPECT_EQ(d.dateFormat, 29);
    EXPECT_EQ(d.timeFormat, 1);
    // With nothing installed the current record is the default one itself, so the addresses are
    // compared. This relies on earlier tests having detached theirs.
    EXPECT_EQ(&nationalSettings(), &d);

    // Texts that fill their arrays without a terminating NUL are read only to the array's end,
    // and an empty separator leaves the standard character in place.
    MNationalSettings odd = d;
    std::memset(odd.pmString, 'P', sizeof odd.pmString);
    odd.timeSeparator[0] = 0;
    odd.decimalSeparator[0] = 0;
    setNationalSettings(&odd);
    char out[theFORMATBUFFER];
    formatTime(1, out, 0.75);
    // The afternoon mark shows every character of its array and nothing beyond it, and the emptied
    // time separator comes out as ":".
    EXPECT_EQ(std::string(out), " 6:00 " + std::string(sizeof odd.pmString, 'P'));
    formatPercent(0.125, 1, out);
    EXPECT_STREQ(out, "12.5%");
    // The record is a local variable, so it is detached before it goes out of scope.
    setNationalSettings(nullptr);
    EXPECT_EQ(&nationalSettings(), &d);
}

TEST(NationalSettingsTest, SwitchingWhileOtherThreadsFormat)
{
    // Readers see one record or the other, never a mix of the two.
    MNationalSettings first = settingsA();
    MNationalSettings second = settingsB();
    std::vector<std::thread> readers;
    // Readers that start before the first switch see the defaults, whose texts are the same as
    // those of the first record, so two accepted texts are enough.
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([] {
            char out[theFORMATBUFFER];
            for (int i = 0; i < 2000; ++i) {
                formatTime(0, out, 0.75);
                std::string shown = out;
                // A mix such as " 6:00:00 p.m." would fail here. The time and the number are
                // checked separately, because the settings may change between two calls. A failed
                // assertion ends only this thread's function.
                ASSERT_TRUE(shown == " 6:00:00 PM" || shown == " 6.00.00 p.m.") << shown;
                formatGeneral(1.5, out);
                shown = out;
                ASSERT_TRUE(shown == "1.5" || shown == "1,5") << shown;
            }
        });
    for (int i = 0; i < 2000; ++i)
        setNationalSettings(i % 2 ? &first : &second);
    // The records are locals of this test, so the readers have to finish before they are detached
    // and destroyed.
    for (auto& t : readers)
        t.join();
    setNationalSettings(nullptr);
}

}  // namespace
