// Modules: shared libraries behind stable module handles.
//
// One handle per loaded object (the same library loaded twice has one handle and two
// references).  NULLHANDLE is the main program.  A handle found for an object the layer did
// not load (DosQueryModuleHandle, DosQueryModFromEIP) pins that object for the rest of the
// process, so that the handle can never come to mean another library.
#include "internal.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <string>
#include <unistd.h>

using namespace vorn::dos;

namespace {

struct Module {
  void* dl = nullptr;
  std::string path;
  ULONG loads = 0;     // DosLoadModule references not yet freed
  bool pinned = false; // holds one reference of its own for good
};

struct Modules {
  std::mutex m;
  HandleTable<Module> table{kTagModule};
  std::map<void*, HMODULE> byDl;
};

Modules& mods() {
  static auto* m = new Modules;
  return *m;
}

std::string objectPath(void* dl) {
  struct link_map* lm = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) == 0 && lm && lm->l_name) return lm->l_name;
  return {};
}

// The handle of a dlopen handle, made when new.  Called with the lock held; takes over the
// reference in dl (closing it when the object already has a handle and no new one is
// wanted).
HMODULE handleFor(Modules& ms, void* dl, bool asLoad) {
  auto it = ms.byDl.find(dl);
  if (it != ms.byDl.end()) {
    auto mod = ms.table.get(it->second);
    if (asLoad) {
      mod->loads++;  // dlopen's reference belongs to this load
    } else if (!mod->pinned) {
      mod->pinned = true;  // the reference pins it
    } else {
      dlclose(dl);
    }
    return it->second;
  }
  auto mod = std::make_shared<Module>();
  mod->dl = dl;
  mod->path = objectPath(dl);
  if (asLoad) {
    mod->loads = 1;
  } else {
    mod->pinned = true;
  }
  HMODULE h = ms.table.add(mod);
  if (!h) {
    dlclose(dl);
    return 0;
  }
  ms.byDl[dl] = h;
  return h;
}

void* mainProgram() {
  static void* self = dlopen(nullptr, RTLD_NOW);
  return self;
}

bool checkName(PCSZ name) { return name && name[0] && strnlen(name, PATH_MAX) < PATH_MAX; }

void copyOut(PCHAR out, ULONG cb, const std::string& text) {
  if (!out || cb == 0) return;
  size_t n = text.size() < cb - 1 ? text.size() : cb - 1;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

}  // namespace

APIRET DosLoadModule(PSZ pszObjName, ULONG cbObjName, PCSZ pszModName, PHMODULE phmod) {
  if (pszObjName && cbObjName) pszObjName[0] = 0;
  if (!phmod || !checkName(pszModName)) return ERROR_INVALID_PARAMETER;
  *phmod = 0;
  std::string name = pszModName;
  std::string firstError;
  void* dl = nullptr;
  for (const std::string& candidate : {name, name + ".so"}) {
    if (candidate != name && name.find('/') != std::string::npos) break;
    dl = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl) break;
    const char* e = dlerror();
    if (firstError.empty() && e) firstError = e;
  }
  if (!dl) {
    copyOut(pszObjName, cbObjName, firstError.empty() ? name : firstError);
    return ERROR_MOD_NOT_FOUND;
  }
  Modules& ms = mods();
  std::lock_guard<std::mutex> g(ms.m);
  HMODULE h = handleFor(ms, dl, true);
  if (!h) return ERROR_TOO_MANY_HANDLES;
  *phmod = h;
  return NO_ERROR;
}

APIRET DosFreeModule(HMODULE hmod) {
  Modules& ms = mods();
  std::lock_guard<std::mutex> g(ms.m);
  auto mod = ms.table.get(hmod);
  if (!mod) return ERROR_INVALID_HANDLE;
  if (mod->loads == 0) return ERROR_INVALID_ACCESS;  // found, never loaded by the caller
  mod->loads--;
  if (mod->loads == 0 && !mod->pinned) {
    ms.byDl.erase(mod->dl);
    ms.table.remove(hmod);
  }
  dlclose(mod->dl);
  return NO_ERROR;
}

