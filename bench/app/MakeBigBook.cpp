// Writes the workbook the start-time harness (scripts/bench start) opens: rows x columns of
// filled cells, numbers and labels mixed, saved as a workbook file.
//   vorn_make_big_book <file.vrn> [rows] [columns]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/MAddress.h"
#include "base/MException.h"
#include "model/MVornModel.h"
#include "pm/win.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file.vrn> [rows] [columns]\n", argv[0]);
    return 2;
  }
  const int rows = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int cols = argc > 3 ? std::atoi(argv[3]) : 20;
  HAB hab = WinInitialize(0);
  auto* m = new MVornModel();
  m->setUp(nullptr);
  m->setFileName(argv[1], 0);
  m->setNamed(1);
  MException e;
  e._init();
  for (int r = 0; r < rows && e.getErrorCode() == 0; ++r) {
    for (int c = 0; c < cols && e.getErrorCode() == 0; ++c) {
      MAddress at(r, c, 0);
      std::string text = c % 5 == 4 ? "item " + std::to_string(r) : std::to_string(r * cols + c);
      m->setCellText(&at, text.c_str(), 0, 0, &e, nullptr);
    }
  }
  if (e.getErrorCode() == 0) m->saveFile(&e, nullptr);
  int code = e.getErrorCode();
  if (code != 0) std::fprintf(stderr, "%s: error %d\n", argv[1], code);
  e._destroy();
  m->cleanUp(nullptr);
  delete m;
  WinTerminate(hab);
  return code == 0 ? 0 : 1;
}
