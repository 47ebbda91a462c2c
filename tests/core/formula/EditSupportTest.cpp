#include "formula/EditSupport.h"

#include "pm/dos.h"
#include "pm/win.h"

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

MRESULT plainProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST(EditSupportTest, WindowTypeFromTheControlClass)
{
    HAB hab = WinInitialize(0);
    ASSERT_NE(hab, 0u);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_NE(hmq, 0u);

    // Control classes the window manager does not register (yet) get a plain procedure here,
    // so that children of exactly those class names exist.
    const char* const classes[] = {"#3", "#2", "#6", "#7", "#32", "#5", "EditSupportDialog",
                                   "#33"};
    for (const char* c : classes) {
        CLASSINFO info;
        if (!WinQueryClassInfo(hab, c, &info)) {
            ASSERT_TRUE(WinRegisterClass(hab, c, plainProc, 0, 8)) << c;
        }
    }
    HWND dialog = WinCreateWindow(HWND_OBJECT, "EditSupportDialog", "", 0, 0, 0, 0, 0, 0,
                                  HWND_TOP, 100, nullptr, nullptr);
    ASSERT_NE(dialog, 0u);
    const struct {
        const char* cls;
        int id;
        int kind;
    } children[] = {{"#3", 10, 0},  {"#2", 11, 1},  {"#6", 12, 2},
                    {"#7", 13, 3},  {"#32", 14, 9}, {"#5", 15, -1},   // a static text
                    {"EditSupportDialog", 16, -1},  {"#33", 17, -1}};
    for (const auto& c : children)
        ASSERT_NE(WinCreateWindow(dialog, c.cls, "", 0, 0, 0, 10, 10, dialog, HWND_TOP,
                                  static_cast<ULONG>(c.id), nullptr, nullptr),
                  0u)
            << c.cls;
    for (const auto& c : children)
        EXPECT_EQ(getWindowType(dialog, c.id), c.kind) << c.cls;
    EXPECT_EQ(getWindowType(dialog, 99), -1);          // no such child
    EXPECT_EQ(getWindowType(0, 12), -1);               // no parent
    EXPECT_EQ(getWindowType(dialog, -12), -1);

    WinDestroyWindow(dialog);
    EXPECT_EQ(getWindowType(dialog, 12), -1);          // the dialog is gone
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

}  // namespace
