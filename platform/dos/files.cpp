// Files: DosOpen with share modes that hold across processes, reading, writing, seeking,
// deleting, moving, and extended attributes as Linux user xattrs.
//
// Share modes are kept as open-file-description locks on four bytes far beyond any data:
// every opener holds shared locks on the bytes that say which access it has and which it
// denies, and checks the others' bytes; the locks go with the descriptors, so a process
// that dies releases them.
#include "files.h"
#include "pm/cp850.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vorn::dos {

OpenFile::~OpenFile() {
  // lockFd is often the same descriptor as fd; closing it twice could hit a descriptor another
  // thread has just been given.
  if (lockFd >= 0 && lockFd != fd) ::close(lockFd);
  if (fd >= 0) ::close(fd);
  if (listenFd >= 0) ::close(listenFd);
  if (kind == Kind::PipeServer && !path.empty()) {
    struct stat st;
    // Removes the socket file only while the path still leads to the same device and inode, so a
    // newer server's socket under that name stays.
    if (stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) unlink(path.c_str());
  }
}

HandleTable<OpenFile>& fileTable() {
  // Never deleted, so calls made late in process exit still find the table.
  static auto* t = new HandleTable<OpenFile>(kTagFile);
  return *t;
}

}  // namespace vorn::dos

using namespace vorn::dos;

