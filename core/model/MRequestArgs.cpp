/*
 * Fills, refills and destroys argument records so that each one holds its own copies of the texts,
 * ranges and arrays it was given. Plain char pointers are copied by MRequestCopyText and released
 * with MFree, while MString members are filled by init and released through getText. Each
 * destructor here releases what its own class adds and leaves inherited members to the base
 * destructors that run after it.
 */
#include "model/MRequestArgs.h"

#include <cstring>

#include "base/MMemory.h"

char* MRequestCopyText(const char* text) {
  if (text == nullptr) return nullptr;
  // Counts the closing zero: "abc" takes 4 bytes, and an empty text still gets a block of 1, so it
  // stays distinct from null.
  int n = static_cast<int>(std::strlen(text)) + 1;
  char* copy = static_cast<char*>(MMalloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

namespace {
// The old text is freed before t is read, so t must not point into the text s holds.
void replaceString(MString& s, const char* t) {
  if (s.getText() != nullptr) MFree(s.getText());
  s.init(t);
}
void freeString(MString& s) {
  if (s.getText() != nullptr) MFree(s.getText());
}
void replaceText(char*& p, const char* t) {
  if (p != nullptr) MFree(p);
  p = MRequestCopyText(t);
}
}  // namespace

MRangeArgs::MRangeArgs(const MRange* r, int32_t first) : MRequestArgs(first) {
  if (r != nullptr) {
    range = *r;
    hasRange = 1;
  }
}

// A null r leaves the freshly initialised range with hasRange 0, which tells "no range" from a
// range without pairs.
void MRangeArgs::setRange(const MRange* r) {
  range._free();
  range.init();
  if (r != nullptr) range = *r;
  hasRange = r != nullptr ? 1 : 0;
}

MTextArgs::MTextArgs(const char* t, const char* second, int32_t first) : MRequestArgs(first) {
  text.init(t);
  secondText.init(second);
}

MTextArgs::~MTextArgs() {
  freeString(text);
  freeString(secondText);
}

void MTextArgs::setText(const char* t) { replaceString(text, t); }
void MTextArgs::setSecondText(const char* t) { replaceString(secondText, t); }

MFrameColorArgs::MFrameColorArgs(MColor c, const MPoint* p, const MAddress* o, const char* name)
    : MPairArgs(c, 0, 0), frameName(MRequestCopyText(name)) {
  if (p != nullptr) point = *p; else point.x = point.y = 0;
  if (o != nullptr) origin = *o;
}

MFrameColorArgs::~MFrameColorArgs() {
  if (frameName != nullptr) MFree(frameName);
}

// The default base constructor has already zeroed point and left frameName null, so a null p means
// 0,0 and no old name needs freeing. The base destructor frees the name.
MFrameFontArgs::MFrameFontArgs(const MFont* f, const MPoint* p, const MAddress* o, const char* name) {
  if (p != nullptr) point = *p;
  if (o != nullptr) origin = *o;
  frameName = MRequestCopyText(name);
  if (f != nullptr) font.init(f); else font.init();
}

MCurrencyArgs::MCurrencyArgs() {
  texts = static_cast<char**>(MMalloc(static_cast<int>(sizeof(char*)) * TEXT_COUNT));
  // Cleared slots let the destructor run safely over an array that was never filled or only partly
  // filled.
  if (texts != nullptr) for (int i = 0; i < TEXT_COUNT; ++i) texts[i] = nullptr;
}

MCurrencyArgs::MCurrencyArgs(const char* const* from) : MCurrencyArgs() {
  if (texts == nullptr || from == nullptr) return;
  for (int i = 0; i < TEXT_COUNT; ++i) texts[i] = MRequestCopyText(from[i]);
}

MCurrencyArgs::~MCurrencyArgs() {
  if (texts == nullptr) return;
  for (int i = 0; i < TEXT_COUNT; ++i) if (texts[i] != nullptr) MFree(texts[i]);
  MFree(texts);
}

MTextRangeArgs::~MTextRangeArgs() {
  range._free();
  freeString(thirdText);
  freeString(fourthText);
}

void MTextRangeArgs::setThirdText(const char* t) { replaceString(thirdText, t); }
void MTextRangeArgs::setFourthText(const char* t) { replaceString(fourthText, t); }

MLabelArgs::~MLabelArgs() {
  if (name != nullptr) MFree(name);
}

MSortArgs::MSortArgs(const MRange* r, int32_t header, int32_t byColumns, int32_t count, const int32_t* k,
                     const int32_t* d)
    : MRangeArgs(r, header) {
  // The header value travels in the base's first number, byColumns in its second.
  second = byColumns;
  if (count <= 0 || k == nullptr || d == nullptr) return;
  keys = static_cast<int32_t*>(MMalloc(static_cast<int>(sizeof(int32_t)) * count));
  directions = static_cast<int32_t*>(MMalloc(static_cast<int>(sizeof(int32_t)) * count));
  if (keys == nullptr || directions == nullptr) {
    if (keys != nullptr) MFree(keys);
    if (directions != nullptr) MFree(directions);
    // Both arrays exist or neither does; nulling them keeps the destructor from freeing the
    // survivor twice.
    keys = directions = nullptr;
    return;
  }
  std::memcpy(keys, k, sizeof(int32_t) * count);
  std::memcpy(directions, d, sizeof(int32_t) * count);
  // Set last, so a non-zero count guarantees both arrays hold that many entries.
  keyCount = count;
}

MSortArgs::~MSortArgs() {
  if (keys != nullptr) MFree(keys);
  if (directions != nullptr) MFree(directions);
}

void MMoveArgs::setRange(const MRange* r) {
  range._free();
  range.init();
  if (r != nullptr) range = *r;
}

// The stream is not owned and is left alone.
MStreamArgs::~MStreamArgs() {
  range._free();
  if (firstText != nullptr) MFree(firstText);
  if (secondText != nullptr) MFree(secondText);
}

void MStreamArgs::setFirstText(const char* t) { replaceText(firstText, t); }
void MStreamArgs::setSecondText(const char* t) { replaceText(secondText, t); }
