// MString: an owned text with 16-bit byte and character lengths, as several records store and
// stream it.
//
// The text is allocated with MMalloc and never null once initialised (an empty value holds an
// empty text).  MString has no destructor: the owner frees the text with MFree(getText()).
// Texts are single-byte, so the character length always equals the byte length.
//
// Lengths never wrap: an operation that would pass 65535 bytes keeps the first 65535 and
// drops the rest.  Callers that build long texts check the length first.
//
// Stream form (little-endian): u16 length n, then n bytes without terminator.  When the
// stream's file-variant switch is 1 (older files, read only): u16 n, u16 character count,
// then n + 1 bytes with the terminator; nothing follows the lengths when n = 0.
#pragma once

#include <cstdint>

class MStream;

class MString {
 public:
  enum { MAX_LENGTH = 65535 };

  // An uninitialised value: no text until one of the init operations runs.
  MString() : text_(nullptr), byteLength_(0), charLength_(0) {}

  // This becomes a copy of the text (empty for null); the old text is not freed.
  void init(const char* text);
  // This becomes a copy of the other string, lengths included; the old text is not freed.
  void init(const MString* other);
  // Reads the stream form into this; the old text is not freed.  A text that runs past the
  // record or the stream keeps what lies inside them and leaves the stream damaged.
  void init(MStream* stream);
  // This takes over the other's text and lengths; the other is re-initialised empty.
  void initAndGrab(MString& other);

  // Frees the old text, then as init.
  void setString(const char* text);
  void setString(const MString* other);

  // Appends the other's text (cut at 65535 bytes in all).
  void concat(const MString& other);

  void convertToUpper();
  void convertToLower();
  // The first letter of every run of ASCII letters raised, the other letters lowered.
  void convertToProper();
  // Removes leading and trailing blanks and collapses inner runs of blanks to one.
  void trim();

  // Byte order over the common length; when that is equal the longer string sorts first:
  // 1 when the other is longer, -1 when this is longer, 0 when both are equal.
  int compare(const MString* other) const;
  int compare(const char* other) const;

  // Writes the stream form.
  void write(MStream* stream) const;

  char* getText() const { return text_; }
  int getByteLength() const { return byteLength_; }
  int getCharLength() const { return charLength_; }

 private:
  void assign(const char* text, int length);
  void setLength(int length);

  char* text_;
  uint16_t byteLength_;
  uint16_t charLength_;
};
