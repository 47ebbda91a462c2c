// Bitmap files (the common "BM" format) as bitmap resources carry them: one checker shared by
// the resource compiler, which refuses a bad file at build time, and GpiLoadBitmap, which
// checks again before it reads the embedded bytes (tables may come from anywhere).
//
// Accepted: a 14-byte file header ("BM", the file size, the offset of the bits); an
// information header of 12 bytes (the short form: 16-bit sizes, 3-byte colour entries) or
// of 16 to 64, 108 or 124 bytes (32-bit sizes, 4-byte colour entries; fields past 40 are
// not used); one plane; 1, 4, 8 or 24 bits per pel; no compression; bottom-up rows of
// ((bits x width + 31) / 32) x 4 bytes.  The colour table has cclrUsed entries, or
// 2^bits when that is 0 (none at 24 bits unless cclrUsed says so; it is then skipped).
// Every size is checked against the bytes present, so nothing reads past the end.
#pragma once

#include "pm/types.h"

// Where the parts of a checked file lie.
struct VornBmpLayout {
  ULONG infoSize;        // bytes of the information header, which starts at offset 14
  ULONG cx;              // width in pels
  ULONG cy;              // height in pels
  USHORT bitCount;       // 1, 4, 8 or 24
  ULONG tableOffset;     // 14 + infoSize
  ULONG tableEntries;    // entries present in the file
  ULONG tableEntrySize;  // 3 (short header) or 4
  ULONG bitsOffset;      // from the file header
  ULONG rowBytes;        // bytes of one row, padded to 4
  ULONG bitsLength;      // rowBytes x cy
};

#define VORN_BMP_MAX_SIDE 32767u
#define VORN_BMP_MAX_PELS (64u * 1024 * 1024)

// Checks the bytes of a bitmap file; fills layout and returns nullptr when it is sound, else
// returns what is wrong (a fixed English text).
inline const char* vornBmpCheck(const void* data, size_t length, VornBmpLayout* layout) {
  const BYTE* p = static_cast<const BYTE*>(data);
  auto u16 = [p](size_t at) -> ULONG { return ULONG(p[at]) | (ULONG(p[at + 1]) << 8); };
  auto u32 = [p](size_t at) -> ULONG {
    return ULONG(p[at]) | (ULONG(p[at + 1]) << 8) | (ULONG(p[at + 2]) << 16) | (ULONG(p[at + 3]) << 24);
  };
  if (p == nullptr || length < 14) return "too short for a bitmap file header";
  if (p[0] != 'B' || p[1] != 'M') return "not a bitmap file (no \"BM\" signature)";
  if (u32(2) != length) return "the size in the file header differs from the file's size";
  if (length < 18) return "too short for an information header";
  VornBmpLayout l{};
  l.infoSize = u32(14);
  const bool core = l.infoSize == 12;
  if (!core && !(l.infoSize >= 16 && l.infoSize <= 64) && l.infoSize != 108 && l.infoSize != 124)
    return "unsupported information header size";
  if (length - 14 < l.infoSize) return "information header cut short";
  ULONG planes, compression = 0, clrUsed = 0;
  if (core) {
    l.cx = u16(18);
    l.cy = u16(20);
    planes = u16(22);
    l.bitCount = static_cast<USHORT>(u16(24));
  } else {
    l.cx = u32(18);
    l.cy = u32(22);
    planes = u16(26);
    l.bitCount = static_cast<USHORT>(u16(28));
    if (l.infoSize >= 20) compression = u32(30);
    if (l.infoSize >= 36) clrUsed = u32(46);
  }
  if (static_cast<int32_t>(l.cy) < 0) return "top-down rows (a negative height) are not supported";
  if (static_cast<int32_t>(l.cx) <= 0 || l.cy == 0) return "width or height is not positive";
  if (l.cx > VORN_BMP_MAX_SIDE || l.cy > VORN_BMP_MAX_SIDE ||
      static_cast<uint64_t>(l.cx) * l.cy > VORN_BMP_MAX_PELS)
    return "too large";
  if (planes != 1) return "the number of planes must be 1";
  if (l.bitCount != 1 && l.bitCount != 4 && l.bitCount != 8 && l.bitCount != 24)
    return "bits per pel must be 1, 4, 8 or 24";
  if (compression != 0) return "compressed bitmaps are not supported";
  if (l.bitCount <= 8) {
    ULONG most = 1u << l.bitCount;
    if (clrUsed > most) return "colour table larger than the bits per pel allow";
    l.tableEntries = clrUsed != 0 ? clrUsed : most;
  } else {
    if (clrUsed > 256) return "colour table larger than 256 entries";
    l.tableEntries = clrUsed;
  }
  l.tableEntrySize = core ? 3 : 4;
  l.tableOffset = 14 + l.infoSize;
  const uint64_t tableEnd = uint64_t(l.tableOffset) + uint64_t(l.tableEntries) * l.tableEntrySize;
  if (tableEnd > length) return "colour table cut short";
  l.bitsOffset = u32(10);
  if (l.bitsOffset < tableEnd) return "the bits start inside the headers or the colour table";
  l.rowBytes = ((ULONG(l.bitCount) * l.cx + 31) / 32) * 4;
  const uint64_t bitsLength = uint64_t(l.rowBytes) * l.cy;
  if (l.bitsOffset > length || bitsLength > length - l.bitsOffset)
    return "the bits are shorter than the header says";
  l.bitsLength = static_cast<ULONG>(bitsLength);
  if (layout != nullptr) *layout = l;
  return nullptr;
}
