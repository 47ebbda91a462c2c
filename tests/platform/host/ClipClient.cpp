// A program of ours under the X11 host for the clipboard bridge tests.  One line per step:
//   copy      puts code page 850 "gr\x81n \x9C" "5" (grün £5) as CF_TEXT, the atom format
//             "Vorn2" and "Rich Text Format" on the clipboard; prints COPIED, then serves
//             the screen's clipboard until a line arrives on stdin, and ends.
//   paste     reads CF_TEXT, prints "TEXT <size> <first 64 bytes in hex>" or "NOTEXT", ends.
//   palette   opens the colour palette and shows a frame "Paint Target" (screen 300,200 to
//             500,350); prints "HITTEST x y" for WM_HITTEST on the frame and "PRESPARAM id
//             value" for each presentation parameter its client gets; serves until a line.
//   stay      prints READY, serves until a line arrives, and ends.
//   target    shows a frame "Drop Target" (screen 100,100 to 400,300) whose client prints the
//             drag messages it gets ("OVER <n> <true type>..." answered as a grid answers:
//             a drop with copy when an item is a "Bitmap", else never; "DROP <name>|...";
//             "LEAVE"), serves until a line arrives, and ends.
#include "pm/dos.h"
#include "pm/win.h"
#include "pm/drg.h"

#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

bool setBlock(HAB hab, ULONG fmt, const void* data, ULONG n) {
  PVOID p = nullptr;
  if (DosAllocSharedMem(&p, nullptr, n, PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) != 0)
    return false;
  memcpy(p, data, n);
  return WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(p), fmt, CFI_POINTER);
}

// Pumps messages until a line arrives on stdin; prints "CAPTURE" when some window takes the
// pointer (tests wait for it before they let a button go).
void serveUntilLine(HAB hab) {
  HWND captured = 0;
  for (;;) {
    QMSG q;
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
    HWND now = WinQueryCapture(HWND_DESKTOP);
    if (now && now != captured) {
      printf("CAPTURE\n");
      fflush(stdout);
    }
    captured = now;
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) return;
  }
}

std::string itemName(PDRAGITEM it) {
  char c[2048], n[2048];
  DrgQueryStrName(it->hstrContainerName, sizeof c, c);
  DrgQueryStrName(it->hstrSourceName, sizeof n, n);
  return std::string(c) + n;
}

MRESULT targetProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* info = static_cast<PDRAGINFO>(mp1);
  if (msg == DM_DRAGOVER) {
    if (!DrgAccessDraginfo(info)) return MRFROM2SHORT(DOR_NEVERDROP, 0);
    ULONG n = DrgQueryDragitemCount(info);
    std::string line = "OVER " + std::to_string(n);
    bool bitmap = false;
    for (ULONG i = 0; i < n; ++i) {
      DRAGITEM it;
      DrgQueryDragitem(info, sizeof it, &it, i);
      char type[64];
      DrgQueryStrName(it.hstrType, sizeof type, type);
      line += std::string(" ") + type;
      if (DrgVerifyTrueType(&it, "Bitmap")) bitmap = true;
    }
    DrgFreeDraginfo(info);
    printf("%s\n", line.c_str());
    fflush(stdout);
    return bitmap ? MRFROM2SHORT(DOR_DROP, DO_COPY) : MRFROM2SHORT(DOR_NEVERDROP, 0);
  }
  if (msg == DM_DROP) {
    DrgAccessDraginfo(info);
    std::string line = "DROP";
    for (ULONG i = 0; i < DrgQueryDragitemCount(info); ++i)
      line += " " + itemName(DrgQueryDragitemPtr(info, i));
    DrgFreeDraginfo(info);
    printf("%s\n", line.c_str());
    fflush(stdout);
    return 0;
  }
  if (msg == DM_DRAGLEAVE) {
    printf("LEAVE\n");
    fflush(stdout);
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

PFNWP g_frameProc = nullptr;

MRESULT hitFrame(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_HITTEST) {
    printf("HITTEST %d %d\n", static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1)));
    fflush(stdout);
  }
  return g_frameProc(hwnd, msg, mp1, mp2);
}

MRESULT paintTarget(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PRESPARAMCHANGED) {
    ULONG id = LONGFROMMP(mp1), found = 0;
    LONG v = 0;
    WinQueryPresParam(hwnd, id, 0, &found, sizeof v, &v, QPF_NOINHERIT);
    printf("PRESPARAM %u %06X\n", id, static_cast<unsigned>(v));
    fflush(stdout);
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  if (!hab || !hmq) return 3;
  std::string cmd = argv[1];
  if (cmd == "copy") {
    HATOMTBL atoms = WinQuerySystemAtomTable();
    const char text[] = "gr\x81n \x9c" "5";
    const char priv[] = "PRIVATE";
    const char rtf[] = "{\\rtf1 gr\\'fcn}";
    if (!WinOpenClipbrd(hab)) return 4;
    WinEmptyClipbrd(hab);
    bool ok = setBlock(hab, CF_TEXT, text, sizeof text) &&
              setBlock(hab, WinAddAtom(atoms, "Vorn2"), priv, sizeof priv) &&
              setBlock(hab, WinAddAtom(atoms, "Rich Text Format"), rtf, sizeof rtf);
    WinCloseClipbrd(hab);
    printf(ok ? "COPIED\n" : "FAILED\n");
    fflush(stdout);
    serveUntilLine(hab);
  } else if (cmd == "paste") {
    if (!WinOpenClipbrd(hab)) return 4;
    auto* t = reinterpret_cast<const unsigned char*>(WinQueryClipbrdData(hab, CF_TEXT));
    if (!t) {
      printf("NOTEXT\n");
    } else {
      ULONG size = 0;
      VornQuerySharedMemSize(const_cast<unsigned char*>(t), &size);
      printf("TEXT %u ", size);
      for (ULONG i = 0; i < size && i < 64; ++i) printf("%02x", t[i]);
      printf("\n");
    }
    fflush(stdout);
    WinCloseClipbrd(hab);
  } else if (cmd == "target") {
    WinRegisterClass(hab, "Target", targetProc, 0, 0);
    ULONG fcf = 0;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Target", "Drop Target", 0, 0, 0, &client);
    SIZEL screen{0, 0};
    LONG sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    (void)screen;
    WinSetWindowPos(frame, HWND_TOP, 100, sh - 300, 300, 200, SWP_SIZE | SWP_MOVE | SWP_SHOW);
    printf("READY\n");
    fflush(stdout);
    serveUntilLine(hab);
  } else if (cmd == "palette") {
    WinRegisterClass(hab, "PaintTarget", paintTarget, 0, 0);
    ULONG fcf = 0;
    HWND client = 0;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "PaintTarget", "Paint Target", 0, 0, 0, &client);
    g_frameProc = WinSubclassWindow(frame, hitFrame);
    LONG sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    WinSetWindowPos(frame, HWND_TOP, 300, sh - 350, 200, 150, SWP_SIZE | SWP_MOVE | SWP_SHOW);
    if (!WinOpenObject(WinQueryObject("<WP_CLRPAL>"), OPEN_DEFAULT, TRUE)) return 5;
    printf("READY\n");
    fflush(stdout);
    serveUntilLine(hab);
  } else if (cmd == "stay") {
    printf("READY\n");
    fflush(stdout);
    serveUntilLine(hab);
  } else {
    return 2;
  }
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}
