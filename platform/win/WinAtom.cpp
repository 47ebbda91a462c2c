// Atom tables and the per-user shared block behind the system atom table.
//
// The block is a POSIX shared memory object of the user ("/vorn-<uid>-<prefix>WINATOMS"),
// guarded by a process-shared robust mutex so that a process dying while it holds the lock
// leaves nothing locked.  It also holds the table of process slots that makes window
// handles unique across the user's processes.  The last process to leave removes it; a
// block whose processes all ended without leaving (killed, or gone by _exit) is removed by
// the next process of the user to start, whatever its prefix.

#include "WinInternal.h"
#include "pm/dos.h"
#include "pm/vornenv.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::wm {

namespace {

constexpr uint32_t kMagic = 0x564e4154;  // "VNAT"
constexpr uint32_t kVersion = 3;  // 3: process start times
constexpr int kAtoms = 4096;
constexpr int kProcs = 256;
constexpr ATOM kFirstStringAtom = 0xC000;
// String atoms run from kFirstStringAtom to kFirstStringAtom + kAtoms - 1; a value above that
// (from a caller, a message or another process) names no entry of the table.
constexpr bool isTableAtom(ATOM atom) {
  return atom >= kFirstStringAtom && atom < kFirstStringAtom + kAtoms;
}
constexpr HATOMTBL kSystemTable = 1;

struct AtomEntry {
  uint16_t usage;
  uint8_t len;
  char name[256];
};

struct SharedBlock {
  std::atomic<uint32_t> magic;
  uint32_t version;
  pthread_mutex_t mu;
  int32_t procs[kProcs];
  AtomEntry atoms[kAtoms];
  // Bumped each time a process takes the slot: its window handles start from a generation
  // of their own, so an ended process's handles do not name the next one's windows.
  uint32_t slotEpoch[kProcs];
  ClipShared clip;
  // When the process of each slot started (clock ticks since boot, /proc/<pid>/stat): a
  // process id the system has handed to a later process no longer counts as the slot's.
  uint64_t procStart[kProcs];
};
// The layout before the start times: the same up to them (the sweep below reads the
// process table of such blocks too).
constexpr size_t kVersion2Size = offsetof(SharedBlock, procStart);

// Empty when the per-user prefix is refused.
std::string sharedName() {
  std::string prefix;
  if (!vorn::env::prefix(prefix)) return "";
  std::string name = "/";
  name.append(vorn::env::shmUserStem()).append(prefix).append("~winatoms");
  return name;
}

struct SharedOpen {
  SharedBlock* block = nullptr;
  uint32_t slot = 0;
  uint32_t epoch = 0;
  std::string name;
  pid_t owner = 0;  // the process that took the slot (not a child forked from it)
};

SharedOpen& shared();

void lockBlock(SharedBlock* b) {
  int rc = pthread_mutex_lock(&b->mu);
  if (rc == EOWNERDEAD) pthread_mutex_consistent(&b->mu);
}

void unlockBlock(SharedBlock* b) { pthread_mutex_unlock(&b->mu); }

// The state letter and start time of a process from /proc/<pid>/stat; false when it cannot
// be read.
bool readStat(int32_t pid, char* state, uint64_t* start) {
  char path[32];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "re");
  if (!f) return false;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  // The command name may hold spaces and parentheses: the fields follow the last ')'.
  const char* p = strrchr(buf, ')');
  if (!p || p[1] != ' ' || !p[2]) return false;
  *state = p[2];
  p += 2;
  // Field 22 (starttime) is the 20th after the state.
  for (int field = 0; field < 19 && p; ++field) {
    p = strchr(p, ' ');
    if (p) ++p;
  }
  *start = p ? strtoull(p, nullptr, 10) : 0;
  return true;
}

uint64_t ownStartTime() {
  char state;
  uint64_t start = 0;
  return readStat(getpid(), &state, &start) ? start : 0;
}

