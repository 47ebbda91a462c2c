// Dates and times as serial day numbers.
//
// The integral part of a serial counts days, the fraction is the time of day (0.5 is noon).
// Day 2 is 1 January 1900 (day 1 is 31 December 1899, day 0 is 30 December 1899); 1900 is
// not a leap year, so day 61 is 1 March 1900 and day 36526 is 1 January 2000.  Calendar
// dates run from 1 January 1000 to 1 January 3200: serials outside that span show as its
// first or last day, and years before 1000 give 1 January 1000.
#pragma once

class MDateTime {
public:
    MDateTime();                   // serial 0.0
    explicit MDateTime(double serial);

    void setSerial(double serial);
    // month 0-11 and day 0-based (day of the month minus 1).  A day beyond its month runs on
    // into the following one; a month outside 0-11 moves into the neighbouring years.
    // Hours, minutes and seconds are not range-checked either (25 hours add a day).
    void setFields(int year, int month, int day, int hour, int minute, int second);

    double serial();
    int year();
    int month();   // 0-11
    int day();     // 0-30
    int hour();
    int minute();
    int second();

private:
    void computeSerial();
    void computeFields();

    double mSerial;
    int mYear;
    int mMonth;
    int mDay;
    int mHour;
    int mMinute;
    int mSecond;
    int mSerialValid;
    int mFieldsValid;
};

// The current local date and time of the system clock (whole seconds) as a serial.
double nowSerial();
