// The clipboard across the user's processes: what one writes another reads (and still reads
// after the writer died), exclusive opening with its bounds, what is refused, the owner's
// and viewer's messages, and window handles of an ended process after its slot is reused.

#include "ChildProc.h"
#include "TestSupport.h"
#include "WinTestUtil.h"
#include "pm/dev.h"
#include "pm/dos.h"
#include "pm/gpi.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace wintest;

namespace {

PVOID giveable(const void* data, ULONG n) {
  PVOID p = nullptr;
  if (DosAllocSharedMem(&p, nullptr, n, PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) != 0)
    return nullptr;
  memcpy(p, data, n);
  return p;
}

// The 24-bit pel (0xRRGGBB) at (x, y) of a bitmap, counted from the bottom-left.
ULONG pelOf(HAB hab, HBITMAP hbm, LONG x, LONG y) {
  DEVOPENSTRUC dop{};
  dop.pszDriverName = const_cast<PSZ>("DISPLAY");
  HDC hdc = DevOpenDC(hab, OD_MEMORY, "*", 2, reinterpret_cast<PDEVOPENDATA>(&dop), NULLHANDLE);
  SIZEL sz{0, 0};
  HPS hps = GpiCreatePS(hab, hdc, &sz, PU_PELS | GPIA_ASSOC);
  GpiSetBitmap(hps, hbm);
  GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
  POINTL p{x, y};
  LONG v = GpiQueryPel(hps, &p);
  GpiSetBitmap(hps, NULLHANDLE);
  GpiDestroyPS(hps);
  DevCloseDC(hdc);
  return static_cast<ULONG>(v);
}

class Clipboard : public WinTest {
 protected:
  void TearDown() override {
    vornTestSetClipboardWait(10000);
    WinTest::TearDown();
  }
  std::string read(ULONG fmt, ULONG* size = nullptr) {
    auto p = reinterpret_cast<const char*>(WinQueryClipbrdData(hab, fmt));
    if (!p) return "<none>";
    ULONG n = 0;
    EXPECT_EQ(VornQuerySharedMemSize(const_cast<char*>(p), &n), 0u);
    if (size) *size = n;
    return std::string(p, n);
  }
};

TEST_F(Clipboard, AnotherProcessReadsEveryFormatAsWrittenAndTheDataOutlivesIt) {
  Child a;
  ASSERT_TRUE(a.start({"vorn_test_clip_helper", "write"}));
  ASSERT_EQ(a.line(), "WROTE");
  HATOMTBL atoms = WinQuerySystemAtomTable();
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "writer alive" : "writer killed");
    ASSERT_TRUE(WinOpenClipbrd(hab));
    EXPECT_EQ(read(CF_TEXT), std::string("from A\r\n", 9));
    EXPECT_EQ(read(WinFindAtom(atoms, "Vorn2")), std::string("\1\2\3\4\5\6\7\10", 8));
    EXPECT_EQ(read(WinFindAtom(atoms, "Link")), std::string("Vorn2|book.vrn|A1..B2", 22));
    EXPECT_EQ(read(WinFindAtom(atoms, "Rich Text Format")), std::string("{\\rtf1 x}", 10));
    // A reader's mapping is read-only.
    auto t = reinterpret_cast<PVOID>(WinQueryClipbrdData(hab, CF_TEXT));
    ULONG cb = 0, flags = 0;
    ASSERT_EQ(DosQueryMem(t, &cb, &flags), 0u);
    EXPECT_EQ(flags & (PAG_READ | PAG_WRITE), static_cast<ULONG>(PAG_READ));
    // The bitmap came across as bytes; here it is a handle of this process.
    HBITMAP hbm = static_cast<HBITMAP>(WinQueryClipbrdData(hab, CF_BITMAP));
    ASSERT_NE(hbm, 0u);
    BITMAPINFOHEADER2 h{};
    h.cbFix = sizeof h;
    ASSERT_TRUE(GpiQueryBitmapInfoHeader(hbm, &h));
    EXPECT_EQ(h.cx, 3u);
    EXPECT_EQ(h.cy, 2u);
    EXPECT_EQ(pelOf(hab, hbm, 0, 0), 0xFF0000u);
    EXPECT_EQ(pelOf(hab, hbm, 2, 0), 0x0000FFu);
    EXPECT_EQ(pelOf(hab, hbm, 2, 1), 0x808080u);
    ULONG info = 0;
    EXPECT_TRUE(WinQueryClipbrdFmtInfo(hab, CF_BITMAP, &info));
    EXPECT_EQ(info, static_cast<ULONG>(CFI_HANDLE));
    EXPECT_EQ(WinQueryClipbrdData(hab, CF_METAFILE), 0u);
    EXPECT_TRUE(WinCloseClipbrd(hab));
    if (pass == 0) a.kill(SIGKILL);
  }
}