// A process that has ended but not been reaped yet (a zombie) counts as gone, and so does
// a later process that got the same id (its start time differs; 0 checks the id alone).
bool processAlive(int32_t pid, uint64_t start = 0) {
  if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) return false;
  char state;
  uint64_t now = 0;
  if (!readStat(pid, &state, &now)) return true;
  if (state == 'Z' || state == 'X') return false;
  return start == 0 || now == start;
}

bool slotAlive(const SharedBlock* b, int i) { return processAlive(b->procs[i], b->procStart[i]); }

void leaveShared() {
  SharedOpen& so = shared();
  // A child forked from the process inherits this handler with the parent's slot: the slot
  // and the block are the parent's to give up.
  if (!so.block || so.owner != getpid()) return;
  lockBlock(so.block);
  if (so.slot) {
    so.block->procs[so.slot] = 0;
    so.block->procStart[so.slot] = 0;
  }
  bool anyone = false;
  for (int i = 1; i < kProcs; ++i)
    if (slotAlive(so.block, i)) anyone = true;
  if (!anyone) {
    // The clipboard's blocks go with the last process of the session.
    clipDropAllLocked(so.block->clip);
    shm_unlink(so.name.c_str());
  }
  unlockBlock(so.block);
}

// A block found under the name that never becomes one of ours (a process of an older layout
// left it behind when it was killed, or its creator died before setting it up) is stale: it
// is removed and a fresh one made in its place.  A process still using a removed block keeps
// its own mapping; it could not have shared a block of another layout with us anyway.
enum class Found { ours, stale, failed };

Found mapBlock(int fd, bool creator, SharedBlock*& out) {
  struct stat sb;
  if (!creator) {
    // The creator may still be sizing it: it sets the whole size in one step, so a size other
    // than 0 and ours is another layout and not worth waiting for.
    for (int i = 0; i < 200; ++i) {
      if (fstat(fd, &sb) != 0) return Found::failed;
      if (sb.st_size != 0) break;
      usleep(10000);
    }
    if (sb.st_size != static_cast<off_t>(sizeof(SharedBlock))) return Found::stale;
  }
  void* p = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return Found::failed;
  auto* b = static_cast<SharedBlock*>(p);
  if (creator) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&b->mu, &a);
    pthread_mutexattr_destroy(&a);
    b->version = kVersion;
    b->magic.store(kMagic, std::memory_order_release);
  } else {
    for (int i = 0; i < 200 && b->magic.load(std::memory_order_acquire) != kMagic; ++i)
      usleep(10000);
    if (b->magic.load(std::memory_order_acquire) != kMagic || b->version != kVersion) {
      munmap(p, sizeof(SharedBlock));
      return Found::stale;
    }
  }
  out = b;
  return Found::ours;
}

// Opens (or creates) the block; *fdOut stays open so the caller can check that the name
// still names it.
SharedBlock* openBlock(const std::string& name, int* fdOut) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool creator = false;
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      creator = true;
      if (ftruncate(fd, sizeof(SharedBlock)) != 0) {
        int e = errno;
        close(fd);
        shm_unlink(name.c_str());
        errno = e;
        return nullptr;
      }
    } else if (errno == EEXIST) {
      fd = shm_open(name.c_str(), O_RDWR, 0600);
      if (fd < 0) {
        if (errno == ENOENT) continue;  // the last process removed it meanwhile
        return nullptr;
      }
    } else {
      return nullptr;
    }
    SharedBlock* b = nullptr;
    Found f = mapBlock(fd, creator, b);
    if (f == Found::ours) {
      *fdOut = fd;
      return b;
    }
    if (f == Found::stale) {
      // Remove it only if the name still names what was looked at.
      struct stat mine, now;
      int again = shm_open(name.c_str(), O_RDONLY, 0600);
      if (again >= 0) {
        if (fstat(fd, &mine) == 0 && fstat(again, &now) == 0 && mine.st_ino == now.st_ino)
          shm_unlink(name.c_str());
        close(again);
      }
      close(fd);
      continue;
    }
    int e = errno;
    close(fd);
    errno = e;
    return nullptr;
  }
  errno = EEXIST;
  return nullptr;
}

