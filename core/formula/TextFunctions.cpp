// The text functions of the formula language: length, repetition, comparison, parts,
// search and replacement, character codes, case and blanks, numbers as texts and back, and
// the series successor NEXT.
//
// Positions count from 0.  Counts and positions are held to the text's bounds before they
// are truncated, so no number a formula hands in can overflow a conversion.  Texts are byte
// strings; codes are read as unsigned bytes 0-255.  Every result text follows MString's
// 65535-byte rule, as "&" does.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "base/MErrorCodes.h"
#include "base/MString.h"
#include "base/MStrings.h"
#include "formula/FormulaOpcodes.h"
#include "formula/FunctionArgs.h"
#include "formula/MEvaluator.h"
#include "formula/MNational.h"
#include "formula/MNext.h"
#include "formula/MStack.h"
#include "formula/NumberFormat.h"

namespace {

constexpr int kMaxText = MString::MAX_LENGTH;

int length(const MString& s) { return s.getText() != nullptr ? s.getByteLength() : 0; }
const char* textOf(const MString& s) { return s.getText() != nullptr ? s.getText() : ""; }

void pushText(MStack* s, const char* text) {
  if (MValue* slot = s->pushSlot()) slot->setString(text);
}
void pushText(MStack* s, const std::string& text) { pushText(s, text.c_str()); }
// The string itself becomes the result (it is left empty).
void pushGrabbed(MStack* s, MString& text) {
  if (MValue* slot = s->pushSlot()) slot->grabString(text);
}
// n bytes of the string from position from (both inside it) as the result.
void pushPart(MStack* s, MString& text, int from, int n) {
  char* t = text.getText();
  if (t == nullptr || n <= 0) return pushText(s, "");
  char saved = t[from + n];
  t[from + n] = 0;
  pushText(s, t + from);
  t[from + n] = saved;
}

int len(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MString& t = s->texts[0];
  if (int e = s->popString(t)) return s->pushError(e), 1;
  s->pushNumber(t.getCharLength(), -1);
  return 1;
}

int rept(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MString& t = s->texts[0];
  double count = 0.0;
  FirstError error;
  error.offer(s->popNumber(count));
  error.offer(s->popString(t));
  if (error.code != 0) return s->pushError(error.code), 1;
  if (!(count >= 1.0)) return s->pushError(0), 1;
  int n = length(t);
  if (n == 0) return pushText(s, ""), 1;
  // The work is bounded by the result: at most 65535 bytes, whatever the count.
  double whole = std::trunc(count) * n;
  int total = whole >= kMaxText ? kMaxText : static_cast<int>(whole);
  std::string r;
  r.reserve(static_cast<size_t>(total));
  const char* piece = textOf(t);
  while (static_cast<int>(r.size()) + n <= total) r.append(piece, static_cast<size_t>(n));
  if (static_cast<int>(r.size()) < total) r.append(piece, static_cast<size_t>(total - r.size()));
  pushText(s, r);
  return 1;
}

int exact(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MValue& second = s->spare[1];
  MValue& first = s->spare[0];
  s->popValue(second, -1);
  s->popValue(first, -1);
  int result = 0;
  if (second.getKind() == MValue::ERROR && second.getCode() != 0) result = -second.getCode();
  else if (first.getKind() == MValue::ERROR && first.getCode() != 0) result = -first.getCode();
  else if (first.getKind() == MValue::TEXT && second.getKind() == MValue::TEXT)
    result = MStrCmp(textOf(first.getString()), textOf(second.getString())) == 0 ? 1 : 0;
  first.release();
  second.release();
  if (result < 0) s->pushError(-result);
  else s->pushNumber(result, -1);
  return 1;
}

enum Side { LEFT, RIGHT };

template <Side S>
int side(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MString& t = s->texts[0];
  double count = 0.0;
  FirstError error;
  error.offer(s->popNumber(count));
  error.offer(s->popString(t));
  if (error.code != 0) return s->pushError(error.code), 1;
  int L = length(t);
  int n = heldTrunc(count, 0, L);
  if (S == LEFT) pushPart(s, t, 0, n);
  else pushPart(s, t, L - n, n);
  return 1;
}

int mid(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MString& t = s->texts[0];
  double start = 0.0, count = 0.0;
  FirstError error;
  error.offer(s->popNumber(count));
  error.offer(s->popNumber(start));
  error.offer(s->popString(t));
  if (error.code != 0) return s->pushError(error.code), 1;
  int L = length(t);
  int p = heldTrunc(start, 0, L);
  int n = heldTrunc(count, 0, L);
  if (n > L - p) n = L - p;
  pushPart(s, t, p, n);
  return 1;
}

int find(MEvalContext& c, int, int argCount) {
  MStack* s = c.stack;
  MString& within = s->texts[1];
  MString& wanted = s->texts[0];
  double offset = 0.0;
  FirstError error;
  if (argCount >= 3) error.offer(s->popNumber(offset));
  error.offer(s->popString(within));
  error.offer(s->popString(wanted));
  if (error.code != 0) return s->pushError(error.code), 1;
  int L = length(within), m = length(wanted);
  const char* hay = textOf(within);
  const char* needle = textOf(wanted);
  // Past the end nothing can match; holding the offset there keeps it an integer.
  for (int p = heldTrunc(offset, 0, L + 1); p + m <= L; ++p)
    if (MStrNCmp(hay + p, needle, m) == 0) return s->pushNumber(p, -1), 1;
  s->pushError(MERR_NOT_FOUND);
  return 1;
}

int replace(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MString& replacement = s->texts[1];
  MString& t = s->texts[0];
  double start = 0.0, count = 0.0;
  FirstError error;
  error.offer(s->popString(replacement));
  error.offer(s->popNumber(count));
  error.offer(s->popNumber(start));
  error.offer(s->popString(t));
  if (error.code != 0) return s->pushError(error.code), 1;
  int L = length(t);
  int p = heldTrunc(start, 0, L);
  int n = heldTrunc(count, 0, L);
  if (n > L - p) n = L - p;
  std::string r(textOf(t), static_cast<size_t>(p));
  r.append(textOf(replacement));
  r.append(textOf(t) + p + n);
  if (r.size() > static_cast<size_t>(kMaxText)) r.resize(kMaxText);
  pushText(s, r);
  return 1;
}

int charOf(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  double v = 0.0;
  if (int e = s->popNumber(v)) return s->pushError(e), 1;
  // The low 8 bits of the truncated code, for any magnitude.
  double low = std::fmod(std::trunc(v), 256.0);
  if (low < 0) low += 256.0;
  char text[2] = {static_cast<char>(static_cast<unsigned char>(low)), 0};
  pushText(s, text);
  return 1;
}

int code(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MString& t = s->texts[0];
  if (int e = s->popString(t)) return s->pushError(e), 1;
  s->pushNumber(static_cast<unsigned char>(textOf(t)[0]), -1);
  return 1;
}

int clean(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MString& t = s->texts[0];
  if (int e = s->popString(t)) return s->pushError(e), 1;
  char* p = t.getText();
  if (p == nullptr) return pushText(s, ""), 1;
  char* out = p;
  for (const char* q = p; *q != 0; ++q)
    if (static_cast<unsigned char>(*q) >= 32) *out++ = *q;
  *out = 0;
  pushText(s, p);
  return 1;
}

enum Case { UPPER, LOWER, PROPER, TRIM };

template <Case C>
int recase(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MString& t = s->texts[0];
  if (int e = s->popString(t)) return s->pushError(e), 1;
  switch (C) {
    case UPPER: t.convertToUpper(); break;
    case LOWER: t.convertToLower(); break;
    case PROPER: t.convertToProper(); break;
    case TRIM: t.trim(); break;
  }
  pushGrabbed(s, t);
  return 1;
}

int value(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  double v = 0.0;
  if (int e = s->popNumber(v)) return s->pushError(e), 1;
  s->pushNumber(v, -1);
  return 1;
}

int numberOnly(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MValue& v = s->spare[0];
  s->popValue(v, -1);
  if (v.getKind() == MValue::ERROR && v.getCode() != 0) s->pushError(v.getCode());
  else s->pushNumber(v.getKind() == MValue::NUMBER ? v.getNumber() : 0.0, -1);
  v.release();
  return 1;
}

int textOnly(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MValue& v = s->spare[0];
  s->popValue(v, -1);
  if (v.getKind() == MValue::ERROR && v.getCode() != 0) s->pushError(v.getCode());
  else if (v.getKind() == MValue::TEXT) pushGrabbed(s, v.getString());
  else pushText(s, "");
  v.release();
  return 1;
}

// Fixed notation of a magnitude from its shortest round-trip digits, rounded half away from
// zero to the places, thousands grouped.  For magnitudes whose scaled digits the display
// formatter cannot produce exactly (see fitsFormatter): the number as it was written, in
// full, rather than the noise of its binary representation or "Infinity".
std::string digitsInFull(double magnitude, int places, char thousands, char decimal) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string digits;
  const char* q = buf;
  for (; q < res.ptr && *q != 'e'; ++q)
    if (*q != '.') digits.push_back(*q);
  int exponent = 0;
  if (q < res.ptr) std::from_chars(q + (q[1] == '+' ? 2 : 1), res.ptr, exponent);
  int n = static_cast<int>(digits.size());
  int integerDigits = exponent + 1;
  auto digitAt = [&](int i) { return i >= 0 && i < n ? digits[static_cast<size_t>(i)] : '0'; };
  std::string whole = "0";
  if (integerDigits > 0) {
    whole.clear();
    for (int i = 0; i < integerDigits; ++i) whole.push_back(digitAt(i));
  }
  std::string fraction;
  for (int k = 0; k < places; ++k) fraction.push_back(digitAt(integerDigits + k));
  if (digitAt(integerDigits + places) >= '5') {
    bool carry = true;
    for (int k = places - 1; k >= 0 && carry; --k) {
      char& d = fraction[static_cast<size_t>(k)];
      carry = d == '9';
      d = carry ? '0' : static_cast<char>(d + 1);
    }
    for (int k = static_cast<int>(whole.size()) - 1; k >= 0 && carry; --k) {
      char& d = whole[static_cast<size_t>(k)];
      carry = d == '9';
      d = carry ? '0' : static_cast<char>(d + 1);
    }
    if (carry) whole.insert(whole.begin(), '1');
  }
  std::string r;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && thousands != 0 && (whole.size() - i) % 3 == 0) r.push_back(thousands);
    r.push_back(whole[i]);
  }
  if (places > 0 && decimal != 0) {
    r.push_back(decimal);
    r += fraction;
  }
  return r;
}

