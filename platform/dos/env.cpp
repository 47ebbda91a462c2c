// Per-user naming: the prefix, the runtime folder and shared-memory object names.
#include "pm/vornenv.h"
#include "internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorn::env {

namespace {
// Joins texts (instead of chains of operator+, which g++ 12 at -O3 warns about falsely).
std::string join(std::initializer_list<std::string_view> parts) {
  // Adds up the lengths first, so the appends below fit into one allocation.
  std::string out;
  size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  out.reserve(n);
  for (std::string_view p : parts) out.append(p);
  return out;
}

// Has no slash in the set, so a checked name cannot step into another folder. The ranges are plain
// ASCII and do not depend on the locale.
bool nameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// The folder exists as a real folder of ours with no access for others (mode fixed when
// needed); it is never followed when it is a link.
APIRET checkDir(const std::string& dir) {
  struct stat st;
  // lstat looks at the link itself; stat would report the folder behind it and the S_ISLNK test
  // could not fire.
  if (lstat(dir.c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return ERROR_ACCESS_DENIED;
  // Any group or other bit triggers the change: 0755 & 077 is 055, so the folder is set to 0700.
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return ERROR_ACCESS_DENIED;
  return NO_ERROR;
}
}  // namespace

// An unset variable is a valid, empty prefix. False means over 64 characters or a character
// outside nameChar, and out is then empty.
bool prefix(std::string& out) {
  out.clear();
  const char* p = std::getenv("VORN_PREFIX");
  if (!p) return true;
  size_t n = std::strlen(p);
  if (n > 64) return false;
  for (size_t i = 0; i < n; i++)
    if (!nameChar(p[i])) return false;
  out = p;
  return true;
}

bool validName(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  for (char c : name)
    if (!nameChar(c)) return false;
  // Refuses two dots in a row anywhere, so "a..b" fails while "a.b" passes.
  if (name == "." || name.find("..") != std::string_view::npos) return false;
  return true;
}

APIRET runtimeDir(std::string& out) {
  out.clear();
  std::string dir;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat xs;
  // The variable is used only when it names an absolute, real folder of the effective user;
  // otherwise the /tmp name with the user id keeps users apart.
  if (xdg && xdg[0] == '/' && lstat(xdg, &xs) == 0 && S_ISDIR(xs.st_mode) && xs.st_uid == geteuid()) {
    dir = std::string(xdg) + "/vorn";
  } else {
    dir = "/tmp/vorn-" + std::to_string(geteuid());
  }
  // An existing entry is no error here, because checkDir then decides whether it is acceptable.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_PATH_NOT_FOUND;
  APIRET rc = checkDir(dir);
  if (rc != NO_ERROR) return rc;
  out = dir;
  return NO_ERROR;
}

APIRET runtimePath(std::string_view name, std::string& out) {
  out.clear();
  std::string pre;
  if (!prefix(pre) || !validName(name)) return ERROR_INVALID_NAME;
  std::string dir;
  APIRET rc = runtimeDir(dir);
  if (rc != NO_ERROR) return rc;
  std::string path = join({dir, "/", pre, name});
  // The path must fit a socket address with its closing null, hence >= and not >.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return ERROR_FILENAME_EXCED_RANGE;
  out = path;
  return NO_ERROR;
}

std::string shmUserStem() { return join({"vorn-", std::to_string(geteuid()), "-"}); }

APIRET shmObjectName(std::string_view name, std::string& out) {
  out.clear();
  std::string pre;
  if (!prefix(pre) || !validName(name)) return ERROR_INVALID_NAME;
  // For user 1000, prefix "t." and name "feed" this gives "/vorn-1000-t.feed".
  out = join({"/", shmUserStem(), pre, name});
  return NO_ERROR;
}

}  // namespace vorn::env

namespace vorn::dos {

bool internalShmName(const std::string& rest, std::string& out) {
  std::string pre;
  if (!vorn::env::prefix(pre)) return false;
  std::string stem = vorn::env::shmUserStem();
  out.clear();
  out.reserve(stem.size() + pre.size() + rest.size() + 2);
  // The "~" is not a nameChar, so no name built by shmObjectName can equal an internal one.
  out.append("/").append(stem).append(pre).append("~").append(rest);
  return true;
}

const char* shmDir() { return "/dev/shm"; }

}  // namespace vorn::dos
