// The program's own workbook file: an 8-byte magic, then tagged records framed by
// MStream::setupWrite/setupRead (a 1-byte tag, or a u32 tag in the wide form, and the u32
// absolute offset of the record's end), the last being the end record.
//
// The model reaches the writer and the reader through its file table (model/MModelFiles.h);
// this header names them and the records for them, the sniffer and the tests.
#pragma once

class MException;
class MModel;
class MRange;
class MStream;

namespace nativeFile {

// Writes the whole model (cells inside the filter only, when one is given); stream errors
// reach `error`.  The model is left as it was.
void write(MModel* model, MStream* stream, MException* error, const MRange* filter);
// Reads a file whose magic was matched (the stream's form selector set by the caller).
void read(MModel* model, MStream* stream, MException* error);

// The magic written (narrow form) and the older one read (wide form: u32 tags).
constexpr char MAGIC[] = "Vorn DPP";
constexpr char WIDE_MAGIC[] = "Vorn2DPP";
constexpr int MAGIC_SIZE = 8;
// The version record's value on writing (narrow form from the next record on).
constexpr int VERSION = 2;

enum Tag {
  END = 2,
  CELL = 3,
  FORMAT = 4,
  OLD_LAYER = 5,
  FONT = 7,
  OLD_SCRIPT = 8,
  FRAME = 9,
  CURRENCY = 10,
  NAMES = 11,
  LAYER = 12,
  CALC = 13,
  PAGE_SETUP = 14,
  VIEW_STATE = 15,
  SCRIPT = 16,
  DDE_LINK = 17,
  PASSWORD = 18,
  SCALES = 19,
  NAMED_DATA = 20,
  SIZES = 21,
  TEXT_FRAME = 22,
  TAB_FONTS = 23,
  VERSION_TAG = 1
};

// Bytes of a format record (the MFormat record as it lies in memory).
constexpr int FORMAT_BYTES = 60;

}  // namespace nativeFile
