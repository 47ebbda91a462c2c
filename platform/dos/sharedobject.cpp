// Shared-memory objects with a header page: a robust lock and the table of the processes
// that hold the object.  See SharedObject in internal.h.
#include "internal.h"
#include "pm/vornenv.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#ifdef VORN_TSAN
#include <sanitizer/tsan_interface.h>
#endif
#include <dirent.h>
#include <fcntl.h>
#include <cstdio>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::dos {

namespace {
constexpr uint32_t kMagic = 0x4D485356;  // "VSHM"
// 2: kept objects.  Their readers entering the table changed no byte of the layout, so the
// version stayed: programs built before still share every object with these.
constexpr uint32_t kVersion = 2;
constexpr uint32_t kAttached = 1;
constexpr uint32_t kPending = 2;  // given to the process, not yet mapped there

struct Entry {
  int32_t pid;
  uint32_t state;
  uint64_t start;
};

size_t pageSize() {
  static const size_t p = size_t(sysconf(_SC_PAGESIZE));
  return p;
}
size_t roundUp(size_t n) { return (n + pageSize() - 1) / pageSize() * pageSize(); }

std::atomic<unsigned> g_tmpCounter{0};

// Whether any process of the machine has the file (by device and inode) mapped, as its
// maps in /proc say.  Processes whose maps cannot be read are not the user's, and the
// object's mode (0600) keeps them from mapping it.
bool anyProcessMaps(dev_t dev, ino_t ino) {
  DIR* d = opendir("/proc");
  if (d == nullptr) return true;  // cannot tell: assume it is in use
  bool found = false;
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x", unsigned(major(dev)), unsigned(minor(dev)));
  while (!found) {
    struct dirent* e = readdir(d);
    if (e == nullptr) break;
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string path = std::string("/proc/") + e->d_name + "/maps";
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) continue;
    char line[512];
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
      char devText[32] = "";
      unsigned long long inode = 0;
      if (std::sscanf(line, "%*s %*s %*s %31s %llu", devText, &inode) == 2 && inode == ino &&
          std::strcmp(devText, wanted) == 0)
        found = true;
    }
    std::fclose(f);
  }
  closedir(d);
  return found;
}
}  // namespace

bool SharedObject::removeDamaged(const std::string& objName) {
  // Only the user's own regular object, mapped by no process, and only while the name still
  // stands for the object examined.
  int fd = shm_open(objName.c_str(), O_RDONLY | O_NOFOLLOW, 0);
  if (fd < 0) return errno == ENOENT;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
  close(fd);
  if (!ok || anyProcessMaps(st.st_dev, st.st_ino)) return false;
  std::string path = std::string(shmDir()) + objName;
  struct stat now;
  if (stat(path.c_str(), &now) != 0) return errno == ENOENT;
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return true;  // already replaced
  return shm_unlink(objName.c_str()) == 0 || errno == ENOENT;
}

struct SharedObject::Header {
  uint32_t magic;
  uint32_t version;
  uint64_t size;
  uint32_t dead;  // removed: whoever still finds it must not use it
  uint32_t count;
  pthread_mutex_t lock;
  Entry entries[160];
  uint32_t kept;  // handed to the system: no process holds it, only dropKept removes it
};

bool SharedObject::headerFits() {
  static_assert(sizeof(Header) <= kHeaderSize, "the header fits its page");
  return true;
}

SharedObject::~SharedObject() {
  if (base_) munmap(base_, mapped_ + (guarded_ ? pageSize() : 0));
}

bool SharedObject::lockHeader() {
  // Holders only edit the process table, which takes no time: a lock still held after a few
  // seconds is held by no live thread (a damaged or hostile object), and waiting for it
  // would hang whoever attaches, even before its main.
  // The deadline lies on the monotonic clock, as for every timed wait of the layer.
  struct timespec deadline = monotonicDeadline(kHeaderLockWaitMs);
#ifdef VORN_TSAN
  // The thread sanitizer does not see a lock taken this way: it is told of it here (a lock
  // left by a dead owner counts as taken).
  __tsan_mutex_pre_lock(&header()->lock, __tsan_mutex_try_lock);
#endif
  int rc = pthread_mutex_clocklock(&header()->lock, CLOCK_MONOTONIC, &deadline);
#ifdef VORN_TSAN
  unsigned taken = rc == 0 || rc == EOWNERDEAD ? 0u : unsigned(__tsan_mutex_try_lock_failed);
  __tsan_mutex_post_lock(&header()->lock, __tsan_mutex_try_lock | taken, 0);
#endif
  if (rc == EOWNERDEAD) {
    // A process died holding it: the table edits are single stores, keep them.
    pthread_mutex_consistent(&header()->lock);
    rc = 0;
  }
  return rc == 0;
}

