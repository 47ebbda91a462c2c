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
  if (utf8 == nullptr) return true;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8);
  while (*s != 0) {
    uint32_t u;
    int extra;
    unsigned char c = *s;
    if (c < 0x80) {
      u = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      u = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      u = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      u = c & 0x07;
      extra = 3;
    } else {
      return false;
    }
    ++s;
    for (int i = 0; i < extra; ++i, ++s) {
      if ((*s & 0xC0) != 0x80) return false;
      u = (u << 6) | (*s & 0x3F);
    }
    // Overlong forms and surrogates are malformed.
    static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (u < least[extra] || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) return false;
    int b = vorn::cp850::fromUnicode(u);
    if (b < 0 || b == 0) return false;
    out += static_cast<char>(b);
  }
  return true;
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
