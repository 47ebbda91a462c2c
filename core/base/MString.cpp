/*
 * Keeps a text in an MMalloc block together with its lengths and copies, edits, compares and
 * streams it. The init methods overwrite text_ without freeing it, while setString and concat free
 * the old block once its bytes are no longer needed. A failed allocation in an init leaves a null
 * text with zero lengths, so the other methods treat null as empty. Reading from a stream trims
 * the stored length to what the record holds before allocating.
 */
#include "base/MString.h"

#include <cstring>

#include "base/MMemory.h"
#include "base/MStream.h"
#include "base/MStrings.h"

namespace {

inline bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Without the limit, a length of 65536 would become 0 when stored in 16 bits.
inline int clampLength(size_t n) {
  return n > MString::MAX_LENGTH ? MString::MAX_LENGTH : static_cast<int>(n);
}

}  // namespace

void MString::setLength(int length) {
  byteLength_ = static_cast<uint16_t>(length);
  charLength_ = static_cast<uint16_t>(length);
}

// Expects length to be within MAX_LENGTH already; text may be null only when length is 0.
void MString::assign(const char* text, int length) {
  text_ = static_cast<char*>(MMalloc(length + 1));
  if (text_ == nullptr) {
    setLength(0);
    return;
  }
  if (length > 0) std::memcpy(text_, text, static_cast<size_t>(length));
  text_[length] = 0;
  setLength(length);
}

void MString::init(const char* text) {
  assign(text, text == nullptr ? 0 : clampLength(std::strlen(text)));
}

void MString::init(const MString* other) {
  if (other == nullptr || other->text_ == nullptr) {
    assign(nullptr, 0);
    return;
  }
  assign(other->text_, other->byteLength_);
  if (text_ != nullptr) charLength_ = other->charLength_;
}

void MString::initAndGrab(MString& other) {
  // Grabbing from itself would replace the text with an empty one and lose the block.
  if (&other == this) return;
  text_ = other.text_;
  byteLength_ = other.byteLength_;
  charLength_ = other.charLength_;
  // Gives the other a fresh block, so the two never share one and each owner can free its own.
  other.init(static_cast<const char*>(nullptr));
}

void MString::setString(const char* text) {
  // The old block is freed last because the argument may be this string or point into its text.
  char* old = text_;
  init(text);
  MFree(old);
}

void MString::setString(const MString* other) {
  char* old = text_;
  init(other);
  MFree(old);
}

void MString::concat(const MString& other) {
  if (other.text_ == nullptr || other.byteLength_ == 0) return;
  int mine = text_ == nullptr ? 0 : byteLength_;
  int add = other.byteLength_;
  // With 65530 bytes here and 10 to add, only 5 are taken.
  if (mine + add > MAX_LENGTH) add = MAX_LENGTH - mine;
  if (add <= 0) return;
  // Read the other's bytes before resizing: the other may be this string itself.
  char* grown = static_cast<char*>(MMalloc(mine + add + 10));
  // The old text is still in place, so a failed allocation leaves the string unchanged.
  if (grown == nullptr) return;
  if (mine > 0) std::memcpy(grown, text_, static_cast<size_t>(mine));
  std::memcpy(grown + mine, other.text_, static_cast<size_t>(add));
  grown[mine + add] = 0;
  MFree(text_);
  text_ = grown;
  setLength(mine + add);
}

void MString::convertToUpper() {
  for (int i = 0; text_ != nullptr && i < byteLength_; ++i) text_[i] = upper(text_[i]);
}

void MString::convertToLower() {
  for (int i = 0; text_ != nullptr && i < byteLength_; ++i) text_[i] = lower(text_[i]);
}

