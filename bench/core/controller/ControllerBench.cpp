// Hot paths of the controller: the short error tags that every repaint of an error cell asks
// for, and the font-cache lookup of every drawing that selects a font.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "controller/MGController.h"
#include "pm/win.h"

namespace {

MGController* controller() {
  static MGController* c = [] {
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    int status = 0;
    return new MGController("bench", status, hab, 1);
  }();
  return c;
}

void BM_ShortErrorTagCached(benchmark::State& state) {
  MGController* c = controller();
  char tag[64];
  int code = 0;
  for (auto _ : state) {
    c->getShortErrorString(code, tag);
    benchmark::DoNotOptimize(tag);
    code = (code + 1) % 60;
  }
}
BENCHMARK(BM_ShortErrorTagCached);

void BM_FontCacheLookup(benchmark::State& state) {
  MGController* c = controller();
  MFont fonts[64];
  for (int i = 0; i < 64; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "10.Bench Face %d", i);
    fonts[i].init(text);
    c->checkFontCache(&fonts[i]);
  }
  int i = 0;
  for (auto _ : state) {
    MFont f = fonts[i];
    f.setCacheNum(-1);
    c->checkFontCache(&f);
    benchmark::DoNotOptimize(f.cacheNum);
    i = (i + 1) % 64;
  }
}
BENCHMARK(BM_FontCacheLookup);

}  // namespace

BENCHMARK_MAIN();