// Whether the display formatter's digits are exact for the number at these places: its
// digit loop works on the scaled magnitude, exact only while that is an integer a double
// holds exactly (below 2^53), and it gives "Infinity" above 1e100.
bool fitsFormatter(double magnitude, int places) {
  return std::isnan(magnitude) || magnitude * std::pow(10.0, places) < 9007199254740992.0;
}

// The display formatter's text without the blank it appends for alignment.
void dropAlignmentBlank(char* text) {
  size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == ' ') text[n - 1] = 0;
}

// Pops the optional places (truncated, 0-15) and the number; false after pushing an error.
bool popNumberAndPlaces(MStack* s, int argCount, int defaultPlaces, double& x, int& places) {
  double p = defaultPlaces;
  FirstError error;
  if (argCount >= 2) error.offer(s->popNumber(p));
  error.offer(s->popNumber(x));
  if (error.code != 0) {
    s->pushError(error.code);
    return false;
  }
  places = heldTrunc(p, 0, 15);
  return true;
}

int fixed(MEvalContext& c, int, int argCount) {
  MStack* s = c.stack;
  double x = 0.0;
  int places = 0;
  if (!popNumberAndPlaces(s, argCount, 0, x, places)) return 1;
  if (!fitsFormatter(std::fabs(x), places)) {
    std::string r = x < -1e-16 ? "-" : "";
    r += digitsInFull(std::fabs(x), places, 0, nationalDecimalChar());
    pushText(s, r);
    return 1;
  }
  char buf[theFORMATBUFFER];
  formatFixed(x, places, buf);
  dropAlignmentBlank(buf);
  pushText(s, buf);
  return 1;
}

