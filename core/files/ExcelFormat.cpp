/*
 * Translates number formats between Excel FORMAT strings and the codes of cell formats. Parsing
 * compares the whole string with a few fixed ones, then picks a branch by the first letter, and
 * otherwise scans the first section for the marks of a number format. Going the other way, the
 * code's range chooses the string and, for numbers, its low four bits the count of zeros. The
 * record writer turns the codes in use into strings and notes each position in codeMap.
 */
#include "files/ExcelFormat.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Indexed by code minus theXLFMT_DATE_FIRST, so the order matters: entry 4, "MMM-YY", belongs to
// code 1540.
const char* const kDateStrings[] = {
    "MM/DD/YY",     "MM/DD",       "DD-MMM",      "DD-MMM-YY",   "MMM-YY",      "YY/MM/DD",
    "DDMonYY",      "MonDDYY",     "DDMon",       "MMDDYY",      "MMDD",        "DDMM",
    "DDMMYY",       "MMM-DD-YY",   "MMM-DD",      "MMM DD, YYYY", "DDMMYYYY",   "MMDDYYYY",
    "MMYYYY",       "YYMMDD",      "DD-MMM-YYYY", "MMM-DD-YYYY", "MMM-YYYY",    "DD-MM-YYYY",
    "MM-DD-YYYY",   "DD-MM",       "MM-DD",       "MM-YYYY",     "DD-MM-YY",    "MM-DD-YY",
    "DD/MM/YYYY",   "MM/DD/YYYY",  "DD/MM",       "MM/YYYY",     "DD/MM/YY",    "DD.MM.YYYY",
    "MM.DD.YYYY",   "DD.MM",       "MM.DD",       "MM.YYYY",     "DD.MM.YY",    "MM.DD.YY"};
static_assert(sizeof kDateStrings / sizeof kDateStrings[0] == theXLFMT_DATE_LAST - theXLFMT_DATE_FIRST + 1);

int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

// Where the first section ends: the first ";" outside quotes, or the end.
const char* sectionEnd(const char* s) {
  // In 0"a;b";0 the quoted semicolon is passed over and the second one ends the section. A
  // backslash skips the character after it unless the string ends there.
  bool quoted = false;
  for (; *s; ++s) {
    if (*s == '"') quoted = !quoted;
    else if (!quoted && *s == '\\' && s[1]) ++s;
    else if (!quoted && *s == ';') break;
  }
  return s;
}

const char* findUpper(const char* from, const char* end, char c) {
  for (const char* p = from; p < end; ++p)
    if (upper(*p) == c) return p;
  return nullptr;
}

bool startsCI(const char* p, const char* end, const char* word) {
  size_t n = std::strlen(word);
  if (static_cast<size_t>(end - p) < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (upper(p[i]) != upper(word[i])) return false;
  return true;
}

}  // namespace