// Removes the blocks of the user whose processes have all ended without leaving (a test
// run's killed helpers, programs ended by _exit or a signal), and the kept clipboard blocks
// they listed.  Its own prefix's too: a process must not join the table of a session that
// ended (a test process given the id, and so the prefix, of an earlier one found its atoms).  Never waits: a block whose lock is busy is in use.  A block
// is taken as one of ours only with our magic and a layout whose process table we know; a
// process that made it and has not taken its slot yet finds the name gone under the lock
// and makes a new one (see stillNamed).
void sweepDeadBlocks() {
  static const std::string kTail = "~winatoms";
  const std::string stem = vorn::env::shmUserStem();
  std::vector<std::string> names;
  if (DIR* d = opendir("/dev/shm")) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > stem.size() + kTail.size() && n.compare(0, stem.size(), stem) == 0 &&
          n.compare(n.size() - kTail.size(), kTail.size(), kTail) == 0)
        names.push_back(n);
    }
    closedir(d);
  }
  for (const std::string& n : names) {
    std::string objName = "/" + n;
    int fd = shm_open(objName.c_str(), O_RDWR | O_NOFOLLOW, 0);
    if (fd < 0) continue;
    struct stat st;
    bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                 (st.st_size == off_t(sizeof(SharedBlock)) || st.st_size == off_t(kVersion2Size));
    void* p = sized ? mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                    : MAP_FAILED;
    if (p == MAP_FAILED) {
      close(fd);
      continue;
    }
    auto* b = static_cast<SharedBlock*>(p);
    const bool withStarts = st.st_size == off_t(sizeof(SharedBlock));
    const uint32_t want = withStarts ? kVersion : 2;
    int rc = b->magic.load(std::memory_order_acquire) == kMagic && b->version == want
                 ? pthread_mutex_trylock(&b->mu)
                 : EBUSY;
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(&b->mu);
      rc = 0;
    }
    if (rc == 0) {
      bool anyone = false;
      for (int i = 1; i < kProcs && !anyone; ++i)
        anyone = processAlive(b->procs[i], withStarts ? b->procStart[i] : 0);
      struct stat now;
      std::string path = "/dev/shm" + objName;
      if (!anyone && stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
          now.st_ino == st.st_ino) {
        std::string prefix = n.substr(stem.size(), n.size() - stem.size() - kTail.size());
        ClipShared& c = b->clip;
        uint32_t count = c.count > kClipFormats ? kClipFormats : c.count;
        for (uint32_t i = 0; i < count; ++i) {
          const ClipEntry& e = c.entries[i];
          if (e.kind != kClipValue && e.kind != kClipNone && e.id)
            VornDropKeptSharedMemOf(prefix.c_str(), e.id);
        }
        c.count = 0;
        shm_unlink(objName.c_str());
      }
      pthread_mutex_unlock(&b->mu);
    }
    munmap(p, size_t(st.st_size));
    close(fd);
  }
}

// True when the name still names the block open at fd: the last process to leave removes
// the name, and one that opened it just before must not stay alone in a removed block.
bool stillNamed(const std::string& name, int fd) {
  int now = shm_open(name.c_str(), O_RDONLY, 0600);
  if (now < 0) return false;
  struct stat a, b;
  bool same = fstat(fd, &a) == 0 && fstat(now, &b) == 0 && a.st_ino == b.st_ino;
  close(now);
  return same;
}