int dollar(MEvalContext& c, int, int argCount) {
  MStack* s = c.stack;
  double x = 0.0;
  int places = 0;
  if (!popNumberAndPlaces(s, argCount, 2, x, places)) return 1;
  MEvalModel::MCurrencyStyle style = c.model->getCurrencyStyle(0);
  if (!fitsFormatter(std::fabs(x), places)) {
    bool negative = x < -1e-16;
    std::string r = negative ? "(" : "";
    if (style.prefix != nullptr) r += style.prefix;
    r += digitsInFull(std::fabs(x), places, style.thousands, style.decimal);
    if (style.suffix != nullptr) r += style.suffix;
    if (negative) r += ")";
    pushText(s, r);
    return 1;
  }
  char buf[theFORMATBUFFER];
  formatCurrency(x, places, buf, style.prefix, style.suffix, style.thousands, style.decimal);
  dropAlignmentBlank(buf);
  pushText(s, buf);
  return 1;
}

int successor(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MValue& v = s->spare[0];
  s->popValue(v, -1);
  switch (v.getKind()) {
    case MValue::ERROR:
      if (v.getCode() != 0) s->pushError(v.getCode());
      else s->pushNumber(1.0, -1);  // an empty value counts as 0
      break;
    case MValue::NUMBER: s->pushNumber(v.getNumber() + 1.0, -1); break;
    case MValue::TEXT: {
      char out[theNEXTBUFFER];
      next(textOf(v.getString()), out);
      pushText(s, out);
      break;
    }
    default: s->pushError(MERR_GENERAL); break;
  }
  v.release();
  return 1;
}

