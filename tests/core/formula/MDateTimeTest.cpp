/*
 * Converts dates between serial numbers, whose whole part counts days and whose fraction is the
 * time of day, and calendar parts with month and day counted from 0. The tests fill one side of an
 * MDateTime, by setFields or by a serial, and read the other. Tables, a walk over all days of 22
 * centuries and a walk over all seconds of a few days check that the two sides agree, then come
 * parts out of range and serials beyond the calendar. The last tests read the clock through
 * nowSerial, first the real one, then a fixed source that has to be taken out again afterwards.
 */
#include "formula/MDateTime.h"

#include "pm/dos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace {

// Serial 0 is 30 December 1899 and earlier dates are negative. Whole days are exact in a double,
// so the serials can be compared with EXPECT_EQ.
struct DateCase {
    int year, month, day;   // month 0-11, day 0-based
    double serial;
};

// Calendar dates and their serials, both directions.
const DateCase theDates[] = {
    {1899, 11, 29, 0},      // 30 December 1899
    {1899, 11, 30, 1},      // 31 December 1899
    {1900, 0, 0, 2},        // 1 January 1900
    {1900, 1, 27, 60},      // 28 February 1900 (1900 has no 29 February)
    {1900, 2, 0, 61},       // 1 March 1900
    {1999, 11, 24, 36519},  // 25 December 1999
    {2000, 0, 0, 36526},    // 1 January 2000
    {2000, 1, 28, 36585},   // 29 February 2000
    {2000, 2, 0, 36586},    // 1 March 2000
    {2000, 11, 30, 36891},  // 31 December 2000
    {2001, 0, 0, 36892},
    {2004, 1, 28, 38046},   // 29 February 2004
    {2100, 1, 27, 73109},   // 28 February 2100 (no leap day in 2100)
    {2100, 2, 0, 73110},
    {2400, 1, 28, 182682},  // 29 February 2400
    {1600, 1, 28, -109512}, // 29 February 1600
    {1700, 2, 0, -72987},   // 1 March 1700
    {1500, 2, 0, -146036},  // 1 March 1500 (no 29 February)
    {1000, 0, 0, -328716},
    {3200, 0, 0, 474817},
};

TEST(MDateTimeTest, CalendarDatesAndSerialsAgreeBothWays)
{
    for (const DateCase& c : theDates) {
        MDateTime fromParts;
        fromParts.setFields(c.year, c.month, c.day, 0, 0, 0);
        EXPECT_EQ(fromParts.serial(), c.serial) << c.year << "-" << c.month + 1 << "-" << c.day + 1;

        MDateTime fromSerial(c.serial);
        EXPECT_EQ(fromSerial.year(), c.year) << c.serial;
        EXPECT_EQ(fromSerial.month(), c.month) << c.serial;
        EXPECT_EQ(fromSerial.day(), c.day) << c.serial;
        EXPECT_EQ(fromSerial.hour(), 0) << c.serial;
    }
}

// The parts start at 1 January 1000 and move on before each comparison, so the first serial
// checked, -328715, is 2 January 1000 and the last, 474816, is 31 December 3199.
TEST(MDateTimeTest, EveryDayFrom1000To3199RoundTrips)
{
    // Walking the serials day by day must give strictly consecutive calendar dates.
    MDateTime first(-328716.0);
    int y = first.year(), m = first.month(), d = first.day();
    ASSERT_EQ(y, 1000);
    const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int serial = -328715; serial < 474817; ++serial) {
        int len = lengths[m];
        // The Gregorian leap rule holds for the early centuries too: 1500 has no 29 February, 1600
        // has one.
        if (m == 1 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
            len = 29;
        // Days count from 0, so reaching the month's length means the month is over: 31 January is
        // d = 30, the step makes it 31, and d becomes 0 in month 1.
        if (++d == len) {
            d = 0;
            if (++m == 12) {
                m = 0;
                ++y;
            }
        }
        MDateTime dt(serial);
        ASSERT_EQ(dt.year(), y) << serial;
        ASSERT_EQ(dt.month(), m) << serial;
        ASSERT_EQ(dt.day(), d) << serial;
        MDateTime back;
        back.setFields(y, m, d, 0, 0, 0);
        ASSERT_EQ(back.serial(), serial) << y << "-" << m + 1 << "-" << d + 1;
    }
}

struct TimeCase {
    double serial;
    int year, month, day, hour, minute, second;
};

