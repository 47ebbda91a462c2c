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
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "base/MErrorCodes.h"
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

// The output, gathered in one buffer and written in large pieces: the dump of a big workbook
// is hundreds of thousands of lines.
class Out {
 public:
  ~Out() { flush(); }
  void put(const char* s, size_t n) {
    buf_.append(s, n);
    if (buf_.size() >= kChunk) flush();
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put(char c) { buf_ += c; }
  void put(int n) {
    char t[16];
    auto r = std::to_chars(t, t + sizeof t, n);
    put(t, static_cast<size_t>(r.ptr - t));
  }
  // As printf's %.17g: enough digits to read back as the same double.
  void putNumber(double v) {
    char t[64];
    auto r = std::to_chars(t, t + sizeof t, v, std::chars_format::general, 17);
    put(t, static_cast<size_t>(r.ptr - t));
  }
  // A code page 850 text in UTF-8, with backslash, tab and line break escaped.
  void putEscaped(const char* text) {
    if (text == nullptr) return;
    for (const char* p = text; *p != 0; ++p) {
      char c = *p;
      if (c == '\\') buf_ += "\\\\";
      else if (c == '\t') buf_ += "\\t";
      else if (c == '\n') buf_ += "\\n";
      else if (static_cast<unsigned char>(c) < 0x80) buf_ += c;
      else vorn::cp850::appendUtf8(p, 1, buf_);
    }
    if (buf_.size() >= kChunk) flush();
  }
  void flush() {
    if (!buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), stdout);
    buf_.clear();
  }

 private:
  static constexpr size_t kChunk = 1 << 20;
  std::string buf_;
};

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
    // A waiting request that costs little: the file of one cell.
    MMemoryStream sink;
    MRange one;
    one.init(&start);
    facade->writeNativeFile(&sink, nullptr, &one);
    one._free();
    MReadLocked lock(model->lock);
    if (model->formulaListDirty == 0 && !model->store.anyPending(MAddress(0, 0, 0),
                                                                 MAddress(theMAXROW, theMAXCOL, theMAXLAYER)))
      return;
  }
}

void dump(MModel* model, const MException& warnings) {
  Out out;
  MReadLocked lock(model->lock);
  for (int i = 0; i < model->layerCount; ++i) {
    out.put("#layer\t");
    out.put(i);
    out.put('\t');
    out.putEscaped(model->layers[i].name);
    out.put('\n');
  }
  int index = 0;
  for (MCell* c = model->firstCell(); c != nullptr; c = model->nextCell(c), ++index) {
    const MAddress& a = c->address;
    out.put(index);
    out.put('\t');
    std::string col = columnLetters(a.getCol());
    out.put(col.data(), col.size());
    out.put(a.getRow() + 1);
    out.put('\t');
    switch (c->getKind()) {
      case MCell::KIND_NUMBER:
        out.put("number\t");
        out.putNumber(c->getNumber());
        break;
      case MCell::KIND_STRING:
        out.put("text\t");
        out.putEscaped(c->getString());
        break;
      case MCell::KIND_ARRAY: out.put("array\t"); break;
      default:
        if (c->getErrorCode() != 0 || c->hasFormula()) {
          out.put("error\t");
          out.put(c->getErrorCode());
        } else {
          out.put("empty\t");
        }
    }
    MAddress plain(a.getRow(), a.getCol(), a.getLayer());
    char* formula = c->hasFormula() ? model->getCellEditText(&plain, 0) : nullptr;
    char* display = model->getCellDisplayText(&plain);
    out.put('\t');
    out.putEscaped(formula);
    out.put('\t');
    out.putEscaped(display);
    out.put('\n');
    MFree(formula);
    MFree(display);
  }
  for (int i = 0; i < warnings.getWarningCnt(); ++i) {
    char* t = warnings.getWarningText(i);
    std::string text = t != nullptr ? t : "";
    MFree(t);
    if (warnings.getWarningDetail(i) != nullptr) text += std::string(" (") + warnings.getWarningDetail(i) + ")";
    out.put("#warning\t");
    out.put(warnings.getWarning(i));
    out.put('\t');
    out.putEscaped(text.c_str());
    out.put('\n');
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
  // Names on the command line are UTF-8; inside the system they are code page 850.  A name
  // the code page cannot hold is refused (error 214), never replaced by another.
  std::string fileName, outName;
  for (auto [utf8, name] : {std::pair{file, &fileName}, std::pair{out, &outName}}) {
    if (utf8 == nullptr) continue;
    if (!vorn::cp850::appendFromUtf8(utf8, std::strlen(utf8), *name)) {
      MLocalException refused;
      refused.setError(MERR_FILENAME_RANGE, nullptr);
      std::fprintf(stderr, "wbdump: %s: %s\n", utf8, errorText(refused).c_str());
      return 1;
    }
  }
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
    MFileStream in(MFileStream::READING, fileName.c_str());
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
      facade->setFileName(outName.c_str(), 0);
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