SharedOpen& shared() {
  static SharedOpen so;
  static std::once_flag once;
  std::call_once(once, [] {
    so.name = sharedName();
    if (!so.name.empty()) sweepDeadBlocks();
    so.owner = getpid();
    for (int attempt = 0; attempt < 3 && !so.slot; ++attempt) {
      int fd = -1;
      so.block = so.name.empty() ? nullptr : openBlock(so.name, &fd);
      if (!so.block) break;
      SharedBlock* b = so.block;
      lockBlock(b);
      if (!stillNamed(so.name, fd)) {
        unlockBlock(b);
        munmap(b, sizeof(SharedBlock));
        close(fd);
        so.block = nullptr;
        continue;
      }
      int32_t me = getpid();
      uint64_t started = ownStartTime();
      for (int i = 1; i < kProcs && !so.slot; ++i)
        if (b->procs[i] == me && b->procStart[i] == started) so.slot = i;
      for (int i = 1; i < kProcs && !so.slot; ++i) {
        if (!slotAlive(b, i)) {
          b->procs[i] = me;
          b->procStart[i] = started;
          so.slot = i;
          b->slotEpoch[i]++;
        }
      }
      if (so.slot) so.epoch = b->slotEpoch[so.slot];
      unlockBlock(b);
      close(fd);
      break;
    }
    if (!so.block) {
      fprintf(stderr, "vorn: cannot open the shared atom table %s: %s\n", so.name.c_str(),
              strerror(errno));
      return;
    }
    std::atexit(leaveShared);
  });
  return so;
}

// ---- Tables -----------------------------------------------------------------------------

struct PrivateTable {
  std::mutex mu;
  std::vector<AtomEntry> atoms = std::vector<AtomEntry>(kAtoms);
};

std::mutex g_tablesMu;
std::map<HATOMTBL, std::unique_ptr<PrivateTable>> g_tables;
HATOMTBL g_nextTable = 2;

// Runs f(entries) with the table locked; false when the handle is not a table.
template <typename F>
bool withTable(HATOMTBL h, F f) {
  if (h == kSystemTable) {
    SharedBlock* b = shared().block;
    if (!b) return false;
    lockBlock(b);
    f(b->atoms);
    unlockBlock(b);
    return true;
  }
  PrivateTable* t = nullptr;
  {
    std::lock_guard<std::mutex> lk(g_tablesMu);
    auto it = g_tables.find(h);
    if (it != g_tables.end()) t = it->second.get();
  }
  if (!t) return false;
  std::lock_guard<std::mutex> lk(t->mu);
  f(t->atoms.data());
  return true;
}

bool sameName(const AtomEntry& e, const char* name, size_t len) {
  if (e.len != len) return false;
  for (size_t i = 0; i < len; ++i) {
    char a = e.name[i], b = name[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// An integer atom named by MAKEINTATOM(n) or "#n"; 0 when the name is a string name,
// -1 when it is an invalid integer form.
long integerAtom(PCSZ name) {
  auto v = reinterpret_cast<ULONG_PTR>(name);
  if (v < 0x10000) return (v >= 1 && v < kFirstStringAtom) ? static_cast<long>(v) : -1;
  if (name[0] != '#') return 0;
  if (!name[1]) return -1;
  long n = 0;
  for (const char* p = name + 1; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    n = n * 10 + (*p - '0');
    if (n >= kFirstStringAtom) return -1;
  }
  return n >= 1 ? n : -1;
}

}  // namespace

int32_t slotProcess(uint32_t slot) {
  SharedOpen& so = shared();
  if (!so.block || slot == 0 || slot >= static_cast<uint32_t>(kProcs)) return 0;
  lockBlock(so.block);
  int32_t pid = so.block->procs[slot];
  uint64_t started = so.block->procStart[slot];
  unlockBlock(so.block);
  // Every message to another process asks this: a process found alive a moment ago is
  // taken as alive while it still exists (a zombie of the last 50 ms may pass: its socket is
  // gone, so what is sent to it fails anyway).
  struct Seen {
    int32_t pid;
    uint64_t at;
  };
  static std::mutex mu;
  static Seen seen[kProcs] = {};
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t now = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
  {
    std::lock_guard<std::mutex> lk(mu);
    if (pid > 0 && seen[slot].pid == pid && now - seen[slot].at < 50 && kill(pid, 0) == 0) return pid;
  }
  bool alive = processAlive(pid, started);
  std::lock_guard<std::mutex> lk(mu);
  seen[slot] = alive ? Seen{pid, now} : Seen{0, 0};
  return alive ? pid : 0;
}

uint32_t processSlotEpoch() { return shared().epoch; }

void sweepDeadListeners() {
  std::string dir;
  if (vorn::env::runtimeDir(dir) != NO_ERROR) return;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> dead;
  while (dirent* e = readdir(d)) {
    // "<prefix>win.<pid>", any prefix: the listener of a process of that id.
    const char* tail = strstr(e->d_name, "win.");
    while (tail && strstr(tail + 1, "win.")) tail = strstr(tail + 1, "win.");
    if (!tail || !tail[4]) continue;
    if (tail - e->d_name >= 5 && strncmp(tail - 5, "pipe.", 5) == 0) continue;  // a named pipe
    char* end = nullptr;
    long pid = strtol(tail + 4, &end, 10);
    if (*end || pid <= 0 || pid > 0x7fffffff) continue;
    // Only an id no process has now: a socket whose id a live process holds is left alone
    // (the process may be the one it belongs to).
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    dead.push_back(dir + "/" + e->d_name);
  }
  closedir(d);
  for (const std::string& path : dead) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid())
      unlink(path.c_str());
  }
}