namespace {

// Still below the largest signed 64-bit offset with the lock numbers added: kDenyWrite lands on
// 0x7FFFFFFF00000003.
constexpr off_t kLockBase = off_t(0x7FFFFFFF00000000LL);
enum LockByte { kAccRead = 0, kAccWrite = 1, kDenyRead = 2, kDenyWrite = 3 };

// Takes a shared lock, so several openers can hold the same byte at once. The descriptor must be
// open for reading, which F_RDLCK demands. The call does not wait.
bool lockByte(int fd, int which) {
  struct flock fl{};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + which;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Someone else (another open file description) holds a lock on the byte.
bool othersHold(int fd, int which) {
  // Asks whether an exclusive lock could be placed, without placing it. Any shared lock of another
  // open file description stands in the way; locks of this same description do not. The kernel
  // sets l_type to F_UNLCK when nothing conflicts.
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + which;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool othersHoldAny(int fd) {
  for (int b = kAccRead; b <= kDenyWrite; b++)
    if (othersHold(fd, b)) return true;
  return false;
}

// ENOENT means a missing file when the folder exists, else a missing path.
APIRET missing(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  // For "/a/b.txt" the folder is "/a"; for "/b.txt" it must be "/" and not an empty string.
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

APIRET pathError(int err, const std::string& path) {
  if (err == ENOENT) return missing(path);
  return fromErrno(err);
}

// File names are code page 850 inside the system and UTF-8 on the file system: the one
// place they are converted on the way in.
APIRET checkPath(PCSZ psz, std::string& out) {
  if (!psz) return ERROR_INVALID_PARAMETER;
  // The scan is bounded, so a text without an end is not read past PATH_MAX.
  size_t n = strnlen(psz, PATH_MAX);
  if (n >= PATH_MAX) return ERROR_FILENAME_EXCED_RANGE;
  if (n == 0) return ERROR_INVALID_NAME;
  out.clear();
  vorn::cp850::appendUtf8(psz, n, out);
  // Tested again after the conversion, because one code page byte above 127 becomes two or more
  // bytes in UTF-8.
  if (out.size() >= PATH_MAX) return ERROR_FILENAME_EXCED_RANGE;
  return NO_ERROR;
}

// Validates an FEA2 list of cbList bytes; applies it when fd >= 0.  *oError: offset of
// the faulty entry.
APIRET walkEAs(const FEA2LIST* list, int fd, ULONG* oError) {
  // Runs through the entries by their offsets and copies each multi-byte number out with memcpy,
  // since entries need not be aligned. With fd below zero it only checks.
  if (!list) return ERROR_INVALID_PARAMETER;
  const unsigned char* base = reinterpret_cast<const unsigned char*>(list);
  ULONG cbList;
  std::memcpy(&cbList, base, 4);
  // The length counts its own 4 bytes, so 4 is an empty list; the upper limit is 262144 bytes.
  if (cbList < 4 || cbList > 0x10000 * 4) return ERROR_EA_LIST_INCONSISTENT;
  size_t off = 4;
  while (off < cbList) {
    // Set before the entry is examined, so every error return below already points at it.
    if (oError) *oError = ULONG(off);
    // Each entry starts with 8 fixed bytes: the step to the next entry, one byte not looked at
    // here, the name length at 5 and the value length at 6.
    if (off + 8 > cbList) return ERROR_EA_LIST_INCONSISTENT;
    ULONG next;
    std::memcpy(&next, base + off, 4);
    BYTE cbName = base[off + 5];
    USHORT cbValue;
    std::memcpy(&cbValue, base + off + 6, 2);
    // Fixed part, name, closing null and value: a 5-letter name with a 10-byte value needs 8 + 5 +
    // 1 + 10 = 24 bytes.
    size_t need = 8 + size_t(cbName) + 1 + cbValue;
    if (off + need > cbList) return ERROR_EA_LIST_INCONSISTENT;
    const char* name = reinterpret_cast<const char*>(base + off + 8);
    // The null must stand exactly at the stated length, with none earlier.
    if (cbName == 0 || name[cbName] != 0 || strnlen(name, cbName) != cbName) return ERROR_INVALID_EA_NAME;
    if (fd >= 0) {
      std::string key = "user." + std::string(name, cbName);
      const void* value = base + off + 8 + cbName + 1;
      // An empty value means delete the attribute; deleting one that is not there is accepted
      // below.
      int rc = cbValue ? fsetxattr(fd, key.c_str(), value, cbValue, 0) : fremovexattr(fd, key.c_str());
      if (rc != 0) {
        if (errno == ENOTSUP) return NO_ERROR;  // no EAs on this file system: skipped
        if (!(cbValue == 0 && errno == ENODATA)) return errno == ENOSPC || errno == E2BIG ? ERROR_DISK_FULL : fromErrno(errno);
      }
    }
    if (next == 0) break;
    // A step shorter than the entry would make entries overlap. Since need is at least 10, this
    // also guarantees that the loop moves forward.
    if (next < need) return ERROR_EA_LIST_INCONSISTENT;
    off += next;
  }
  if (oError) *oError = 0;
  return NO_ERROR;
}

APIRET setEAs(int fd, PEAOP2 eaop) {
  if (!eaop) return ERROR_INVALID_PARAMETER;
  // The first pass only checks. A malformed entry late in the list is thus found before an earlier
  // one has been written to the file.
  APIRET rc = walkEAs(eaop->fpFEA2List, -1, &eaop->oError);
  if (rc != NO_ERROR) return rc;
  return walkEAs(eaop->fpFEA2List, fd, &eaop->oError);
}

}  // namespace

// Works in a fixed order: check the arguments, open or create, check sharing, then truncate, size
// and set attributes, and only at the end hand out a handle. Every early return drops the
// OpenFile, whose destructor closes the descriptors and so releases the share locks.
APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute, ULONG ulOpenFlags,
               ULONG ulOpenMode, PEAOP2 peaop2) {
  if (!phf || !pulAction) return ERROR_INVALID_PARAMETER;
  *phf = 0;
  std::string path;
  APIRET rc = checkPath(pszFileName, path);
  if (rc != NO_ERROR) return rc;
  std::string pipe;
  if (pipeName(path.c_str(), pipe)) {
    // A pipe is made by its server, so a client can only open one that exists; create and replace
    // actions are refused.
    if ((ulOpenFlags & 0x0F) != OPEN_ACTION_OPEN_IF_EXISTS) return ERROR_INVALID_PARAMETER;
    return openPipeClient(pipe, phf, pulAction);
  }
  ULONG access = ulOpenMode & 0x7;
  ULONG share = ulOpenMode & 0x70;
  ULONG ifExists = ulOpenFlags & 0x0F;
  ULONG ifNew = ulOpenFlags & 0xF0;
  if (access > OPEN_ACCESS_READWRITE) return ERROR_INVALID_ACCESS;
  if (share < OPEN_SHARE_DENYREADWRITE || share > OPEN_SHARE_DENYNONE) return ERROR_INVALID_PARAMETER;
  if (ifExists > OPEN_ACTION_REPLACE_IF_EXISTS || (ifNew != 0 && ifNew != OPEN_ACTION_CREATE_IF_NEW))
    return ERROR_INVALID_PARAMETER;
  // Failing both when the file exists and when it does not would leave no way to succeed.
  if (ifExists == OPEN_ACTION_FAIL_IF_EXISTS && ifNew == OPEN_ACTION_FAIL_IF_NEW) return ERROR_INVALID_PARAMETER;
  if (ulOpenMode & OPEN_FLAGS_DASD) return ERROR_INVALID_PARAMETER;
  if (ulOpenFlags & ~ULONG(0xFF)) return ERROR_INVALID_PARAMETER;

  bool wantRead = access != OPEN_ACCESS_WRITEONLY;
  bool wantWrite = access != OPEN_ACCESS_READONLY;
  bool denyRead = share == OPEN_SHARE_DENYREADWRITE || share == OPEN_SHARE_DENYREAD;
  bool denyWrite = share == OPEN_SHARE_DENYREADWRITE || share == OPEN_SHARE_DENYWRITE;
  int oflags = (wantRead && wantWrite) ? O_RDWR : wantWrite ? O_WRONLY : O_RDONLY;
  // Never waited on: a FIFO or a device named as a file would block the open.
  oflags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (ulOpenMode & OPEN_FLAGS_WRITE_THROUGH) oflags |= O_DSYNC;

  auto f = std::make_shared<OpenFile>();
  bool created = false;
  // Opens first and creates with O_EXCL only after ENOENT, so created is true exactly when this
  // call made the file. EEXIST means another program made it in between, and the plain open is
  // tried again. A dangling link gives ENOENT and then EEXIST every time; the limit ends that
  // after 11 tries at creating.
  for (int attempt = 0;; attempt++) {
    f->fd = ::open(path.c_str(), oflags);
    if (f->fd >= 0) break;
    if (errno != ENOENT || ifNew != OPEN_ACTION_CREATE_IF_NEW || attempt > 10) return pathError(errno, path);
    // The mode applies to later opens: even with 0444 the descriptor made here keeps the access
    // asked for.
    mode_t perm = (ulAttribute & FILE_READONLY) ? 0444 : 0666;
    f->fd = ::open(path.c_str(), oflags | O_CREAT | O_EXCL, perm);
    if (f->fd >= 0) {
      created = true;
      break;
    }
    if (errno != EEXIST) return pathError(errno, path);
  }
  struct stat st;
  if (fstat(f->fd, &st) != 0) return fromErrno(errno);
  // A read-only open of a folder succeeds on Linux, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  // Files are regular files: a FIFO, socket or device is refused at once.
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  {
    // O_NONBLOCK was needed for the open alone; later reads and writes should wait as usual.
    int fl = fcntl(f->fd, F_GETFL);
    if (fl >= 0) fcntl(f->fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  if (!created && ifExists == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;

  // The share check comes before anything changes the file.
  if (wantRead) {
    // The shared locks need a descriptor open for reading, and this one is.
    f->lockFd = f->fd;
  } else {
    // A write-only descriptor cannot carry the shared locks, so a second one is opened for
    // reading. Device and inode are compared because the path may have come to name another file
    // since the first open.
    int lfd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat ls;
    if (lfd >= 0 && fstat(lfd, &ls) == 0 && ls.st_dev == st.st_dev && ls.st_ino == st.st_ino) {
      f->lockFd = lfd;
    } else if (lfd >= 0) {
      ::close(lfd);
    }
  }
  if (f->lockFd >= 0 && S_ISREG(st.st_mode)) {
    int fd = f->lockFd;
    // Own locks are set before the others' are looked at. Of two programs opening at the same
    // moment, at least one then sees the other; looking first could let both pass.
    bool ok = (!wantRead || lockByte(fd, kAccRead)) && (!wantWrite || lockByte(fd, kAccWrite)) &&
              (!denyRead || lockByte(fd, kDenyRead)) && (!denyWrite || lockByte(fd, kDenyWrite));
    // Example: a reader that denies writing holds bytes 0 and 3. A later writer locks byte 1,
    // finds byte 3 held and gets ERROR_SHARING_VIOLATION. The last two tests cover the reverse
    // order, where the writer came first.
    bool conflict = !ok || (wantRead && othersHold(fd, kDenyRead)) || (wantWrite && othersHold(fd, kDenyWrite)) ||
                    (denyRead && othersHold(fd, kAccRead)) || (denyWrite && othersHold(fd, kAccWrite));
    if (conflict) return ERROR_SHARING_VIOLATION;
  }

  ULONG action = created ? FILE_CREATED : FILE_EXISTED;
  if (!created && ifExists == OPEN_ACTION_REPLACE_IF_EXISTS) {
    // Replacing also works for a read-only open, but ftruncate needs write access, so a writable
    // descriptor is borrowed for the moment.
    int tfd = wantWrite ? f->fd : ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (tfd < 0) return fromErrno(errno);
    int trc = ftruncate(tfd, 0);
    // Kept now, because close may overwrite errno.
    int terr = errno;
    if (tfd != f->fd) ::close(tfd);
    if (trc != 0) return fromErrno(terr);
    action = FILE_TRUNCATED;
  }
  if ((created || action == FILE_TRUNCATED) && cbFile > 0 && wantWrite) {
    // The first size applies only to a new or emptied file; the bytes up to cbFile read as zeros.
    if (ftruncate(f->fd, off_t(cbFile)) != 0) return fromErrno(errno);
  }
  if (peaop2) {
    rc = setEAs(f->fd, peaop2);
    if (rc != NO_ERROR) return rc;
  }
  // Added to the table last, so no other thread can reach a file whose open might still fail.
  HFILE h = fileTable().add(f);
  if (!h) return ERROR_TOO_MANY_OPEN_FILES;
  *phf = h;
  *pulAction = action;
  return NO_ERROR;
}

APIRET DosRead(HFILE hf, PVOID pBuffer, ULONG cbRead, PULONG pcbActual) {
  if (!pcbActual || (!pBuffer && cbRead)) return ERROR_INVALID_PARAMETER;
  *pcbActual = 0;
  auto f = fileTable().get(hf);
  if (!f) return ERROR_INVALID_HANDLE;
  int fd = f->fd;
  if (f->kind == OpenFile::Kind::PipeServer) {
    // A pipe server's descriptor is read under the lock of its OpenFile. The lock is let go before
    // the read, which may block for long and must not hold up other users of the lock.
    std::lock_guard<std::mutex> g(f->m);
    fd = f->fd;
  }
  if (fd < 0) return ERROR_PIPE_NOT_CONNECTED;
  for (;;) {
    ssize_t n = ::read(fd, pBuffer, cbRead);
    // Zero bytes is a success too: at the end of a file the caller gets NO_ERROR with a count of
    // 0.
    if (n >= 0) {
      *pcbActual = ULONG(n);
      return NO_ERROR;
    }
    if (errno == EINTR) continue;
    if (errno == EBADF) return ERROR_ACCESS_DENIED;  // not opened for reading
    return errno == EIO ? ERROR_READ_FAULT : fromErrno(errno);
  }
}

APIRET DosWrite(HFILE hf, const void* pBuffer, ULONG cbWrite, PULONG pcbActual) {
  if (!pcbActual || (!pBuffer && cbWrite)) return ERROR_INVALID_PARAMETER;
  *pcbActual = 0;
  auto f = fileTable().get(hf);
  if (!f) return ERROR_INVALID_HANDLE;
  int fd = f->fd;
  if (f->kind == OpenFile::Kind::PipeServer) {
    std::lock_guard<std::mutex> g(f->m);
    fd = f->fd;
  }
  if (fd < 0) return ERROR_PIPE_NOT_CONNECTED;
  if (f->kind != OpenFile::Kind::File) {
    // One message, whole or not at all.
    for (;;) {
      // MSG_NOSIGNAL makes a vanished reader show up as EPIPE; without it SIGPIPE would end the
      // process by default.
      ssize_t n = ::send(fd, pBuffer, cbWrite, MSG_NOSIGNAL);
      if (n >= 0) {
        *pcbActual = ULONG(n);
        return NO_ERROR;
      }
      if (errno == EINTR) continue;
      return errno == EPIPE || errno == ECONNRESET ? ERROR_BROKEN_PIPE : fromErrno(errno);
    }
  }
  const char* p = static_cast<const char*>(pBuffer);
  ULONG done = 0;
  // A write may take only part of the data, so it goes on from done until all is written or an
  // error occurs.
  while (done < cbWrite) {
    ssize_t n = ::write(fd, p + done, cbWrite - done);
    if (n > 0) {
      done += ULONG(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno and is treated as a full disk. If 60 of 100 bytes went
    // out before, the call returns NO_ERROR with 60; only a failure at the very start returns the
    // error code.
    int err = n == 0 ? ENOSPC : errno;
    *pcbActual = done;
    if (done > 0) return NO_ERROR;  // the short count tells the caller
    if (err == EBADF) return ERROR_ACCESS_DENIED;
    return fromErrno(err);
  }
  *pcbActual = done;
  return NO_ERROR;
}

APIRET DosSetFilePtr(HFILE hf, LONG ib, ULONG method, PULONG ibActual) {
  if (!ibActual) return ERROR_INVALID_PARAMETER;
  auto f = fileTable().get(hf);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->kind != OpenFile::Kind::File) return ERROR_SEEK_ON_DEVICE;
  off_t from;
  switch (method) {
    case FILE_BEGIN: from = 0; break;
    // Moving by zero from the current place changes nothing and returns the position.
    case FILE_CURRENT: from = lseek(f->fd, 0, SEEK_CUR); break;
    case FILE_END: {
      struct stat st;
      if (fstat(f->fd, &st) != 0) return fromErrno(errno);
      from = st.st_size;
      break;
    }
    default: return ERROR_INVALID_FUNCTION;
  }
  if (from < 0) return fromErrno(errno);
  // Added in the wide offset type, so the sum does not wrap. In a file of 1000 bytes, FILE_END
  // with -200 gives 800.
  off_t target = from + off_t(ib);
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  // The new position is returned in a 32-bit count, so anything above 4 GiB - 1 is refused before
  // the pointer moves.
  if (target > off_t(0xFFFFFFFFLL)) return ERROR_INVALID_PARAMETER;
  if (lseek(f->fd, target, SEEK_SET) < 0) return fromErrno(errno);
  *ibActual = ULONG(target);
  return NO_ERROR;
}

APIRET DosClose(HFILE hf) {
  // The handle is invalid from here on, but a read or write running in another thread holds its
  // own reference. The descriptor number therefore cannot be reused under it.
  auto f = fileTable().remove(hf);
  if (!f) return ERROR_INVALID_HANDLE;
  return NO_ERROR;  // the descriptors close with the last reference
}

APIRET DosDelete(PCSZ pszFile) {
  std::string path;
  APIRET rc = checkPath(pszFile, path);
  if (rc != NO_ERROR) return rc;
  struct stat st;
  // lstat, so that a link is deleted itself and the share test is not made on the file behind it.
  if (lstat(path.c_str(), &st) != 0) return pathError(errno, path);
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (S_ISREG(st.st_mode)) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd >= 0) {
      // The descriptor is freshly opened and holds no locks of its own, so handles this very
      // process has open on the file count as others too.
      bool held = othersHoldAny(fd);
      ::close(fd);
      if (held) return ERROR_SHARING_VIOLATION;
    }
  }
  if (unlink(path.c_str()) != 0) return pathError(errno, path);
  return NO_ERROR;
}

APIRET DosMove(PCSZ pszOld, PCSZ pszNew) {
  std::string from, to;
  APIRET rc = checkPath(pszOld, from);
  if (rc != NO_ERROR) return rc;
  rc = checkPath(pszNew, to);
  if (rc != NO_ERROR) return rc;
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return pathError(errno, from);
  if (S_ISREG(st.st_mode)) {
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd >= 0) {
      bool held = othersHoldAny(fd);
      ::close(fd);
      if (held) return ERROR_SHARING_VIOLATION;
    }
  }
  // The kernel tests for the target and renames in one step, so an existing file is not
  // overwritten even when another program creates it at that moment.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return NO_ERROR;
  if (errno == EEXIST) return ERROR_ACCESS_DENIED;
  if (errno == ENOENT) {
    struct stat ts;
    // ENOENT does not say which side is missing. If the source has gone it is to blame, otherwise
    // the folder of the new name.
    if (lstat(from.c_str(), &ts) != 0) return pathError(ENOENT, from);
    return pathError(ENOENT, to);
  }
  if (errno == EINVAL) {
    // A file system without no-replace renames: check, then rename.
    struct stat ts;
    if (lstat(to.c_str(), &ts) == 0) return ERROR_ACCESS_DENIED;
    if (rename(from.c_str(), to.c_str()) == 0) return NO_ERROR;
  }
  // Also reached when the plain rename above fails; errno is then the one that rename set.
  return errno == EXDEV ? ERROR_NOT_SAME_DEVICE : pathError(errno, to);
}

APIRET DosSetFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf) {
  auto f = fileTable().get(hf);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->kind != OpenFile::Kind::File) return ERROR_INVALID_HANDLE;
  // Setting extended attributes is the one level supported; pInfo must then hold a whole EAOP2.
  if (ulInfoLevel != FIL_QUERYEASIZE) return ERROR_INVALID_LEVEL;
  if (!pInfo || cbInfoBuf < sizeof(EAOP2)) return ERROR_INVALID_PARAMETER;
  return setEAs(f->fd, static_cast<PEAOP2>(pInfo));
}

APIRET VornQueryFileEA(HFILE hf, PCSZ pszName, PVOID pValue, PULONG pcb) {
  // pcb carries the buffer size in and the value length out. A null buffer is allowed with size 0,
  // and fgetxattr then just reports the length.
  if (!pszName || !pcb || (!pValue && *pcb)) return ERROR_INVALID_PARAMETER;
  // Looking at 256 bytes is enough to tell a name of 255 from one that is too long.
  size_t n = strnlen(pszName, 256);
  if (n == 0 || n > 255) return ERROR_INVALID_EA_NAME;
  auto f = fileTable().get(hf);
  if (!f || f->kind != OpenFile::Kind::File) return ERROR_INVALID_HANDLE;
  std::string key = "user." + std::string(pszName, n);
  ssize_t got = fgetxattr(f->fd, key.c_str(), pValue, *pcb);
  if (got >= 0) {
    *pcb = ULONG(got);
    return NO_ERROR;
  }
  if (errno == ERANGE) {
    // The failed call does not tell the length, so it is asked for separately; the caller can then
    // retry with a buffer of *pcb bytes. It is 0 if the attribute disappeared in between.
    ssize_t need = fgetxattr(f->fd, key.c_str(), nullptr, 0);
    *pcb = need > 0 ? ULONG(need) : 0;
    return ERROR_BUFFER_OVERFLOW;
  }
  if (errno == ENODATA) return ERROR_INVALID_EA_NAME;
  if (errno == ENOTSUP) return ERROR_EAS_NOT_SUPPORTED;
  return fromErrno(errno);
}

// ---- what a safe save needs ----------------------------------------------------------------

APIRET DosResetBuffer(HFILE hf) {
  auto f = fileTable().get(hf);
  if (!f || f->kind != OpenFile::Kind::File) return ERROR_INVALID_HANDLE;
  // Returns once the system has written the file's data and metadata out. The name in the folder
  // is a separate matter, which VornSyncFolder handles.
  if (fsync(f->fd) != 0) return fromErrno(errno);
  return NO_ERROR;
}

APIRET VornCopyFileMode(HFILE hf, PCSZ pszFrom) {
  std::string from;
  APIRET rc = checkPath(pszFrom, from);
  if (rc != NO_ERROR) return rc;
  auto f = fileTable().get(hf);
  if (!f || f->kind != OpenFile::Kind::File) return ERROR_INVALID_HANDLE;
  struct stat st;
  // Follows links, so the mode comes from the real file and not from a link to it.
  if (stat(from.c_str(), &st) != 0) return pathError(errno, from);
  // Keeps the permission, set-id and sticky bits and drops the file type, which st_mode also
  // carries.
  if (fchmod(f->fd, st.st_mode & 07777) != 0) return fromErrno(errno);
  return NO_ERROR;
}

APIRET VornLinkFile(PCSZ pszExisting, PCSZ pszNew) {
  std::string from, to;
  APIRET rc = checkPath(pszExisting, from);
  if (rc != NO_ERROR) return rc;
  rc = checkPath(pszNew, to);
  if (rc != NO_ERROR) return rc;
  // Gives the file a second name. link does not replace an existing target, so an old file under
  // the new name stays as it is.
  if (link(from.c_str(), to.c_str()) == 0) return NO_ERROR;
  if (errno == EEXIST) return ERROR_ACCESS_DENIED;
  if (errno == EXDEV) return ERROR_NOT_SAME_DEVICE;
  return pathError(errno, errno == ENOENT ? from : to);
}

APIRET VornReplaceFile(PCSZ pszOld, PCSZ pszNew) {
  std::string from, to;
  APIRET rc = checkPath(pszOld, from);
  if (rc != NO_ERROR) return rc;
  rc = checkPath(pszNew, to);
  if (rc != NO_ERROR) return rc;
  struct stat st;
  if (lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  // Unlike DosMove this replaces an existing target. On one file system the name leads to either
  // the old or the new file at every moment, with no gap between.
  if (rename(from.c_str(), to.c_str()) == 0) return NO_ERROR;
  if (errno == EXDEV) return ERROR_NOT_SAME_DEVICE;
  return pathError(errno, errno == ENOENT ? from : to);
}

APIRET VornSyncFolder(PCSZ pszPath) {
  std::string path;
  APIRET rc = checkPath(pszPath, path);
  if (rc != NO_ERROR) return rc;
  size_t slash = path.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "/d/a.txt" gives "/d".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return pathError(errno, dir);
  int r = fsync(fd);
  // Saved before close, which may change errno.
  int err = errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the rename itself stands.
  if (r != 0 && err != EINVAL && err != EROFS) return fromErrno(err);
  return NO_ERROR;
}

// Follows only links in the last part of the path, one per turn, and leaves links in the folders
// above alone. pchOut is written only on success.
APIRET VornResolveLinks(PCSZ pszPath, PCHAR pchOut, ULONG cbOut) {
  std::string path;
  APIRET rc = checkPath(pszPath, path);
  if (rc != NO_ERROR) return rc;
  if (!pchOut || cbOut == 0) return ERROR_INVALID_PARAMETER;
  for (int hops = 0;; ++hops) {
    struct stat st;
    // A path that does not exist also ends the loop, so a link to a file not yet made yields the
    // name of that file.
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    // Forty links are followed and a forty-first is refused, which ends links that point at each
    // other.
    if (hops >= 40) return ERROR_FILENAME_EXCED_RANGE;
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return fromErrno(errno);
    // readlink adds no closing null; the buffer size passed above leaves one byte for it.
    target[n] = '\0';
    if (target[0] == '/') {
      path = target;
    } else {
      size_t slash = path.rfind('/');
      // A relative target counts from the link's own folder: "/home/a/link" pointing to "../b"
      // becomes "/home/a/../b".
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
  }
  // ... and on the way out: a name the code page cannot hold is refused, never replaced by
  // another (it could name another file).
  std::string name;
  if (!vorn::cp850::appendFromUtf8(path.data(), path.size(), name)) return ERROR_FILENAME_EXCED_RANGE;
  // The closing null needs room as well: a name of 8 characters fits a buffer of 9 but not one of
  // 8.
  if (name.size() + 1 > cbOut) return ERROR_BUFFER_OVERFLOW;
  std::memcpy(pchOut, name.c_str(), name.size() + 1);
  return NO_ERROR;
}
