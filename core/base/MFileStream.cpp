/*
 * Reads and writes a file through one window of cached bytes. position is where the stream stands;
 * while cacheStart is not -1, the window holds cacheFill bytes from there, and cacheStart +
 * cacheOffset equals position. flushCache writes the window out in writing mode and drops it in
 * either mode, so far seeks, large transfers and closing all pass through it. The system file
 * pointer moves independently of position, so each transfer sets it first. After an error, reads
 * and writes return -1. makeBackupFile stands apart and works on file names alone.
 */
#include "base/MFileStream.h"

#include <cstring>
#include <string>

#include "base/MMemory.h"
#include "base/MStrings.h"

MFileStream::MFileStream(int m, const char* fileName) {
  bool createNew = m == CREATING_NEW;
  mode = m == WRITING || createNew ? WRITING : READING;
  // Allocated before the open, so running out of memory neither creates nor replaces a file.
  // handle is still 0 then, and the stream counts as closed and in error.
  cache = static_cast<char*>(MMalloc(CACHE_SIZE));
  if (cache == nullptr) {
    error.setError(MERR_GENERAL, nullptr);
    return;
  }
  ULONG action = 0;
  ULONG openFlags = createNew         ? (OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS)
                    : mode == WRITING ? (OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS)
                                      : (OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS);
  ULONG openMode = OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_RANDOMSEQUENTIAL | OPEN_SHARE_DENYREADWRITE |
                   (mode == WRITING ? OPEN_ACCESS_WRITEONLY : OPEN_ACCESS_READONLY);
  HFILE h = 0;
  APIRET rc = DosOpen(fileName, &h, &action, 0, FILE_NORMAL, openFlags, openMode, nullptr);
  if (rc != NO_ERROR) {
    recordRC(rc);
    handle = 0;
    return;
  }
  handle = h;
}

// close comes first because its flush still writes from cache.
MFileStream::~MFileStream() {
  close();
  MFree(cache);
}

// A good return code leaves an earlier error standing, so a later success cannot hide a failure.
void MFileStream::recordRC(APIRET rc) {
  if (rc != NO_ERROR) error.setOSError(static_cast<int>(rc));
}