TEST(MDateTimeTest, FractionsAreTimesOfDay)
{
    // The last row lies a microsecond before midnight and must stay 23:59:59, so seconds are cut,
    // not rounded. The row built from 3661 seconds has no exact double, yet must still give
    // 1:01:01.
    const TimeCase cases[] = {
        {36526.75, 2000, 0, 0, 18, 0, 0},
        {36526.5, 2000, 0, 0, 12, 0, 0},
        {1.0000001, 1899, 11, 30, 0, 0, 0},   // 0.0086 seconds are dropped
        {-0.25, 1899, 11, 28, 18, 0, 0},      // day -1 (its floor), six hours before day 0
        {-36521.5, 1800, 0, 0, 12, 0, 0},     // noon of 1 January 1800 (day -36522)
        {36519.75, 1999, 11, 24, 18, 0, 0},
        {2.0 + 3661.0 / 86400.0, 1900, 0, 0, 1, 1, 1},
        {2.0 + 86399.0 / 86400.0, 1900, 0, 0, 23, 59, 59},
        {2.0 + (86400.0 - 1e-6) / 86400.0, 1900, 0, 0, 23, 59, 59},
    };
    for (const TimeCase& c : cases) {
        MDateTime dt(c.serial);
        EXPECT_EQ(dt.year(), c.year) << c.serial;
        EXPECT_EQ(dt.month(), c.month) << c.serial;
        EXPECT_EQ(dt.day(), c.day) << c.serial;
        EXPECT_EQ(dt.hour(), c.hour) << c.serial;
        EXPECT_EQ(dt.minute(), c.minute) << c.serial;
        EXPECT_EQ(dt.second(), c.second) << c.serial;
    }
}

TEST(MDateTimeTest, EverySecondOfADayRoundTrips)
{
    // The larger the serial, the fewer bits are left for the time: near 474816 neighbouring
    // doubles are about 5 microseconds apart, and each second must still come back.
    for (int date : {2, 36519, 73051, 474816}) {
        MDateTime day(date);
        int y = day.year(), m = day.month(), d = day.day();
        for (int s = 0; s < 86400; ++s) {
            MDateTime set;
            // Second 3661 splits into hour 1, minute 61 % 60 = 1 and second 1.
            set.setFields(y, m, d, s / 3600, (s / 60) % 60, s % 60);
            MDateTime back(set.serial());
            ASSERT_EQ(back.day(), d) << date << " " << s;
            ASSERT_EQ(back.hour() * 3600 + back.minute() * 60 + back.second(), s) << date;
        }
    }
}

TEST(MDateTimeTest, PartsOutOfRangeRunOn)
{
    MDateTime feb31;   // 31 February 1999 is 3 March 1999
    // Day 30 is the 31st; February 1999 has 28 days, so 30 - 28 = 2 is left over, the 3rd of
    // March.
    feb31.setFields(1999, 1, 30, 0, 0, 0);
    MDateTime march3;
    march3.setFields(1999, 2, 2, 0, 0, 0);
    EXPECT_EQ(feb31.serial(), march3.serial());
    MDateTime check(feb31.serial());
    EXPECT_EQ(check.month(), 2);
    EXPECT_EQ(check.day(), 2);

    MDateTime hours25;   // 25 hours add a day
    hours25.setFields(2000, 0, 0, 25, 0, 0);
    EXPECT_DOUBLE_EQ(hours25.serial(), 36527.0 + 1.0 / 24.0);

    MDateTime month13;   // month 12 is January of the next year
    month13.setFields(1999, 12, 0, 0, 0, 0);
    EXPECT_EQ(month13.serial(), 36526.0);
    MDateTime extreme;   // no overflow at the ends of the int range
    extreme.setFields(2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647);
    EXPECT_TRUE(std::isfinite(extreme.serial()));
    // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
    extreme.setFields(-2147483647 - 1, -2147483647 - 1, -2147483647 - 1, 0, 0, 0);
    EXPECT_TRUE(std::isfinite(extreme.serial()));

    MDateTime monthMinus1;
    monthMinus1.setFields(2000, -1, 24, 0, 0, 0);
    EXPECT_EQ(monthMinus1.serial(), 36519.0);
    // The getters give the normalised date, not the year 2000 and month -1 that were set.
    EXPECT_EQ(monthMinus1.year(), 1999);
    EXPECT_EQ(monthMinus1.month(), 11);
}

