// Number formats of Excel BIFF3 and BIFF4 worksheets: FORMAT strings to and from the
// 16-bit number-format codes of our cell formats.
//
// A code's family is code AND 0xE00, its kind code AND 0x1C0, and for the fixed (0x200) and
// currency (0x400) families its decimals code AND 0xF.  The two directions are not inverse:
// the reader places a string by a few characters of its first section only.
#pragma once

#include <cstdint>
#include <vector>

enum {
  theXLFMT_GENERAL = 0,
  theXLFMT_TEXT = 0x40,
  theXLFMT_HIDDEN = 0x80,
  theXLFMT_FIXED = 0x200,
  theXLFMT_SCIENTIFIC = 0x240,
  theXLFMT_PERCENT = 0x280,
  theXLFMT_CURRENCY = 0x400,
  theXLFMT_COMMA = 0x440,
  theXLFMT_DATE_FIRST = 1536,   // "MM/DD/YY"
  theXLFMT_DATE_MMDD = 1537,
  theXLFMT_DATE_DDMMMYY = 1539,
  theXLFMT_DATE_MMMYY = 1540,
  theXLFMT_DATE_LAST = 1577,
  theXLFMT_DATE_OTHER = 1585,   // a date string placed no better
  theXLFMT_TIME_HMS12 = 1600,
  theXLFMT_TIME_HM12 = 1601,
  theXLFMT_TIME_HMS24 = 1602,
  theXLFMT_TIME_HM24 = 1603,
  theXLFMT_CODES = 2048,
  // The most FORMAT records a worksheet's XF records can point at (one byte).
  theXLFMT_MAX_RECORDS = 256
};

// Code and decimals (0-15) of an Excel format string; the caller puts the decimals into the
// low bits of fixed and currency codes.
void parseExcelFormat(const char* format, int* code, int* decimals);

// The FORMAT string written for a code (a std::string-free buffer of at least 32 bytes).
void excelFormatString(int code, char* out, int size);

// The FORMAT records for the codes in use (inUse[c] > 0 for each used code 0-2047): the
// count record (0x56), then one FORMAT record per code in ascending order (BIFF3 0x1E, BIFF4
// 0x41E), appended to `out`.  codeMap[c] receives each used code's 0-based record position.
// Past theXLFMT_MAX_RECORDS codes the rest are mapped to "General" (written first then)
// rather than to a position one byte cannot hold; the number of codes so dropped is returned.
int writeExcelFormatRecords(const int inUse[theXLFMT_CODES], bool biff4, std::vector<uint8_t>& out,
                            int codeMap[theXLFMT_CODES]);
