// Memory: private blocks, named shared blocks ("\sharemem\NAME") and giveable blocks.
#include "internal.h"
#include "pm/vornenv.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

using namespace vorn::dos;

namespace {

size_t pageSize() {
  static const size_t p = size_t(sysconf(_SC_PAGESIZE));
  return p;
}
size_t roundUp(size_t n) { return (n + pageSize() - 1) / pageSize() * pageSize(); }

enum class Kind { Private, Named, Giveable, Kept };

struct Block {
  Kind kind;
  size_t size;   // whole pages
  ULONG flags;   // PAG_ bits it was made with
  std::shared_ptr<SharedObject> obj;
  ULONG refs = 1;
  ULONGLONG token = 0;
  std::string name;  // object name of a named block
};

struct Registry {
  std::mutex m;
  std::map<uintptr_t, Block> blocks;          // by base address
  std::map<std::string, uintptr_t> byName;    // named and giveable blocks by object name
};

Registry& reg() {
  static auto* r = new Registry;
  return *r;
}

std::atomic<uint32_t> g_giveSerial{0};

// Attaching and leaving shared objects is serialised within the process, so that the
// process's one entry in an object's table always matches its one mapping.
std::mutex& attachLock() {
  static auto* m = new std::mutex;
  return *m;
}

// Giveable blocks of a few pages that this process made and freed, still mapped and still
// in their tables as this process's.  Making and removing an object costs a dozen system
// calls (a DDE message makes one per message), so such a block is made again from one of
// these once no other process maps it or has it given.  It keeps its name and token; until
// then its token names no block here (DosGetGivenSharedMem refuses it).
struct FreeBlock {
  std::shared_ptr<SharedObject> obj;
  ULONGLONG token;
  std::string name;
};
// An initiate gives one block to every window of every other process at once: the free
// blocks cover a few dozen of those, and a few larger ones, in at most 256 KiB.
constexpr size_t kFreeBlockMax = 16 * 4096;  // bytes of data, whole pages
constexpr size_t kFreeBytes = 64 * 4096;

std::mutex& freeBlocksLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<FreeBlock>& freeBlocks() {
  static auto* v = new std::vector<FreeBlock>;
  return *v;
}
// Set (under freeBlocksLock) once the free blocks were left at exit: a block freed or let go
// later, as the last process of a session lets the clipboard's blocks go, is left at once
// rather than kept for a next block that will not come.
bool g_leaving = false;

// Mappings of small blocks other processes gave this one, kept after it left them: a
// partner that makes its blocks again from the same objects gives the same ones again and
// again, and mapping and unmapping each costs more than the message.  Outside every table:
// such a mapping is used again only when its maker gives it here anew (see reclaim).
struct KeptMapping {
  std::shared_ptr<SharedObject> obj;
  std::string name;
};
std::vector<KeptMapping>& keptMappings() {
  static auto* v = new std::vector<KeptMapping>;
  return *v;
}

// Large blocks (over kFreeBlockMax) are dearer still: getting and mapping a page costs more
// than copying it.  A large block this process made and freed is a free block too, kept
// apart from the small ones.  A large block handed to the clipboard keeps its maker's
// mapping, made inaccessible (the caller's address is invalid as before); when the
// clipboard lets it go and no live process maps it, it becomes a free block of this process
// again, its pages still there and mapped.  The next block of as many pages is made from a
// free one.  Mappings so kept and large free blocks together take at most kLargeBytes.
constexpr size_t kLargeBytes = 32 * 1024 * 1024;
std::vector<KeptMapping>& keptByMaker() {  // by kept name
  static auto* v = new std::vector<KeptMapping>;
  return *v;
}

// Takes the mapping of the object named objName out of the list; null when it has none.
std::shared_ptr<SharedObject> takeMapping(std::vector<KeptMapping>& list, const std::string& objName) {
  std::lock_guard<std::mutex> g(freeBlocksLock());
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].name != objName) continue;
    std::shared_ptr<SharedObject> obj = std::move(list[i].obj);
    list.erase(list.begin() + long(i));
    return obj;
  }
  return nullptr;
}
std::vector<FreeBlock>& largeFreeBlocks() {
  static auto* v = new std::vector<FreeBlock>;
  return *v;
}

