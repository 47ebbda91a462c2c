// A library loaded by the module tests.
#include "pm/dos.h"

extern "C" int vornTestModAdd(int a, int b) { return a + b; }

// The library's own module handle, found from an address inside it.
extern "C" HMODULE vornTestModSelf() {
  HMODULE h = 0;
  if (DosQueryModFromEIP(&h, nullptr, 0, nullptr, nullptr, reinterpret_cast<ULONG_PTR>(&vornTestModAdd)) != NO_ERROR)
    return 0xFFFFFFFF;
  return h;
}
