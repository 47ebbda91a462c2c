// A small program of the window manager for the host tests.
//   host-client init     only initialises; exits 0, or 2 when no host could be opened
//   host-client window   opens a frame "E2E Frame" (320 x 240 at 50, 100) whose client
//                        holds a green child (100 x 80 at 40, 30) with the focus; prints
//                        "READY" once the child is painted, then one line per WM_CHAR
//                        ("CHAR fs ch vk scan") and WM_BUTTON1DOWN ("DOWN child|client x y")
//                        it gets, "SIZE cx cy" for the client's new sizes and "CLOSE" for
//                        WM_CLOSE (which ends it), "FRAME flags" for the frame's minimise,
//                        maximise and restore (WM_WINDOWPOSCHANGED flags); the second
//                        button opens a popup menu ("POPUP"; Copy 401, Paste 402, Cut 403)
//                        whose choice prints "COMMAND id" and whose end "MENUEND"; releasing the key "q" (or 60 seconds)
//                        ends it too.
//   host-client dialog   runs the Preferences dialog (12300 of the win tests' templates):
//                        prints "RECT id x y cx cy" (window coordinates, y down) of the
//                        Rows spin button (12306) and of OK (1), then "READY"; when it ends
//                        "RESULT n", "ROWS n", "COLUMNS n", "RGB n", "BUFFER n", "BACKUP n"
//                        and "AUTOLOAD text".
//   host-client icon     shows a frame "E2E Icon" with FCF_ICON (icon 1) and prints "READY";
//                        releasing "q" ends it.
//   host-client msgbox   shows two message boxes ("Vorn Question", yes/no/cancel with the
//                        second button the default) and prints "ANSWER n" for each.
#include "pm/gpi.h"
#include "pm/host.h"
#include "pm/win.h"

#include <cstdio>
#include <cstring>

namespace {

HWND g_child = 0;
bool g_ready = false;

void fillWith(HWND hwnd, LONG rgb) {
  RECTL r;
  HPS hps = WinBeginPaint(hwnd, 0, &r);
  if (!hps) return;
  GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
  GpiSetColor(hps, rgb);
  RECTL all;
  WinQueryWindowRect(hwnd, &all);
  POINTL a{0, 0}, b{all.xRight - 1, all.yTop - 1};
  GpiMove(hps, &a);
  GpiBox(hps, DRO_FILL, &b, 0, 0);
  WinEndPaint(hps);
}

MRESULT common(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, const char* name) {
  switch (msg) {
    case WM_CHAR:
      printf("CHAR %u %u %u %u\n", CHARMSG_FS(mp1), CHARMSG_CHR(mp2), CHARMSG_VKEY(mp2),
             CHARMSG_SCANCODE(mp1));
      fflush(stdout);
      if ((CHARMSG_FS(mp1) & KC_KEYUP) && CHARMSG_CHR(mp2) == 'q')
        WinPostMsg(hwnd, WM_QUIT, 0, 0);
      return MRFROMLONG(TRUE);
    case WM_BUTTON1DOWN:
      printf("DOWN %s %d %d\n", name, static_cast<SHORT>(SHORT1FROMMP(mp1)),
             static_cast<SHORT>(SHORT2FROMMP(mp1)));
      fflush(stdout);
      return MRFROMLONG(TRUE);
    case WM_TIMER:
      WinPostMsg(hwnd, WM_QUIT, 0, 0);
      return 0;
    case WM_COMMAND:
      printf("COMMAND %u\n", SHORT1FROMMP(mp1));
      fflush(stdout);
      return 0;
    case WM_MENUEND:
      printf("MENUEND\n");
      fflush(stdout);
      return 0;
    case WM_CONTEXTMENU: {
      // A popup of three items at the pointer.
      static HWND menu = 0;
      if (!menu) {
        menu = WinCreateMenu(HWND_DESKTOP, nullptr);
        const char* texts[] = {"~Copy", "~Paste", "Cu~t"};
        for (USHORT i = 0; i < 3; ++i) {
          MENUITEM mi{MIT_END, MIS_TEXT, 0, static_cast<USHORT>(401 + i), 0, 0};
          WinSendMsg(menu, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(texts[i]));
        }
      }
      WinPopupMenu(hwnd, hwnd, menu, static_cast<SHORT>(SHORT1FROMMP(mp1)),
                   static_cast<SHORT>(SHORT2FROMMP(mp1)), MIT_NONE,
                   PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1);
      printf("POPUP\n");
      fflush(stdout);
      return MRFROMLONG(TRUE);
    }
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

MRESULT clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    fillWith(hwnd, 0xFFFFFF);
    return 0;
  }
  if (msg == WM_SIZE && g_ready) {
    printf("SIZE %u %u\n", SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
    fflush(stdout);
  }
  if (msg == WM_CLOSE) {
    printf("CLOSE\n");
    fflush(stdout);
  }
  return common(hwnd, msg, mp1, mp2, "client");
}

MRESULT childProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    fillWith(hwnd, 0x00C000);
    if (!g_ready) {
      g_ready = true;
      printf("READY\n");
      fflush(stdout);
    }
    return 0;
  }
  return common(hwnd, msg, mp1, mp2, "child");
}

PFNWP g_frameProc = nullptr;