// Bytes the two lists hold (freeBlocksLock held).
size_t largeBytesLocked() {
  size_t n = 0;
  for (const KeptMapping& k : keptByMaker()) n += k.obj->mappedSize();
  for (const FreeBlock& f : largeFreeBlocks()) n += f.obj->mappedSize();
  return n;
}

// Makes room for `more` bytes: kept mappings of blocks another process let go are unmapped
// (their pages are wanted by nobody else); then, oldest first, the other kept mappings (only
// the mapping goes, the pages stay the clipboard's) and the free blocks, which are returned
// to be left under the attach lock.
std::vector<std::shared_ptr<SharedObject>> makeLargeRoomLocked(size_t more) {
  std::vector<std::shared_ptr<SharedObject>> leave;
  auto& kept = keptByMaker();
  auto& free = largeFreeBlocks();
  std::erase_if(kept, [](const KeptMapping& k) { return !k.obj->nameStands(); });
  size_t bytes = largeBytesLocked() + more;
  while (bytes > kLargeBytes && (!kept.empty() || !free.empty())) {
    if (!kept.empty()) {
      bytes -= kept.front().obj->mappedSize();
      kept.erase(kept.begin());
    } else {
      bytes -= free.front().obj->mappedSize();
      leave.push_back(std::move(free.front().obj));
      free.erase(free.begin());
    }
  }
  return leave;
}

bool isFreeBlockName(const std::string& objName) {
  std::lock_guard<std::mutex> g(freeBlocksLock());
  for (const FreeBlock& f : freeBlocks())
    if (f.name == objName) return true;
  for (const FreeBlock& f : largeFreeBlocks())
    if (f.name == objName) return true;
  return false;
}

// The object name of giveable block (pid, serial), after the layer's "~".
std::string giveName(uint32_t pid, uint32_t serial) {
  std::string s = "g";
  s.append(std::to_string(pid)).append(".").append(std::to_string(serial));
  return s;
}

// "\sharemem\NAME" (either slash, any case) -> object name.
APIRET namedObject(PCSZ pszName, std::string& obj) {
  if (!pszName) return ERROR_INVALID_NAME;
  size_t n = strnlen(pszName, 512);
  if (n >= 512) return ERROR_FILENAME_EXCED_RANGE;
  static const char kHead[] = "\\SHAREMEM\\";
  if (n < sizeof kHead - 1) return ERROR_INVALID_NAME;
  for (size_t i = 0; i < sizeof kHead - 1; i++) {
    char c = pszName[i];
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (c != kHead[i]) return ERROR_INVALID_NAME;
  }
  std::string name(pszName + sizeof kHead - 1, n - (sizeof kHead - 1));
  if (name.size() > 100) return ERROR_FILENAME_EXCED_RANGE;
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return vorn::env::shmObjectName(name, obj);
}

ULONG protFlags(ULONG flag) {
  ULONG p = 0;
  if (flag & (PAG_READ | PAG_EXECUTE)) p |= PROT_READ;
  if (flag & PAG_WRITE) p |= PROT_READ | PROT_WRITE;
  return p;
}

struct InitCtx {
  PFNSHMINIT fn;
  void* ctx;
};
void runInit(void* base, size_t cb, void* ctx) {
  InitCtx* c = static_cast<InitCtx*>(ctx);
  if (c->fn) c->fn(base, ULONG(cb), c->ctx);
}

// Registers an attached shared object (or adds a reference to one already held).
PVOID addShared(Kind kind, const std::string& objName, std::shared_ptr<SharedObject> obj, ULONG flag,
                ULONGLONG token) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  uintptr_t base = reinterpret_cast<uintptr_t>(obj->data());
  Block b{kind, obj->mappedSize(), flag, obj, 1, token, objName};
  r.blocks.emplace(base, std::move(b));
  r.byName[objName] = base;
  return reinterpret_cast<PVOID>(base);
}

