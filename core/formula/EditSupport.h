// Small helpers of the editors and the macro functions: the word around a character
// position, the beep, and the kind of a dialog control.
#pragma once

#include "pm/types.h"

// The word around a character position of the text: [start, end).  Word characters are the
// letters A-Z and a-z, the digits, "'" and "_".  On a word, the word; between words, from
// the word before to the end of the next one.  The position is taken inside 0..length.
void selectWord(const char* text, int position, int* start, int* end);

// Sounds the speaker: frequency in hertz, duration in milliseconds.  A frequency the speaker
// cannot play is ignored.
void MBeep(int frequency, int duration);

// The kind of the child window with the id: 0 button, 1 combo box, 2 entry field, 3 list box,
// 9 spin button, -1 for any other class and when there is no such child.
int getWindowType(HWND parent, int id);
