/*
 * Recognises what a typed text is: a number, date, time, formula, label or quoted string. The
 * readers work on the start of the text and report how many characters they used, so a caller that
 * needs the whole text to fit must compare that length itself. Number reading marks out the parts
 * of the number first and leaves the conversion to numberValue; dates and times are collected as
 * up to three items and then interpreted by their separator and order. Output pointers may be
 * null.
 */
#include "formula/CellInput.h"

#include "formula/MDateTime.h"
#include "formula/MNational.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Skips spaces only; a tab or line break ends the run.
const char* skipBlanks(const char* p)
{
    while (*p == ' ')
        ++p;
    return p;
}

// Reads a run of digits as a non-negative number, saturating far above any meaningful
// date or time part so that long runs cannot overflow.
const char* readDigits(const char* p, long long* out)
{
    long long n = 0;
    while (isDigit(*p)) {
        // The limit is tested before the multiplication, so n ends below 10,000,000,000 at most.
        // Further digits are still stepped over, which leaves p behind the whole run.
        if (n < 1000000000LL)
            n = n * 10 + (*p - '0');
        ++p;
    }
    *out = n;
    return p;
}

const char* const theMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The month (0-11) whose three-letter name starts the text, ignoring case; -1 when none.
int monthAbbreviation(const char* p)
{
    // Only three letters are compared, so "March" matches as well and the caller must look at what
    // follows. The && chain stops at the first difference, and so does not read past the end of a
    // shorter text.
    for (int m = 0; m < 12; ++m) {
        const char* name = theMonthNames[m];
        if (upper(p[0]) == upper(name[0]) && upper(p[1]) == upper(name[1]) &&
            upper(p[2]) == upper(name[2]))
            return m;
    }
    return -1;
}

// Converts the parts of a number that the reader delimited into the nearest double.
double numberValue(bool negative, const char* intStart, const char* intEnd,
                   const char* fracStart, const char* fracEnd, bool expNegative,
                   const char* expStart, const char* expEnd)
{
    // The number is written anew because std::from_chars takes only '.' as the decimal sign and no
    // leading '+'. With a national decimal comma, "-,5e+3" becomes "-0.5e3".
    std::string buffer;
    buffer.reserve(static_cast<size_t>((intEnd - intStart) + (fracEnd - fracStart) +
                                       (expEnd - expStart) + 8));
    if (negative)
        buffer += '-';
    if (intEnd == intStart)
        buffer += '0';
    else
        buffer.append(intStart, intEnd);
    if (fracEnd != fracStart) {
        buffer += '.';
        buffer.append(fracStart, fracEnd);
    }
    if (expEnd != expStart) {
        buffer += 'e';
        if (expNegative)
            buffer += '-';
        buffer.append(expStart, expEnd);
    }
    double v = 0.0;
    auto result = std::from_chars(buffer.data(), buffer.data() + buffer.size(), v);
    // from_chars leaves v unchanged in this case, so the result has to be chosen here: infinity or
    // zero, with the sign.
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: decide by the decimal magnitude.
        long long magnitude = 0;
        const char* p = intStart;
        while (p < intEnd && *p == '0')
            ++p;
        if (p < intEnd) {
            // The count of integer digits without leading zeros. "1e400" gives 1 + 400, which is
            // positive and so infinity.
            magnitude = intEnd - p;
        } else {
            const char* q = fracStart;
            while (q < fracEnd && *q == '0')
                ++q;
            // Without integer digits the zeros behind the decimal sign count downwards:
            // "0.001e-400" gives -2 - 400, and so 0.
            magnitude = -(q - fracStart);
        }
        long long e = 0;
        // readDigits needs no end pointer: expEnd is where the digits stop. Without an exponent
        // expStart is not at a digit, and e stays 0.
        readDigits(expStart, &e);
        magnitude += expNegative ? -e : e;
        v = magnitude > 0 ? HUGE_VAL : 0.0;
        if (negative)
            v = -v;
    }
    return v;
}

}  // namespace