// An extra reference to a block of this process already mapped under objName.
PVOID findShared(const std::string& objName) {
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.byName.find(objName);
  if (it == r.byName.end()) return nullptr;
  r.blocks[it->second].refs++;
  return reinterpret_cast<PVOID>(it->second);
}

APIRET getNamed(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag, SharedObject::Mode mode, PFNSHMINIT init,
                PVOID ctx, PBOOL pfCreated) {
  if (pfCreated) *pfCreated = FALSE;
  if (!ppb) return ERROR_INVALID_PARAMETER;
  std::string objName;
  APIRET rc = namedObject(pszName, objName);
  if (rc != NO_ERROR) return rc;
  if (mode != SharedObject::Mode::OpenOnly && cb == 0) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> serial(attachLock());
  if (PVOID held = findShared(objName)) {
    bool small = false;
    {
      std::lock_guard<std::mutex> g(reg().m);
      Block& b = reg().blocks[reinterpret_cast<uintptr_t>(held)];
      small = mode == SharedObject::Mode::OpenOrCreate && b.obj->size() < cb;
      if (mode == SharedObject::Mode::CreateOnly || small) b.refs--;
    }
    if (mode == SharedObject::Mode::CreateOnly) return ERROR_ALREADY_EXISTS;
    if (small) return ERROR_INVALID_PARAMETER;
    *ppb = held;
    return NO_ERROR;
  }
  InitCtx ic{init, ctx};
  std::shared_ptr<SharedObject> obj;
  bool created = false;
  rc = SharedObject::attach(objName, mode, cb, runInit, &ic, &obj, &created);
  if (rc != NO_ERROR) return rc;
  if (!created && obj->size() < cb) {
    // Made by someone else with fewer bytes than the caller will use.
    obj->detach();
    return ERROR_INVALID_PARAMETER;
  }
  *ppb = addShared(Kind::Named, objName, std::move(obj), flag ? flag : (PAG_READ | PAG_WRITE), 0);
  if (pfCreated) *pfCreated = created ? TRUE : FALSE;
  return NO_ERROR;
}

}  // namespace

