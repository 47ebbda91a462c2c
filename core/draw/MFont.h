// A font by point size and face name.  Bold and italic are part of the face name
// ("Helvetica Bold Italic").  Text form "%d.%s" ("12.Helvetica").
#pragma once

#include <cstdint>

class MStream;

class MFont {
 public:
  static constexpr int FACE_SIZE = 60;  // the face field, terminator included
  static constexpr int DEFAULT_SIZE = 12;
  // Longest text getSystemName writes, terminator included.
  static constexpr int SYSTEM_NAME_SIZE = 12 + FACE_SIZE;

  int32_t size;
  char face[FACE_SIZE];
  int32_t bitmap;
  // -1 not looked up yet, 1-253 the font cache's id, -2 not cached.
  mutable int32_t cacheNum;

  // 12 point "Helvetica".
  void init();
  // Parses the text form; faces longer than 59 characters are cut to 59.
  void init(const char* text);
  void init(const MFont* other) { *this = *other; }
  void init(MStream* s);
  MFont& operator=(const MFont* other) { return *this = *other; }
  void write(MStream* s) const;

  void setName(const char* name);
  void setSize(int points) { size = points; }
  // The cache number is filled in by painters on several threads at once (fonts of a model's
  // table are shared), so it is read and written atomically.
  void setCacheNum(int n) const { __atomic_store_n(&cacheNum, n, __ATOMIC_RELAXED); }
  int getCacheNum() const { return __atomic_load_n(&cacheNum, __ATOMIC_RELAXED); }
  int getSize() const { return size; }
  const char* getName() const { return face; }

  int isBold() const;
  int isItalic() const;
  // A style that would not fit the face field is not added.
  void makeBold(int on);
  void makeItalic(int on);
  void makePlain(int);
  void toggleBold() { makeBold(!isBold()); }
  void toggleItalic() { makeItalic(!isItalic()); }
  int makeBitmap();
  // The text form into out, which holds SYSTEM_NAME_SIZE bytes; empty for an empty face.
  void getSystemName(char* out) const;

 private:
  void setFace(const char* name, bool withArial);
  bool cutFirst(const char* part);
  bool append(const char* part);
};

static_assert(sizeof(MFont) == 72, "MFont is a 72-byte record");
