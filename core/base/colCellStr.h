// Column and layer letters: the bijective base-26 names A..Z, AA..ZZ, AAA..ZZZ.
#pragma once

// Writes the letters of index into out and terminates them.  The index is first clamped to
// 0..max (a negative index gives A).  0-25 give one letter, 26-701 two, 702 and above three;
// out must hold 4 bytes.  Indexes above 18277 (ZZZ) are written as ZZZ, so a max beyond that
// cannot overflow the output.
void colCellStr(int index, char* out, int max);