APIRET DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag) {
  if (!ppb) return ERROR_INVALID_PARAMETER;
  *ppb = nullptr;
  if (cb == 0 || (flag & fPERM) == 0) return ERROR_INVALID_PARAMETER;
  size_t size = roundUp(cb);
  void* p = mmap(nullptr, size, int(protFlags(flag)), MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  r.blocks.emplace(reinterpret_cast<uintptr_t>(p), Block{Kind::Private, size, flag, nullptr, 1, 0, {}});
  *ppb = p;
  return NO_ERROR;
}

APIRET DosFreeMem(PVOID pb) {
  std::shared_ptr<SharedObject> leave;
  ULONGLONG token = 0;
  std::string name;
  bool reusable = false, large = false, received = false;
  std::unique_lock<std::mutex> serial(attachLock(), std::defer_lock);
  {
    Registry& r = reg();
    bool shared = false;
    {
      std::lock_guard<std::mutex> g(r.m);
      auto it = r.blocks.find(reinterpret_cast<uintptr_t>(pb));
      shared = pb && it != r.blocks.end() && it->second.kind != Kind::Private;
    }
    if (shared) serial.lock();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.blocks.find(reinterpret_cast<uintptr_t>(pb));
    if (!pb || it == r.blocks.end()) return ERROR_INVALID_ADDRESS;
    Block& b = it->second;
    if (b.kind == Kind::Private) {
      munmap(pb, b.size);
      r.blocks.erase(it);
      return NO_ERROR;
    }
    if (--b.refs > 0) return NO_ERROR;
    leave = std::move(b.obj);
    token = b.token;
    name = b.name;
    const bool mine = b.kind == Kind::Giveable && uint32_t(b.token >> 32) == uint32_t(selfPid());
    reusable = mine && leave->mappedSize() <= kFreeBlockMax;
    large = mine && leave->mappedSize() > kFreeBlockMax && leave->mappedSize() <= kLargeBytes;
    received = b.kind == Kind::Giveable && !mine && leave->mappedSize() <= kFreeBlockMax;
    r.byName.erase(b.name);
    r.blocks.erase(it);
  }
  if (reusable || large) {
    std::vector<std::shared_ptr<SharedObject>> oldest;
    bool kept = false;
    {
      std::lock_guard<std::mutex> g(freeBlocksLock());
      if (!g_leaving && large) {
        oldest = makeLargeRoomLocked(leave->mappedSize());
        largeFreeBlocks().push_back(FreeBlock{std::move(leave), token, name});
        kept = true;
      } else if (!g_leaving) {
        auto& fb = freeBlocks();
        size_t bytes = leave->mappedSize();
        for (const FreeBlock& f : fb) bytes += f.obj->mappedSize();
        // Full (partners that hold blocks long, or many at once): the longest kept give way.
        while (!fb.empty() && bytes > kFreeBytes) {
          bytes -= fb.front().obj->mappedSize();
          oldest.push_back(std::move(fb.front().obj));
          fb.erase(fb.begin());
        }
        fb.push_back(FreeBlock{std::move(leave), token, name});
        kept = true;
      }
    }
    for (auto& o : oldest) o->detach();
    if (kept) return NO_ERROR;
  }
  leave->detach();  // the mapping goes with the last reference ...
  if (received) {
    // ... unless it is kept for the partner's next message.
    std::lock_guard<std::mutex> g(freeBlocksLock());
    auto& km = keptMappings();
    size_t bytes = leave->mappedSize();
    for (const KeptMapping& k : km) bytes += k.obj->mappedSize();
    while (!km.empty() && bytes > kFreeBytes) {
      bytes -= km.front().obj->mappedSize();
      km.erase(km.begin());
    }
    km.push_back(KeptMapping{std::move(leave), name});
  }
  return NO_ERROR;
}

namespace {

// A free block of the list (freeBlocks or largeFreeBlocks) of the same pages that no other
// process holds, made into a block of cb bytes (zeroed); null when there is none.
PVOID reuseFreeBlock(std::vector<FreeBlock>& fb, ULONG cb, ULONG flag) {
  std::lock_guard<std::mutex> g(freeBlocksLock());
  // The latest freed first: its partner, which has just left it, may still have it mapped.
  for (size_t i = fb.size(); i-- > 0;) {
    if (fb[i].obj->mappedSize() != roundUp(cb) || !fb[i].obj->takeBackAs(cb)) continue;
    FreeBlock f = std::move(fb[i]);
    fb.erase(fb.begin() + long(i));
    return addShared(Kind::Giveable, f.name, std::move(f.obj), flag, f.token);
  }
  return nullptr;
}

// At exit the free blocks are left as any block is, so that none outlives the process.
void leaveFreeBlocks() {
  std::vector<FreeBlock> all;
  std::vector<KeptMapping> mappings;
  {
    std::lock_guard<std::mutex> g(freeBlocksLock());
    g_leaving = true;
    all.swap(freeBlocks());
    for (FreeBlock& f : largeFreeBlocks()) all.push_back(std::move(f));
    largeFreeBlocks().clear();
    mappings.swap(keptByMaker());
  }
  std::lock_guard<std::mutex> serial(attachLock());
  for (FreeBlock& f : all) f.obj->detach();
}

}  // namespace

APIRET DosQueryMem(PVOID pb, PULONG pcb, PULONG pFlag) {
  if (!pcb || !pFlag) return ERROR_INVALID_PARAMETER;
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  uintptr_t a = reinterpret_cast<uintptr_t>(pb);
  auto it = r.blocks.upper_bound(a);
  if (it == r.blocks.begin()) return ERROR_INVALID_ADDRESS;
  --it;
  const Block& b = it->second;
  if (a >= it->first + b.size) return ERROR_INVALID_ADDRESS;
  size_t left = it->first + b.size - (a / pageSize() * pageSize());
  if (*pcb != 0 && *pcb < left) left = roundUp(*pcb);
  *pcb = ULONG(left);
  ULONG f = PAG_COMMIT | (b.flags & fPERM & ~ULONG(PAG_EXECUTE));
  if (f == PAG_COMMIT) f |= PAG_READ;
  if (b.kind != Kind::Private) f |= PAG_SHARED;
  if (a == it->first) f |= PAG_BASE;
  *pFlag = f;
  return NO_ERROR;
}

APIRET DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag) {
  if (!ppb) return ERROR_INVALID_PARAMETER;
  *ppb = nullptr;
  if (cb == 0 || (flag & fPERM) == 0) return ERROR_INVALID_PARAMETER;
  if (pszName) return getNamed(ppb, pszName, cb, flag, SharedObject::Mode::CreateOnly, nullptr, nullptr, nullptr);
  {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(leaveFreeBlocks); });
    std::lock_guard<std::mutex> serialise(attachLock());
    if (PVOID p = reuseFreeBlock(roundUp(cb) <= kFreeBlockMax ? freeBlocks() : largeFreeBlocks(), cb, flag)) {
      *ppb = p;
      return NO_ERROR;
    }
  }
  // Giveable: a fresh object of our own, named by its token.
  uint32_t serial = ++g_giveSerial;
  ULONGLONG token = (ULONGLONG(uint32_t(selfPid())) << 32) | serial;
  std::string objName;
  if (!internalShmName(giveName(uint32_t(selfPid()), serial), objName))
    return ERROR_INVALID_NAME;
  std::lock_guard<std::mutex> serialise(attachLock());
  std::shared_ptr<SharedObject> obj;
  APIRET rc = SharedObject::attach(objName, SharedObject::Mode::CreateOnly, cb, nullptr, nullptr, &obj, nullptr);
  if (rc != NO_ERROR) return rc == ERROR_ALREADY_EXISTS ? ERROR_NOT_ENOUGH_MEMORY : rc;
  *ppb = addShared(Kind::Giveable, objName, std::move(obj), flag, token);
  return NO_ERROR;
}