TEST_F(Clipboard, OpeningWaitsForAHolderIsBoundedAndTakesItFromADeadOne) {
  Child a;
  ASSERT_TRUE(a.start({"vorn_test_clip_helper", "hold"}));
  ASSERT_EQ(a.line(), "HELD");
  // A live holder: the wait ends at its bound with a failure.
  vornTestSetClipboardWait(300);
  EXPECT_FALSE(WinOpenClipbrd(hab));
  EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_CLIPBOARD_BUSY));
  // A waiting open gets it when the holder closes.
  vornTestSetClipboardWait(10000);
  std::atomic<int> opened{-1};
  std::thread waiter([&] {
    HAB h = WinInitialize(0);
    opened = WinOpenClipbrd(h) ? 1 : 0;
    if (opened == 1) WinCloseClipbrd(h);
    WinTerminate(h);
  });
  a.tell();
  EXPECT_EQ(a.line(), "CLOSED");
  waiter.join();
  EXPECT_EQ(opened.load(), 1);
  a.tell();
  a.wait();

  // A holder killed while it has the clipboard open never closes it: it is taken at once.
  Child b;
  ASSERT_TRUE(b.start({"vorn_test_clip_helper", "hold"}));
  ASSERT_EQ(b.line(), "HELD");
  b.kill(SIGKILL);
  vornTestSetClipboardWait(1000);
  EXPECT_TRUE(WinOpenClipbrd(hab));
  EXPECT_TRUE(WinCloseClipbrd(hab));
}

TEST_F(Clipboard, AnotherThreadOfTheProcessCannotHaveItMeanwhile) {
  ASSERT_TRUE(WinOpenClipbrd(hab));
  EXPECT_TRUE(WinOpenClipbrd(hab));  // the holder opening again
  auto openElsewhere = [] {
    int result = -1;
    std::thread other([&] {
      HAB h = WinInitialize(0);
      result = WinOpenClipbrd(h) ? 1 : 0;
      if (result == 1) WinCloseClipbrd(h);
      WinTerminate(h);
    });
    other.join();
    return result;
  };
  vornTestSetClipboardWait(200);
  EXPECT_EQ(openElsewhere(), 0);
  EXPECT_TRUE(WinCloseClipbrd(hab));
  EXPECT_FALSE(WinCloseClipbrd(hab));  // closed already
  EXPECT_EQ(openElsewhere(), 1);
}

TEST_F(Clipboard, RefusesWhatReadersCouldNotUseSafely) {
  const char noZero[4] = {'a', 'b', 'c', 'd'};
  PVOID unterminated = giveable(noZero, sizeof noZero);
  PVOID ok = giveable("ok", 3);
  PVOID priv = nullptr;
  ASSERT_EQ(DosAllocMem(&priv, 16, PAG_COMMIT | PAG_READ | PAG_WRITE), 0u);
  struct Case {
    const char* what;
    ULONG_PTR data;
    ULONG fmt;
    ULONG info;
    bool open;
  } cases[] = {
      {"not open", reinterpret_cast<ULONG_PTR>(ok), CF_TEXT, CFI_POINTER, false},
      {"text without its zero", reinterpret_cast<ULONG_PTR>(unterminated), CF_TEXT, CFI_POINTER,
       true},
      {"private memory", reinterpret_cast<ULONG_PTR>(priv), CF_TEXT, CFI_POINTER, true},
      {"an address inside no block", 0x1234, 0xC123, CFI_POINTER, true},
      {"a bitmap handle of nothing", 0x7777, CF_BITMAP, CFI_HANDLE, true},
      {"no way given", reinterpret_cast<ULONG_PTR>(ok), CF_TEXT, 0, true},
      {"format 0", reinterpret_cast<ULONG_PTR>(ok), 0, CFI_POINTER, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.open) {
      ASSERT_TRUE(WinOpenClipbrd(hab));
    }
    EXPECT_FALSE(WinSetClipbrdData(hab, c.data, c.fmt, c.info));
    if (c.open) {
      EXPECT_EQ(WinQueryClipbrdData(hab, c.fmt), 0u);
      EXPECT_TRUE(WinCloseClipbrd(hab));
    }
  }
  EXPECT_EQ(WinQueryClipbrdData(hab, CF_TEXT), 0u);  // not open: nothing
  // The refused blocks are still the caller's.
  EXPECT_EQ(DosFreeMem(unterminated), 0u);
  EXPECT_EQ(DosFreeMem(ok), 0u);
  EXPECT_EQ(DosFreeMem(priv), 0u);
}