void SharedObject::unlockHeader() { pthread_mutex_unlock(&header()->lock); }

void SharedObject::reapLocked() {
  Header* h = header();
  uint32_t n = h->count > 160 ? 160 : h->count;
  uint32_t i = 0;
  while (i < n) {
    if (!processAlive(h->entries[i].pid, h->entries[i].start)) {
      h->entries[i] = h->entries[n - 1];
      n--;
    } else {
      i++;
    }
  }
  h->count = n;
}

ULONG SharedObject::liveLocked() {
  reapLocked();
  return header()->count;
}

void SharedObject::removeNameLocked() {
  // Only while the name still stands for this very object: a new object of the same name
  // can be published only after this one's name is gone, which needs this lock.
  if (nameStands()) shm_unlink(name_.c_str());
}

APIRET SharedObject::openExisting(const std::string& objName, Mode mode, bool claimGrant,
                                  std::shared_ptr<SharedObject>* out, bool* retry) {
  *retry = false;
  int fd = shm_open(objName.c_str(), O_RDWR, 0);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : fromErrno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  if (size_t(st.st_size) < kHeaderSize) {  // not one of ours: too small for the header
    close(fd);
    return ERROR_INVALID_DATA;
  }
  void* p = mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
  std::shared_ptr<SharedObject> obj(new SharedObject);
  obj->name_ = objName;
  obj->base_ = static_cast<unsigned char*>(p);
  obj->mapped_ = size_t(st.st_size);
  obj->dev_ = st.st_dev;
  obj->ino_ = st.st_ino;
  Header* h = obj->header();
  if (h->magic != kMagic || h->version != kVersion || kHeaderSize + roundUp(h->size) != obj->mapped_)
    return ERROR_INVALID_DATA;
  obj->size_ = size_t(h->size);
  // A header lock that no live thread gives up makes the object unusable, like a damaged
  // header: attach replaces it once no process has it mapped.
  if (!obj->lockHeader()) return ERROR_INVALID_DATA;
  if (h->dead) {
    obj->removeNameLocked();
    obj->unlockHeader();
    *retry = true;
    return ERROR_FILE_NOT_FOUND;
  }
  obj->reapLocked();
  pid_t me = selfPid();
  int mine = -1;
  for (uint32_t i = 0; i < h->count; i++)
    if (h->entries[i].pid == me) mine = int(i);
  if (claimGrant) {
    if (mine < 0) {
      obj->unlockHeader();
      return ERROR_ACCESS_DENIED;
    }
    h->entries[mine].state = kAttached;
  } else {
    if (h->kept) {
      obj->unlockHeader();
      return ERROR_ACCESS_DENIED;
    }
    if (h->count == 0) {
      // Every process that had it died: it is gone, and made anew when asked for.
      h->dead = 1;
      obj->removeNameLocked();
      obj->unlockHeader();
      *retry = true;
      return ERROR_FILE_NOT_FOUND;
    }
    if (mode == Mode::CreateOnly) {
      obj->unlockHeader();
      return ERROR_ALREADY_EXISTS;
    }
    if (mine < 0) {
      if (h->count >= 160) {
        obj->unlockHeader();
        return ERROR_TOO_MANY_HANDLES;
      }
      h->entries[h->count++] = Entry{int32_t(me), kAttached, ownStartTime()};
    } else {
      h->entries[mine].state = kAttached;
    }
  }
  obj->unlockHeader();
  obj->attached_ = true;
  *out = std::move(obj);
  return NO_ERROR;
}

