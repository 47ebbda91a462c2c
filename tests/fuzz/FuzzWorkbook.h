// A workbook behind its facade for the file harnesses: built without a controller, ended
// with the harness's input.
#pragma once

#include <string>

#include "base/MException.h"
#include "base/MMemoryStream.h"
#include "base/MSelection.h"
#include "model/MVornModel.h"

namespace vornfuzz {

struct Workbook {
  Workbook() : facade(new MVornModel()) { facade->setUp(nullptr); }
  ~Workbook() {
    facade->cleanUp(nullptr);
    delete facade;
  }
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // The own format of the workbook (request 1078).
  std::string write() {
    MMemoryStream s;
    MLocalException err;
    facade->writeNativeFile(&s, &err, nullptr);
    return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen()));
  }
  // Request 1079 over the bytes; the error code.
  int read(const std::string& bytes) {
    std::string copy = bytes;
    MMemoryStream s(copy.data(), static_cast<int>(copy.size()));
    MLocalException err;
    facade->readFile(&s, 0, &err);
    return err.getErrorCode();
  }
  void type(int row, int col, const char* text) {
    MAddress at(row, col, 0);
    MSelection sel;
    sel.init();
    sel.current = at;
    MLocalException err;
    facade->setCellText(&at, text, 0, 0, &err, &sel);
    sel.free();
  }

  MVornModel* facade;
};

}  // namespace vornfuzz
