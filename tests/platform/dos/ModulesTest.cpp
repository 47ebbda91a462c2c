// Modules: loading, procedures by name, freeing, and a library's own handle.
#include "pm/dos.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Loads a small test library and drives the module calls around it: loading, looking up
// procedures, turning names and addresses back into handles, and freeing. Loads are counted, so
// each successful DosLoadModule needs its own DosFreeModule, while a handle found by name adds
// nothing to free. The tests call into the library through pointers cast back to AddFn and SelfFn,
// the types its functions are called with.
const std::string kLib = std::string(VORN_TEST_BINARY_DIR) + "/lib/libdos_testmod.so";

using AddFn = int (*)(int, int);
using SelfFn = HMODULE (*)();

TEST(Modules, LoadCallFree) {
  // The buffer starts with text so that the check for an empty string shows that a successful load
  // clears it.
  char fail[90] = "junk";
  HMODULE h = 0, again = 0;
  ASSERT_EQ(DosLoadModule(fail, sizeof fail, kLib.c_str(), &h), NO_ERROR) << fail;
  EXPECT_NE(h, NULLHANDLE);
  EXPECT_EQ(fail[0], 0);
  ASSERT_EQ(DosLoadModule(fail, sizeof fail, kLib.c_str(), &again), NO_ERROR);
  EXPECT_EQ(again, h);  // one handle per loaded object
  PFN fn = nullptr;
  ASSERT_EQ(DosQueryProcAddr(h, 0, "vornTestModAdd", &fn), NO_ERROR);
  EXPECT_EQ(reinterpret_cast<AddFn>(fn)(2, 3), 5);
  EXPECT_EQ(DosQueryProcAddr(h, 0, "noSuchEntry", &fn), ERROR_PROC_NOT_FOUND);
  // A failed lookup must null the pointer; otherwise fn would still hold vornTestModAdd from the
  // call before.
  EXPECT_EQ(fn, nullptr);
  EXPECT_EQ(DosQueryProcAddr(h, 7, nullptr, &fn), ERROR_INVALID_ORDINAL);
  HMODULE found = 0;
  EXPECT_EQ(DosQueryModuleHandle(kLib.c_str(), &found), NO_ERROR);
  EXPECT_EQ(found, h);
  char name[512];
  ASSERT_EQ(DosQueryModuleName(h, sizeof name, name), NO_ERROR);
  EXPECT_NE(std::string(name).find("libdos_testmod.so"), std::string::npos);
  // Four bytes cannot hold the library's path, and the call reports that as an error.
  EXPECT_EQ(DosQueryModuleName(h, 4, name), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(DosFreeModule(h), NO_ERROR);
  EXPECT_EQ(DosFreeModule(h), NO_ERROR);
  // The handle found by name holds no load of its own and cannot be freed.
  EXPECT_EQ(DosFreeModule(h), ERROR_INVALID_ACCESS);
  // Both loads have been given back, yet the handle still works after the lookup by name.
  EXPECT_EQ(DosQueryProcAddr(h, 0, "vornTestModAdd", &fn), NO_ERROR);
}

// Unlike the test above, nothing looks the library up by name here, so its single free ends the
// handle and later uses find it invalid.
TEST(Modules, LoadedAndFreedWithoutOtherUsesIsGone) {
  HMODULE h = 0;
  ASSERT_EQ(DosLoadModule(nullptr, 0, kLib.c_str(), &h), NO_ERROR);
  EXPECT_EQ(DosFreeModule(h), NO_ERROR);
  PFN fn = nullptr;
  EXPECT_EQ(DosQueryProcAddr(h, 0, "vornTestModAdd", &fn), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFreeModule(h), ERROR_INVALID_HANDLE);
}

TEST(Modules, ALibraryFindsItsOwnHandle) {
  HMODULE h = 0;
  ASSERT_EQ(DosLoadModule(nullptr, 0, kLib.c_str(), &h), NO_ERROR);
  PFN fn = nullptr;
  ASSERT_EQ(DosQueryProcAddr(h, 0, "vornTestModSelf", &fn), NO_ERROR);
  // The library's function reports the handle it found for itself, which must be the one the
  // loader of the library was given.
  EXPECT_EQ(reinterpret_cast<SelfFn>(fn)(), h);

  // The layer's own library: a stable handle of its own; the program itself: NULLHANDLE.
  HMODULE pm1 = 0, pm2 = 0, prog = 1;
  char name[512];
  ULONG offset = 0;
  ASSERT_EQ(DosQueryModFromEIP(&pm1, nullptr, sizeof name, name, &offset, reinterpret_cast<ULONG_PTR>(&DosSleep)),
            NO_ERROR);
  EXPECT_NE(std::string(name).find("libvornpm"), std::string::npos);
  EXPECT_GT(offset, 0u);
  ASSERT_EQ(DosQueryModFromEIP(&pm2, nullptr, 0, nullptr, nullptr, reinterpret_cast<ULONG_PTR>(&DosBeep)), NO_ERROR);
  // The two addresses belong to different functions of one library, so equal handles show that the
  // handle goes with the library and not with the address.
  EXPECT_EQ(pm1, pm2);
  EXPECT_NE(pm1, NULLHANDLE);
  EXPECT_NE(pm1, h);
  // A static lies in the program's own image, where a plain local would be on the stack. prog
  // began as 1, so the NULLHANDLE checked below must have been written by the call.
  static int inProgram = 0;
  ASSERT_EQ(DosQueryModFromEIP(&prog, nullptr, 0, nullptr, nullptr, reinterpret_cast<ULONG_PTR>(&inProgram)), NO_ERROR);
  EXPECT_EQ(prog, NULLHANDLE);
  // NULLHANDLE looks in the program and the libraries it was linked with.
  ASSERT_EQ(DosQueryProcAddr(NULLHANDLE, 0, "getpid", &fn), NO_ERROR);
  EXPECT_EQ(reinterpret_cast<void*>(fn), reinterpret_cast<void*>(&getpid));
  HMODULE byName = 0;
  ASSERT_EQ(DosQueryModuleHandle("libvornpm.so", &byName), NO_ERROR);
  EXPECT_EQ(byName, pm1);
  EXPECT_EQ(DosFreeModule(h), NO_ERROR);
}

TEST(Modules, BadInput) {
  char fail[90];
  HMODULE h = 0;
  EXPECT_EQ(DosLoadModule(fail, sizeof fail, "/no/such/library.so", &h), ERROR_MOD_NOT_FOUND);
  EXPECT_NE(std::string(fail).find("library.so"), std::string::npos);  // the loader's reason
  char tiny[8];
  EXPECT_EQ(DosLoadModule(tiny, sizeof tiny, "/no/such/library.so", &h), ERROR_MOD_NOT_FOUND);
  // Seven characters and the terminator fill the eight bytes.
  EXPECT_EQ(std::strlen(tiny), 7u);  // cut to the buffer
  EXPECT_EQ(DosLoadModule(fail, sizeof fail, nullptr, &h), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosLoadModule(fail, sizeof fail, "", &h), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosLoadModule(fail, sizeof fail, kLib.c_str(), nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosQueryModuleHandle("PMWP", &h), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(DosFreeModule(NULLHANDLE), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFreeModule(0x4C010001), ERROR_INVALID_HANDLE);
  PFN fn = nullptr;
  EXPECT_EQ(DosQueryProcAddr(0x4C010001, 0, "x", &fn), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosQueryProcAddr(NULLHANDLE, 0, "x", nullptr), ERROR_INVALID_PARAMETER);
  // Address 16 lies in no module. The next call passes the same address with no place for the
  // handle, and there the parameter error comes first.
  EXPECT_EQ(DosQueryModFromEIP(&h, nullptr, 0, nullptr, nullptr, 16), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosQueryModFromEIP(nullptr, nullptr, 0, nullptr, nullptr, 16), ERROR_INVALID_PARAMETER);
}

}  // namespace
