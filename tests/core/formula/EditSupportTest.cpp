#include "formula/EditSupport.h"

#include "pm/dos.h"

#include <gtest/gtest.h>

namespace {

TEST(EditSupportTest, WordAroundPosition)
{
    const struct {
        const char* text;
        int position;
        int start, end;
    } cases[] = {
        {"A1+SUM(B2)", 4, 3, 6},    // on the U: SUM
        {"A1+SUM(B2)", 2, 0, 6},    // on the +: from A1 to the end of SUM
        {"A1+SUM(B2)", 3, 0, 6},    // on the S
        {"A1+SUM(B2)", 8, 7, 9},    // on the 2
        {"A1+SUM(B2)", 0, 0, 2},    // at the start, on a word
        {"A1+SUM(B2)", 10, 10, 10}, // at the end
        {"A1+SUM(B2)", 9, 7, 10},   // on the closing parenthesis
        {"   ", 1, 0, 3},           // blanks only
        {"   ", 0, 0, 3},
        {"it's my_name", 2, 0, 4},  // "'" and "_" are word characters
        {"it's my_name", 6, 5, 12},
        {"", 0, 0, 0},
        {"abc", -5, 0, 3},          // positions are taken into the text
        {"abc", 99, 3, 3},
        {"ab  cd", 3, 0, 6},
    };
    for (const auto& c : cases) {
        int start = -1, end = -1;
        selectWord(c.text, c.position, &start, &end);
        EXPECT_EQ(start, c.start) << c.text << " @" << c.position;
        EXPECT_EQ(end, c.end) << c.text << " @" << c.position;
    }
    int start = -1, end = -1;
    selectWord(nullptr, 3, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
}

TEST(EditSupportTest, BeepSoundsTheSpeaker)
{
    ULONG before = 0, frequency = 0, duration = 0;
    VornQueryBeeps(&before, nullptr, nullptr);
    MBeep(440, 120);
    ULONG after = 0;
    VornQueryBeeps(&after, &frequency, &duration);
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(frequency, 440u);
    EXPECT_EQ(duration, 120u);

    // Frequencies the speaker cannot play make no sound; a negative duration is none.
    MBeep(0, 100);
    MBeep(-440, 100);
    MBeep(10, 100);
    ULONG count = 0;
    VornQueryBeeps(&count, nullptr, nullptr);
    EXPECT_EQ(count, after);
    MBeep(1000, -5);
    VornQueryBeeps(&count, &frequency, &duration);
    EXPECT_EQ(count, after + 1);
    EXPECT_EQ(frequency, 1000u);
    EXPECT_EQ(duration, 0u);
}

}  // namespace