TEST(MDateTimeTest, SerialsOutsideTheCalendarShowItsEnds)
{
    MDateTime late(600000.0);
    EXPECT_EQ(late.year(), 3200);
    EXPECT_EQ(late.month(), 0);
    EXPECT_EQ(late.day(), 0);

    // The date is held at the calendar's first day, but the time survives: the floor is -400001,
    // which leaves 0.5, or 12 hours.
    MDateTime early(-400000.5);
    EXPECT_EQ(early.year(), 1000);
    EXPECT_EQ(early.month(), 0);
    EXPECT_EQ(early.day(), 0);
    EXPECT_EQ(early.hour(), 12);

    // Converting such values to an int is undefined in C++, so they need bounding first; the test
    // asks for parts in range, not for particular ones.
    for (double odd : {1e300, -1e300, HUGE_VAL, -HUGE_VAL, double(NAN)}) {
        MDateTime dt(odd);
        EXPECT_GE(dt.year(), 1000) << odd;
        EXPECT_LE(dt.year(), 3200) << odd;
        EXPECT_GE(dt.hour(), 0) << odd;
        EXPECT_LE(dt.hour(), 23) << odd;
    }

    MDateTime before1000;   // any date before 1000 is 1 January 1000
    before1000.setFields(999, 5, 10, 6, 0, 0);
    EXPECT_DOUBLE_EQ(before1000.serial(), -328716.0 + 0.25);
}

// Reading the other side after each setter would expose a value left over from an earlier
// conversion.
TEST(MDateTimeTest, SettersSwitchTheValidSide)
{
    MDateTime dt;
    EXPECT_EQ(dt.serial(), 0.0);
    EXPECT_EQ(dt.day(), 29);
    dt.setFields(2000, 1, 28, 12, 0, 0);
    EXPECT_EQ(dt.serial(), 36585.5);
    EXPECT_EQ(dt.month(), 1);
    dt.setSerial(36526.25);
    EXPECT_EQ(dt.month(), 0);
    EXPECT_EQ(dt.hour(), 6);
    EXPECT_EQ(dt.serial(), 36526.25);
}

TEST(MDateTimeTest, NowIsTheLocalClock)
{
    // The same clock the system date comes from: time() may read a coarser clock that is
    // still on the last second when the fine one has passed it.
    auto wall = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return std::time_t(ts.tv_sec);
    };
    // The two readings enclose the call, so the test holds even when a second passes in between.
    std::time_t before = wall();
    double now = nowSerial();
    std::time_t after = wall();
    double seconds = (now - std::floor(now)) * 86400.0;
    EXPECT_NEAR(seconds, std::round(seconds), 1e-4) << "whole seconds";

    auto serialOf = [](std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        MDateTime dt;
        // tm counts years from 1900 and days of the month from 1, but months from 0 as setFields
        // does.
        dt.setFields(local.tm_year + 1900, local.tm_mon, local.tm_mday - 1, local.tm_hour,
                     local.tm_min, local.tm_sec);
        return dt.serial();
    };
    // The slack of 1e-9 days is under a tenth of a millisecond, enough for rounding but far less
    // than a second.
    EXPECT_GE(now, serialOf(before) - 1e-9);
    EXPECT_LE(now, serialOf(after) + 1e-9);
    MDateTime dt(now);
    std::tm local{};
    localtime_r(&before, &local);
    EXPECT_EQ(dt.year(), local.tm_year + 1900);
}

// Month and day count from 1 here, so this is 4 July 2031, which the test expects as month 6, day
// 3.
void fixedClock(PDATETIME dt)
{
    dt->year = 2031;
    dt->month = 7;
    dt->day = 4;
    dt->hours = 13;
    dt->minutes = 14;
    dt->seconds = 15;
    dt->hundredths = 99;
}

TEST(MDateTimeTest, NowTakesTheSystemDateAndTimeWithoutHundredths)
{
    VornSetDateTimeSource(fixedClock);
    double now = nowSerial();
    // The source outlives this test, so it is reset right after the one reading.
    VornSetDateTimeSource(nullptr);
    MDateTime expected;
    expected.setFields(2031, 6, 3, 13, 14, 15);
    // The 99 hundredths must neither add to the serial nor round second 15 up to 16.
    EXPECT_EQ(now, expected.serial());
    MDateTime dt(now);
    EXPECT_EQ(dt.year(), 2031);
    EXPECT_EQ(dt.month(), 6);
    EXPECT_EQ(dt.day(), 3);
    EXPECT_EQ(dt.hour(), 13);
    EXPECT_EQ(dt.minute(), 14);
    EXPECT_EQ(dt.second(), 15);
}

}  // namespace
