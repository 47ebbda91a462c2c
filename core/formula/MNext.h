// The successor of a text in a series: the next month or weekday name (in several
// languages), the next quarter, or the text with its trailing number raised by one.
#pragma once

// A row of the series table: a name and the offset from it to its successor's row.
struct MNextEntry {
    const char* name;
    int step;
};

// The caller's buffer for next() must hold theNEXTBUFFER bytes.
constexpr int theNEXTBUFFER = 128;

// Builds the sorted index of the series names (once, at start-up, before any thread calls
// next) and releases it (at the end, after every caller is done).  next() works without the
// index too, by a linear search, and gives the same results.
void initNext();
void freeNext();

// Writes the successor of the text into out: "1" for an empty text; the next name of the
// series the text names (ignoring case; trailing blanks of the table's names included); else,
// for a text of at most 100 bytes, "Qn ..." moves to the next quarter (after Q4 the year
// number below counts up) and a trailing number counts up; a longer text gives "".
void next(const char* text, char* out);