bool withClipShared(const std::function<void(ClipShared&)>& f) {
  SharedBlock* b = shared().block;
  if (!b) return false;
  lockBlock(b);
  f(b->clip);
  unlockBlock(b);
  return true;
}

std::vector<int32_t> liveProcesses() {
  std::vector<int32_t> out;
  SharedOpen& so = shared();
  if (!so.block) return out;
  lockBlock(so.block);
  std::vector<int32_t> pids(so.block->procs + 1, so.block->procs + kProcs);
  std::vector<uint64_t> starts(so.block->procStart + 1, so.block->procStart + kProcs);
  unlockBlock(so.block);
  for (size_t i = 0; i < pids.size(); ++i)
    if (processAlive(pids[i], starts[i])) out.push_back(pids[i]);
  return out;
}

bool clipProcessAlive(int32_t pid) { return processAlive(pid); }

uint32_t processSlot() {
  uint32_t slot = shared().slot;
  if (slot) return slot;
  // Without the shared block handles stay unique inside this process only.
  return 0xff;
}

}  // namespace vorn::wm

using namespace vorn::wm;

HATOMTBL WinQuerySystemAtomTable(void) { return shared().block ? kSystemTable : 0; }

HATOMTBL WinCreateAtomTable(ULONG, ULONG) {
  std::lock_guard<std::mutex> lk(g_tablesMu);
  HATOMTBL h = g_nextTable++;
  g_tables[h] = std::make_unique<PrivateTable>();
  return h;
}

HATOMTBL WinDestroyAtomTable(HATOMTBL h) {
  std::lock_guard<std::mutex> lk(g_tablesMu);
  if (g_tables.erase(h)) return 0;
  setError(PMERR_INVALID_HATOMTBL);
  return h;
}

ATOM WinAddAtom(HATOMTBL h, PCSZ name) {
  if (!name) {
    setError(PMERR_INVALID_ATOM_NAME);
    return 0;
  }
  long ia = integerAtom(name);
  if (ia < 0) {
    setError(PMERR_INVALID_INTEGER_ATOM);
    return 0;
  }
  if (ia > 0) return static_cast<ATOM>(ia);
  size_t len = strnlen(name, 256);
  if (len == 0 || len > 255) {
    setError(PMERR_INVALID_ATOM_NAME);
    return 0;
  }
  ATOM result = 0;
  bool full = false;
  bool ok = withTable(h, [&](AtomEntry* atoms) {
    int freeIdx = -1;
    for (int i = 0; i < kAtoms; ++i) {
      AtomEntry& e = atoms[i];
      if (e.usage == 0) {
        if (freeIdx < 0) freeIdx = i;
        continue;
      }
      if (sameName(e, name, len)) {
        if (e.usage < 0xffff) e.usage++;
        result = static_cast<ATOM>(kFirstStringAtom + i);
        return;
      }
    }
    if (freeIdx < 0) {
      full = true;
      return;
    }
    AtomEntry& e = atoms[freeIdx];
    e.usage = 1;
    e.len = static_cast<uint8_t>(len);
    memcpy(e.name, name, len);
    e.name[len] = 0;
    result = static_cast<ATOM>(kFirstStringAtom + freeIdx);
  });
  if (!ok) setError(PMERR_INVALID_HATOMTBL);
  if (full) setError(PMERR_ATOM_TABLE_FULL);
  return result;
}

