// What the clipboard tests of the model share: selections and clip requests by address
// text, the section framing of the private data, the fixture block, and a message queue
// with a way to put private data on the clipboard as another program would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MoveTestSupport.h"
#include "draw/MFont.h"
#include "model/MClipStream.h"
#include "model/MFormatTable.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"
#include "pm/dos.h"
#include "pm/win.h"

namespace cliptest {

using movetest::Sheet;

// A selection of the block at `where`, its first cell current.
inline MSelection selecting(const char* where) {
  MSelection s;
  s.init();
  MRange r = movetest::block(where);
  MAddress first, last;
  r.getItem(0, first, last);
  s.current = first;
  s.range = r;
  r._free();
  return s;
}

// Posts a clipboard request (copy 1025, cut, paste...) over `where`.
inline int request(Sheet& s, int code, const char* where, int mode, MClipStream* clip) {
  MSelection sel = selecting(where);
  int e = s.post(code, new MClipArgs(&sel, mode, clip));
  sel.free();
  return e;
}

// A section as the private data frames it: tag, the offset just past it, the payload.
struct Section {
  int tag;
  std::string payload;
};

inline std::string bytesOf(const std::vector<Section>& sections) {
  std::string out;
  for (const Section& s : sections) {
    uint32_t end = static_cast<uint32_t>(out.size() + 5 + s.payload.size());
    out += static_cast<char>(s.tag);
    out.append(reinterpret_cast<const char*>(&end), 4);
    out += s.payload;
  }
  return out;
}

// The sections up to and including the end section (tag 2).
inline std::vector<Section> sectionsOf(const char* data, size_t n) {
  std::vector<Section> out;
  size_t p = 0;
  while (p + 5 <= n) {
    uint32_t end = 0;
    std::memcpy(&end, data + p + 1, 4);
    out.push_back({static_cast<unsigned char>(data[p]), std::string(data + p + 5, end - p - 5)});
    if (data[p] == 2) break;
    p = end;
  }
  return out;
}
inline std::vector<Section> sectionsOf(const std::string& data) { return sectionsOf(data.data(), data.size()); }

// The fixture block A1..C2: a number shown as "12 " (comma format, no places), a formula
// with the value a recalculation would leave, no record for C1, a label in a second font
// (bold), a stored empty record (B2, made with its row) and the label `c2` in C2.
inline void fixtureBlock(Sheet& s, const char* c2) {
  MFormat spaced;
  spaced.init();
  spaced.code = 0x440;
  int f1 = s.m->addFormat(&spaced, nullptr, 0);
  MFont bold;
  bold.init("14.Helvetica Bold");
  MFormat boldFormat;
  boldFormat.init();
  boldFormat.fontIndex = static_cast<uint16_t>(s.m->addFont(&bold, nullptr, 0));
  int f2 = s.m->addFormat(&boldFormat, nullptr, 0);
  s.set("A1", "12", f1);
  s.set("B1", "=A1*2");
  s.set("A2", "\"big\"", f2);
  s.set("C2", c2);
  s.m->lock.writeLock();
  s.m->findCell(movetest::at("B1"))->setNumberValue(24);
  s.m->lock.writeUnlock();
}

// A test with a message queue of its own, for the clipboard.
class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
  }
  void TearDown() override {
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
  // Puts private data on the clipboard as another program would.
  void putPrivate(const std::string& bytes) {
    ASSERT_TRUE(WinOpenClipbrd(hab));
    WinEmptyClipbrd(hab);
    PVOID p = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&p, nullptr, static_cast<ULONG>(bytes.size()),
                                PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE),
              0u);
    std::memcpy(p, bytes.data(), bytes.size());
    ASSERT_TRUE(WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(p), MClipStream::privateFormat(), CFI_POINTER));
    WinCloseClipbrd(hab);
  }
  HAB hab = 0;
  HMQ hmq = 0;
};

}  // namespace cliptest
