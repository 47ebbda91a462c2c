// Second process of the atom tests: "add NAME" prints the atom it gets for NAME (keeping it
// while it waits for a line on stdin), "find NAME" prints what the table has for NAME,
// "hwnd -" prints the handle of a window of its own (kept while it waits for a line).
#include "pm/win.h"

#include <cstdio>
#include <cstring>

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
    HWND h = WinCreateWindow(HWND_OBJECT, WC_FRAME, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                             nullptr);
    printf("%u\n", h);
    fflush(stdout);
    char line[16];
    if (!fgets(line, sizeof line, stdin)) return 4;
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