bool MFileStream::usable() {
  // An earlier error returns first, so that the invalid-handle code below cannot replace the real
  // cause.
  if (isError()) return false;
  if (handle == 0) {
    // Closed: nothing more reaches the file.
    recordRC(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

int MFileStream::close() {
  if (handle != 0) {
    flushCache();
    recordRC(DosClose(handle));
    // Cleared even when DosClose failed, so a second call neither flushes nor closes again.
    handle = 0;
  }
  return getError();
}

int MFileStream::sync() {
  if (usable()) {
    flushCache();
    if (!isError()) recordRC(DosResetBuffer(handle));
  }
  return getError();
}

// The result goes only to the caller: a failure here does not put the stream in error.
unsigned long MFileStream::copyModeFrom(const char* path) {
  if (handle == 0) return ERROR_INVALID_HANDLE;
  return VornCopyFileMode(handle, path);
}

void MFileStream::flushCache() {
  if (cacheStart != -1 && mode == WRITING && cacheFill != 0 && handle != 0 && !isError()) {
    ULONG at = 0, written = 0;
    APIRET rc = DosSetFilePtr(handle, cacheStart, FILE_BEGIN, &at);
    if (rc == NO_ERROR) rc = DosWrite(handle, cache, static_cast<ULONG>(cacheFill), &written);
    recordRC(rc);
    // A short write with a good return code is taken as a full disk.
    if (rc == NO_ERROR && written < static_cast<ULONG>(cacheFill)) error.setError(DISK_FULL, nullptr);
  }
  // The window goes even after a failed write: its bytes are lost, but the recorded error stops
  // later writes. position is untouched, so the next transfer starts where the stream stands.
  cacheStart = -1;
  cacheFill = 0;
  cacheOffset = 0;
}

int MFileStream::getStreamLen() {
  if (handle == 0) return cacheStart != -1 ? cacheStart + cacheFill : 0;
  if (mode == READING && readLength >= 0) return readLength;
  ULONG size = 0;
  if (DosSetFilePtr(handle, 0, FILE_END, &size) != NO_ERROR) size = 0;
  int len = static_cast<int>(size);
  // Bytes still in the window may lie past the end of the file: with 8192 bytes on disk and 100
  // cached from 8192, the length is 8292.
  if (mode == WRITING && cacheStart != -1 && cacheStart + cacheFill > len) len = cacheStart + cacheFill;
  if (mode == READING) readLength = len;
  return len;
}

int MFileStream::seek(int p) {
  if (p < 0) p = 0;
  if (cacheStart != -1) {
    // The end of the window still counts as inside, so writing can go on there. With 50 bytes
    // cached from 100, a seek to 150 keeps the window at offset 50, while 151 drops it, since a
    // later write would otherwise leave a gap of stale bytes in the cache.
    if (p < cacheStart || p > cacheStart + cacheFill)
      flushCache();
    else
      cacheOffset = p - cacheStart;
  }
  position = p;
  return p;
}

int MFileStream::read(void* dst, int n) {
  if (!usable()) return -1;
  if (n <= 0) return 0;
  if (n > CACHE_SIZE) {
    flushCache();
    ULONG at = 0, got = 0;
    APIRET rc = DosSetFilePtr(handle, position, FILE_BEGIN, &at);
    if (rc == NO_ERROR) {
      position = static_cast<int>(at);
      rc = DosRead(handle, dst, static_cast<ULONG>(n), &got);
    }
    recordRC(rc);
    if (rc != NO_ERROR) return -1;
    position += static_cast<int>(got);
    return static_cast<int>(got);
  }
  // The window must hold the whole request, otherwise it is reloaded from position: with 8192
  // bytes cached from 0, reading 4 at 8190 needs 8194, so a new window starts at 8190. As n is at
  // most CACHE_SIZE here, one load is enough.
  if (cacheStart == -1 || cacheFill < cacheOffset + n) {
    flushCache();
    ULONG at = 0, got = 0;
    APIRET rc = DosSetFilePtr(handle, position, FILE_BEGIN, &at);
    if (rc == NO_ERROR) rc = DosRead(handle, cache, CACHE_SIZE, &got);
    recordRC(rc);
    if (rc != NO_ERROR) return -1;
    cacheStart = position;
    cacheFill = static_cast<int>(got);
    // Near the end of the file the load can bring less than was asked, so the count shrinks, down
    // to 0 at the end itself.
    if (n > cacheFill) n = cacheFill;
    cacheOffset = n;
    std::memcpy(dst, cache, static_cast<size_t>(n));
  } else {
    std::memcpy(dst, cache + cacheOffset, static_cast<size_t>(n));
    cacheOffset += n;
  }
  position += n;
  return n;
}

int MFileStream::write(const void* src, int n) {
  if (!usable()) return -1;
  // A stream opened for reading holds its file read-only.
  if (mode != WRITING) return -1;
  if (n <= 0) return 0;
  if (n > CACHE_SIZE) {
    // Pending cached bytes go first, so the file keeps the order of the writes.
    flushCache();
    if (isError()) return -1;
    ULONG at = 0, written = 0;
    APIRET rc = DosSetFilePtr(handle, position, FILE_BEGIN, &at);
    if (rc == NO_ERROR) rc = DosWrite(handle, src, static_cast<ULONG>(n), &written);
    recordRC(rc);
    if (rc == NO_ERROR && written < static_cast<ULONG>(n)) error.setError(DISK_FULL, nullptr);
    if (isError()) return -1;
    position += static_cast<int>(written);
    return static_cast<int>(written);
  }
  // Starts a new window when the bytes do not fit: at offset 8000, 300 more would reach 8300, past
  // 8192. Returning n says only that the bytes were cached; an error in writing them shows at a
  // later flush.
  if (cacheStart == -1 || cacheOffset + n > CACHE_SIZE) {
    flushCache();
    if (isError()) return -1;
    cacheStart = position;
    cacheOffset = 0;
    cacheFill = 0;
  }
  std::memcpy(cache + cacheOffset, src, static_cast<size_t>(n));
  cacheOffset += n;
  // After a seek back into the window the fill must not shrink: with 100 bytes cached, writing 5
  // at offset 10 moves the offset to 15 and keeps all 100 for the flush.
  if (cacheOffset > cacheFill) cacheFill = cacheOffset;
  position += n;
  return n;
}

void MFileStream::setTypeEA() { setTypeEA(WORKBOOK_TYPE); }

void MFileStream::setTypeEA(const char* type) {
  if (handle == 0 || type == nullptr) return;
  static const char kName[] = ".TYPE";
  const int nameLen = static_cast<int>(sizeof kName) - 1;
  int textLen = MStrLen(type);
  // cbValue is a USHORT and also counts the 4 bytes of type and length, so the text is cut at
  // 65531 bytes.
  if (textLen > 0xFFFF - 4) textLen = 0xFFFF - 4;
  // FEA2LIST: the list size, then one FEA2 entry: header, name and its zero, the value.
  const int header = 4 + 1 + 1 + 2;
  int valueLen = 4 + textLen;
  // For WORKBOOK_TYPE, 18 bytes long, this is 4 + 8 + 5 + 1 + 22 = 40.
  int total = 4 + header + nameLen + 1 + valueLen;
  std::string buf(static_cast<size_t>(total), '\0');
  FEA2LIST* list = reinterpret_cast<FEA2LIST*>(buf.data());
  list->cbList = static_cast<ULONG>(total);
  FEA2* fea = &list->list[0];
  fea->oNextEntryOffset = 0;
  fea->fEA = 0;
  fea->cbName = static_cast<BYTE>(nameLen);
  fea->cbValue = static_cast<USHORT>(valueLen);
  char* name = fea->szName;
  std::memcpy(name, kName, static_cast<size_t>(nameLen) + 1);
  unsigned char* value = reinterpret_cast<unsigned char*>(name + nameLen + 1);
  // Type and length are stored low byte first, and the text follows without a closing zero.
  value[0] = EAT_ASCII & 0xFF;
  value[1] = (EAT_ASCII >> 8) & 0xFF;
  value[2] = static_cast<unsigned char>(textLen & 0xFF);
  value[3] = static_cast<unsigned char>((textLen >> 8) & 0xFF);
  std::memcpy(value + 4, type, static_cast<size_t>(textLen));
  EAOP2 op = {nullptr, list, 0};
  // The attribute only labels the file: where the file system has none, the save still
  // stands, so its return code is not recorded.
  DosSetFileInfo(handle, FIL_QUERYEASIZE, &op, sizeof op);
}

int makeBackupFile(const char* fileName, const char* extension) {
  if (fileName == nullptr || extension == nullptr) return 0;
  std::string name(fileName);
  size_t slash = name.rfind('/');
  size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  // A full stop in a directory name does not count: in "a.b/plan" the last one is at 1, before the
  // component start at 4.
  if (dot == std::string::npos || dot < componentStart) return 0;
  // The full stop is kept from the name, so extension comes without one: "dir/plan.vor" and "bak"
  // give "dir/plan.bak".
  std::string backup = name.substr(0, dot + 1) + extension;
  // Saving a file that already bears the backup extension: moving it onto itself would
  // delete the only copy.
  if (backup == name) return 0;
  // Nothing to back up: an older backup is all that is left of the file, so it stays.
  HFILE probe = 0;
  ULONG action = 0;
  APIRET rc = DosOpen(name.c_str(), &probe, &action, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr);
  if (rc == NO_ERROR) DosClose(probe);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return 0;
  // The result is ignored because a missing older backup is no failure.
  DosDelete(backup.c_str());
  return DosMove(name.c_str(), backup.c_str()) == NO_ERROR ? 1 : 0;
}
