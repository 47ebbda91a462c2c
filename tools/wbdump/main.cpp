// wbdump [--recalc] [--save OUT] FILE
//
// Opens FILE through request 1079 as the program does, optionally recalculates, optionally
// saves through request 1000 in the save type that OUT's extension names, and prints in
// UTF-8 (backslash, tab and line break escaped as \\, \t, \n):
//   #layer<TAB>index<TAB>name                                one line per layer
//   index<TAB>address<TAB>kind<TAB>value<TAB>formula<TAB>display  one line per cell record
//   #warning<TAB>code<TAB>text                               one line per warning
// Cells come in storage order (layers, then rows, then columns); address as B3 without the
// layer; kind number, text, error, array, or empty for a record holding only a format.
// Exit status 0, or 1 with the error text on stderr when opening or saving fails.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/MException.h"
#include "base/MFileStream.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "base/MStrings.h"
#include "model/MCell.h"
#include "model/MLayer.h"
#include "model/MModel.h"
#include "model/MVornModel.h"
#include "pm/cp850.h"

namespace {

MModel* made = nullptr;
MModel* makeModel(MVornModel* owner) {
  made = new MModel(owner);
  return made;
}

std::string escaped(const char* text) {
  std::string utf8;
  if (text != nullptr) vorn::cp850::appendUtf8(text, std::strlen(text), utf8);
  std::string out;
  for (char c : utf8) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string columnLetters(int col) {
  std::string s;
  for (int c = col + 1; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

std::string errorText(const MException& e) {
  char* t = e.getErrorText();
  std::string s = t != nullptr ? t : "error";
  MFree(t);
  if (e.getErrorDetail() != nullptr) s += std::string(" (") + e.getErrorDetail() + ")";
  return s;
}

// The save type an extension names: the own format, or the foreign types of the table.
int saveTypeOf(const std::string& name) {
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (ext == "VRN") return 0;
  if (ext == "WK1") return 1;
  if (ext == "WK3") return 2;
  if (ext == "WK4") return 3;
  if (ext == "XLS") return 5;
  return -1;
}

// Waits until the recalculation that was posted (and the slices it posts itself) is done: a
// request that waits runs after every request posted before it.
void recalcFully(MVornModel* facade, MModel* model) {
  // From A1 of the first layer: without an address the facade would read the model's current
  // cell, which the recalculation stores without the lock.
  MAddress start(0, 0, 0);
  for (int round = 0; round < 10000; ++round) {
    facade->recalc(&start, 0);
    MMemoryStream sink;
    facade->writeNativeFile(&sink, nullptr, nullptr);
    MReadLocked lock(model->lock);
    if (model->formulaListDirty == 0 && !model->store.anyPending(MAddress(0, 0, 0),
                                                                 MAddress(theMAXROW, theMAXCOL, theMAXLAYER)))
      return;
  }
}

void dump(MModel* model, const MException& warnings) {
  MReadLocked lock(model->lock);
  for (int i = 0; i < model->layerCount; ++i)
    std::printf("#layer\t%d\t%s\n", i, escaped(model->layers[i].name).c_str());
  int index = 0;
  for (MCell* c = model->firstCell(); c != nullptr; c = model->nextCell(c), ++index) {
    const MAddress& a = c->address;
    std::string kind, value;
    char number[64];
    switch (c->getKind()) {
      case MCell::KIND_NUMBER:
        kind = "number";
        std::snprintf(number, sizeof number, "%.17g", c->getNumber());
        value = number;
        break;
      case MCell::KIND_STRING:
        kind = "text";
        value = escaped(c->getString());
        break;
      case MCell::KIND_ARRAY: kind = "array"; break;
      default:
        if (c->getErrorCode() != 0 || c->hasFormula()) {
          kind = "error";
          value = std::to_string(c->getErrorCode());
        } else {
          kind = "empty";
        }
    }
    MAddress plain(a.getRow(), a.getCol(), a.getLayer());
    char* formula = c->hasFormula() ? model->getCellEditText(&plain, 0) : nullptr;
    char* display = model->getCellDisplayText(&plain);
    std::printf("%d\t%s%d\t%s\t%s\t%s\t%s\n", index, columnLetters(a.getCol()).c_str(), a.getRow() + 1, kind.c_str(),
                value.c_str(), escaped(formula).c_str(), escaped(display).c_str());
    MFree(formula);
    MFree(display);
  }
  for (int i = 0; i < warnings.getWarningCnt(); ++i) {
    char* t = warnings.getWarningText(i);
    std::string text = t != nullptr ? t : "";
    MFree(t);
    if (warnings.getWarningDetail(i) != nullptr) text += std::string(" (") + warnings.getWarningDetail(i) + ")";
    std::printf("#warning\t%d\t%s\n", warnings.getWarning(i), escaped(text.c_str()).c_str());
  }
}

int usage() {
  std::fprintf(stderr, "usage: wbdump [--recalc] [--save OUT] FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool recalc = false;
  const char* out = nullptr;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--recalc") == 0) {
      recalc = true;
    } else if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (argv[i][0] == '-' || file != nullptr) {
      return usage();
    } else {
      file = argv[i];
    }
  }
  if (file == nullptr) return usage();
  int type = 0;
  if (out != nullptr && (type = saveTypeOf(out)) < 0) {
    std::fprintf(stderr, "wbdump: %s: no save type has this extension\n", out);
    return 1;
  }
  auto* facade = new MVornModel(makeModel);
  facade->setUp(nullptr);
  MModel* model = made;
  int status = 0;
  MLocalException error;
  {
    MFileStream in(MFileStream::READING, file);
    if (in.isError()) {
      error.setError(in.getError(), nullptr);
    } else {
      // Named as the program names a workbook it opens, so that readers find companion
      // files beside it (a WK3 workbook's FM3 formatting).
      facade->setFileName(file, 0);
      facade->readFile(&in, 0, &error);
    }
  }
  if (error.getErrorCode() != 0) {
    std::fprintf(stderr, "wbdump: %s: %s\n", file, errorText(error).c_str());
    status = 1;
  } else {
    if (recalc) recalcFully(facade, model);
    if (out != nullptr) {
      facade->setFileName(out, 0);
      facade->setSaveType(type);
      MLocalException saveError;
      facade->saveFile(&saveError, nullptr);
      if (saveError.getErrorCode() != 0) {
        std::fprintf(stderr, "wbdump: %s: %s\n", out, errorText(saveError).c_str());
        status = 1;
      }
    }
    if (status == 0) dump(model, error);
  }
  facade->cleanUp(nullptr);
  delete facade;
  return status;
}