TEST_F(Clipboard, SettingReplacesAFormatAndEmptyingTellsTheOwnerAndClosingTheViewer) {
  HWND owner = WinCreateWindow(HWND_OBJECT, "Rec", "owner", 0, 0, 0, 0, 0, 0, HWND_TOP, 1,
                               nullptr, nullptr);
  HWND viewer = WinCreateWindow(HWND_OBJECT, "Rec", "viewer", 0, 0, 0, 0, 0, 0, HWND_TOP, 2,
                                nullptr, nullptr);
  ASSERT_TRUE(WinOpenClipbrd(hab));
  ASSERT_TRUE(WinEmptyClipbrd(hab));
  ASSERT_TRUE(WinSetClipbrdOwner(hab, owner));
  ASSERT_TRUE(WinSetClipbrdViewer(hab, viewer));
  EXPECT_TRUE(WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(giveable("one", 4)), CF_TEXT,
                                CFI_POINTER));
  EXPECT_TRUE(WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(giveable("two!", 5)), CF_TEXT,
                                CFI_POINTER));
  EXPECT_TRUE(WinSetClipbrdData(hab, 77, 0xC200, CFI_HANDLE));
  EXPECT_EQ(read(CF_TEXT), std::string("two!", 5));
  EXPECT_EQ(WinQueryClipbrdData(hab, 0xC200), 77u);
  EXPECT_EQ(WinEnumClipbrdFmts(hab, 0), static_cast<ULONG>(CF_TEXT));
  EXPECT_EQ(WinEnumClipbrdFmts(hab, CF_TEXT), 0xC200u);
  EXPECT_EQ(WinEnumClipbrdFmts(hab, 0xC200), 0u);
  EXPECT_TRUE(WinCloseClipbrd(hab));
  pump(hab);
  EXPECT_EQ(recorded(viewer, WM_DRAWCLIPBOARD).size(), 1u);
  EXPECT_TRUE(recorded(owner, WM_DESTROYCLIPBOARD).empty());

  // Only reading changes nothing: no message.
  ASSERT_TRUE(WinOpenClipbrd(hab));
  EXPECT_TRUE(WinCloseClipbrd(hab));
  ASSERT_TRUE(WinOpenClipbrd(hab));
  ASSERT_TRUE(WinEmptyClipbrd(hab));
  EXPECT_EQ(WinQueryClipbrdData(hab, CF_TEXT), 0u);
  EXPECT_EQ(WinQueryClipbrdOwner(hab), 0u);
  EXPECT_TRUE(WinCloseClipbrd(hab));
  pump(hab);
  EXPECT_EQ(recorded(owner, WM_DESTROYCLIPBOARD).size(), 1u);
  EXPECT_EQ(recorded(viewer, WM_DRAWCLIPBOARD).size(), 2u);
  WinSetClipbrdViewer(hab, 0);
  WinDestroyWindow(owner);
  WinDestroyWindow(viewer);
}