int isNumberLenType(const char* text, double* value, int* length, int* format)
{
    double v = 0.0;
    int len = 0;
    int fmt = 0;
    int found = 0;
    if (text && *text) {
        const char dec = nationalDecimalChar();
        const char* p = text;
        bool ok = true;
        if (*p == '$') {
            const char* q = p + 1;
            if (*q == '+' || *q == '-')
                ++q;
            // The '$' counts only when a number follows directly or after a sign: "$-12.5" is
            // read, "$ 5" is not. A sign before the '$', as in "-$5", fails further down for want
            // of digits.
            if (isDigit(*q) || (*q == dec && isDigit(q[1]))) {
                fmt = theFORMAT_CURRENCY2;
                ++p;
            } else {
                ok = false;
            }
        }
        if (ok) {
            bool negative = false;
            if (*p == '-') {
                negative = true;
                ++p;
            } else if (*p == '+') {
                ++p;
            }
            const char* intStart = p;
            while (isDigit(*p))
                ++p;
            const char* intEnd = p;
            const char* fracStart = p;
            const char* fracEnd = p;
            if (*p == dec) {
                ++p;
                fracStart = p;
                while (isDigit(*p))
                    ++p;
                fracEnd = p;
            }
            // One digit on either side of the decimal sign is enough: "5." and ".5" are numbers,
            // "." is not.
            if (intEnd != intStart || fracEnd != fracStart) {
                bool expNegative = false;
                const char* expStart = p;
                const char* expEnd = p;
                if (*p == 'e' || *p == 'E') {
                    const char* q = p + 1;
                    bool neg = false;
                    if (*q == '+' || *q == '-') {
                        neg = *q == '-';
                        ++q;
                    }
                    // The 'e' belongs to the number only when digits follow it. In "12em" the
                    // number ends after two characters, and p stays before the 'e'.
                    if (isDigit(*q)) {
                        // Replaces a currency format found earlier, so "$1e3" is reported as
                        // scientific.
                        fmt = theFORMAT_SCI3;
                        expNegative = neg;
                        expStart = q;
                        while (isDigit(*q))
                            ++q;
                        expEnd = q;
                        p = q;
                    }
                }
                v = numberValue(negative, intStart, intEnd, fracStart, fracEnd, expNegative,
                                expStart, expEnd);
                // The sign is taken only when no other format was found. "12%" gives 0.12 with
                // length 3, while "$5%" gives 5 with length 2 and leaves the '%' unread.
                if (*p == '%' && fmt == 0) {
                    fmt = theFORMAT_PERCENT2;
                    v /= 100.0;
                    ++p;
                }
                len = static_cast<int>(p - text);
                found = 1;
            }
        }
        if (!found)
            fmt = 0;
    }
    // The outputs are written even when no number was found, with 0 in each, so a value the caller
    // had there before is lost.
    if (value)
        *value = v;
    if (length)
        *length = len;
    if (format)
        *format = fmt;
    return found;
}

int isNumberLen(const char* text, double* value, int* length)
{
    return isNumberLenType(text, value, length, nullptr);
}

// Text behind the number does not matter: "12 cm" returns 1 with the value 12. A blank in front of
// it does, and gives 0.
int isNumber(const char* text, double* value) { return isNumberLenType(text, value, nullptr, nullptr); }

int lenOfNumber(const char* text)
{
    int len = 0;
    isNumberLenType(text, nullptr, &len, nullptr);
    return len;
}

int lenOfNumberType(const char* text, int* format)
{
    int len = 0;
    isNumberLenType(text, nullptr, &len, format);
    return len;
}

int isFormula(const char* text)
{
    if (!text)
        return 0;
    size_t total = std::char_traits<char>::length(text);
    const char* p = skipBlanks(text);
    switch (*p) {
    case '=':
        if (total < 2)
            return 0;
        // A second '=' makes it plain text, so "==" is not a formula.
        return *skipBlanks(p + 1) == '=' ? 0 : 1;
    case '@':
    case '(':
        return total < 2 ? 0 : 1;
    case '+':
    case '-': {
        if (total < 2)
            return 0;
        size_t rest = std::char_traits<char>::length(p);
        // A signed number that fills the rest of the text is a value and not a formula: "-5" is a
        // number, but in "-5+3" the number covers only two of four characters.
        if (static_cast<size_t>(lenOfNumber(p)) >= rest)
            return 0;
        char next = *skipBlanks(p + 1);
        // Two signs in a row, as in "--" or "+-", are taken as text.
        return (next == '+' || next == '-') ? 0 : 1;
    }
    default:
        break;
    }
    static const char theNot[] = "#NOT#";
    // Any case of "#NOT#" is accepted. A text that ends early differs at its terminator, which
    // stops the loop.
    for (int i = 0; theNot[i]; ++i)
        if (upper(p[i]) != theNot[i])
            return 0;
    return 1;
}