APIRET DosGetNamedSharedMem(PPVOID ppb, PCSZ pszName, ULONG flag) {
  if (ppb) *ppb = nullptr;
  return getNamed(ppb, pszName, 0, flag, SharedObject::Mode::OpenOnly, nullptr, nullptr, nullptr);
}

APIRET VornGetOrAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag, PFNSHMINIT init, PVOID ctx,
                               PBOOL pfCreated) {
  if (ppb) *ppb = nullptr;
  if (cb == 0 || (flag & fPERM) == 0) return ERROR_INVALID_PARAMETER;
  return getNamed(ppb, pszName, cb, flag, SharedObject::Mode::OpenOrCreate, init, ctx, pfCreated);
}

APIRET VornQuerySharedMemAttach(PVOID pb, PULONG pcProcesses) {
  if (!pcProcesses) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<SharedObject> obj;
  {
    Registry& r = reg();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.blocks.find(reinterpret_cast<uintptr_t>(pb));
    if (it == r.blocks.end() || !it->second.obj) return ERROR_INVALID_ADDRESS;
    obj = it->second.obj;
  }
  *pcProcesses = obj->liveCount();
  return NO_ERROR;
}

APIRET VornQuerySharedMemSize(PVOID pb, PULONG pcb) {
  if (!pcb) return ERROR_INVALID_PARAMETER;
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.blocks.find(reinterpret_cast<uintptr_t>(pb));
  if (it == r.blocks.end() || !it->second.obj) return ERROR_INVALID_ADDRESS;
  *pcb = ULONG(it->second.obj->size());
  return NO_ERROR;
}

