// A started workbook model (the real workers) for the range editing, format, find, script and
// settings tests: cells set through the store, a compact text of the cells, a byte dump of
// everything a request may change (cells, format and font tables, layers with their rulers,
// scripts, currency sets, page setup), and posting that waits.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "MoveTestSupport.h"
#include "draw/MPrintHead.h"
#include "model/MFormatTable.h"

namespace edittest {

using movetest::at;
using movetest::block;
using movetest::name;

class PlainModel : public MModel {
 public:
  PlainModel() : MModel(nullptr) {}
  // Waits until every queued request has run.
  void drain() {
    modeltest::Event done;
    postMessage(new MMessage(0, 2, &done.cond), nullptr);
  }
};

class Book {
 public:
  Book() : m(new PlainModel()), sel(modeltest::sheetSelection(0, 0)) {
    sortFuncTables();
    m->setUp(nullptr);
  }
  ~Book() {
    m->drain();
    sel.free();
    m->cleanUp(nullptr);
    delete m;
  }
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;

  // A number, a "text", an =formula, or "" for no value; format is a format-table index.
  void set(const char* where, const char* what, int format = 0) {
    MAddress a = at(where);
    m->lock.writeLock();
    MCell* c = m->getOrCreateCell(&a, nullptr, 1);
    ASSERT_NE(c, nullptr) << where;
    if (what[0] == '=') {
      int length = 0, error = 0, start = 0, end = 0;
      uint8_t* code = compileFormula(m, what, a, 0, &length, &error, &start, &end);
      EXPECT_NE(code, nullptr) << what << " error " << error;
      c->setFormulaCode(code);
      c->setNumberValue(0);
      m->formulaListDirty = 1;
    } else if (what[0] == '"') {
      c->setStringValue(std::string(what + 1, std::strlen(what) - 2).c_str());
    } else if (what[0] != 0) {
      c->setNumberValue(std::atof(what));
    }
    c->setFormat(static_cast<uint16_t>(format));
    m->lock.writeUnlock();
  }

  // Every cell that holds something: "A1=5 B1=\"x\" C1==A1+1 D1=/1".
  std::string show() {
    std::string s;
    m->lock.readLock();
    for (MCell* c = m->firstCell(); c != nullptr; c = m->nextCell(c)) {
      if (c->isEmpty()) continue;
      if (!s.empty()) s += " ";
      s += name(c->address) + "=" + content(c);
      if (c->getFormat() != 0) s += "/" + std::to_string(c->getFormat());
    }
    m->lock.readUnlock();
    return s;
  }
  // The formula text, number, "text" or #error of one cell ("" for none or an empty cell).
  std::string content(const char* where) {
    m->lock.readLock();
    MCell* c = m->findCell(at(where));
    std::string s = c != nullptr ? content(c) : "<none>";
    m->lock.readUnlock();
    return s;
  }
  std::string content(MCell* c) {
    if (const uint8_t* code = c->getFormula()) {
      char* buffer = nullptr;
      int capacity = 0;
      printFormula(m, code, &buffer, &capacity, c->address);
      std::string s = buffer != nullptr ? buffer : "?";
      MFree(buffer);
      return s;
    }
    if (c->getKind() == MCell::KIND_NUMBER) {
      char n[32];
      std::snprintf(n, sizeof n, "%g", c->getNumber());
      return n;
    }
    if (c->getKind() == MCell::KIND_STRING) return std::string("\"") + c->getString() + "\"";
    if (c->getErrorCode() != 0) return "#" + std::to_string(c->getErrorCode());
    return "";
  }
  const MFormat& formatOf(const char* where) {
    MCell* c = m->findCell(at(where));
    return *modelTables::formatAt(m, c != nullptr ? c->getFormat() : 0);
  }
  const MFont& fontOf(const char* where) { return *modelTables::fontAt(m, formatOf(where).fontIndex); }

  // Everything a request of these tests may change, byte for byte.
  std::string dump() {
    MMemoryStream out;
    m->lock.readLock();
    for (MCell* c = m->firstCell(); c != nullptr; c = m->nextCell(c))
      if (!c->isEmpty()) c->write(&out);
    out.writeLong(static_cast<uint32_t>(m->formatTable.count));
    for (int i = 0; i < m->formatTable.count; ++i) m->formatTable.get(i)->write(&out);
    for (int i = 0; i < m->layerCount; ++i) layerWorkers::layerAt(m, i)->write(&out);
    for (int i = 0; i < m->scriptCount; ++i) {
      out.writeString(m->scriptNames[i]);
      out.writeString(m->scriptTexts[i]);
      out.writeLong(static_cast<uint32_t>(m->scriptFlags[i]));
    }
    for (int set = 0; set < 4; ++set) {
      out.writeString(m->currencyPrefix[set]);
      out.writeString(m->currencySuffix[set]);
      out.writeLong(static_cast<uint32_t>(m->currencySepA[set]));
      out.writeLong(static_cast<uint32_t>(m->currencySepB[set]));
    }
    m->printHead->write(&out);
    m->lock.readUnlock();
    return std::string(out.getBuffer(), static_cast<size_t>(out.getStreamLen()));
  }

  // Posts a recorded request and waits; the error code it left (0 none).
  int post(int code, MRequestArgs* args, void* result = nullptr) {
    MException error;
    error._init();
    m->postRequest(code, args, 0, &sel, &error, result, nullptr);
    m->drain();
    int e = error.getErrorCode();
    error._destroy();
    return e;
  }
  void postQuiet(int code, MRequestArgs* args) {
    m->postRequest(code, args, 0, &sel, nullptr, nullptr, nullptr);
    m->drain();
  }
  // Recalculates, so that formula cells hold what they compute (what undo also leaves).
  void recalc() {
    MAddress a1(0, 0, 0);
    postQuiet(MRequest::recalc, new MAddressArgs(&a1));
  }
  void undo() { postQuiet(MRequest::undo, nullptr); }
  void redo() { postQuiet(MRequest::redo, nullptr); }
  MLayer* layer(int i) { return layerWorkers::layerAt(m, i); }
  // Adds a layer (the workbook starts with one).
  void addLayer() { postQuiet(MRequest::addLayer, nullptr); }

  PlainModel* m;
  MSelection sel;
};

// "" when the dumps are equal, else where they first differ and a few bytes of each (dumps
// are long: a failure prints this, not them).
inline std::string dumpDiff(const std::string& a, const std::string& b) {
  if (a == b) return "";
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  auto hex = [&](const std::string& s) {
    std::string out;
    char h[4];
    for (size_t k = i; k < s.size() && k < i + 12; ++k) {
      std::snprintf(h, sizeof h, "%02x ", static_cast<unsigned char>(s[k]));
      out += h;
    }
    return out;
  };
  return "differ at byte " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" + std::to_string(b.size()) +
         ": " + hex(a) + "| " + hex(b);
}

inline MRangeArgs* rangeArgs(const char* where, int first = 0) {
  MRange r = block(where);
  auto* a = new MRangeArgs(&r, first);
  r._free();
  return a;
}

}  // namespace edittest