struct Entry {
  int opcode;
  MEvalFunction handler;
};

const Entry kEntries[] = {
    {theFN_LENGTH, len}, {theFN_LEN, len}, {theFN_AT_LENGTH, len}, {theFN_AT_LEN, len},
    {theFN_REPT, rept}, {theFN_REPEAT, rept}, {theFN_AT_REPT, rept}, {theFN_AT_REPEAT, rept},
    {theFN_EXACT, exact}, {theFN_AT_EXACT, exact}, {theFN_LEFT, side<LEFT>},
    {theFN_AT_LEFT, side<LEFT>}, {theFN_RIGHT, side<RIGHT>}, {theFN_AT_RIGHT, side<RIGHT>},
    {theFN_MID, mid}, {theFN_AT_MID, mid}, {theFN_FIND, find}, {theFN_AT_FIND, find},
    {theFN_REPLACE, replace}, {theFN_AT_REPLACE, replace}, {theFN_CHAR, charOf},
    {theFN_AT_CHAR, charOf}, {theFN_CODE, code}, {theFN_AT_CODE, code}, {theFN_CLEAN, clean},
    {theFN_AT_CLEAN, clean}, {theFN_UPPER, recase<UPPER>}, {theFN_AT_UPPER, recase<UPPER>},
    {theFN_LOWER, recase<LOWER>}, {theFN_AT_LOWER, recase<LOWER>}, {theFN_PROPER, recase<PROPER>},
    {theFN_AT_PROPER, recase<PROPER>}, {theFN_TRIM, recase<TRIM>}, {theFN_AT_TRIM, recase<TRIM>},
    {theFN_VALUE, value}, {theFN_NUMBER, value}, {theFN_AT_VALUE, value}, {theFN_AT_NUMBER, value},
    {theFN_AT_N, numberOnly}, {theFN_N, numberOnly}, {theFN_AT_S, textOnly}, {theFN_S, textOnly},
    {theFN_AT_STRING, fixed}, {theFN_FIXED, fixed}, {theFN_STRING, fixed}, {theFN_AT_FIXED, fixed},
    {theFN_TEXT, fixed}, {theFN_AT_TEXT, fixed}, {theFN_DOLLAR, dollar}, {theFN_AT_DOLLAR, dollar},
    {theFN_NEXT, successor}, {theFN_AT_NEXT, successor},
};

bool registerAll() {
  bool ok = true;
  for (const Entry& e : kEntries) ok = setEvalFunction(e.opcode, e.handler) && ok;
  return ok;
}

// The family is in place as soon as the library is loaded.
[[maybe_unused]] const bool g_registered = registerAll();

}  // namespace