APIRET DosGiveSharedMem(PVOID pb, PID pid, ULONG flag) {
  if ((flag & (PAG_READ | PAG_WRITE)) == 0) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<SharedObject> obj;
  {
    Registry& r = reg();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.blocks.find(reinterpret_cast<uintptr_t>(pb));
    if (it == r.blocks.end() || it->second.kind != Kind::Giveable) return ERROR_INVALID_ADDRESS;
    obj = it->second.obj;
  }
  if (pid == PID(selfPid())) return NO_ERROR;
  APIRET rc = obj->grant(pid_t(pid));
  return rc == ERROR_INVALID_PARAMETER ? ERROR_INVALID_PROCID : rc;
}

APIRET VornQuerySharedMemToken(PVOID pb, ULONGLONG* ptoken) {
  if (!ptoken) return ERROR_INVALID_PARAMETER;
  Registry& r = reg();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.blocks.find(reinterpret_cast<uintptr_t>(pb));
  if (it == r.blocks.end() || it->second.kind != Kind::Giveable) return ERROR_INVALID_ADDRESS;
  *ptoken = it->second.token;
  return NO_ERROR;
}

APIRET DosGetGivenSharedMem(ULONGLONG token, PPVOID ppb) {
  if (!ppb) return ERROR_INVALID_PARAMETER;
  *ppb = nullptr;
  uint32_t pid = uint32_t(token >> 32);
  uint32_t serial = uint32_t(token);
  if (pid == 0 || serial == 0) return ERROR_INVALID_PARAMETER;
  std::string objName;
  if (!internalShmName(giveName(pid, serial), objName))
    return ERROR_INVALID_NAME;
  std::lock_guard<std::mutex> serialise(attachLock());
  if (PVOID held = findShared(objName)) {
    *ppb = held;
    return NO_ERROR;
  }
  if (isFreeBlockName(objName)) return ERROR_INVALID_PARAMETER;  // freed here: no block now
  std::shared_ptr<SharedObject> kept = takeMapping(keptMappings(), objName);
  if (kept && kept->reclaim()) {
    *ppb = addShared(Kind::Giveable, objName, std::move(kept), PAG_READ | PAG_WRITE, token);
    return NO_ERROR;
  }
  kept.reset();  // not given anew (or gone): mapped afresh below
  std::shared_ptr<SharedObject> obj;
  APIRET rc = SharedObject::claim(objName, &obj);
  if (rc != NO_ERROR) return rc;
  *ppb = addShared(Kind::Giveable, objName, std::move(obj), PAG_READ | PAG_WRITE, token);
  return NO_ERROR;
}

// ---- Kept blocks ------------------------------------------------------------------------

namespace {

std::string keptRest(ULONGLONG id) {
  char buf[24];
  snprintf(buf, sizeof buf, "k%016llx", static_cast<unsigned long long>(id));
  return buf;
}

}  // namespace

APIRET VornKeepSharedMem(PVOID pb, ULONGLONG* pid) {
  if (!pid) return ERROR_INVALID_PARAMETER;
  *pid = 0;
  std::lock_guard<std::mutex> serialise(attachLock());
  std::shared_ptr<SharedObject> obj;
  std::string oldName;
  {
    Registry& r = reg();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.blocks.find(reinterpret_cast<uintptr_t>(pb));
    if (!pb || it == r.blocks.end() || it->second.kind != Kind::Giveable) return ERROR_INVALID_ADDRESS;
    obj = it->second.obj;
    oldName = it->second.name;
  }
  ULONGLONG id = 0;
  std::string objName;
  for (int attempt = 0; attempt < 8; attempt++) {
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) return ERROR_NOT_ENOUGH_MEMORY;
    if (id == 0) continue;
    if (!internalShmName(keptRest(id), objName)) return ERROR_INVALID_NAME;
    APIRET rc = obj->keep(objName);
    if (rc == NO_ERROR) break;
    if (rc != ERROR_ALREADY_EXISTS) return rc;
    id = 0;
  }
  if (id == 0) return ERROR_NOT_ENOUGH_MEMORY;
  {
    // The block is the system's now: this process's address goes, whatever its references.
    Registry& r = reg();
    std::lock_guard<std::mutex> g(r.m);
    r.byName.erase(oldName);
    r.blocks.erase(reinterpret_cast<uintptr_t>(pb));
  }
  obj->detach();
  if (obj->mappedSize() > kFreeBlockMax && obj->mappedSize() <= kLargeBytes && obj->setAccessible(false)) {
    std::vector<std::shared_ptr<SharedObject>> leave;
    {
      std::lock_guard<std::mutex> g(freeBlocksLock());
      if (!g_leaving) {
        leave = makeLargeRoomLocked(obj->mappedSize());
        keptByMaker().push_back(KeptMapping{std::move(obj), objName});
      }
    }
    for (auto& o : leave) o->detach();
  }
  *pid = id;
  return NO_ERROR;
}