void parseExcelFormat(const char* format, int* code, int* decimals) {
  int c = 0, d = 0;
  const char* s = format ? format : "";
  const char* end = sectionEnd(s);
  if (startsCI(s, s + std::strlen(s), "General") && std::strlen(s) == 7) {
    c = theXLFMT_GENERAL;
  } else if (std::strcmp(s, ";;;") == 0) {
    c = theXLFMT_HIDDEN;
  } else if (std::strcmp(s, "@") == 0) {
    c = theXLFMT_TEXT;
  } else if (upper(*s) == 'D') {
    const char* m = findUpper(s + 1, end, 'M');
    const char* y = m ? findUpper(m, end, 'Y') : nullptr;
    // A year must follow the month, or another section the first: "DD-MMM-YY" gives 1539, while
    // "DD-MMM" alone gives theXLFMT_DATE_OTHER.
    c = (m && (y || *end == ';')) ? theXLFMT_DATE_DDMMMYY : theXLFMT_DATE_OTHER;
  } else if (upper(*s) == 'M') {
    if (startsCI(s, end, "MMM")) c = theXLFMT_DATE_MMMYY;
    else c = findUpper(s, end, 'Y') ? theXLFMT_DATE_FIRST : theXLFMT_DATE_MMDD;
  } else if (upper(*s) == 'Y') {
    c = theXLFMT_DATE_OTHER;
  } else if (upper(*s) == 'H') {
    // Seconds and an AM/PM mark each move the code, in either order: "H:MM:SS AM/PM" goes from
    // 1603 to 1602 at the first S and to 1600 at the AM/PM.
    c = theXLFMT_TIME_HM24;
    for (const char* p = s; p < end; ++p) {
      if (upper(*p) == 'S') {
        if (c == theXLFMT_TIME_HM24) c = theXLFMT_TIME_HMS24;
        else if (c == theXLFMT_TIME_HM12) c = theXLFMT_TIME_HMS12;
      } else if (startsCI(p, end, "AM/PM") || startsCI(p, end, "A/P")) {
        if (c == theXLFMT_TIME_HM24) c = theXLFMT_TIME_HM12;
        else if (c == theXLFMT_TIME_HMS24) c = theXLFMT_TIME_HMS12;
      }
    }
  } else {
    // A comma or point sets the code while it is still 0, but a percent sign, exponent or dollar
    // sign replaces it. So "$#,##0.00" stays currency and "0.00%" goes from fixed to percent. The
    // 2 or 3 added is a default number of decimals; those counted are returned apart in d.
    bool digits = false, fraction = false;
    for (const char* p = s; p < end; ++p) {
      switch (upper(*p)) {
        case '"':
          // Quoted text is skipped, except that a dollar sign in it still marks a currency.
          for (++p; p < end && *p != '"'; ++p)
            if (*p == '$') c = theXLFMT_CURRENCY + 2;
          break;
        case ',':
          if (c == 0) c = theXLFMT_COMMA + 2;
          break;
        case '%':
          c = theXLFMT_PERCENT + 2;
          break;
        case 'E':
          if (p + 1 < end && (p[1] == '+' || p[1] == '-')) c = theXLFMT_SCIENTIFIC + 3;
          break;
        case '$':
          c = theXLFMT_CURRENCY + 2;
          break;
        case '.':
          if (c == 0) c = theXLFMT_FIXED + 2;
          while (p + 1 < end && (p[1] == '#' || p[1] == '0' || p[1] == '?')) {
            ++p;
            // Fifteen is the most that the low four bits of a code can hold. Placeholders after
            // the point are used up here, so a ? among them does not mark a fraction.
            if (d < 15) ++d;
          }
          break;
        case '0': case '#':
          digits = true;
          break;
        case '?': case '/':
          fraction = true;
          break;
        case '\\':
          if (p + 1 < end) ++p;
          break;
        default:
          break;
      }
    }
    // Digit placeholders ("0", "0_)", "#"): a fixed format without decimals.  A fraction
    // ("# ?/?") has no code of ours and stays general rather than losing its digits.
    if (c == 0 && digits && !fraction) c = theXLFMT_FIXED;
  }
  if (code) *code = c;
  if (decimals) *decimals = d;
}

