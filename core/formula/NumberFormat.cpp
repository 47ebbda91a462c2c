/*
 * Turns doubles, dates and times into text in a caller's buffer. Fixed notation runs through
 * writeDecimal, which scales by a power of ten, rounds and emits digits; the exact and formula
 * texts run through writeShortest, which lays out the digits of std::to_chars; percent, scientific
 * and very large or small general numbers are left to snprintf. The public functions settle null
 * buffers, signs and affixes around these cores. Dates are built by walking a pattern table and
 * times by choosing a printf format, with the national settings supplying the default styles and
 * the separators.
 */
#include "formula/NumberFormat.h"

#include "base/MStrings.h"
#include "formula/MDateTime.h"
#include "formula/MNational.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int clampPlaces(int places)
{
    if (places < 0)
        return 0;
    return places > theMAXPLACES ? theMAXPLACES : places;
}

// Returns the address of the terminating NUL, so the next piece written there overwrites it and
// the calls chain.
char* put(char* p, const char* text)
{
    while (*text)
        *p++ = *text++;
    *p = 0;
    return p;
}

char* putAffix(char* p, const char* text)
{
    if (!text)
        return p;
    // The count is tested before the byte is read, so an affix without a NUL in its first
    // theMAXAFFIX bytes is not read past them.
    for (int i = 0; i < theMAXAFFIX && text[i]; ++i)
        *p++ = text[i];
    *p = 0;
    return p;
}

void replaceFirst(char* text, char from, char to)
{
    if (char* q = std::strchr(text, from))
        *q = to;
}

