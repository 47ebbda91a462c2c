// The metafile byte format of this layer (what GpiQueryMetaFileBits gives, GpiSetMetaFileBits
// takes and GpiLoadMetaFile / GpiSaveMetaFile read and write).  All numbers little-endian.
//
//   header (16 bytes)
//     0  4  magic "VGMF"
//     4  u16 version (1)
//     6  u16 header length (16; a reader skips what it does not know up to this length)
//     8  u32 number of records
//    12  u32 length in bytes of all records together
//   records, one after another
//     0  u16 call code (the Op values of GpiInternal.h, stable across versions)
//     2  u16 reserved (0)
//     4  u32 payload length P
//     8  P bytes of payload: the call's arguments in a fixed layout per code
//        (i32 for LONG/FIXED, u32 for ULONG, a point is two i32, a rectangle four i32,
//        texts are counted bytes of code page 850, an image is a target rectangle, i32 w,
//        i32 h, then w x h pels of 4 bytes blue-green-red-alpha, bottom row first, where
//        alpha 0 leaves the target pel alone and any other value paints it).
//
// A reader checks, before drawing anything, that the header is complete, the record count
// and lengths add up exactly to the bytes held, and each record lies inside them; then each
// payload is decoded with its length as the bound, and counts inside a payload are checked
// against what is left of it.  Any mismatch is PMERR_INV_METAFILE.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn::gpi {

constexpr uint8_t kMetafileMagic[4] = {'V', 'G', 'M', 'F'};
constexpr uint16_t kMetafileVersion = 1;
constexpr uint32_t kMetafileHeaderLength = 16;
constexpr uint32_t kMetafileRecordHeader = 8;
constexpr uint64_t kMetafileMaxBytes = 256u * 1024 * 1024;

// Checks the framing of a metafile image; true when it may be played.
bool metafileFramingValid(const std::vector<uint8_t>& bytes);

}  // namespace vorn::gpi
