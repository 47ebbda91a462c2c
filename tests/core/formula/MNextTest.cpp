/*
 * Checks next(), which writes the successor of a text into a buffer of the caller: the following
 * name in a cyclic group such as months, weekdays or quarters, or else the text with its trailing
 * number raised by one. The sorted index made by initNext() and dropped by freeNext() is shared by
 * the callers, and results must be the same with and without it. Tests that build the index free
 * it at their end, so that they do not depend on their order.
 */
#include "formula/MNext.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::string successor(const char* text)
{
    char out[theNEXTBUFFER];
    next(text, out);
    return out;
}

struct NextCase {
    const char* text;
    const char* successor;
};

// A trailing blank is part of a name and selects its group: "May" leads to "Jun", but "May " to
// "June". A fourth quarter carries into the year, where 99 becomes 0 and 100 becomes 1, while 101
// becomes 102. "Q5" is no quarter, so just its year is counted up.
const NextCase theCases[] = {
    {"jan", "Feb"},
    {"Dec", "Jan"},
    {"SUNDAY", "Monday"},
    {"Q4", "Q1"},
    {"q1", "Q2"},
    {"May", "Jun"},
    {"May ", "June"},        // the long month names keep their own "May "
    {"April", "May "},
    {"December", "January"},
    {"Samstag", "Sonntag"},
    {"Sonntag", "Montag"},
    {"Maerz", "April "},
    {"April ", "Mai"},
    {"Marco", "Abril "},     // Portuguese, with the trailing blank of its group
    {"Abril", "Mayo"},       // Spanish
    {"Marzo ", "Aprile"},    // Italian
    {"Decembre", "Janvier"},
    {"Sabato", "Domencia"},
    {"Domencia", "Lunedi"},
    {"Domingo", "Lunes"},
    {"Domingo ", "Segunda-feira"},
    {"Domingo  ", "Segunda"},
    {"Sondag", "Mandag"},
    {"Desember", "Januar "},
    {"November  ", "Desember"},
    {"Sneezy", "Bashful"},
    {"Q2 1999", "Q3 1999"},
    {"Q4 1999", "Q1 2000"},
    {"Q4 99", "Q1 0"},
    {"q4 100", "q1 1"},
    {"Q4 101", "Q1 102"},
    {"Q4 ", "Q1 1"},
    {"Q5 1999", "Q5 2000"},
    {"Q1999", "Q2000"},
    {"Item 9", "Item 10"},
    {"Item 007", "Item 8"},
    {"Item 0", "Item 1"},
    {"Item 000", "Item 1"},
    {"x99", "x100"},
    {"abc", "abc1"},
    {"", "1"},
    {"41", "42"},
    {"99999999999999999999999999", "100000000000000000000000000"},
    {"Feb2", "Feb3"},
};

void checkAll()
{
    for (const NextCase& c : theCases)
        EXPECT_EQ(successor(c.text), c.successor) << '"' << c.text << '"';
}

TEST(MNextTest, SuccessorsWithAndWithoutTheSortedIndex)
{
    checkAll();   // before the index is built
    initNext();
    checkAll();
    initNext();   // a second call keeps the index
    checkAll();
    freeNext();
    checkAll();
    freeNext();   // freeing twice is harmless
}

TEST(MNextTest, EveryGroupCyclesThroughItsNames)
{
    initNext();
    // Twelve steps from a month come back to it, seven from a weekday, four from a quarter.
    const struct {
        const char* start;
        int period;
    } cycles[] = {{"Jan", 12}, {"January", 12}, {"Mon", 7}, {"Monday", 7}, {"Q1", 4},
                  {"Montag", 7}, {"Januar", 12}, {"Enero", 12}, {"Janeiro", 12},
                  {"Gennaio", 12}, {"Janvier", 12}, {"Lunes", 7}, {"Lundi", 7},
                  {"Lunedi", 7}, {"Segunda-feira", 7}, {"Segunda", 7}, {"Mandag", 7},
                  {"Januar ", 12}, {"Bashful", 7}};
    for (const auto& c : cycles) {
        std::string text = c.start;
        for (int i = 0; i < c.period; ++i) {
            text = successor(text.c_str());
            // The inner steps must differ from the start, or a shorter cycle whose length divides
            // the period would pass.
            if (i + 1 < c.period) {
                EXPECT_NE(text, c.start) << c.start << " after " << i + 1;
            }
        }
        EXPECT_EQ(text, c.start);
    }
    freeNext();
}

TEST(MNextTest, LongTextsGiveTheEmptyText)
{
    std::string hundred(100, 'a');
    // A result of 101 characters still fits, although an input of 101 characters is refused below.
    EXPECT_EQ(successor(hundred.c_str()), hundred + "1");
    std::string nines(100, '9');
    EXPECT_EQ(successor(nines.c_str()), "1" + std::string(100, '0'));
    std::string tooLong(101, 'a');
    EXPECT_EQ(successor(tooLong.c_str()), "");
    EXPECT_EQ(successor(nullptr), "1");
}

TEST(MNextTest, ConcurrentCallersShareTheIndex)
{
    // The index is built before the threads start and freed after they are joined, so it does not
    // change while they look names up.
    initNext();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                char out[theNEXTBUFFER];
                next("Q4 1999", out);
                ASSERT_STREQ(out, "Q1 2000");
                next("Wednesday", out);
                ASSERT_STREQ(out, "Thursday");
            }
        });
    for (auto& t : threads)
        t.join();
    freeNext();
}

}  // namespace