// Places must not be negative, since they index the table; writeDecimal clamps them first. The
// table entries are exact doubles, which std::pow need not deliver.
double powerOfTen(int places)
{
    static const double theSmall[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                      1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
    if (places <= 16)
        return theSmall[places];
    return std::pow(10.0, places);
}

// Writes the digits of the formatted magnitude and returns the end of the text.
char* writeDecimal(char* out, double x, int places, char thousands, char decimal)
{
    places = clampPlaces(places);
    if (std::isnan(x))
        return put(out, "NaN");
    // Infinity fails this limit too. The limit also bounds the digit count: a scaled value of at
    // most 1e100 has at most 101 digits, which fits reversed.
    double m = x * powerOfTen(places);
    if (m > 1e100)
        return put(out, "Infinity");
    m = MRoundInt(m);   // halves away from zero

    // Digits are stored last place first, because the division below yields them in that order;
    // the final loop reads them backwards.
    char reversed[theMAXPLACES + 8];
    int n = 0;
    // The test keeps the cast to uint64_t for values of at least 1. Callers let values down to
    // -1e-16 through as non-negative, and casting a negative double to an unsigned type is
    // undefined; such values print as zero.
    if (m < 9007199254740992.0) {
        // Below 2^53 every integer is a double: the rounded value's digits are exact.
        uint64_t v = m >= 1.0 ? static_cast<uint64_t>(m) : 0;
        while (v > 0) {
            reversed[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
    } else {
        // Larger: the shortest digits that read back as the value (not the scaled one, whose
        // product is rounded again), rounded half away from zero at the last place shown,
        // then zeros down to that place: the digits shown are the value's and not the noise
        // of its binary form.
        char buf[48];
        // to_chars writes no NUL, so one is added for strchr and atoi. For 1e16 at 0 places the
        // text is 1e+16: one digit, exponent 16, shown = 17, hence a 1 followed by 16 zeros.
        auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
        *res.ptr = 0;
        char* e = std::strchr(buf, 'e');
        int exponent = e != nullptr ? std::atoi(e + 1) : 0;
        char digits[24];
        int count = 0;
        for (const char* q = buf; q != e && *q != 0 && count < 20; ++q)
            if (*q >= '0' && *q <= '9')
                digits[count++] = *q;
        int shown = exponent + 1 + places;   // from the leading digit down to the last place
        if (shown < 1)
            shown = 1;
        if (count > shown) {
            bool up = digits[shown] >= '5';
            count = shown;
            // Carries leftwards: each 9 turns to 0 and passes the carry on, and the first other
            // digit takes it and ends the loop. If up is still set afterwards, every kept digit
            // was a 9.
            for (int i = count - 1; up && i >= 0; --i) {
                if (digits[i] == '9') {
                    digits[i] = '0';
                } else {
                    ++digits[i];
                    up = false;
                }
            }
            if (up) {   // 999.. became 1000..: one more leading digit
                std::memmove(digits + 1, digits, static_cast<size_t>(count));
                digits[0] = '1';
                ++count;
                // The number gained an integer digit, so shown grows with count; otherwise the
                // last place would slip by one.
                ++shown;
            }
        }
        // Leaves room in reversed, which holds theMAXPLACES + 8 characters.
        if (shown > theMAXPLACES + 7)
            shown = theMAXPLACES + 7;
        for (int i = shown - 1; i >= 0; --i)
            reversed[n++] = i < count ? digits[i] : '0';
    }
    if (n == 0)
        reversed[n++] = '0';
    // Pads with leading zeros so that at least one digit stands before the separator. 0.05 at 2
    // places scales to 5, is padded to 005 and prints as 0.05.
    while (n < places + 1)
        reversed[n++] = '0';

    int integerDigits = n - places;
    char* p = out;
    for (int i = 0; i < n; ++i) {
        if (i == integerDigits && places > 0 && decimal)
            *p++ = decimal;
        // A separator goes in where the integer digits still to come are a multiple of three:
        // 1234567 gets one before i = 1 (six left) and before i = 4 (three left), giving
        // 1,234,567.
        if (i > 0 && i < integerDigits && (integerDigits - i) % 3 == 0 && thousands)
            *p++ = thousands;
        *p++ = reversed[n - 1 - i];
    }
    *p = 0;
    return p;
}

// Lays out the shortest round-trip digits of a positive finite magnitude.
char* writeShortest(char* p, double a, char decimal)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    *res.ptr = 0;
    // buf: d[.ddd]e(+|-)xx
    char digits[32];
    int nd = 0;
    const char* q = buf;
    while (*q && *q != 'e') {
        if (*q != '.')
            digits[nd++] = *q;
        ++q;
    }
    int exponent = 0;
    // from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
    if (*q == 'e')
        std::from_chars(q + (q[1] == '+' ? 2 : 1), res.ptr, exponent);
    while (nd > 1 && digits[nd - 1] == '0')
        --nd;

    if (a >= 1e12 || a <= 1e-12) {
        *p++ = digits[0];
        if (nd > 1) {
            *p++ = '.';
            for (int i = 1; i < nd; ++i)
                *p++ = digits[i];
        }
        *p++ = 'E';
        *p++ = exponent < 0 ? '-' : '+';
        int e = exponent < 0 ? -exponent : exponent;
        // The exponent has at least two digits and a third only when needed: 1E+12, 1E-300.
        if (e >= 100)
            *p++ = static_cast<char>('0' + e / 100);
        *p++ = static_cast<char>('0' + (e / 10) % 10);
        *p++ = static_cast<char>('0' + e % 10);
    } else if (exponent >= 0) {
        // 1234.5 has digits 12345 and exponent 3: four digits, the separator, then 5. 5000 has the
        // single digit 5 and exponent 3, so zeros fill up to the units.
        for (int i = 0; i <= exponent; ++i)
            *p++ = i < nd ? digits[i] : '0';
        if (nd > exponent + 1) {
            if (decimal)
                *p++ = decimal;
            for (int i = exponent + 1; i < nd; ++i)
                *p++ = digits[i];
        }
    } else {
        *p++ = '0';
        if (decimal)
            *p++ = decimal;
        // One zero for each place between the separator and the first digit: 0.00012 has exponent
        // -4, so three zeros come before 12.
        for (int i = -1; i > exponent; --i)
            *p++ = '0';
        for (int i = 0; i < nd; ++i)
            *p++ = digits[i];
    }
    *p = 0;
    return p;
}

const char* const theShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Date style patterns: m month, d day (two digits each), y two-digit year for 1931-2029
// (else the full year), Y full year of at least four digits, M short month name; every
// other character stands for itself.  Style 49 is the national default and has none.
const char* const theDatePatterns[53] = {
    "m/d/y",  "m/d",   "d-M",   "d-M-y", "M-y",    "y/m/d", "dMy",   "Mdy",   "dM",
    "mdy",    "md",    "dm",    "dmy",   "M-d-y",  "M-d",   "M d, Y", "dmY",  "mdY",
    "mY",     "ymd",   "d-M-Y", "M-d-Y", "M-Y",    "d-m-Y", "m-d-Y", "d-m",   "m-d",
    "m-Y",    "d-m-y", "m-d-y", "d/m/Y", "m/d/Y",  "d/m",   "m/Y",   "d/m/y", "d/m/Y",
    "m/d/Y",  "d.m",   "m.d",   "m.Y",   "d.m.y",  "m.d.y", "dxmxY", "mxdxY", "dxm",
    "mxd",    "mxY",   "dxmxy", "mxdxy", nullptr,  "Yxmxd", "Y.m.d", "Y-m-d",
};

char* putNumber(char* p, const char* format, int value)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, format, value);
    return put(p, buf);
}

}  // namespace