APIRET SharedObject::createNew(const std::string& objName, size_t cb, Init init, void* ctx,
                               std::shared_ptr<SharedObject>* out, bool* exists) {
  *exists = false;
  std::string tmp = objName + "~t" + std::to_string(selfPid()) + "." + std::to_string(g_tmpCounter++);
  int fd = shm_open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return fromErrno(errno);
  fchmod(fd, 0600);
  size_t total = kHeaderSize + roundUp(cb);
  // The block is a file in shared memory, so the file size limit applies to it, and going past
  // the limit ends the process with SIGXFSZ unless that is ignored (it is not yet while the
  // libraries load): such a block is memory we cannot have.
  struct rlimit fsize;
  if (getrlimit(RLIMIT_FSIZE, &fsize) == 0 && fsize.rlim_cur != RLIM_INFINITY && total > fsize.rlim_cur) {
    close(fd);
    shm_unlink(tmp.c_str());
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  // Reserve the memory now, so that touching it later can never fault.
  int frc = posix_fallocate(fd, 0, off_t(total));
  if (frc != 0) {
    close(fd);
    shm_unlink(tmp.c_str());
    return frc == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : fromErrno(frc);
  }
  struct stat st;
  fstat(fd, &st);
  void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) {
    shm_unlink(tmp.c_str());
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::shared_ptr<SharedObject> obj(new SharedObject);
  obj->name_ = objName;
  obj->base_ = static_cast<unsigned char*>(p);
  obj->mapped_ = total;
  obj->size_ = cb;
  obj->dev_ = st.st_dev;
  obj->ino_ = st.st_ino;
  Header* h = obj->header();
  h->version = kVersion;
  h->size = cb;
  h->dead = 0;
  h->count = 1;
  h->entries[0] = Entry{int32_t(selfPid()), kAttached, ownStartTime()};
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&h->lock, &a);
  pthread_mutexattr_destroy(&a);
  if (init) init(obj->data(), cb, ctx);
  h->magic = kMagic;
  std::string from = std::string(shmDir()) + tmp;
  std::string to = std::string(shmDir()) + objName;
  int lrc = link(from.c_str(), to.c_str());
  int lerr = errno;
  shm_unlink(tmp.c_str());
  if (lrc != 0) {
    if (lerr == EEXIST) *exists = true;
    return lerr == EEXIST ? ERROR_ALREADY_EXISTS : fromErrno(lerr);
  }
  obj->attached_ = true;
  *out = std::move(obj);
  return NO_ERROR;
}

APIRET SharedObject::attach(const std::string& objName, Mode mode, size_t cb, Init init, void* ctx,
                            std::shared_ptr<SharedObject>* out, bool* created) {
  if (created) *created = false;
  sweepOnce();
  if (mode == Mode::CreateOnly) {
    // Most such names are new (a giveable block's always is): made at once, without first
    // looking for an object of the name; one that is there is dealt with below.
    bool exists = false;
    APIRET rc = createNew(objName, cb, init, ctx, out, &exists);
    if (rc == NO_ERROR) {
      if (created) *created = true;
      return rc;
    }
    if (!exists) return rc;
  }
  for (int attempt = 0; attempt < 100; attempt++) {
    bool retry = false;
    APIRET rc = openExisting(objName, mode, false, out, &retry);
    if (rc == NO_ERROR || rc == ERROR_ALREADY_EXISTS) return rc;
    // An object of the name that is not one of ours (wrong magic, version or size) would
    // keep the name unusable until the user removed it by hand: it is replaced when it is
    // the user's own and no process has it mapped.
    if (rc == ERROR_INVALID_DATA && mode != Mode::OpenOnly && attempt < 3 && removeDamaged(objName)) continue;
    if (rc != ERROR_FILE_NOT_FOUND) return rc;
    if (mode == Mode::OpenOnly) {
      if (retry) continue;  // it may have been made anew meanwhile
      return rc;
    }
    bool exists = false;
    rc = createNew(objName, cb, init, ctx, out, &exists);
    if (rc == NO_ERROR) {
      if (created) *created = true;
      return rc;
    }
    if (!exists) return rc;
    if (mode == Mode::CreateOnly) {
      // Someone else published it first; it counts as taken unless it turns out abandoned.
      rc = openExisting(objName, Mode::CreateOnly, false, out, &retry);
      if (rc == ERROR_ALREADY_EXISTS) return rc;
      if (rc != ERROR_FILE_NOT_FOUND) return rc;
    }
  }
  return ERROR_ACCESS_DENIED;
}

APIRET SharedObject::claim(const std::string& objName, std::shared_ptr<SharedObject>* out) {
  bool retry = false;
  APIRET rc = openExisting(objName, Mode::OpenOnly, true, out, &retry);
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_PARAMETER : rc;
}

void SharedObject::detach() {
  if (!attached_) return;
  attached_ = false;
  if (!lockHeader()) return;
  Header* h = header();
  pid_t me = selfPid();
  for (uint32_t i = 0; i < h->count; i++) {
    if (h->entries[i].pid == me) {
      h->entries[i] = h->entries[h->count - 1];
      h->count--;
      break;
    }
  }
  if (liveLocked() == 0 && !h->kept) {
    h->dead = 1;
    removeNameLocked();
  }
  unlockHeader();
}