MRESULT frameSpy(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_WINDOWPOSCHANGED && LONGFROMMP(mp2)) {
    printf("FRAME %u\n", LONGFROMMP(mp2));
    fflush(stdout);
  }
  return g_frameProc(hwnd, msg, mp1, mp2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  HAB hab = WinInitialize(0);
  if (!hab) return 2;
  if (strcmp(argv[1], "init") == 0) {
    printf("%s\n", vornHostName());
    WinTerminate(hab);
    return 0;
  }
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  if (strcmp(argv[1], "msgbox") == 0) {
    for (int i = 0; i < 2; ++i) {
      ULONG a = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Save changes?", "Vorn Question", 0,
                              MB_YESNOCANCEL | MB_DEFBUTTON2 | MB_ICONQUESTION);
      printf("ANSWER %u\n", a);
      fflush(stdout);
    }
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
  }
  if (strcmp(argv[1], "dialog") == 0) {
    HWND dlg = WinLoadDlg(HWND_DESKTOP, 0, nullptr, NULLHANDLE, 12300, nullptr);
    if (!dlg) return 4;
    for (USHORT id : {12306, 12308}) WinSendDlgItemMsg(dlg, id, SPBM_SETLIMITS, MPFROMLONG(32768), MPFROMLONG(4));
    WinSendDlgItemMsg(dlg, 12310, SPBM_SETLIMITS, MPFROMLONG(702), MPFROMLONG(1));
    WinSendDlgItemMsg(dlg, 12313, SPBM_SETLIMITS, MPFROMLONG(16384), MPFROMLONG(0));
    for (USHORT id : {12306, 12308}) WinSendDlgItemMsg(dlg, id, SPBM_SETCURRENTVALUE, MPFROMLONG(32), 0);
    WinSetDlgItemText(dlg, 12342, "autoload.vrn");
    SWP f;
    WinQueryWindowPos(dlg, &f);
    VornDlgLayoutItem items[128];
    ULONG n = vornDlgQueryLayout(dlg, items, 128);
    for (ULONG i = 0; i < n && i < 128; ++i)
      if (items[i].id == 12306 || items[i].id == 1)
        printf("RECT %u %d %d %d %d\n", items[i].id, items[i].rect.xLeft, f.cy - items[i].rect.yTop,
               items[i].rect.xRight - items[i].rect.xLeft, items[i].rect.yTop - items[i].rect.yBottom);
    // Painted whole before the test looks at it.
    WinShowWindow(dlg, TRUE);
    WinUpdateWindow(dlg);
    for (HENUM e = WinBeginEnumWindows(dlg); HWND c = WinGetNextWindow(e);) WinUpdateWindow(c);
    printf("READY\n");
    fflush(stdout);
    ULONG r = WinProcessDlg(dlg);
    LONG rows = 0, cols = 0;
    WinSendDlgItemMsg(dlg, 12306, SPBM_QUERYVALUE, MPFROMP(&rows), MPFROM2SHORT(0, SPBQ_DONOTUPDATE));
    WinSendDlgItemMsg(dlg, 12308, SPBM_QUERYVALUE, MPFROMP(&cols), MPFROM2SHORT(0, SPBQ_DONOTUPDATE));
    char text[300];
    WinQueryDlgItemText(dlg, 12342, sizeof text, text);
    printf("RESULT %u\nROWS %d\nCOLUMNS %d\nRGB %u\nBUFFER %u\nBACKUP %u\nAUTOLOAD %s\n", r, rows, cols,
           LONGFROMMR(WinSendDlgItemMsg(dlg, 12304, BM_QUERYCHECK, 0, 0)),
           LONGFROMMR(WinSendDlgItemMsg(dlg, 12356, BM_QUERYCHECK, 0, 0)),
           LONGFROMMR(WinSendDlgItemMsg(dlg, 12345, BM_QUERYCHECK, 0, 0)), text);
    fflush(stdout);
    WinDestroyWindow(dlg);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
  }
  WinRegisterClass(hab, "E2EClient", clientProc, CS_SIZEREDRAW | CS_CLIPCHILDREN, 8);
  if (strcmp(argv[1], "icon") == 0) {
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_ICON;
    HWND client;
    HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "E2EClient", "E2E Icon", 0, NULLHANDLE, 1, &client);
    if (!frame) return 3;
    WinSetWindowPos(frame, HWND_TOP, 50, 100, 200, 100, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
    WinSetFocus(HWND_DESKTOP, client);
    printf("READY\n");
    fflush(stdout);
    WinStartTimer(hab, client, 1, 60000);
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    WinDestroyWindow(frame);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
  }
  WinRegisterClass(hab, "E2EChild", childProc, 0, 8);
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON;
  HWND client;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "E2EClient", "E2E Frame", 0, NULLHANDLE,
                                  1, &client);
  if (!frame) return 3;
  g_frameProc = WinSubclassWindow(frame, frameSpy);
  g_child = WinCreateWindow(client, "E2EChild", "", WS_VISIBLE, 40, 30, 100, 80, client, HWND_TOP,
                            10, nullptr, nullptr);
  WinSetWindowPos(frame, HWND_TOP, 50, 100, 320, 240, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
  WinSetFocus(HWND_DESKTOP, g_child);
  WinStartTimer(hab, client, 1, 60000);
  QMSG q;
  while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
  WinDestroyWindow(frame);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}
