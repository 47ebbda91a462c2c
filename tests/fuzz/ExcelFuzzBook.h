// A workbook for the Excel harnesses: its facade and its model, read through request 1079
// and written by the Excel writer to memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/MException.h"
#include "base/MMemoryStream.h"
#include "base/MSelection.h"
#include "files/ExcelFile.h"
#include "model/MCell.h"
#include "model/MLabelList.h"
#include "model/MLayer.h"
#include "model/MModel.h"
#include "model/MVornModel.h"

namespace vornfuzz {

inline MModel*& excelLastModel() {
  static MModel* m = nullptr;
  return m;
}
inline MModel* makeExcelModel(MVornModel* owner) {
  excelLastModel() = new MModel(owner);
  return excelLastModel();
}

struct ExcelBook {
  ExcelBook() : facade(new MVornModel(makeExcelModel)), model(excelLastModel()) { facade->setUp(nullptr); }
  ~ExcelBook() {
    facade->cleanUp(nullptr);
    delete facade;
  }
  ExcelBook(const ExcelBook&) = delete;
  ExcelBook& operator=(const ExcelBook&) = delete;

  int read(const std::string& bytes) {
    std::string copy = bytes;
    MMemoryStream s(copy.data(), static_cast<int>(copy.size()));
    MLocalException err;
    facade->readFile(&s, 0, &err);
    return err.getErrorCode();
  }
  // The model's layer 0 as a BIFF3 (save type 4) or BIFF4 (5) worksheet; the request that
  // read the file has finished, so the model thread is idle.
  std::string write(int saveType) {
    model->saveType = saveType;
    MMemoryStream s;
    MLocalException err;
    {
      MReadLocked lock(model->lock);
      writeExcelFile(model, &s, &err);
    }
    return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen()));
  }
  // Layer 0's cells, one line each: address and value, or "formula" for a formula cell
  // (its value depends on whether the recalculation that follows a read has run yet).
  std::string cells() {
    std::string out;
    MReadLocked lock(model->lock);
    for (MCell* c = model->firstCell(); c != nullptr; c = model->nextCell(c)) {
      if (c->address.getLayer() != 0 || c->isEmpty()) continue;
      char line[96];
      std::snprintf(line, sizeof line, "%d %d ", c->address.getRow(), c->address.getCol());
      out += line;
      if (c->hasFormula()) {
        out += "formula";
      } else if (c->getKind() == MCell::KIND_NUMBER) {
        std::snprintf(line, sizeof line, "%.17g", c->getNumber());
        out += line;
      } else if (c->getKind() == MCell::KIND_STRING) {
        out += "text ";
        out += c->getString();
      } else {
        out += "error " + std::to_string(c->getErrorCode());
      }
      out += "\n";
    }
    return out;
  }
  // Layer 0's named ranges and its rows and columns of their own size or hidden, one line
  // each.
  std::string layout() {
    std::string out;
    MReadLocked lock(model->lock);
    if (const MLabelList* labels = model->labels) {
      for (int i = 0; i < labels->getCount(); ++i) {
        const MRange* r = labels->rangeAt(i);
        out += "name ";
        out += labels->nameAt(i);
        for (int k = 0; r != nullptr && k < r->getCount(); ++k) {
          MAddress a, b;
          r->getItem(k, a, b);
          if (b.isEmpty()) b = a;
          char pair[80];
          std::snprintf(pair, sizeof pair, " %d,%d,%d:%d,%d,%d", a.getLayer(), a.getRow(), a.getCol(), b.getLayer(),
                        b.getRow(), b.getCol());
          out += pair;
        }
        out += "\n";
      }
    }
    const MLayer& l = model->layers[0];
    for (const MRuler* ruler : {&l.rowRuler, &l.colRuler}) {
      out += ruler == &l.rowRuler ? "rows" : "columns";
      for (int i = 0; i < ruler->count; ++i) {
        const MRun& run = ruler->runs[i];
        int word = run.sizeWord & (MRun::SIZE_MASK | MRun::HIDDEN);
        if (word == MRun::DEFAULT_SIZE_WORD) continue;
        out += " " + std::to_string(run.item) + ":" + std::to_string(word);
      }
      out += "\n";
    }
    return out;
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
  MModel* model;
};

// The BIFF3 and BIFF4 worksheets of the shared corpus, when it is there.
inline std::vector<std::string> excelCorpusFiles() {
  std::vector<std::string> out;
  namespace fs = std::filesystem;
  const char* env = std::getenv("VORN_EXCEL_CORPUS");
  fs::path dir = env ? fs::path(env) : fs::path("/work/shared/corpus/excel");
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() >= 8 && d[0] == 0x09 && (d[1] == 0x02 || d[1] == 0x04) && d.size() < (1 << 20)) out.push_back(d);
  }
  return out;
}

}  // namespace vornfuzz