APIRET VornMapKeptSharedMem(ULONGLONG id, PPVOID ppb) {
  if (!ppb) return ERROR_INVALID_PARAMETER;
  *ppb = nullptr;
  if (id == 0) return ERROR_INVALID_PARAMETER;
  std::string objName;
  if (!internalShmName(keptRest(id), objName)) return ERROR_INVALID_NAME;
  std::lock_guard<std::mutex> serialise(attachLock());
  if (PVOID held = findShared(objName)) {
    *ppb = held;
    return NO_ERROR;
  }
  std::shared_ptr<SharedObject> obj;
  APIRET rc = SharedObject::openKept(objName, &obj);
  if (rc != NO_ERROR) return rc;
  *ppb = addShared(Kind::Kept, objName, std::move(obj), PAG_READ, 0);
  return NO_ERROR;
}

APIRET VornDropKeptSharedMem(ULONGLONG id) {
  if (id == 0) return ERROR_INVALID_PARAMETER;
  std::string objName;
  if (!internalShmName(keptRest(id), objName)) return ERROR_INVALID_NAME;
  std::lock_guard<std::mutex> serialise(attachLock());
  std::shared_ptr<SharedObject> mine = takeMapping(keptByMaker(), objName);
  if (!mine) return SharedObject::dropKept(objName);
  // This process made it and still maps it: its pages serve this process's next block.
  uint32_t serial = ++g_giveSerial;
  std::string newName;
  if (!internalShmName(giveName(uint32_t(selfPid()), serial), newName) || !mine->setAccessible(true))
    return SharedObject::dropKept(objName);
  switch (mine->recycle(newName)) {
    case SharedObject::Recycled::Made: {
      ULONGLONG token = (ULONGLONG(uint32_t(selfPid())) << 32) | serial;
      std::vector<std::shared_ptr<SharedObject>> leave;
      {
        std::lock_guard<std::mutex> g(freeBlocksLock());
        if (!g_leaving) {
          leave = makeLargeRoomLocked(mine->mappedSize());
          largeFreeBlocks().push_back(FreeBlock{std::move(mine), token, newName});
        }
      }
      for (auto& o : leave) o->detach();
      if (mine) mine->detach();  // made again too late: left at once
      return NO_ERROR;
    }
    case SharedObject::Recycled::Dropped:
      return NO_ERROR;
    case SharedObject::Recycled::Gone:
      break;
  }
  return ERROR_INVALID_PARAMETER;
}

APIRET VornDropKeptSharedMemOf(PCSZ pszPrefix, ULONGLONG id) {
  if (!pszPrefix || id == 0) return ERROR_INVALID_PARAMETER;
  std::string pre = pszPrefix;
  if (!pre.empty() && (pre.size() > 64 || !vorn::env::validName(pre))) return ERROR_INVALID_NAME;
  std::string objName = "/" + vorn::env::shmUserStem() + pre + "~" + keptRest(id);
  return SharedObject::dropKept(objName);
}
