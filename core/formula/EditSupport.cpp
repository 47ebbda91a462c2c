/*
 * Scans outward from a position for word limits, and wraps Presentation Manager calls to beep and
 * to classify a dialog control by its class name.
 */
#include "formula/EditSupport.h"

#include "pm/dos.h"
#include "pm/win.h"

#include <cstring>

namespace {

bool isWordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '\'' || c == '_';
}

}  // namespace

void selectWord(const char* text, int position, int* start, int* end)
{
    int length = text ? static_cast<int>(std::strlen(text)) : 0;
    if (position < 0)
        position = 0;
    if (position > length)
        position = length;

    int e = position;
    while (e < length && !isWordChar(text[e]))
        ++e;
    while (e < length && isWordChar(text[e]))
        ++e;

    int s = position;
    // At 0 or at the length the start stays put: in "ab cd", position 2 gives [0, 5) but position
    // 5 the empty [5, 5).
    if (s > 0 && s < length) {
        if (!isWordChar(text[s - 1]))
            while (s > 0 && !isWordChar(text[s - 1]))
                --s;
        while (s > 0 && isWordChar(text[s - 1]))
            --s;
    }
    if (start)
        *start = s;
    if (end)
        *end = e;
}

void MBeep(int frequency, int duration)
{
    if (frequency <= 0)
        return;
    // A negative duration cast to ULONG would turn into a huge one, so it becomes 0 first.
    DosBeep(static_cast<ULONG>(frequency), static_cast<ULONG>(duration < 0 ? 0 : duration));
}

int getWindowType(HWND parent, int id)
{
    HWND child = WinWindowFromID(parent, static_cast<ULONG>(id));
    if (!child)
        return -1;
    char name[64];
    if (WinQueryClassName(child, sizeof name, name) <= 0)
        return -1;
    // Predefined window classes report "#" and a number as their name; other names match no row
    // and give -1.
    static const struct {
        const char* name;
        int kind;
    } theKinds[] = {{"#3", 0}, {"#2", 1}, {"#6", 2}, {"#7", 3}, {"#32", 9}};
    for (const auto& k : theKinds)
        if (std::strcmp(name, k.name) == 0)
            return k.kind;
    return -1;
}