void excelFormatString(int code, char* out, int size) {
  if (!out || size <= 0) return;
  int d = code & 0xF;
  // Room for the point, up to 15 zeros and the terminator. Code 0x443 gives three zeros and ends
  // as "#,##0.000".
  char zeros[17] = "";
  if (d > 0) {
    zeros[0] = '.';
    std::memset(zeros + 1, '0', static_cast<size_t>(d));
    zeros[d + 1] = 0;
  }
  int family = code & 0xE00, kind = code & 0x1C0;
  if (family == 0) {
    if (kind == theXLFMT_HIDDEN) std::snprintf(out, static_cast<size_t>(size), ";;;");
    else if (kind == theXLFMT_TEXT) std::snprintf(out, static_cast<size_t>(size), "@");
    else std::snprintf(out, static_cast<size_t>(size), "General");
  } else if (code >= theXLFMT_FIXED && code < theXLFMT_SCIENTIFIC) {
    std::snprintf(out, static_cast<size_t>(size), "0%s", zeros);
  } else if (code >= theXLFMT_SCIENTIFIC && code < theXLFMT_PERCENT) {
    std::snprintf(out, static_cast<size_t>(size), "0%sE+00", zeros);
  } else if (code >= theXLFMT_PERCENT && code < theXLFMT_PERCENT + 0x40) {
    std::snprintf(out, static_cast<size_t>(size), "0%s%%", zeros);
  } else if (code >= theXLFMT_CURRENCY && code < theXLFMT_COMMA) {
    std::snprintf(out, static_cast<size_t>(size), "$#%s", zeros);
  } else if (code >= theXLFMT_COMMA && code < theXLFMT_COMMA + 0x40) {
    std::snprintf(out, static_cast<size_t>(size), "#,##0%s", zeros);
  } else if (code >= theXLFMT_DATE_FIRST && code <= theXLFMT_DATE_LAST) {
    std::snprintf(out, static_cast<size_t>(size), "%s", kDateStrings[code - theXLFMT_DATE_FIRST]);
  } else if (code > theXLFMT_DATE_LAST && code < theXLFMT_TIME_HMS12) {
    // Codes 1578 to 1599, theXLFMT_DATE_OTHER among them, have no table entry.
    std::snprintf(out, static_cast<size_t>(size), "MM/DD/YY");
  } else if (code == theXLFMT_TIME_HM12) {
    std::snprintf(out, static_cast<size_t>(size), "H:MM AM/PM");
  } else if (code == theXLFMT_TIME_HMS24) {
    std::snprintf(out, static_cast<size_t>(size), "H:MM:SS");
  } else if (code == theXLFMT_TIME_HM24) {
    std::snprintf(out, static_cast<size_t>(size), "H:MM");
  } else if (code >= theXLFMT_TIME_HMS12 && code < 1664) {
    // Codes 1601 to 1603 had to be tested before this range, which covers them.
    std::snprintf(out, static_cast<size_t>(size), "H:MM:SS AM/PM");
  } else {
    // Kinds the model does not produce.
    std::snprintf(out, static_cast<size_t>(size), "General");
  }
}

namespace {
void putU16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
}  // namespace

int writeExcelFormatRecords(const int inUse[theXLFMT_CODES], bool biff4, std::vector<uint8_t>& out,
                            int codeMap[theXLFMT_CODES]) {
  std::vector<int> codes;
  for (int c = 0; c < theXLFMT_CODES; ++c) {
    // -1 marks a code that is not in use.
    codeMap[c] = -1;
    if (inUse[c] > 0) codes.push_back(c);
  }
  int dropped = 0;
  if (static_cast<int>(codes.size()) > theXLFMT_MAX_RECORDS) {
    // "General" (code 0) goes first and takes what does not fit.
    std::vector<int> kept{0};
    for (int c : codes)
      if (c != 0 && static_cast<int>(kept.size()) < theXLFMT_MAX_RECORDS) kept.push_back(c);
    // General takes one of the 256 places. With 300 codes in use, 45 are dropped if General is not
    // among them, since 255 others fit, and 44 if it is.
    dropped = static_cast<int>(codes.size()) - static_cast<int>(kept.size()) + (inUse[0] > 0 ? 0 : 1);
    // Each used code first points at General; the loop below then gives the kept ones their own
    // positions.
    for (int c : codes) codeMap[c] = 0;
    codes = kept;
  }
  putU16(out, 0x56);
  putU16(out, 2);
  putU16(out, static_cast<int>(codes.size()));
  for (size_t i = 0; i < codes.size(); ++i) {
    char text[40];
    excelFormatString(codes[i], text, sizeof text);
    int len = static_cast<int>(std::strlen(text));
    putU16(out, biff4 ? 0x41E : 0x1E);
    // The length counts the bytes after this field: "0.00" takes 7 in BIFF4 (two zero bytes, the
    // length byte, four characters) and 5 in BIFF3.
    putU16(out, (biff4 ? 3 : 1) + len);
    if (biff4) putU16(out, 0);
    out.push_back(static_cast<uint8_t>(len));
    out.insert(out.end(), text, text + len);
    codeMap[codes[i]] = static_cast<int>(i);
  }
  return dropped;
}