// Any byte that is not an ASCII letter ends a word, digits and apostrophes included: "o'neil 2nd"
// becomes "O'Neil 2Nd".
void MString::convertToProper() {
  bool inWord = false;
  for (int i = 0; text_ != nullptr && i < byteLength_; ++i) {
    char c = text_[i];
    if (isLetter(c)) {
      text_[i] = inWord ? lower(c) : upper(c);
      inWord = true;
    } else {
      inWord = false;
    }
  }
}

void MString::trim() {
  if (text_ == nullptr) return;
  int n = byteLength_;
  int from = 0;
  while (from < n && text_[from] == ' ') ++from;
  int to = 0;
  // Compacts in place, which works because to never passes i. A blank followed by another blank is
  // dropped, so each run keeps its last one; "a   b  " becomes "a b " and the loop below removes
  // the end blank.
  for (int i = from; i < n; ++i) {
    if (text_[i] == ' ' && i + 1 < n && text_[i + 1] == ' ') continue;
    text_[to++] = text_[i];
  }
  while (to > 0 && text_[to - 1] == ' ') --to;
  text_[to] = 0;
  setLength(to);
}

// Bytes are compared unsigned, so values from 128 up sort after ASCII. When one text is a prefix
// of the other the order is the reverse of strcmp: "ab" against "abc" gives 1, and an empty text
// sorts last.
static int compareBytes(const char* a, int la, const char* b, int lb) {
  int common = la < lb ? la : lb;
  for (int i = 0; i < common; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
  }
  if (lb > la) return 1;
  if (la > lb) return -1;
  return 0;
}

int MString::compare(const MString* other) const {
  const char* b = other == nullptr ? "" : other->text_;
  int lb = other == nullptr || b == nullptr ? 0 : other->byteLength_;
  return compareBytes(text_ == nullptr ? "" : text_, text_ == nullptr ? 0 : byteLength_,
                      b == nullptr ? "" : b, lb);
}

int MString::compare(const char* other) const {
  return compareBytes(text_ == nullptr ? "" : text_, text_ == nullptr ? 0 : byteLength_,
                      other == nullptr ? "" : other, MByteLen(other));
}

void MString::write(MStream* stream) const {
  int n = text_ == nullptr ? 0 : byteLength_;
  unsigned char length[2] = {static_cast<unsigned char>(n & 0xFF),
                             static_cast<unsigned char>(n >> 8)};
  stream->write(length, 2);
  if (n > 0) stream->write(text_, n);
}

void MString::init(MStream* stream) {
  int n = stream->readUShort();
  bool variant = stream->getFileVariant() == 1;
  // The older form's character count: with single-byte texts it is the byte count again, and
  // the byte count read is what the text holds, so both lengths are set from it.
  if (variant) stream->readUShort();
  // The text (and the older form's terminator) must lie inside the record and the stream:
  // one that runs past them keeps only what lies inside, leaves the stream damaged and never
  // reads into the record that follows.
  int terminator = variant && n > 0 ? 1 : 0;
  bool cut = false;
  // A length from a failed stream means nothing, so the value becomes an empty text.
  if (stream->isError() != 0) {
    n = 0;
    terminator = 0;
  } else if (!stream->canRead(n + terminator, 1)) {
    int64_t left = stream->bytesLeft();
    if (left < 0) left = 0;
    // When only the terminator is missing, n stays whole: n = 5 with 5 bytes left keeps all five,
    // but still counts as cut.
    if (left < n) n = static_cast<int>(left);
    terminator = 0;
    cut = true;
  }
  text_ = static_cast<char*>(MMalloc(n + 1));
  if (text_ == nullptr) {
    setLength(0);
    return;
  }
  int got = n > 0 ? stream->read(text_, n) : 0;
  if (got < 0) got = 0;
  if (terminator != 0) {
    char end;
    if (stream->read(&end, 1) != 1) cut = true;
  }
  // Damage is marked only after reading, because a stream in its error state refuses reads and the
  // part inside the record would be lost.
  if (cut || got != n) stream->setDamaged();
  text_[got] = 0;
  setLength(got);
}
