#include "FeedRaw.h"

#include "TestSupport.h"

#include <pm/dos.h>
#include <pm/vornenv.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace feedtest {

RawEntry RawTable::entry(int i) const {
  const unsigned char* e = &bytes[24 + 64 * static_cast<size_t>(i)];
  RawEntry r;
  std::memcpy(&r.value, e, 8);
  const char* k1 = reinterpret_cast<const char*>(e + 8);
  const char* k2 = reinterpret_cast<const char*>(e + 36);
  r.key1.assign(k1, strnlen(k1, 28));
  r.key2.assign(k2, strnlen(k2, 28));
  return r;
}

std::vector<std::string> RawTable::key1s() const {
  std::vector<std::string> out;
  for (int i = 0; i < count() && i < 2500; ++i) out.push_back(entry(i).key1);
  return out;
}

std::string tableObjectName() {
  std::string name;
  // The table's name "\sharemem\vornfeed" folds to upper case.
  if (vorn::env::shmObjectName("VORNFEED", name) != 0) return std::string();
  return name;
}

RawTable readRaw() {
  RawTable t;
  // The permission bits of the object behind the name.
  std::string name = tableObjectName();
  if (!name.empty()) {
    int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd >= 0) {
      struct stat st;
      if (fstat(fd, &st) == 0) t.mode = st.st_mode & 07777;
      close(fd);
    }
  }
  // The bytes, as any program of the user gets the named block.  Mapping it attaches this
  // process for the moment of the copy only.
  PVOID base = nullptr;
  if (DosGetNamedSharedMem(&base, "\\sharemem\\vornfeed", PAG_READ | PAG_WRITE) != NO_ERROR)
    return t;
  ULONG size = kRawBlockSize, flags = 0;
  if (DosQueryMem(base, &size, &flags) == NO_ERROR) {
    t.size = static_cast<off_t>(size);
    if (size >= kRawBlockSize) {
      const unsigned char* b = static_cast<const unsigned char*>(base);
      t.bytes.assign(b, b + kRawBlockSize);
      t.present = true;
    }
  }
  DosFreeMem(base);
  return t;
}

Helper::Helper(const std::vector<std::string>& extraEnv)
    : Child(vorn::test::binPath("feedhelper"), {}, extraEnv) {
  ready_ = started() && readLine() == "ready";
}

}  // namespace feedtest
