// Random texts and numbers through every reader and formatter: lengths stay inside the text
// and outputs inside their buffers (each text sits in a heap block of exactly its size, so
// the address sanitizer sees any read past its end).
#include "formula/CellInput.h"
#include "formula/EditSupport.h"
#include "formula/MNext.h"
#include "formula/NumberFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// Drives the readers and formatters with fixed-seed random input, so a failing round comes back on
// each run. The first test draws short texts from this alphabet, whose digits, signs, quotes and
// date letters make near-valid numbers, dates and labels likely; the second turns random bits into
// doubles.
const char theAlphabet[] = "0123456789..,,::/-x$+-eE% aApPmMQq\"\"\\'_JanDecMayzZ#NOT#=@()";

TEST(TextReadersFuzzTest, RandomTextsStayInsideTheirBounds)
{
    std::mt19937 random(8);
    for (int round = 0; round < 20000; ++round) {
        size_t n = random() % 24;
        std::unique_ptr<char[]> text(new char[n + 1]);
        // The alphabet's own terminating zero is left out of the draw, so the text's length is
        // exactly n, from 0 to 23.
        for (size_t i = 0; i < n; ++i)
            text[i] = theAlphabet[random() % (sizeof theAlphabet - 1)];
        text[n] = 0;
        const char* t = text.get();
        const int len = static_cast<int>(n);

        double value;
        // Starts at -1 so the check for 0 or more proves the reader sets it even when it
        // recognizes nothing.
        int length = -1, format, isTime, seconds;
        isNumberLenType(t, &value, &length, &format);
        ASSERT_GE(length, 0);
        ASSERT_LE(length, len) << t;
        int read = readDateTimeText(t, &value, &isTime);
        ASSERT_LE(read, len) << t;
        // Failure is -1; a success must consume something, so 0 is never a valid answer.
        ASSERT_TRUE(read == -1 || read > 0) << t;
        if (isItAnyTypeOfNumber(t, &value, &format, &length)) {
            ASSERT_GT(length, 0) << t;
            ASSERT_LE(length, len) << t;
        }
        if (parseTimeText(t, &seconds, &length)) {
            ASSERT_LE(length, len) << t;
            ASSERT_GE(seconds, 0);
            // A time of day stays below 24 * 3600 seconds, so 86399 is the highest.
            ASSERT_LT(seconds, 86400);
        }
        isLabel(t, &length);
        ASSERT_LE(length, len) << t;
        isString(t, &length);
        ASSERT_LE(length, len) << t;
        isFormula(t);

        char out[theNEXTBUFFER];
        next(t, out);
        // Stepping may add one character at most, as when "item9" becomes "item10".
        ASSERT_LE(std::strlen(out), n + 1) << t;

        int start, end;
        // Positions run from -1 to n + 1, one step outside the text at either end.
        selectWord(t, static_cast<int>(random() % (n + 3)) - 1, &start, &end);
        ASSERT_GE(start, 0);
        ASSERT_LE(start, end);
        ASSERT_LE(end, len);
    }
}

TEST(TextReadersFuzzTest, RandomDoublesFitTheFormatBuffer)
{
    std::mt19937_64 random(9);
    for (int round = 0; round < 20000; ++round) {
        // Any bit pattern may come up, including NaN, infinities and denormals.
        unsigned long long bits = random();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        // Places run from -5 to 114 and styles from -3 to 56, so negative and very large arguments
        // are covered.
        int places = static_cast<int>(random() % 120) - 5;
        int style = static_cast<int>(random() % 60) - 3;
        std::unique_ptr<char[]> out(new char[theFORMATBUFFER]);
        formatGeneral(x, out.get());
        ASSERT_LT(std::strlen(out.get()), static_cast<size_t>(theFORMATBUFFER));
        formatGeneralExact(x, out.get());
        ASSERT_LT(std::strlen(out.get()), static_cast<size_t>(theFORMATBUFFER));
        // The heap block's end is what bounds these first three, since formatPercent overwrites
        // their text before the length is measured.
        formatFixed(x, places, out.get());
        formatDecimal(x, places, out.get(), ',', '.');
        formatCurrency(x, places, out.get(), "$", " EUR", ',', '.');
        formatPercent(x, places, out.get());
        ASSERT_LT(std::strlen(out.get()), static_cast<size_t>(theFORMATBUFFER));
        formatSci(x, places, out.get());
        formatDate(style, out.get(), x);
        ASSERT_LT(std::strlen(out.get()), 32u);
        formatTime(style, out.get(), x);
        ASSERT_LT(std::strlen(out.get()), 64u);
    }
}

}  // namespace
