// The program's own workbook file: an 8-byte magic, then tagged records framed by
// MStream::setupWrite/setupRead (a 1-byte tag, or a u32 tag in the wide form, and the u32
// absolute offset of the record's end), the last being the end record.
//
// The writer (MModel::writeNativeFile) and the reader (MModel::readNativeFile) live in
// MNativeFile.cpp; this header names the records for them, the sniffer and the tests.
#pragma once

namespace nativeFile {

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