void _formatDecimal(double magnitude, int places, char* out, char thousands, char decimal)
{
    if (!out)
        return;
    writeDecimal(out, magnitude, places, thousands, decimal);
}

void formatDecimal(double x, int places, char* out, char thousands, char decimal)
{
    if (!out)
        return;
    if (x < -1e-16) {
        char* p = out;
        *p++ = '(';
        p = writeDecimal(p, -x, places, thousands, decimal);
        put(p, ")");
    } else {
        char* p = writeDecimal(out, x, places, thousands, decimal);
        put(p, " ");
    }
}

void formatFixed(double x, int places, char* out)
{
    if (!out)
        return;
    char decimal = nationalDecimalChar();
    if (x < -1e-16) {
        out[0] = '-';
        // The magnitude is positive, so formatDecimal adds no parentheses but does append its
        // blank: -1.5 at 2 places gives -1.50 and a blank.
        formatDecimal(-x, places, out + 1, 0, decimal);
    } else {
        formatDecimal(x, places, out, 0, decimal);
    }
}

void formatCurrency(double x, int places, char* out, const char* prefix, const char* suffix,
                    char thousands, char decimal)
{
    if (!out)
        return;
    char* p = out;
    // NaN compares false here, so it is laid out like a positive value, with affixes and a closing
    // blank.
    bool negative = x < -1e-16;
    if (negative) {
        *p++ = '(';
        x = -x;
    }
    p = putAffix(p, prefix);
    p = writeDecimal(p, x, places, thousands, decimal);
    p = putAffix(p, suffix);
    put(p, negative ? ")" : " ");
}

void formatGeneral(double x, char* out)
{
    if (!out)
        return;
    if (std::isnan(x)) {
        put(out, "NaN");
        return;
    }
    double a = std::fabs(x);
    if (a < 1e-260) {
        put(out, "0");
        return;
    }
    char* p = out;
    if (x < 0)
        *p++ = '-';
    if (a >= 1e12 || a <= 1e-12) {
        // One byte less than the buffer, since a minus sign may already occupy the first.
        std::snprintf(p, theFORMATBUFFER - 1, "%G", a);
        return;
    }
    // Twelve places, but never more digits than a double holds: past the fifteenth
    // significant digit they would show its binary representation, not the number.
    int integerDigits = a < 1.0 ? 1 : static_cast<int>(std::floor(std::log10(a))) + 1;
    // 123456.789 has 6 integer digits, so 9 places: 123456.789000000, trimmed below to 123456.789.
    // The scaled value stays near 1e15 at most, under 2^53, so writeDecimal takes its exact
    // integer path.
    int places = 15 - integerDigits;
    if (places > 12)
        places = 12;
    char decimal = nationalDecimalChar();
    char* end = writeDecimal(p, a, places, 0, decimal);
    // Zeros are trimmed only when a separator was written; without one, nothing marks where the
    // integer part ends and its own zeros could go.
    if (places > 0 && decimal) {
        while (end > p && end[-1] == '0')
            --end;
        if (end > p && end[-1] == decimal)
            --end;
        *end = 0;
    }
}

void formatGeneralExact(double x, char* out)
{
    if (!out)
        return;
    if (std::isnan(x)) {
        put(out, "NaN");
        return;
    }
    double a = std::fabs(x);
    if (a < 1e-260) {
        put(out, "0");
        return;
    }
    char* p = out;
    if (x < 0)
        *p++ = '-';
    // writeShortest expects digits and an exponent, and to_chars gives neither for infinity.
    if (std::isinf(a)) {
        put(p, "INF");
        return;
    }
    writeShortest(p, a, nationalDecimalChar());
}

void formatFormulaNumber(double x, char* out)
{
    if (!out)
        return;
    double a = std::fabs(x);
    // Zero, NaN and infinity have their texts in formatGeneralExact; only nonzero magnitudes below
    // 1e-260, which it would turn into 0, go on to writeShortest.
    if (a == 0.0 || a >= 1e-260 || std::isnan(x)) {
        formatGeneralExact(x, out);
        return;
    }
    char* p = out;
    if (x < 0)
        *p++ = '-';
    writeShortest(p, a, nationalDecimalChar());
}

