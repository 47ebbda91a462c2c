// Second process of the atom tests: "add NAME" prints the atom it gets for NAME (keeping it
// while it waits for a line on stdin), "find NAME" prints what the table has for NAME.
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
  if (strcmp(argv[1], "find") == 0) {
    printf("%u\n", WinFindAtom(t, argv[2]));
    return 0;
  }
  return 2;
}
