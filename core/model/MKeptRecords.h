// Records of the workbook file whose owning objects this build does not hold (DDE links,
// frames): the reader keeps each payload as it was read and the writer puts it back
// unchanged in its place, so a workbook that passes through this build loses none of them.
// The model owns the list.
#pragma once

#include <cstdint>
#include <vector>

class MStream;

class MKeptRecords {
 public:
  struct Record {
    int tag;
    std::vector<uint8_t> payload;
  };

  // Reads the rest of the open record (up to its end) as a payload of the tag; false when
  // the stream could not deliver it (the stream then holds the error).
  bool keep(int tag, MStream* s);
  // Keeps a record read elsewhere.
  void add(const Record& r) { records.push_back(r); }
  // Drops every kept record of the tag.
  void drop(int tag);
  // Writes every kept record of the tag (or of the second tag, when given), each framed as a
  // record of its own, in the order read; stops at a stream error.
  void write(int tag, MStream* s, int otherTag = -1) const;
  bool has(int tag) const;
  const std::vector<Record>& all() const { return records; }

 private:
  std::vector<Record> records;
};