TEST_F(Clipboard, ABitmapSetByHandleBelongsToTheClipboard) {
  DEVOPENSTRUC dop{};
  dop.pszDriverName = const_cast<PSZ>("DISPLAY");
  HDC hdc = DevOpenDC(hab, OD_MEMORY, "*", 2, reinterpret_cast<PDEVOPENDATA>(&dop), NULLHANDLE);
  SIZEL sz{0, 0};
  HPS hps = GpiCreatePS(hab, hdc, &sz, PU_PELS | GPIA_ASSOC);
  BITMAPINFOHEADER2 h{};
  h.cbFix = 16;
  h.cx = 5;
  h.cy = 4;
  h.cPlanes = 1;
  h.cBitCount = 24;
  HBITMAP mine = GpiCreateBitmap(hps, &h, 0, nullptr, nullptr);
  GpiDestroyPS(hps);
  DevCloseDC(hdc);
  ASSERT_NE(mine, 0u);
  ASSERT_TRUE(WinOpenClipbrd(hab));
  ASSERT_TRUE(WinEmptyClipbrd(hab));
  ASSERT_TRUE(WinSetClipbrdData(hab, mine, CF_BITMAP, CFI_HANDLE));
  EXPECT_FALSE(GpiDeleteBitmap(mine));  // no longer the setter's
  HBITMAP got = static_cast<HBITMAP>(WinQueryClipbrdData(hab, CF_BITMAP));
  ASSERT_NE(got, 0u);
  EXPECT_EQ(WinQueryClipbrdData(hab, CF_BITMAP), got);  // the same while the contents stay
  EXPECT_EQ(pelOf(hab, got, 4, 3), 0xFFFFFFu);
  ASSERT_TRUE(WinEmptyClipbrd(hab));
  EXPECT_FALSE(GpiDeleteBitmap(got));  // emptying deleted the clipboard's handle
  EXPECT_TRUE(WinCloseClipbrd(hab));
}

// Each text replaces the one before (the writer makes its blocks again from the pages of
// those let go), and the last outlives the writer.
TEST_F(Clipboard, MegabyteTextsWrittenElsewhereReadWhole) {
  Child a;
  ASSERT_TRUE(a.start({"vorn_test_clip_helper", "bigtext", "1048576"}));
  auto readsWhole = [&](char letter) {
    ASSERT_TRUE(WinOpenClipbrd(hab));
    ULONG n = 0;
    std::string s = read(CF_TEXT, &n);
    EXPECT_EQ(n, 1048577u);
    EXPECT_EQ(s.find_first_not_of(letter), 1048576u);
    EXPECT_EQ(s.back(), '\0');
    EXPECT_TRUE(WinCloseClipbrd(hab));
  };
  for (char letter : {'x', 'y', 'z', '{'}) {
    SCOPED_TRACE(letter);
    ASSERT_EQ(a.line(), "WROTE");
    readsWhole(letter);
    if (letter != '{') a.tell("next");
  }
  close(a.in);  // it ends
  a.in = -1;
  EXPECT_EQ(a.wait(), 0);
  readsWhole('{');
}

// A reader that trusted a length inside the data would run off its end: for a block of whole
// pages the next page faults instead of giving it whatever is mapped there.
TEST_F(Clipboard, AReadersMappingEndsAtAnInaccessiblePage) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (size_t size : {page, 3 * page}) {
    SCOPED_TRACE(size);
    std::string bytes(size, 'p');
    ASSERT_TRUE(WinOpenClipbrd(hab));
    ASSERT_TRUE(WinEmptyClipbrd(hab));
    ASSERT_TRUE(WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(giveable(bytes.data(), ULONG(size))), 0xC321,
                                  CFI_POINTER));
    auto* p = reinterpret_cast<const char*>(WinQueryClipbrdData(hab, 0xC321));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(read(0xC321), bytes);
    EXPECT_TRUE(vorn::test::mappingAt(p + size).inaccessible());
    EXPECT_TRUE(WinCloseClipbrd(hab));
  }
}

TEST(ProcessSlots, AnEndedProcesssHandleNamesNoWindowOfTheProcessInItsSlotNow) {
  HAB hab = WinInitialize(0);
  ASSERT_NE(hab, 0u);
  Child first;
  ASSERT_TRUE(first.start({"vorn_test_clip_helper", "hwnd"}));
  HWND old = static_cast<HWND>(std::stoul(first.line()));
  ASSERT_NE(old, 0u);
  EXPECT_TRUE(WinIsWindow(hab, old));
  first.tell();
  first.wait();
  Child second;
  ASSERT_TRUE(second.start({"vorn_test_clip_helper", "hwnd"}));
  HWND now = static_cast<HWND>(std::stoul(second.line()));
  ASSERT_NE(now, 0u);
  EXPECT_EQ(now >> 24, old >> 24);         // the slot was reused ...
  EXPECT_EQ(now & 0xffff, old & 0xffff);   // ... and so was the index in it
  EXPECT_NE(now, old);
  EXPECT_FALSE(WinIsWindow(hab, old));
  EXPECT_TRUE(WinIsWindow(hab, now));
  second.tell();
  second.wait();
  WinTerminate(hab);
}

}  // namespace