// Returns the number of characters read, or -1 when the text does not start with a date or time.
// Up to three items are read without judging them; their ranges are tested once the form is known.
int readDateTimeText(const char* text, double* value, int* isTime)
{
    if (value)
        *value = 0.0;
    if (isTime)
        *isTime = 0;
    if (!text)
        return -1;

    struct Item {
        int month;        // 0-11 for a month name, -1 for a number
        long long number;
    };
    Item items[3] = {{-1, 0}, {-1, 0}, {-1, 0}};
    int count = 0;

    const char* p = skipBlanks(text);
    bool time = false;
    bool dotted = false;

    // First item and the separator after it.
    int m = monthAbbreviation(p);
    if (m >= 0) {
        // A month name in front must be cut to three letters and followed by '-', as in "Mar-95";
        // "March-95" is refused.
        if (p[3] != '-')
            return -1;
        items[count++] = {m, 0};
        p += 4;
    } else if (isDigit(*p)) {
        long long n;
        p = readDigits(p, &n);
        items[count++] = {-1, n};
        switch (*p) {
        case '/':
        case '-':
        case 'x':
            break;
        case '.':
            dotted = true;
            break;
        case ':':
            time = true;
            break;
        default:
            return -1;
        }
        ++p;
    } else {
        return -1;
    }

    // Second item.
    m = monthAbbreviation(p);
    if (m >= 0) {
        items[count++] = {m, 0};
        p += 3;
    } else if (isDigit(*p)) {
        long long n;
        p = readDigits(p, &n);
        items[count++] = {-1, n};
    } else {
        return -1;
    }

    // Optional third item: a separator followed by a number.
    if ((*p == '/' || *p == '-' || *p == '.' || *p == 'x' || (time && *p == ':')) && isDigit(p[1])) {
        // The separator is taken only with a digit behind it, so "3/4/" ends before its second
        // slash. It need not be the same as the first one, but ':' is accepted only in a time.
        long long n;
        p = readDigits(p + 1, &n);
        items[count++] = {-1, n};
    }

    double serial;
    if (time) {
        if (items[1].month >= 0)
            return -1;
        double h = static_cast<double>(items[0].number);
        double mi = static_cast<double>(items[1].number);
        double s = count > 2 ? static_cast<double>(items[2].number) : 0.0;
        // The fraction of a day: "6:30" gives 23400 / 86400, about 0.2708. The hours have no upper
        // limit here, so "36:00" gives 1.5.
        serial = (3600.0 * h + 60.0 * mi + s) / 86400.0;
    } else {
        long long year = -1;
        long long month;
        long long day;
        if (items[0].month < 0 && items[1].month >= 0) {
            // Day first, with the year optional: "5-Mar-95" is 5 March 1995.
            day = items[0].number;
            month = items[1].month + 1;
            if (count > 2)
                year = items[2].number;
            if (day < 1 || day > 31)
                return -1;
        } else if (items[0].month >= 0 && items[1].month < 0 && count == 2) {
            // A month and a number mean month and year, not month and day: "Mar-95" is 1 March
            // 1995.
            month = items[0].month + 1;
            day = 1;
            year = items[1].number;
        } else if (items[0].month >= 0 || items[1].month >= 0) {
            return -1;
        } else if (dotted) {
            // With dots all three parts are required. "3.5" is thus refused here, and
            // isItAnyTypeOfNumber can go on to read it as a decimal number.
            if (count < 3)
                return -1;
            day = items[0].number;
            month = items[1].number;
            year = items[2].number;
            if (day < 1 || day > 31 || month < 1 || month > 12)
                return -1;
            // Dotted years are either offsets from 1900 or written in full; anything between is
            // refused, so that fewer dotted texts turn into dates.
            if (!((year >= 0 && year <= 499) || (year >= 1900 && year <= 2999)))
                return -1;
        } else if (count == 3 && items[0].number >= 13 && items[1].number >= 1 &&
                   items[1].number <= 12 && items[2].number >= 1 && items[2].number <= 31) {
            // A first number of 13 or more cannot be a month, so three numbers are then read as
            // year, month and day: "1995/3/5" is 5 March 1995.
            year = items[0].number;
            month = items[1].number;
            day = items[2].number;
        } else {
            // Otherwise the month comes first: "3/4/95" is 4 March 1995.
            month = items[0].number;
            day = items[1].number;
            if (count > 2)
                year = items[2].number;
            if (month < 1 || month > 12 || day < 1 || day > 31)
                return -1;
        }
        // -1 means that no year was given, and the current one is used.
        if (year < 0) {
            MDateTime today(nowSerial());
            year = today.year();
        } else if (year < 1000) {
            // Years below 1000 count from 1900: 95 is 1995 and 105 is 2005.
            year += 1900;
        }
        MDateTime dt;
        // setFields takes month and day counted from 0, hence the two subtractions.
        dt.setFields(static_cast<int>(year), static_cast<int>(month - 1),
                     static_cast<int>(day - 1), 0, 0, 0);
        serial = dt.serial();
    }

    // Trailing blanks are included in the length returned.
    p = skipBlanks(p);
    if (value)
        *value = serial;
    if (isTime)
        *isTime = time ? 1 : 0;
    return static_cast<int>(p - text);
}

