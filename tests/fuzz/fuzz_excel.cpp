// The Excel BIFF3/BIFF4 reader behind request 1079.  Property: a file read without error
// writes a worksheet that reads again without error to the same cells, and so once more
// (every read adds the file's 16 style formats to the format table, so the bytes of the
// rounds differ in their XF records only), with the same named ranges, row heights, column
// widths and hidden rows and columns.  The sanitizers watch every
// read and write, leaks included.
#include "ExcelFuzzBook.h"
#include "FuzzSupport.h"
#include "base/MRange.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "model/MLayer.h"

namespace {

vornfuzz::Seeds makeSeeds() {
  vornfuzz::Seeds seeds;
  for (int type : {theEXCEL_SAVE_BIFF3, theEXCEL_SAVE_BIFF4}) {
    vornfuzz::ExcelBook w;
    w.type(0, 0, "1.5");
    w.type(0, 1, "=A1*2+SIN(A1)");
    w.type(1, 0, "text");
    w.type(1, 1, "=IF(A1>1,\"big\",\"small\")");
    w.type(2, 0, "=SUM(A1:B2)/0");
    w.type(3, 2, "12%");
    {
      MAddress a(1, 0, 0), b(2, 1, 0);
      MRange r;
      r.init(&a, &b);
      MSelection sel;
      sel.init();
      sel.current = a;
      w.facade->defineLabel("BLOCK", &r, 0, &sel);
      sel.free();
      r._free();
    }
    w.type(4, 0, "=SUM(BLOCK)");
    {
      MWriteLocked lock(w.model->lock);
      MLayer& l = w.model->layers[0];
      l.setRowSize(1, 30, nullptr, nullptr);
      l.setRowHidden(2, 1);
      l.setColHidden(1, 1);
      l.setColSize(6, 150, nullptr, nullptr);
      MFont f;
      f.init("14.Times New Roman Bold");
      MFormat x;
      x.init();
      x.fontIndex = static_cast<uint16_t>(w.model->addFont(&f, nullptr, 1));
      x.textColor.init(0x0000FF);
      w.model->findCell(MAddress(0, 0, 0))->setFormat(static_cast<uint16_t>(w.model->addFormat(&x, nullptr, 1)));
    }
    seeds.push_back(w.write(type));
  }
  for (std::string& f : vornfuzz::excelCorpusFiles()) seeds.push_back(std::move(f));
  return seeds;
}
VORN_FUZZ_SEEDS(makeSeeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (size < 2 || data[0] != 0x09 || (data[1] != 0x02 && data[1] != 0x04)) {
    // Not a worksheet the sniffer gives this reader: read it straight.
    vornfuzz::ExcelBook w;
    MMemoryStream s(input.data(), static_cast<int>(input.size()));
    MLocalException err;
    readExcelFile(w.model, &s, &err, nullptr);
    return 0;
  }
  std::string first;
  int type = data[1] == 0x02 ? theEXCEL_SAVE_BIFF3 : theEXCEL_SAVE_BIFF4;
  {
    vornfuzz::ExcelBook w;
    if (w.read(input) != 0) return 0;
    first = w.write(type);
  }
  std::string second, cells, layout;
  {
    vornfuzz::ExcelBook again;
    if (again.read(first) != 0) vornfuzz::broken("a written worksheet does not read back");
    second = again.write(type);
    cells = again.cells();
    layout = again.layout();
  }
  vornfuzz::ExcelBook third;
  if (third.read(second) != 0) vornfuzz::broken("a rewritten worksheet does not read back");
  if (third.cells() != cells) vornfuzz::broken("a worksheet read back holds other cells");
  if (third.layout() != layout) vornfuzz::broken("a worksheet read back has other names, sizes or hidden items");
  return 0;
}
