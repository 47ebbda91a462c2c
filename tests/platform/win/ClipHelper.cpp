// Second process of the clipboard and DDE tests.  It prints one line per step and waits for
// a line on stdin where it says so:
//   write     opens the clipboard, writes CF_TEXT "from A\r\n", the atom formats "Vorn2"
//             (8 bytes 1..8), "Link" and "Rich Text Format", a 3 x 2 bitmap by handle and
//             closes; prints WROTE and waits.
//   hold      opens the clipboard, prints HELD, waits; then closes and prints CLOSED, waits.
//   read      opens the clipboard, prints the CF_TEXT it finds ("TEXT <text>" or "NOTEXT").
//   hwnd      prints the handle of a window of its own, waits, and ends.
//   ddeserver makes a DDE server frame (DdeParty.h), prints "SERVER <frame> <client>",
//             serves (printing what it receives) until a line arrives, and ends.
//   hung      the same, but its thread never serves (it waits for the line without pumping).
//   bigtext N opens the clipboard, writes N bytes of 'x' and a zero as CF_TEXT, closes and
//             prints WROTE, waits; each line then does the same with the next letter.
#include "pm/dos.h"
#include "pm/gpi.h"
#include "pm/dev.h"
#include "pm/win.h"
#include "DdeParty.h"

#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

PVOID block(const void* data, ULONG n) {
  PVOID p = nullptr;
  if (DosAllocSharedMem(&p, nullptr, n, PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) != 0)
    return nullptr;
  memcpy(p, data, n);
  return p;
}

bool setBlock(HAB hab, ULONG fmt, const void* data, ULONG n) {
  PVOID p = block(data, n);
  return p && WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(p), fmt, CFI_POINTER);
}

// A 3 x 2 bitmap: bottom row red, green, blue; top row white, black, grey.
HBITMAP testBitmap(HAB hab) {
  DEVOPENSTRUC dop{};
  dop.pszDriverName = const_cast<PSZ>("DISPLAY");
  HDC hdc = DevOpenDC(hab, OD_MEMORY, "*", 2, reinterpret_cast<PDEVOPENDATA>(&dop), NULLHANDLE);
  SIZEL sz{0, 0};
  HPS hps = GpiCreatePS(hab, hdc, &sz, PU_PELS | GPIA_ASSOC);
  BITMAPINFOHEADER2 h{};
  h.cbFix = 16;
  h.cx = 3;
  h.cy = 2;
  h.cPlanes = 1;
  h.cBitCount = 24;
  // Rows of 9 bytes padded to 12, blue-green-red.
  BYTE bits[24] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0,
                   255, 255, 255, 0, 0, 0, 128, 128, 128, 0, 0, 0};
  BITMAPINFO2 info{};
  info.cbFix = 16;
  info.cx = 3;
  info.cy = 2;
  info.cPlanes = 1;
  info.cBitCount = 24;
  HBITMAP hbm = GpiCreateBitmap(hps, &h, CBM_INIT, bits, &info);
  GpiDestroyPS(hps);
  DevCloseDC(hdc);
  return hbm;
}

void waitLine() {
  char line[64];
  if (!fgets(line, sizeof line, stdin)) exit(0);
}

void say(const char* s) {
  printf("%s\n", s);
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  if (!hab || !hmq) return 3;
  HATOMTBL atoms = WinQuerySystemAtomTable();
  std::string cmd = argv[1];
  if (cmd == "write") {
    if (!WinOpenClipbrd(hab)) return 4;
    WinEmptyClipbrd(hab);
    const char text[] = "from A\r\n";
    const BYTE priv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const char link[] = "Vorn2|book.vrn|A1..B2";
    const char rtf[] = "{\\rtf1 x}";
    bool ok = setBlock(hab, CF_TEXT, text, sizeof text) &&
              setBlock(hab, WinAddAtom(atoms, "Vorn2"), priv, sizeof priv) &&
              setBlock(hab, WinAddAtom(atoms, "Link"), link, sizeof link) &&
              setBlock(hab, WinAddAtom(atoms, "Rich Text Format"), rtf, sizeof rtf) &&
              WinSetClipbrdData(hab, testBitmap(hab), CF_BITMAP, CFI_HANDLE);
    WinCloseClipbrd(hab);
    say(ok ? "WROTE" : "FAILED");
    waitLine();
  } else if (cmd == "bigtext" && argc == 3) {
    size_t n = strtoul(argv[2], nullptr, 10);
    for (char letter = 'x';; ++letter) {
      std::string s(n, letter);
      if (!WinOpenClipbrd(hab)) return 4;
      WinEmptyClipbrd(hab);
      bool ok = setBlock(hab, CF_TEXT, s.c_str(), ULONG(n + 1));
      WinCloseClipbrd(hab);
      say(ok ? "WROTE" : "FAILED");
      waitLine();
    }
  } else if (cmd == "hold") {
    if (!WinOpenClipbrd(hab)) return 4;
    say("HELD");
    waitLine();
    WinCloseClipbrd(hab);
    say("CLOSED");
    waitLine();
  } else if (cmd == "read") {
    if (!WinOpenClipbrd(hab)) return 4;
    auto* t = reinterpret_cast<const char*>(WinQueryClipbrdData(hab, CF_TEXT));
    if (t)
      printf("TEXT %s\n", t);
    else
      printf("NOTEXT\n");
    fflush(stdout);
    WinCloseClipbrd(hab);
  } else if (cmd == "ddeserver" || cmd == "hung") {
    HWND client = 0;
    HWND frame = ddeparty::makeServer(hab, &client);
    printf("SERVER %u %u\n", frame, client);
    fflush(stdout);
    if (cmd == "hung") {
      waitLine();
    } else {
      // A line on stdin ends the loop through WM_QUIT.
      std::thread watcher([hmq] {
        char line[64];
        if (!fgets(line, sizeof line, stdin)) {}
        WinPostQueueMsg(hmq, WM_QUIT, 0, 0);
      });
      QMSG q;
      while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
      watcher.join();
    }
    WinDestroyWindow(frame);
  } else if (cmd == "hwnd") {
    WinRegisterClass(hab, "Plain", WinDefWindowProc, 0, 0);
    HWND h = WinCreateWindow(HWND_OBJECT, "Plain", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                             nullptr);
    printf("%u\n", h);
    fflush(stdout);
    waitLine();
    WinDestroyWindow(h);
  } else {
    return 2;
  }
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}