APIRET DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PPFN ppfn) {
  (void)ordinal;
  if (!ppfn) return ERROR_INVALID_PARAMETER;
  *ppfn = nullptr;
  void* dl = nullptr;
  if (hmod == NULLHANDLE) {
    dl = mainProgram();
  } else {
    Modules& ms = mods();
    std::lock_guard<std::mutex> g(ms.m);
    auto mod = ms.table.get(hmod);
    if (!mod) return ERROR_INVALID_HANDLE;
    dl = mod->dl;  // stays loaded while the caller holds its handle
  }
  if (!pszName) return ERROR_INVALID_ORDINAL;
  if (!pszName[0] || strnlen(pszName, 1024) >= 1024) return ERROR_PROC_NOT_FOUND;
  dlerror();
  void* p = dlsym(dl, pszName);
  if (!p) return ERROR_PROC_NOT_FOUND;
  *ppfn = reinterpret_cast<PFN>(p);
  return NO_ERROR;
}

APIRET DosQueryModuleHandle(PCSZ pszModname, PHMODULE phmod) {
  if (!phmod || !checkName(pszModname)) return ERROR_INVALID_PARAMETER;
  *phmod = 0;
  std::string name = pszModname;
  void* dl = nullptr;
  for (const std::string& candidate : {name, name + ".so"}) {
    dl = dlopen(candidate.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (dl) break;
  }
  if (!dl) return ERROR_MOD_NOT_FOUND;
  Modules& ms = mods();
  std::lock_guard<std::mutex> g(ms.m);
  HMODULE h = handleFor(ms, dl, false);
  if (!h) return ERROR_TOO_MANY_HANDLES;
  *phmod = h;
  return NO_ERROR;
}

APIRET DosQueryModuleName(HMODULE hmod, ULONG cbName, PCHAR pch) {
  if (!pch || cbName == 0) return ERROR_INVALID_PARAMETER;
  std::string path;
  if (hmod == NULLHANDLE) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ERROR_INVALID_HANDLE;
    path.assign(buf, size_t(n));
  } else {
    Modules& ms = mods();
    std::lock_guard<std::mutex> g(ms.m);
    auto mod = ms.table.get(hmod);
    if (!mod) return ERROR_INVALID_HANDLE;
    path = mod->path;
  }
  if (path.size() + 1 > cbName) return ERROR_BUFFER_OVERFLOW;
  copyOut(pch, cbName, path);
  return NO_ERROR;
}

APIRET DosQueryModFromEIP(PHMODULE phMod, PULONG pObjNum, ULONG cbName, PCHAR pchName, PULONG pOffset,
                          ULONG_PTR address) {
  if (!phMod) return ERROR_INVALID_PARAMETER;
  *phMod = 0;
  Dl_info info{};
  struct link_map* lm = nullptr;
  if (!dladdr1(reinterpret_cast<void*>(address), &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) || !lm)
    return ERROR_INVALID_ADDRESS;
  struct link_map* mainMap = nullptr;
  dlinfo(mainProgram(), RTLD_DI_LINKMAP, &mainMap);
  std::string path;
  HMODULE h = NULLHANDLE;
  if (lm != mainMap) {
    if (!lm->l_name || !lm->l_name[0]) return ERROR_INVALID_ADDRESS;
    void* dl = dlopen(lm->l_name, RTLD_NOW | RTLD_NOLOAD);
    if (!dl) return ERROR_INVALID_ADDRESS;  // e.g. the kernel's vdso
    Modules& ms = mods();
    std::lock_guard<std::mutex> g(ms.m);
    h = handleFor(ms, dl, false);
    if (!h) return ERROR_TOO_MANY_HANDLES;
    path = lm->l_name;
  } else if (info.dli_fname) {
    path = info.dli_fname;
  }
  *phMod = h;
  if (pObjNum) *pObjNum = 0;
  if (pOffset) *pOffset = ULONG(address - reinterpret_cast<ULONG_PTR>(info.dli_fbase));
  copyOut(pchName, cbName, path);
  return NO_ERROR;
}
