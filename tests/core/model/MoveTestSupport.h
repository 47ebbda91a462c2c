// A started model whose cells the tests set through the store, with a compact text of every
// cell that holds something, for the move, copy, sort and layer-deletion tests.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "ModelTestSupport.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "formula/FormulaCompiler.h"
#include "formula/FormulaPrinter.h"
#include "formula/FuncTables.h"
#include "model/MCell.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"

namespace movetest {

// "B3" or "2:B3" (layer 2); "$" marks are not read here.
inline MAddress at(const char* text) {
  int layer = 0;
  if (const char* colon = std::strchr(text, ':')) {
    layer = std::atoi(text);
    text = colon + 1;
  }
  int col = 0;
  while (std::isalpha(static_cast<unsigned char>(*text))) col = col * 26 + (std::toupper(*text++) - 'A' + 1);
  return MAddress(std::atoi(text) - 1, col - 1, layer);
}

// "A1..A3" or a single "B2"; with a layer prefix on either corner.
inline MRange block(const char* text) {
  MRange r;
  std::string s(text);
  size_t dots = s.find("..");
  MAddress a = at(s.substr(0, dots).c_str());
  if (dots == std::string::npos) {
    r.init(&a);
  } else {
    MAddress b = at(s.substr(dots + 2).c_str());
    r.init(&a, &b);
  }
  return r;
}

inline std::string name(const MAddress& a) {
  std::string col;
  for (int c = a.col + 1; c > 0; c = (c - 1) / 26) col.insert(col.begin(), static_cast<char>('A' + (c - 1) % 26));
  std::string s = col + std::to_string(a.row + 1);
  return a.getLayer() != 0 ? std::to_string(a.getLayer()) + ":" + s : s;
}

class Sheet {
 public:
  Sheet() : m(new modeltest::TestModel()), sel(modeltest::sheetSelection(0, 0)) {
    sortFuncTables();
    m->setUp(nullptr);
  }
  ~Sheet() {
    m->drain();
    sel.free();
    m->cleanUp(nullptr);
    delete m;
  }
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;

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
    } else if (what[0] == '"') {
      c->setStringValue(std::string(what + 1, std::strlen(what) - 2).c_str());
    } else if (what[0] != 0) {
      c->setNumberValue(std::atof(what));
    }
    c->setFormat(static_cast<uint16_t>(format));
    m->lock.writeUnlock();
  }

  // A format other than the default: unlocked when asked, else a coloured text.
  int addFormat(bool unlocked) {
    MFormat f;
    f.init();
    if (unlocked) f.attributes &= ~MFormat::PROTECTED;
    else f.textColor.rgb = 0x123456;
    return m->addFormat(&f, nullptr, 0);
  }

  // Every cell that holds something, in walk order: "A1=5 B1=\"x\" C1==A1+1 D1=/1" (a
  // format other than 0 as "/index").
  std::string show() {
    std::string s;
    m->lock.readLock();
    for (MCell* c = m->firstCell(); c != nullptr; c = m->nextCell(c)) {
      if (c->isEmpty()) continue;
      if (!s.empty()) s += " ";
      s += name(c->address) + "=";
      if (const uint8_t* code = c->getFormula()) {
        char* buffer = nullptr;
        int capacity = 0;
        printFormula(m, code, &buffer, &capacity, c->address);
        s += buffer != nullptr ? buffer : "?";
        MFree(buffer);
      } else if (c->getKind() == MCell::KIND_NUMBER) {
        char n[32];
        std::snprintf(n, sizeof n, "%g", c->getNumber());
        s += n;
      } else if (c->getKind() == MCell::KIND_STRING) {
        s += std::string("\"") + c->getString() + "\"";
      } else if (c->getErrorCode() != 0) {
        s += "#" + std::to_string(c->getErrorCode());
      }
      if (c->getFormat() != 0) s += "/" + std::to_string(c->getFormat());
      if (c->address.getFlags() != 0) s += "!flags";
    }
    m->lock.readUnlock();
    return s;
  }

  // The records of every cell that holds something, byte for byte.
  std::string dump() {
    MMemoryStream out;
    m->lock.readLock();
    for (MCell* c = m->firstCell(); c != nullptr; c = m->nextCell(c))
      if (!c->isEmpty()) c->write(&out);
    m->lock.readUnlock();
    return std::string(out.getBuffer(), static_cast<size_t>(out.getStreamLen()));
  }

  // Posts a recorded request and waits; the error code it left (0 none).
  int post(int code, MRequestArgs* args) {
    MException error;
    error._init();
    m->postRequest(code, args, 0, &sel, &error, nullptr, nullptr);
    m->drain();
    int e = error.getErrorCode();
    error._destroy();
    return e;
  }
  // The same without an error holder.
  void postQuiet(int code, MRequestArgs* args) {
    m->postRequest(code, args, 0, &sel, nullptr, nullptr, nullptr);
    m->drain();
  }
  // Request 1022 (move) or 1028 (copy) of the block by the offset.
  int offset(int code, const char* from, int rows, int cols, int layers = 0) {
    MRange r = block(from);
    MAddress delta(rows & 0xFFFFFF, cols & 0xFFFF, layers & 0xFFF);
    int e = post(code, new MMoveArgs(&delta, &r));
    r._free();
    return e;
  }
  void undo() { postQuiet(1007, nullptr); }
  void redo() { postQuiet(1008, nullptr); }
  MLayer* layer(int i) { return layerWorkers::layerAt(m, i); }

  modeltest::TestModel* m;
  MSelection sel;
};

}  // namespace movetest
