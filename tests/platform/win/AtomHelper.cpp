// Second process of the atom tests: "add NAME" prints the atom it gets for NAME (keeping it
// while it waits for a line on stdin), "find NAME" prints what the table has for NAME,
// "hwnd -" prints the handle of a window of its own and then prints the messages (WM_USER
// and up, WM_COMMAND, WM_FORMATFRAME) posted to it ("GOT msg mp1 mp2") until WM_USER + 99.
// Sent to it, WM_USER + 7 answers mp1 * 3 + mp2; WM_USER + 8 sends WM_USER + 9 (mp1 = mp2) to
// the window mp1 names (in the asking process) and answers that result + 1; WM_USER + 10
// prints "HOLD" and never answers (the process waits there until it is killed).
#include "pm/win.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

static MRESULT printProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_USER + 7) return MRFROMLONG(LONGFROMMP(mp1) * 3 + LONGFROMMP(mp2));
  if (msg == WM_USER + 8) {
    MRESULT r = WinSendMsg(static_cast<HWND>(LONGFROMMP(mp1)), WM_USER + 9, mp2, 0);
    return MRFROMLONG(LONGFROMMR(r) + 1);
  }
  if (msg == WM_USER + 10) {
    printf("HOLD\n");
    fflush(stdout);
    for (;;) pause();
  }
  if (msg >= WM_USER || msg == WM_COMMAND || msg == WM_FORMATFRAME) {
    printf("GOT %u %u %u\n", msg, LONGFROMMP(mp1), LONGFROMMP(mp2));
    fflush(stdout);
    if (msg == WM_USER + 99) WinPostMsg(hwnd, WM_QUIT, 0, 0);
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  HATOMTBL t = WinQuerySystemAtomTable();
  if (!t) return 3;
  if (strcmp(argv[1], "add") == 0) {
    ATOM a = WinAddAtom(t, argv[2]);
    printf("%u\n", a);
    fflush(stdout);
    char line[16];
    if (!fgets(line, sizeof line, stdin)) return 4;
    return 0;
  }
  if (strcmp(argv[1], "hwnd") == 0) {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "Print", printProc, 0, 0);
    HWND h = WinCreateWindow(HWND_OBJECT, "Print", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                             nullptr);
    printf("%u\n", h);
    fflush(stdout);
    // Posts from the other process arrive here; WM_USER + 99 ends it.
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    WinDestroyWindow(h);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
  }
  if (strcmp(argv[1], "find") == 0) {
    printf("%u\n", WinFindAtom(t, argv[2]));
    return 0;
  }
  return 2;
}
