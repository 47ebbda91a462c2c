#include "formula/MDateTime.h"

#include "pm/dos.h"

#include <climits>
#include <cmath>

namespace {

const int theDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int theDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Century years 1000 ... 3200 with the serial of their 1 January.  The leap flags follow the
// Gregorian rule (1200, 1600, 2000, 2400, 2800 and 3200): with them every start serial is the
// previous one plus 36524 days, plus one after a leap century, so both directions of the
// conversion agree for every century.
struct Century {
    int year;
    int start;
    int leap;
};

const Century theCenturies[] = {
    {1000, -328716, 0}, {1100, -292192, 0}, {1200, -255668, 1}, {1300, -219143, 0},
    {1400, -182619, 0}, {1500, -146095, 0}, {1600, -109571, 1}, {1700, -73046, 0},
    {1800, -36522, 0},  {1900, 2, 0},       {2000, 36526, 1},   {2100, 73051, 0},
    {2200, 109575, 0},  {2300, 146099, 0},  {2400, 182623, 1},  {2500, 219148, 0},
    {2600, 255672, 0},  {2700, 292196, 0},  {2800, 328720, 1},  {2900, 365245, 0},
    {3000, 401769, 0},  {3100, 438293, 0},  {3200, 474817, 1},
};
constexpr int theCenturyCount = sizeof(theCenturies) / sizeof(theCenturies[0]);

const Century& centuryOfYear(int year)
{
    int i = 0;
    while (i + 1 < theCenturyCount && theCenturies[i + 1].year <= year)
        ++i;
    return theCenturies[i];
}

const Century& centuryOfDay(int dayNumber)
{
    int i = 0;
    while (i + 1 < theCenturyCount && theCenturies[i + 1].start <= dayNumber)
        ++i;
    return theCenturies[i];
}

}  // namespace

MDateTime::MDateTime() : MDateTime(0.0) {}

MDateTime::MDateTime(double serial)
    : mSerial(serial), mYear(0), mMonth(0), mDay(0), mHour(0), mMinute(0), mSecond(0),
      mSerialValid(1), mFieldsValid(0)
{
}

void MDateTime::setSerial(double serial)
{
    mSerial = serial;
    mSerialValid = 1;
    mFieldsValid = 0;
}

void MDateTime::setFields(int year, int month, int day, int hour, int minute, int second)
{
    // Fold a month outside 0-11 into the year, so that the day-before table is always
    // indexed inside its bounds.
    if (month < 0 || month > 11) {
        int shift = month / 12;
        month %= 12;
        if (month < 0) {
            month += 12;
            --shift;
        }
        long long y = static_cast<long long>(year) + shift;
        year = y > INT_MAX ? INT_MAX : y < INT_MIN ? INT_MIN : static_cast<int>(y);
    }
    mYear = year;
    mMonth = month;
    mDay = day;
    mHour = hour;
    mMinute = minute;
    mSecond = second;
    mFieldsValid = 1;
    mSerialValid = 0;
}

double MDateTime::serial()
{
    if (!mSerialValid)
        computeSerial();
    return mSerial;
}

int MDateTime::year()
{
    if (!mFieldsValid)
        computeFields();
    return mYear;
}

int MDateTime::month()
{
    if (!mFieldsValid)
        computeFields();
    return mMonth;
}

int MDateTime::day()
{
    if (!mFieldsValid)
        computeFields();
    return mDay;
}

int MDateTime::hour()
{
    if (!mFieldsValid)
        computeFields();
    return mHour;
}

int MDateTime::minute()
{
    if (!mFieldsValid)
        computeFields();
    return mMinute;
}

int MDateTime::second()
{
    if (!mFieldsValid)
        computeFields();
    return mSecond;
}

void MDateTime::computeSerial()
{
    double t = (60.0 * (60.0 * mHour + mMinute) + mSecond) / 86400.0;
    const Century& c = centuryOfYear(mYear);
    double n;
    if (mYear < theCenturies[0].year) {
        n = theCenturies[0].start;
    } else {
        n = c.start;
        if (mYear > c.year) {
            long long y = static_cast<long long>(mYear) - c.year;
            n += c.leap + 365.0 * static_cast<double>(y) + static_cast<double>((y - 1) / 4);
        }
        bool leap = mYear == c.year ? c.leap != 0 : mYear % 4 == 0;
        if (mMonth > 1 && leap)
            n += 1;
        n += static_cast<double>(mDay) + theDaysBefore[mMonth];
    }
    mSerial = n + t;
    mSerialValid = 1;
}

void MDateTime::computeFields()
{
    double s = mSerial;
    if (std::isnan(s))
        s = 0.0;
    // The day is the serial's floor and the time counts forward from that day's start, for
    // negative serials too: a date before day 0 with a time (its day number plus the time's
    // fraction) comes back as that date and time.
    double ip = std::floor(s);
    double frac = std::isinf(s) ? 0.0 : s - ip;
    int dayNumber;
    if (ip > 2147483647.0)
        dayNumber = 2147483647;
    else if (ip < -2147483647.0)
        dayNumber = -2147483647;
    else
        dayNumber = static_cast<int>(ip);
    // The fraction of a serial near day 50000 carries an error of about 1e-6 seconds, so a
    // time set from parts can come back a hair below its second: allow 1e-4 seconds before
    // truncating (far below what a shown second resolves).
    int secs = static_cast<int>(frac * 86400.0 + 1e-4);
    if (secs > 86399)   // a fraction a hair below 1 is the last second, not 24:00:00
        secs = 86399;
    mSecond = secs % 60;
    mMinute = (secs / 60) % 60;
    mHour = secs / 3600;

    const Century& first = theCenturies[0];
    const Century& last = theCenturies[theCenturyCount - 1];
    if (dayNumber < first.start)
        dayNumber = first.start;
    else if (dayNumber > last.start)
        dayNumber = last.start;
    const Century& c = centuryOfDay(dayNumber);

    int d = dayNumber - c.start;
    if (d <= 58 + c.leap) {
        mYear = c.year;
        if (d < 31) {
            mMonth = 0;
            mDay = d;
        } else {
            mMonth = 1;
            mDay = d - 31;
        }
    } else {
        int t = d - 59 - c.leap;
        int cycle = t / 1461;
        int inCycle = t % 1461;
        int w = inCycle / 365;
        int r = inCycle % 365;
        if (w == 4) {
            mYear = c.year + 4 * cycle + 4;
            mMonth = 1;
            mDay = 28;
        } else {
            int year = c.year + 4 * cycle + w;
            int month = 2;
            while (r >= theDaysInMonth[month]) {
                r -= theDaysInMonth[month];
                if (++month == 12) {
                    month = 0;
                    ++year;
                }
            }
            mYear = year;
            mMonth = month;
            mDay = r;
        }
    }
    mFieldsValid = 1;
}

double nowSerial()
{
    DATETIME now{};
    MDateTime dt;
    if (DosGetDateTime(&now) != NO_ERROR)
        return dt.serial();
    // Local time as the system reports it; hundredths are dropped.
    dt.setFields(now.year, now.month - 1, now.day - 1, now.hours, now.minutes, now.seconds);
    return dt.serial();
}