void formatPercent(double x, int places, char* out)
{
    if (!out)
        return;
    places = clampPlaces(places);
    double p = x * 100.0;
    // Keeps a small negative value from printing as -0%: -0.004 gives p = -0.4.
    if (places == 0 && p > -0.5 && p < 0.5) {
        put(out, "0%");
        return;
    }
    // The rounding is printf's and not MRoundInt's, so a tie can come out differently from
    // formatDecimal.
    std::snprintf(out, theFORMATBUFFER, "%.*f%%", places, p);
    replaceFirst(out, '.', nationalDecimalChar());
}

void formatSci(double x, int places, char* out)
{
    if (!out)
        return;
    places = clampPlaces(places);
    std::snprintf(out, theFORMATBUFFER, "%.*e", places, x);
    replaceFirst(out, '.', nationalDecimalChar());
}

void formatDateTime(MDateTime* date, int style, char* out)
{
    if (!out)
        return;
    if (!date) {
        put(out, "ERROR");
        return;
    }
    // Resolved before the range check, so the national style is checked as well; a national style
    // of 49 has no pattern and gives ERROR.
    if (style == 49)
        style = nationalSettings().dateFormat;
    if (style < 0 || style > 52 || !theDatePatterns[style]) {
        put(out, "ERROR");
        return;
    }
    int year = date->year();
    // MDateTime counts months and days from 0; the month name table below takes the month as it
    // comes.
    int month = date->month() + 1;
    int day = date->day() + 1;
    char* p = out;
    for (const char* f = theDatePatterns[style]; *f; ++f) {
        switch (*f) {
        case 'm':
            p = putNumber(p, "%02d", month);
            break;
        case 'd':
            p = putNumber(p, "%02d", day);
            break;
        case 'y':
            // These 99 years have distinct last two digits, so a two-digit year stands for one
            // year only; 2035 is written in full.
            if (year >= 1931 && year <= 2029)
                p = putNumber(p, "%02d", year % 100);
            else
                p = putNumber(p, "%d", year);
            break;
        case 'Y':
            p = putNumber(p, "%04d", year);
            break;
        case 'M':
            p = put(p, theShortMonths[date->month()]);
            break;
        default:
            *p++ = *f;
            *p = 0;
            break;
        }
    }
    *p = 0;
}

void formatTimeTime(MDateTime* date, int style, char* out)
{
    if (!out)
        return;
    if (!date) {
        put(out, "ERROR");
        return;
    }
    const MNationalSettings& national = nationalSettings();
    if (style == 4)
        style = national.timeFormat;
    int hour = date->hour();
    int minute = date->minute();
    int second = date->second();
    // Hours 0 and 12 both show as 12, and 13 shows as 1; the half of the day is taken from the
    // 24-hour value.
    int h12 = hour % 12 == 0 ? 12 : hour % 12;
    const char* half = hour < 12 ? national.amString : national.pmString;
    // The texts are read at most to the end of their arrays.
    const int halfMax = static_cast<int>(sizeof national.amString);
    switch (style) {
    case 0:
        // The blank flag always puts a space before the hour: 9 takes two characters and 12 takes
        // three.
        std::snprintf(out, theFORMATBUFFER, "% 2d:%02d:%02d %.*s", h12, minute, second,
                      halfMax, half);
        break;
    case 1:
        std::snprintf(out, theFORMATBUFFER, "% 2d:%02d %.*s", h12, minute, halfMax, half);
        break;
    case 2:
    case 5:
        std::snprintf(out, theFORMATBUFFER, "%02d:%02d:%02d", hour, minute, second);
        break;
    case 3:
        std::snprintf(out, theFORMATBUFFER, "%02d:%02d", hour, minute);
        break;
    // Also reached when the national style is itself 4, as it is resolved only once.
    default:
        put(out, "ERROR");
        return;
    }
    // Style 5 is style 2 with its colons kept whatever the national separator. For the others the
    // whole text is scanned, so a colon inside the AM or PM text is replaced too.
    if (style != 5) {
        char separator = timeCharOf(national);
        for (char* q = out; *q; ++q)
            if (*q == ':')
                *q = separator;
    }
}

void formatDate(int style, char* out, double serial)
{
    if (!out)
        return;
    MDateTime date(serial);
    formatDateTime(&date, style, out);
}

void formatTime(int style, char* out, double serial)
{
    if (!out)
        return;
    MDateTime date(serial);
    formatTimeTime(&date, style, out);
}