int isItAnyTypeOfNumber(const char* text, double* value, int* format, int* length)
{
    double v = 0.0;
    int time = 0;
    // Dates and times must be tried first: the number reader would accept the 3 of "3/4" and stop
    // there.
    int read = readDateTimeText(text, &v, &time);
    if (read > 0) {
        if (value)
            *value = v;
        if (format)
            *format = time ? theFORMAT_TIME : theFORMAT_DATE;
        if (length)
            *length = read;
        return 1;
    }
    return isNumberLenType(text, value, length, format);
}

int parseTimeText(const char* text, int* seconds, int* length)
{
    if (seconds)
        *seconds = 0;
    if (length)
        *length = 0;
    if (!text)
        return 0;
    const char* p = text;
    long long hours, minutes, secs = 0;
    if (!isDigit(*p))
        return 0;
    p = readDigits(p, &hours);
    // Unlike readDateTimeText, a dot also separates hours and minutes here, so "6.30" is half past
    // six.
    if (*p != '.' && *p != ':')
        return 0;
    ++p;
    if (!isDigit(*p))
        return 0;
    p = readDigits(p, &minutes);
    if ((*p == '.' || *p == ':') && isDigit(p[1]))
        p = readDigits(p + 1, &secs);
    p = skipBlanks(p);
    if (*p == 'a' || *p == 'A' || *p == 'p' || *p == 'P') {
        bool pm = *p == 'p' || *p == 'P';
        ++p;
        if (*p == 'm' || *p == 'M')
            ++p;
        // 12 is the special case in both halves: "12:05 pm" keeps its 12, while "12:05 am" becomes
        // hour 0 and gives 300 seconds. "3:15 pm" becomes 15:15, or 54900 seconds.
        if (pm && hours != 12)
            hours += 12;
        else if (!pm && hours == 12)
            hours = 0;
        p = skipBlanks(p);
    }
    // Tested after the am/pm shift, so "13:00 pm" becomes hour 25 and is refused. The seconds
    // returned thus lie between 0 and 86399.
    if (hours > 23 || minutes >= 60 || secs >= 60)
        return 0;
    if (seconds)
        *seconds = static_cast<int>(3600 * hours + 60 * minutes + secs);
    if (length)
        *length = static_cast<int>(p - text);
    return 1;
}

int isLabel(const char* text, int* length)
{
    int len = 0;
    // Digits, '$', '.' and '?' may follow but not begin a label: "A1$+2" gives length 3, "1A"
    // gives 0.
    if (text && (isLetter(text[0]) || text[0] == '_' || text[0] == '\\')) {
        len = 1;
        for (char c = text[len]; isLetter(c) || isDigit(c) || c == '$' || c == '.' || c == '?' ||
                                 c == '\\' || c == '_';
             c = text[len])
            ++len;
    }
    if (length)
        *length = len;
    return len > 0;
}

int isString(const char* text, int* length)
{
    int len = 0;
    if (text && text[0] == '"') {
        const char* p = text + 1;
        for (;;) {
            if (*p == 0)
                break;   // no closing quote
            if (*p == '"') {
                // A doubled quote stands for a quote inside the string and does not end it. The
                // length counts the characters as written, with both outer quotes: "a""b" gives 6.
                if (p[1] == '"') {
                    p += 2;
                    continue;
                }
                len = static_cast<int>(p + 1 - text);
                break;
            }
            if (*p == '\\') {
                // A backslash takes the next character with it, even a quote. At the end of the
                // text there is none, and stepping on by two would pass the terminator; len stays
                // 0, as for any string without its closing quote.
                if (p[1] == 0)
                    break;
                p += 2;
                continue;
            }
            ++p;
        }
    }
    if (length)
        *length = len;
    return len > 0;
}
