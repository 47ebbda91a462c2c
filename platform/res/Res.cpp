// The registry of compiled resource tables and the lookups on it.
//
// Generated code registers each module's tables from a static initialiser; the module is
// identified by the dynamic linker's link map of the object that contains the tables, so a
// library's tables are found through the module handle naming that library (its path, from
// the control-program layer, leads to the same link map), and vanish when it is unloaded
// (its static destructor unregisters them).

#include "pm/res.h"

#include "pm/dos.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct Entry {
  const VornResTables* tables;
  const void* module;  // link map of the containing object
};

struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;
};

// Never destroyed: generated destructors may run after ordinary statics are gone.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

const void* moduleOfAddress(const void* address) {
  Dl_info info;
  struct link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return nullptr;
  return map;
}

const void* mainProgramModule() {
  static const void* main = [] {
    struct link_map* map = nullptr;
    void* self = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    if (self != nullptr) {
      if (dlinfo(self, RTLD_DI_LINKMAP, &map) != 0) map = nullptr;
      dlclose(self);
    }
    return static_cast<const void*>(map);
  }();
  return main;
}

// The link map of the library that a module handle of the control-program layer names
// (nullptr for a handle that names nothing loaded).  Asking by name leaves the library's
// reference count as it was.
const void* moduleOfHandle(HMODULE hmod) {
  if (hmod == NULLHANDLE) return mainProgramModule();
  char path[PATH_MAX];
  if (DosQueryModuleName(hmod, sizeof path, path) != NO_ERROR || path[0] == '\0') return nullptr;
  void* dl = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
  if (dl == nullptr) return nullptr;
  struct link_map* map = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0) map = nullptr;
  dlclose(dl);
  return map;
}

template <typename T, typename Get>
const T* findSorted(const T* items, ULONG count, ULONG id, Get getId) {
  if (items == nullptr) return nullptr;
  const T* end = items + count;
  const T* it = std::lower_bound(items, end, id, [&](const T& x, ULONG v) { return getId(x) < v; });
  return (it != end && getId(*it) == id) ? it : nullptr;
}

// Runs f on each table set of the module until it returns non-null.
template <typename F>
auto findInModule(HMODULE hmod, F f) -> decltype(f(static_cast<const VornResTables*>(nullptr))) {
  const void* module = moduleOfHandle(hmod);
  if (module == nullptr) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const Entry& e : r.entries)
    if (e.module == module)
      if (auto found = f(e.tables)) return found;
  return nullptr;
}

}  // namespace


BOOL vornResRegister(const VornResTables* tables) {
  if (tables == nullptr || tables->version != VORN_RES_TABLES_VERSION) return FALSE;
  const void* module = moduleOfAddress(tables);
  if (module == nullptr) return FALSE;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const Entry& e : r.entries)
    if (e.tables == tables) return TRUE;
  r.entries.push_back({tables, module});
  return TRUE;
}

void vornResUnregister(const VornResTables* tables) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.entries.erase(std::remove_if(r.entries.begin(), r.entries.end(),
                                 [&](const Entry& e) { return e.tables == tables; }),
                  r.entries.end());
}

ULONG vornResQueryTableSets(void) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return static_cast<ULONG>(r.entries.size());
}

LONG WinLoadString(HAB /*hab*/, HMODULE hmod, ULONG id, LONG cchMax, PSZ buffer) {
  if (buffer == nullptr || cchMax <= 0) return 0;
  buffer[0] = '\0';
  const VornResString* s = findInModule(hmod, [&](const VornResTables* t) {
    return findSorted(t->strings, t->stringCount, id, [](const VornResString& x) { return ULONG(x.id); });
  });
  if (s == nullptr) return 0;
  LONG n = std::min<LONG>(s->length, cchMax - 1);
  std::memcpy(buffer, s->text, static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

const VornMenuTemplate* vornResFindMenu(HMODULE hmod, ULONG id) {
  return findInModule(hmod, [&](const VornResTables* t) {
    return findSorted(t->menus, t->menuCount, id, [](const VornMenuTemplate& x) { return ULONG(x.id); });
  });
}

const VornAccelTable* vornResFindAccelTable(HMODULE hmod, ULONG id) {
  return findInModule(hmod, [&](const VornResTables* t) {
    return findSorted(t->accels, t->accelCount, id, [](const VornAccelTable& x) { return ULONG(x.id); });
  });
}

const VornResBitmap* vornResFindBitmap(HMODULE hmod, ULONG id) {
  return findInModule(hmod, [&](const VornResTables* t) {
    return findSorted(t->bitmaps, t->bitmapCount, id, [](const VornResBitmap& x) { return ULONG(x.id); });
  });
}

const VornDlgTemplate* vornResFindDialog(HMODULE hmod, ULONG id) {
  return findInModule(hmod, [&](const VornResTables* t) {
    return findSorted(t->dialogs, t->dialogCount, id, [](const VornDlgTemplate& x) { return ULONG(x.id); });
  });
}

const VornResIcon* vornResFindIcon(HMODULE hmod, ULONG id) {
  return findInModule(hmod, [&](const VornResTables* t) {
    return findSorted(t->icons, t->iconCount, id, [](const VornResIcon& x) { return ULONG(x.id); });
  });
}
