// The stored form of the tool bar ("ToolBar1.0"), kept in the user profile under "Toolbar".
//
// Little-endian, written field by field (never a struct copy):
//   tag       u32 length 11, "ToolBar1.0" and its zero (MStream::writeString)
//   format    60 bytes, MFormat::write
//   count     u32 number of button records
//   buttons   count records:
//     command   u32
//     kind      u32: 0 separator, 1 picture button
//     image     kind 1 only: MImage::write (u32 image kind, then its data)
//     reserved1 kind 1 only: u32
//     hint      kind 1 only: MStream::writeString (0xFFFFFFFF for none)
//     frame     four u32: x, y, width, height (carried as they are)
//     reserved2 u32
//     reserved  60 bytes, MFormat::write
//
// The profile is outside input: every count is held against the bytes left, a kind other
// than 0 or 1, an image the checked readers refuse or a record cut short counts as damage,
// and a damaged stream gives the default buttons instead (nothing read past the bytes).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "draw/MFormat.h"

class MImage;
class MStream;

namespace toolbar {

inline constexpr const char* TAG = "ToolBar1.0";

// The smallest button record: a separator (command, kind, frame, reserved2, format).
inline constexpr int MIN_RECORD_BYTES = 4 + 4 + 16 + 4 + 60;

enum { KIND_SEPARATOR = 0, KIND_PICTURE = 1 };

// One button as stored.  The image and the hint are owned by the record until taken.
struct ButtonRecord {
  int command = 0;
  int kind = KIND_SEPARATOR;
  MImage* image = nullptr;
  uint32_t reserved1 = 0;
  char* hint = nullptr;
  // The frame's four words (x, y, width, height) as stored: the tool bar only carries them,
  // so they go back out exactly as they came in.
  uint32_t frame[4] = {0, 0, 0, 0};
  uint32_t reserved2 = 0;
  MFormat reservedFormat;

  ButtonRecord();
  ~ButtonRecord();
  ButtonRecord(const ButtonRecord&) = delete;
  ButtonRecord& operator=(const ButtonRecord&) = delete;
  // Frees the image and the hint.
  void clear();
};

// Writes one button record.
void writeButton(MStream* s, const ButtonRecord& r);

// Reads one button record into r (cleared first).  Returns 1 when the record was whole and
// sound; 0 on damage (r cleared, the stream in its damaged state).
int readButton(MStream* s, ButtonRecord* r);

// Writes the tag, the format and the count; the caller writes the count records after.
void writeHeader(MStream* s, const MFormat& format, int count);

// Reads the tag, the format and the count.  1: a tool bar of `*count` records follows (the
// count already held against the bytes left); 0: another tag, or none (the default set
// applies); -1: damage (the default set applies).
int readHeader(MStream* s, MFormat* format, int* count);

// Reads a whole stored tool bar: the header and every record.  1: read, `*format` and
// `*buttons` filled; 0: another tag or none; -1: damage.  On 0 and -1 `*buttons` is empty.
int readToolBar(MStream* s, MFormat* format, std::vector<std::unique_ptr<ButtonRecord>>* buttons);

// The default buttons: command, bitmap resource of the program, hint, and the group the
// button belongs to (a separator follows the last button of each group).  Ended by command -1.
struct DefaultButton {
  int command;
  int bitmap;
  const char* hint;
  int group;
};
extern const DefaultButton DEFAULT_BUTTONS[];

// The default row of a command, or null.
const DefaultButton* findDefault(int command);

}  // namespace toolbar
