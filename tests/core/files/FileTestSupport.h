// Helpers of the file tests: a workbook driven through its facade (with its model at hand
// for the store walk), typing, writing to and reading from memory, and a dump of the cells
// in the form wbdump prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "base/MSelection.h"
#include "model/MCell.h"
#include "model/MLayer.h"
#include "model/MModel.h"
#include "model/MVornModel.h"

namespace filetest {

inline MModel*& lastMade() {
  static MModel* m = nullptr;
  return m;
}
inline MModel* makeModel(MVornModel* owner) {
  lastMade() = new MModel(owner);
  return lastMade();
}

struct Book {
  Book() : facade(new MVornModel(makeModel)), model(lastMade()) { facade->setUp(nullptr); }
  ~Book() {
    facade->cleanUp(nullptr);
    delete facade;
  }
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;
  MVornModel* operator->() { return facade; }
  MVornModel* facade;
  MModel* model;
};

inline MSelection selectionAt(const MAddress& a) {
  MSelection s;
  s.init();
  s.current = a;
  s.range.init(&a);
  return s;
}

// Types text into a cell; the entry's error code.
inline int type(Book& b, const MAddress& at, const char* text) {
  MLocalException err;
  MSelection sel = selectionAt(at);
  b->setCellText(&at, text, 0, 0, &err, &sel);
  sel.free();
  return err.getErrorCode();
}

// The own format of the workbook (request 1078), with the error code in *code when given.
inline std::string writeBytes(Book& b, const MRange* filter = nullptr, int* code = nullptr) {
  MMemoryStream s;
  MLocalException err;
  b->writeNativeFile(&s, &err, filter);
  if (code != nullptr) *code = err.getErrorCode();
  return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen()));
}

// Reads bytes through request 1079; the error code, with the detail text in *detail.
inline int readBytes(Book& b, const std::string& bytes, std::string* detail = nullptr, MException* warnings = nullptr) {
  std::string copy = bytes;
  MMemoryStream s(copy.data(), static_cast<int>(copy.size()));
  MLocalException err;
  b->readFile(&s, 0, &err);
  if (detail != nullptr) *detail = err.getErrorDetail() != nullptr ? err.getErrorDetail() : "";
  if (warnings != nullptr)
    for (int i = 0; i < err.getWarningCnt(); ++i) warnings->addWarning(err.getWarning(i), nullptr);
  return err.getErrorCode();
}

// One line per layer and per stored cell (address, kind, value, formula, display).
inline std::string dump(MModel* m) {
  MReadLocked lock(m->lock);
  std::string out;
  char line[512];
  for (int i = 0; i < m->layerCount; ++i) {
    std::snprintf(line, sizeof line, "#layer %d %s\n", i, m->layers[i].name ? m->layers[i].name : "");
    out += line;
  }
  for (MCell* c = m->firstCell(); c != nullptr; c = m->nextCell(c)) {
    MAddress a(c->address.getRow(), c->address.getCol(), c->address.getLayer());
    char* formula = c->hasFormula() ? m->getCellEditText(&a, 0) : nullptr;
    char* display = m->getCellDisplayText(&a);
    std::string value;
    char number[64];
    switch (c->getKind()) {
      case MCell::KIND_NUMBER:
        std::snprintf(number, sizeof number, "%.17g", c->getNumber());
        value = number;
        break;
      case MCell::KIND_STRING: value = c->getString(); break;
      case MCell::KIND_ARRAY: value = "array"; break;
      default: value = "error " + std::to_string(c->getErrorCode());
    }
    std::snprintf(line, sizeof line, "%d/%d/%d k%d f%d %s | %s | %s\n", a.getLayer(), a.getRow(), a.getCol(),
                  c->getKind(), c->getFormat(), value.c_str(), formula ? formula : "", display ? display : "");
    out += line;
    MFree(formula);
    MFree(display);
  }
  return out;
}

// Little-endian building blocks of hand-made files.
inline void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline uint32_t get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

// The records of a narrow-form file: (tag, offset) of each, in order.
struct RecordAt {
  int tag;
  size_t offset;
  size_t end;
};
inline std::vector<RecordAt> records(const std::string& file) {
  std::vector<RecordAt> out;
  size_t at = 8;
  while (at + 5 <= file.size()) {
    RecordAt r{static_cast<unsigned char>(file[at]), at, get32(file, at + 1)};
    out.push_back(r);
    if (r.end <= at || r.tag == 2) break;
    at = r.end;
  }
  return out;
}

// A record framed as the writer frames it.
inline std::string record(int tag, const std::string& payload, size_t at) {
  std::string r(1, static_cast<char>(tag));
  put32(r, static_cast<uint32_t>(at + 5 + payload.size()));
  return r + payload;
}

// The file with extra records put in front of its end record.
inline std::string withBeforeEnd(const std::string& file, const std::vector<std::pair<int, std::string>>& extra) {
  auto recs = records(file);
  size_t endAt = recs.back().offset;
  std::string out = file.substr(0, endAt);
  for (const auto& [tag, payload] : extra) out += record(tag, payload, out.size());
  out += record(2, "", out.size());
  return out;
}

}  // namespace filetest
