// File names at the program's edges: see MAppNames.h.
#include "MAppNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/MException.h"
#include "pm/cp850.h"

namespace appnames {

bool utf8ToCp850(const char* utf8, std::string& out) {
  out.clear();
  return utf8 == nullptr || vorn::cp850::appendFromUtf8(utf8, std::strlen(utf8), out);
}

std::string cp850ToUtf8(const char* cp850) {
  std::string out;
  if (cp850 != nullptr) vorn::cp850::appendUtf8(cp850, std::strlen(cp850), out);
  return out;
}

std::string folderOf(const char* name) {
  if (name == nullptr) return std::string();
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr) return std::string();
  return std::string(name, static_cast<size_t>(slash - name));
}

namespace {

void setNamed(MException* error, int code, const char* cp850Name) {
  if (error != nullptr && error->getErrorCode() == 0) error->setError(code, cp850Name);
}

}  // namespace

bool wholeName(const char* name, const char* dir, std::string& out, MException* error) {
  out.clear();
  if (name == nullptr) name = "";
  std::string joined;
  if (name[0] == '/') {
    joined = name;
  } else {
    joined = dir != nullptr ? dir : "";
    joined += '/';
    joined += name;
  }
  // The folder is resolved; the file's own name stays (it may not exist yet, and a link
  // named by the user opens as that name).
  size_t slash = joined.rfind('/');
  std::string folder = joined.substr(0, slash);
  std::string leaf = joined.substr(slash + 1);
  std::string folderUtf8 = cp850ToUtf8(folder.empty() ? "/" : folder.c_str());
  char* real = realpath(folderUtf8.c_str(), nullptr);
  if (real == nullptr) {
    out = joined;
    return true;
  }
  std::string resolved;
  bool ok = utf8ToCp850(real, resolved);
  std::free(real);
  if (!ok) {
    setNamed(error, MERR_FILENAME_RANGE, joined.c_str());
    return false;
  }
  if (resolved == "/") resolved.clear();
  out = resolved + "/" + leaf;
  return true;
}

bool isReadableKind(const char* cp850Name, MException* error) {
  if (cp850Name == nullptr) return true;
  std::string path = cp850ToUtf8(cp850Name);
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd < 0) {
    // A folder that cannot be opened, or a file of no access, is looked at by name.
    if (::stat(path.c_str(), &st) != 0) return true;
  } else {
    int rc = ::fstat(fd, &st);
    ::close(fd);
    if (rc != 0) return true;
  }
  if (S_ISREG(st.st_mode)) return true;
  setNamed(error, MERR_INVALID_ACCESS, cp850Name);
  return false;
}

bool currentDirectory(std::string& out) {
  out.clear();
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return false;
  bool ok = utf8ToCp850(cwd, out);
  std::free(cwd);
  if (!ok) {
    out.clear();
    return false;
  }
  if (out == "/") out.clear();
  return true;
}

}  // namespace appnames
