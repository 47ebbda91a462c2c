/*
 * Keeps a font as a point size and a face name in which the styles are words, and converts it from
 * and to text and streams. Faces coming from outside pass through setFace, which swaps bitmap
 * names for outline names and cuts them to the field; makeBitmap maps the other way. The style
 * methods edit the face in place. Changes to the face also reset the cache number, since a number
 * found for the old face would select the wrong font.
 */
#include "draw/MFont.h"

#include <cstdio>
#include <cstring>

#include "base/MStream.h"
#include "base/MStrings.h"

namespace {
struct FaceMap {
  const char* bitmapName;
  const char* outlineName;
};

// Styled faces have rows of their own because the whole name is compared. The style order matters
// too: only "Bold Italic", in that order, finds a row.
const FaceMap kFaceMap[] = {
    {"Helv", "Helvetica"},
    {"Helv Bold", "Helvetica Bold"},
    {"Helv Italic", "Helvetica Italic"},
    {"Helv Bold Italic", "Helvetica Bold Italic"},
    {"Tms Rmn", "Times New Roman"},
    {"Tms Rmn Bold", "Times New Roman Bold"},
    {"Tms Rmn Italic", "Times New Roman Italic"},
    {"Tms Rmn Bold Italic", "Times New Roman Bold Italic"},
};

// Faces that are bitmap faces by nature.
const char* const kSystemBitmapFaces[] = {"System Proportional", "System Proportional Non-ISO", "Symbol Set",
                                          "System Monospaced"};

// The outline name of a face, or the face itself.
const char* outlineName(const char* face, bool withArial) {
  for (const FaceMap& m : kFaceMap)
    if (MStrCmpCI(face, m.bitmapName) == 0) return m.outlineName;
  if (MStrCmpCI(face, "TimesNewRomanPS") == 0) return "Times New Roman";
  if (withArial && (MStrCmpCI(face, "Arial") == 0 || MStrCmpCI(face, "Arial MT") == 0)) return "Helvetica";
  return face;
}

// Copies at most n characters of src and terminates (dst holds MFont::FACE_SIZE bytes).
void copyFace(char* dst, const char* src, int n) {
  if (n > MFont::FACE_SIZE - 1) n = MFont::FACE_SIZE - 1;
  if (n < 0) n = 0;
  std::memmove(dst, src, static_cast<size_t>(n));
  dst[n] = '\0';
}
}  // namespace

void MFont::init() {
  size = DEFAULT_SIZE;
  copyFace(face, "Helvetica", 9);
  bitmap = 0;
  cacheNum = -1;
}

void MFont::init(const char* text) {
  if (text == nullptr) text = "";
  const char* p = text;
  int value = 0;
  // Digits past the sixth are consumed but not added, so the value stays below 1000000 and cannot
  // overflow: "1234567" gives 123456.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value < 100000) value = value * 10 + (*p - '0');
  size = value > 0 ? value : DEFAULT_SIZE;
  // Starts again from the beginning and skips digits, blanks and dots in any mix, so
  // "12.Helvetica" and "12 Helvetica" give the same face. The face ends at the next dot, and text
  // without a face leaves it empty.
  p = text;
  while ((*p >= '0' && *p <= '9') || *p == ' ' || *p == '.') ++p;
  const char* end = p;
  while (*end && *end != '.') ++end;
  char name[FACE_SIZE];
  copyFace(name, p, static_cast<int>(end - p));
  setFace(name, true);
  bitmap = 0;
  cacheNum = -1;
}

// The text form and setName pass true, which turns Arial into Helvetica; the stream reader passes
// false, so a stored Arial keeps its name.
void MFont::setFace(const char* name, bool withArial) {
  const char* mapped = outlineName(name, withArial);
  copyFace(face, mapped, MStrLen(mapped));
}

void MFont::init(MStream* s) {
  size = DEFAULT_SIZE;
  face[0] = '\0';
  if (!s->canRead(1, 4)) {
    s->setDamaged();
  } else {
    size = static_cast<int32_t>(s->readLong());
    char name[FACE_SIZE];
    // Bounded: a stored face longer than the field is cut, the rest skipped.
    if (s->readPtrInto(name, FACE_SIZE) >= 0) setFace(name, false);
  }
  bitmap = 0;
  cacheNum = -1;
}

void MFont::write(MStream* s) const {
  s->writeLong(static_cast<uint32_t>(size));
  s->writeString(face);
}

void MFont::setName(const char* name) {
  char bounded[FACE_SIZE];
  copyFace(bounded, name ? name : "", MStrLen(name));
  setFace(bounded, true);
  bitmap = 0;
  cacheNum = -1;
}

int MFont::isBold() const { return MStrCspnCI(face, " Bold") >= 0 ? 1 : 0; }

int MFont::isItalic() const { return MStrCspnCI(face, " Italic") >= 0 ? 1 : 0; }

bool MFont::cutFirst(const char* part) {
  int at = MStrCspnCI(face, part);
  if (at < 0) return false;
  int n = MStrLen(part);
  // The ranges overlap, hence memmove; the extra byte carries the terminator along.
  std::memmove(face + at, face + at + n, static_cast<size_t>(MStrLen(face + at + n) + 1));
  return true;
}

bool MFont::append(const char* part) {
  int have = MStrLen(face), add = MStrLen(part);
  if (have + add > FACE_SIZE - 1) return false;
  std::memcpy(face + have, part, static_cast<size_t>(add) + 1);
  return true;
}

void MFont::makeBold(int on) {
  if (on) {
    if (!isBold()) {
      if (isItalic()) {
        // Checked before anything is cut, because a failed append afterwards would lose the
        // italic. The net growth is the 5 characters of " Bold": a face of 54 characters becomes
        // 59 and fits, one of 55 is left unchanged.
        if (MStrLen(face) + 5 <= FACE_SIZE - 1) {
          cutFirst(" Italic");
          append(" Bold");
          append(" Italic");
        }
      } else {
        append(" Bold");
      }
    }
  } else {
    cutFirst(" Bold");
  }
  cacheNum = -1;
}

void MFont::makeItalic(int on) {
  if (on) {
    if (!isItalic()) append(" Italic");
  } else {
    cutFirst(" Italic");
  }
  cacheNum = -1;
}

void MFont::makePlain(int) {
  makeBold(0);
  makeItalic(0);
  cacheNum = -1;
}

// Returns 1 when the face is a bitmap face, renaming it if needed: "Helvetica Bold" becomes "Helv
// Bold". A face with no bitmap counterpart keeps its name and gives 0, yet is marked as not cached
// all the same.
int MFont::makeBitmap() {
  if (bitmap == 0) {
    const char* mapped = nullptr;
    for (const FaceMap& m : kFaceMap)
      if (MStrCmpCI(face, m.outlineName) == 0) mapped = m.bitmapName;
    if (mapped != nullptr) {
      copyFace(face, mapped, MStrLen(mapped));
      bitmap = 1;
    } else {
      bitmap = 0;
      for (const char* system : kSystemBitmapFaces)
        if (MStrCmpCI(face, system) == 0) bitmap = 1;
    }
  }
  cacheNum = -2;
  return bitmap;
}

void MFont::getSystemName(char* out) const {
  if (face[0] == '\0') {
    out[0] = '\0';
    return;
  }
  // The longest result fills the buffer exactly: 11 characters for the lowest 32-bit size, the
  // dot, 59 of face and the terminator make 72.
  std::snprintf(out, SYSTEM_NAME_SIZE, "%d.%s", size, face);
}