APIRET SharedObject::keep(const std::string& newName) {
  if (!lockHeader()) return ERROR_ACCESS_DENIED;
  Header* h = header();
  std::string from = std::string(shmDir()) + name_;
  std::string to = std::string(shmDir()) + newName;
  // link + unlink rather than rename: an object of that name (there should be none) is never
  // replaced.
  if (link(from.c_str(), to.c_str()) != 0) {
    int err = errno;
    unlockHeader();
    return err == EEXIST ? ERROR_ALREADY_EXISTS : fromErrno(err);
  }
  h->kept = 1;
  removeNameLocked();
  name_ = newName;
  unlockHeader();
  return NO_ERROR;
}

APIRET SharedObject::openKept(const std::string& objName, std::shared_ptr<SharedObject>* out) {
  // Opened for writing only so that the header page can be: the reader enters the table,
  // and a block is made anew from these pages only once no live process maps it.
  int fd = shm_open(objName.c_str(), O_RDWR, 0);
  if (fd < 0) return errno == ENOENT ? ERROR_INVALID_PARAMETER : fromErrno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || size_t(st.st_size) < kHeaderSize) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  const size_t total = size_t(st.st_size);
  // The header writable, the data read-only and mapped at once (a reader reads it all, and
  // one call maps the pages for less than a fault each), then an inaccessible page, so that a
  // reader running past the end of a block whose size is a whole number of pages faults at
  // once instead of reading whatever mapping happens to follow.
  void* area = mmap(nullptr, total + pageSize(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  bool mapped = area != MAP_FAILED &&
                mmap(area, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED &&
                (total == kHeaderSize ||
                 mmap(static_cast<unsigned char*>(area) + kHeaderSize, total - kHeaderSize, PROT_READ,
                      MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, off_t(kHeaderSize)) != MAP_FAILED);
  close(fd);
  if (!mapped) {
    if (area != MAP_FAILED) munmap(area, total + pageSize());
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::shared_ptr<SharedObject> obj(new SharedObject);
  obj->name_ = objName;
  obj->base_ = static_cast<unsigned char*>(area);
  obj->guarded_ = true;
  obj->mapped_ = total;
  obj->dev_ = st.st_dev;
  obj->ino_ = st.st_ino;
  Header* h = obj->header();
  if (h->magic != kMagic || h->version != kVersion || kHeaderSize + roundUp(h->size) != obj->mapped_)
    return ERROR_INVALID_DATA;
  if (!obj->lockHeader()) return ERROR_INVALID_DATA;
  // Checked under the lock: a block given back to its maker is kept no longer.
  APIRET rc = NO_ERROR;
  if (!h->kept || h->dead) {
    rc = ERROR_INVALID_PARAMETER;
  } else {
    obj->reapLocked();
    if (h->count >= 160) {
      rc = ERROR_TOO_MANY_HANDLES;
    } else {
      h->entries[h->count++] = Entry{int32_t(selfPid()), kAttached, ownStartTime()};
      obj->size_ = size_t(h->size);
      obj->attached_ = true;
    }
  }
  obj->unlockHeader();
  if (rc == NO_ERROR) *out = std::move(obj);
  return rc;
}

APIRET SharedObject::dropKept(const std::string& objName) {
  return shm_unlink(objName.c_str()) == 0 ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

bool SharedObject::nameStands() const {
  std::string path = std::string(shmDir()) + name_;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

bool SharedObject::setAccessible(bool accessible) {
  return mprotect(base_, mapped_, accessible ? PROT_READ | PROT_WRITE : PROT_NONE) == 0;
}

SharedObject::Recycled SharedObject::recycle(const std::string& newName) {
  if (attached_ || guarded_) return Recycled::Gone;
  if (!lockHeader()) {
    // Unusable (a lock nobody gives up): not made again, but not left behind either.
    if (!nameStands()) return Recycled::Gone;
    shm_unlink(name_.c_str());
    return Recycled::Dropped;
  }
  Header* h = header();
  Recycled r = Recycled::Gone;
  if (h->kept && !h->dead && nameStands()) {
    reapLocked();
    std::string from = std::string(shmDir()) + name_;
    std::string to = std::string(shmDir()) + newName;
    if (h->count == 0 && link(from.c_str(), to.c_str()) == 0) {
      shm_unlink(name_.c_str());
      name_ = newName;
      h->kept = 0;
      h->count = 1;
      h->entries[0] = Entry{int32_t(selfPid()), kAttached, ownStartTime()};
      size_ = size_t(h->size);
      attached_ = true;
      r = Recycled::Made;
    } else {
      // Still mapped elsewhere: those mappings keep the pages, the name goes.
      removeNameLocked();
      r = Recycled::Dropped;
    }
  }
  unlockHeader();
  return r;
}

ULONG SharedObject::liveCount() {
  if (!lockHeader()) return 0;
  ULONG n = liveLocked();
  unlockHeader();
  return n;
}

APIRET SharedObject::grant(pid_t pid) {
  // The start time that tells this process from a later one of the same id: the one the
  // liveness check just went by (it reads /proc at most every 20 ms per process).
  uint64_t start = 0;
  if (!processAliveSince(pid, 0, &start)) return ERROR_INVALID_PARAMETER;
  if (!lockHeader()) return ERROR_ACCESS_DENIED;
  Header* h = header();
  reapLocked();
  for (uint32_t i = 0; i < h->count; i++) {
    if (h->entries[i].pid == pid) {
      unlockHeader();
      return NO_ERROR;
    }
  }
  if (h->count >= 160) {
    unlockHeader();
    return ERROR_TOO_MANY_HANDLES;
  }
  h->entries[h->count++] = Entry{int32_t(pid), kPending, start};
  unlockHeader();
  return NO_ERROR;
}

bool SharedObject::takeBackAs(size_t cb) {
  if (!attached_ || guarded_ || kHeaderSize + roundUp(cb) != mapped_ || !lockHeader()) return false;
  Header* h = header();
  reapLocked();
  pid_t me = selfPid();
  bool alone = !h->dead && !h->kept && h->count == 1 && h->entries[0].pid == me &&
               h->entries[0].state == kAttached;
  if (alone) {
    memset(data(), 0, mapped_ - kHeaderSize);
    h->size = cb;
    size_ = cb;
  }
  unlockHeader();
  return alone;
}

bool SharedObject::reclaim() {
  if (attached_ || guarded_ || !lockHeader()) return false;
  Header* h = header();
  bool ok = false;
  // A name is removed only with the object marked removed (or kept): an object that stands
  // is still the one its name stands for.
  if (!h->dead && !h->kept && h->magic == kMagic && kHeaderSize + roundUp(h->size) == mapped_) {
    reapLocked();
    pid_t me = selfPid();
    for (uint32_t i = 0; i < h->count && !ok; i++) {
      if (h->entries[i].pid == me && h->entries[i].state == kPending) {
        h->entries[i].state = kAttached;
        ok = true;
      }
    }
  }
  if (ok) {
    size_ = size_t(h->size);
    attached_ = true;
  }
  unlockHeader();
  return ok;
}

void SharedObject::sweepOnce() {
  static pid_t sweptIn = 0;
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  if (sweptIn == selfPid()) return;
  sweptIn = selfPid();
  std::string stem = vorn::env::shmUserStem();
  DIR* d = opendir(shmDir());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, stem.c_str(), stem.size()) == 0) names.push_back(e->d_name);
  }
  closedir(d);
  for (const std::string& n : names) {
    std::string objName = "/" + n;
    size_t t = n.rfind("~t");
    if (t != std::string::npos) {
      // A temporary: its maker's pid follows "~t".
      pid_t pid = pid_t(std::strtol(n.c_str() + t + 2, nullptr, 10));
      if (pid > 0 && !processAlive(pid, 0)) shm_unlink(objName.c_str());
      continue;
    }
    int fd = shm_open(objName.c_str(), O_RDWR, 0);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || size_t(st.st_size) < kHeaderSize) {
      close(fd);
      continue;
    }
    void* p = mmap(nullptr, size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) continue;
    SharedObject obj;
    obj.name_ = objName;
    obj.base_ = static_cast<unsigned char*>(p);
    obj.mapped_ = size_t(st.st_size);
    obj.dev_ = st.st_dev;
    obj.ino_ = st.st_ino;
    Header* h = obj.header();
    // Never waits: a block whose lock is busy is in use and left alone.
    int lrc = h->magic == kMagic && h->version == kVersion ? pthread_mutex_trylock(&h->lock) : EBUSY;
    if (lrc == EOWNERDEAD) {
      pthread_mutex_consistent(&h->lock);
      lrc = 0;
    }
    if (lrc == 0) {
      if (!h->kept && (h->dead || obj.liveLocked() == 0)) {
        h->dead = 1;
        obj.removeNameLocked();
      }
      obj.unlockHeader();
    }
  }
}

}  // namespace vorn::dos