ATOM WinFindAtom(HATOMTBL h, PCSZ name) {
  if (!name) {
    setError(PMERR_INVALID_ATOM_NAME);
    return 0;
  }
  long ia = integerAtom(name);
  if (ia < 0) {
    setError(PMERR_INVALID_INTEGER_ATOM);
    return 0;
  }
  if (ia > 0) return static_cast<ATOM>(ia);
  size_t len = strnlen(name, 256);
  if (len == 0 || len > 255) {
    setError(PMERR_INVALID_ATOM_NAME);
    return 0;
  }
  ATOM result = 0;
  bool ok = withTable(h, [&](AtomEntry* atoms) {
    for (int i = 0; i < kAtoms; ++i) {
      if (atoms[i].usage && sameName(atoms[i], name, len)) {
        result = static_cast<ATOM>(kFirstStringAtom + i);
        return;
      }
    }
  });
  if (!ok) setError(PMERR_INVALID_HATOMTBL);
  if (ok && !result) setError(PMERR_ATOM_NAME_NOT_FOUND);
  return result;
}

ATOM WinDeleteAtom(HATOMTBL h, ATOM atom) {
  if (atom == 0) return 0;
  if (atom < kFirstStringAtom) return 0;
  if (!isTableAtom(atom)) {
    setError(PMERR_ATOM_NAME_NOT_FOUND);
    return atom;
  }
  bool found = false;
  bool ok = withTable(h, [&](AtomEntry* atoms) {
    AtomEntry& e = atoms[atom - kFirstStringAtom];
    if (e.usage == 0) return;
    found = true;
    if (e.usage != 0xffff) e.usage--;
    if (e.usage == 0) e.len = 0;
  });
  if (!ok || !found) {
    setError(ok ? PMERR_ATOM_NAME_NOT_FOUND : PMERR_INVALID_HATOMTBL);
    return atom;
  }
  return 0;
}

ULONG WinQueryAtomUsage(HATOMTBL h, ATOM atom) {
  if (atom == 0) return 0;
  if (atom < kFirstStringAtom) return 0xffff;
  if (!isTableAtom(atom)) return 0;
  ULONG usage = 0;
  withTable(h, [&](AtomEntry* atoms) { usage = atoms[atom - kFirstStringAtom].usage; });
  return usage;
}

ULONG WinQueryAtomName(HATOMTBL h, ATOM atom, PSZ buf, ULONG cch) {
  if (!buf || cch == 0 || atom == 0) return 0;
  std::string name;
  if (atom < kFirstStringAtom) {
    name = "#";
    name.append(std::to_string(atom));
  } else {
    bool found = false;
    if (isTableAtom(atom)) withTable(h, [&](AtomEntry* atoms) {
      const AtomEntry& e = atoms[atom - kFirstStringAtom];
      if (e.usage) {
        found = true;
        name.assign(e.name, e.len);
      }
    });
    if (!found) {
      setError(PMERR_ATOM_NAME_NOT_FOUND);
      buf[0] = 0;
      return 0;
    }
  }
  ULONG n = std::min<ULONG>(static_cast<ULONG>(name.size()), cch - 1);
  memcpy(buf, name.data(), n);
  buf[n] = 0;
  return n;
}

ULONG WinQueryAtomLength(HATOMTBL h, ATOM atom) {
  char buf[257];
  return WinQueryAtomName(h, atom, buf, sizeof buf);
}
