// The user profile file: parsing, writing, locking and the Prf* calls.
//
// File format (one line each; the file stays plain ASCII whatever the values hold):
//   # comment
//   [application]
//   key="text"            a text value (stored with its NUL)
//   key=data:"bytes"      any other value, byte for byte
// In names and values a byte outside printable ASCII, and any of the characters that would
// break the line's structure, is written as \xHH; inside values \" and \\ are accepted too.

#include "pm/prf.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace {

using Keys = std::map<std::string, std::string>;
using Apps = std::map<std::string, Keys>;

// Each thread sees only the outcome of its own calls, so one thread's failure cannot overwrite the
// code another thread is about to read.
thread_local ULONG t_lastError = PRFERR_NONE;
// Guarded by the mutex of profile(): it is set under that mutex, and modify calls it while holding
// it.
VornPrfWriteHook g_writeHook = nullptr;

// Files larger than this are refused as damaged rather than read into memory.
constexpr off_t kMaxProfileBytes = 64 * 1024 * 1024;

// The returned 0 serves the BOOL functions as FALSE and the string query as a length of zero, so
// an error exit is a single return statement.
ULONG fail(ULONG code) {
  t_lastError = code;
  return 0;
}

// The environment is consulted on each call, so a changed variable takes effect at the next call;
// current notices that the path differs and reloads. An empty result means no location could be
// found, which callers must test before using the path.
std::string profilePath() {
  if (const char* p = std::getenv("VORN_PROFILE"); p != nullptr && *p != '\0') return p;
  // A relative XDG_CONFIG_HOME is ignored and the search goes on to HOME, whereas VORN_PROFILE
  // above is taken as it stands, relative or not.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/')
    return std::string(x) + "/vorn/profile.ini";
  const char* home = std::getenv("HOME");
  // An unset or relative HOME falls back to the user database, and there too only an absolute
  // folder is accepted.
  if (home == nullptr || home[0] != '/') {
    struct passwd* pw = getpwuid(getuid());
    home = (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') ? pw->pw_dir : nullptr;
  }
  if (home == nullptr) return "";
  return std::string(home) + "/.config/vorn/profile.ini";
}

// ---- Text form ----------------------------------------------------------------------------

void appendHex(std::string& out, unsigned char c) {
  // The parameter is unsigned so that the shift yields 0 to 15. The byte 0x0A gives digits[0] and
  // digits[10], written as \x0A.
  static const char digits[] = "0123456789ABCDEF";
  out += "\\x";
  out += digits[c >> 4];
  out += digits[c & 15];
}

// The result must survive parse, which cuts a key at the first '=', takes a leading '#' or '[' as
// a line of another kind, and accepts only \xHH in names. So the name " a=b" becomes \x20a\x3Db.
std::string escapeName(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // Spaces inside a name stay readable, but one at either end is written as \x20, where it would
    // otherwise be easy to miss or lose in an editor.
    bool edge = (i == 0 || i + 1 == name.size());
    bool plain = (c > 0x20 && c < 0x7f && c != '\\' && c != '=' && c != '[' && c != ']' &&
                  c != '"' && c != '#') ||
                 (c == ' ' && !edge);
    if (plain) out += static_cast<char>(c);
    else appendHex(out, c);
  }
  return out;
}

// Adds the surrounding quotes itself. Newlines and carriage returns become \x0A and \x0D, so a
// value cannot spill onto a second line or lose a trailing CR when parse strips line ends.
std::string escapeValue(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
    else appendHex(out, c);
  }
  out += '"';
  return out;
}

// The -1 for a character that is no hex digit lets unescape test both digits before it combines
// them.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes s[from, to); quotes allows \" and \\ as well as \xHH.
bool unescape(const std::string& s, size_t from, size_t to, bool quotes, std::string& out) {
  // When decoding fails, out holds whatever was decoded up to that point, so it is meaningful only
  // after a true result.
  out.clear();
  for (size_t i = from; i < to; ++i) {
    char c = s[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // A lone backslash at the end is an error. This also catches a value whose closing quote is
    // really an escaped one, as in "abc\", because the range then ends with the backslash.
    if (i + 1 >= to) return false;
    char e = s[i + 1];
    if (quotes && (e == '"' || e == '\\')) {
      out += e;
      ++i;
    } else if (e == 'x' && i + 3 < to && hexDigit(s[i + 2]) >= 0 && hexDigit(s[i + 3]) >= 0) {
      // For \x41 this is 4 * 16 + 1 = 65, the letter A. The index moves 3 on here and 1 more in
      // the loop header, past all four characters.
      out += static_cast<char>(hexDigit(s[i + 2]) * 16 + hexDigit(s[i + 3]));
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// Both maps are sorted, so equal contents give equal text whatever the order of insertion.
// Comments and blank lines of a file read earlier are not held in Apps, so a rewrite drops them.
std::string serialize(const Apps& apps) {
  std::string out =
      "# User profile of the vorn programs: [application], then key=\"text\" or "
      "key=data:\"bytes\".\n";
  for (const auto& [app, keys] : apps) {
    out += "[" + escapeName(app) + "]\n";
    for (const auto& [key, value] : keys) {
      out += escapeName(key) + "=";
      // The text form needs exactly one NUL, at the end. "ab" with its NUL is written as key="ab"
      // and a lone NUL as key="", while an empty value, one without a final NUL or one with an
      // inner NUL takes the data form, so parse restores the same bytes.
      bool text = !value.empty() && value.back() == '\0' &&
                  value.find('\0') == value.size() - 1;
      if (text) out += escapeValue(value.substr(0, value.size() - 1));
      else out += "data:" + escapeValue(value);
      out += '\n';
    }
  }
  return out;
}

// Parses the file; on failure fills problem with "line N: reason".
bool parse(const std::string& text, Apps& apps, std::string& problem) {
  // The first bad line ends the parse, and apps then still holds the entries before it; readFile
  // clears them so that a damaged file counts as empty.
  apps.clear();
  // Points into a node of apps. Inserting further applications does not move std::map nodes, so
  // the pointer stays good.
  Keys* current = nullptr;
  size_t pos = 0;
  int line = 0;
  auto bad = [&](const char* why) {
    problem = "line " + std::to_string(line) + ": " + why;
    return false;
  };
  while (pos < text.size()) {
    ++line;
    size_t end = text.find('\n', pos);
    // The last line may lack its newline. Setting pos to end + 1 then passes the end of the text
    // and stops the loop.
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    // Accepts files saved with CRLF line ends.
    if (stop > pos && text[stop - 1] == '\r') --stop;
    std::string l = text.substr(pos, stop - pos);
    pos = end + 1;
    if (l.empty() || l[0] == '#') continue;
    if (l.find('\0') != std::string::npos) return bad("NUL byte");
    if (l[0] == '[') {
      // The length test refuses "[]", so an application name cannot be empty; writeValue refuses
      // such a name as well.
      if (l.back() != ']' || l.size() < 3) return bad("malformed application line");
      std::string name;
      if (!unescape(l, 1, l.size() - 1, false, name)) return bad("bad escape in application name");
      auto [it, fresh] = apps.emplace(name, Keys{});
      if (!fresh) return bad("application listed twice");
      current = &it->second;
      continue;
    }
    if (current == nullptr) return bad("key outside an application");
    // The first '=' is the separator, because escapeName writes one inside a name as \x3D. A value
    // may contain more of them.
    size_t eq = l.find('=');
    if (eq == std::string::npos || eq == 0) return bad("expected key=value");
    std::string key;
    if (!unescape(l, 0, eq, false, key)) return bad("bad escape in key");
    size_t v = eq + 1;
    bool data = l.compare(v, 5, "data:") == 0;
    if (data) v += 5;
    // At least two characters are needed from v on, otherwise a single quote would count as both
    // the opening and the closing one.
    if (v >= l.size() || l[v] != '"' || l.size() - v < 2 || l.back() != '"')
      return bad("value must be a quoted text");
    std::string value;
    if (!unescape(l, v + 1, l.size() - 1, true, value)) return bad("bad escape in value");
    // An unescaped quote inside the value means the line is damaged.
    for (size_t i = v + 1; i + 1 < l.size(); ++i) {
      // Skips the character after a backslash, so that an escaped quote is not taken for a stray
      // one.
      if (l[i] == '\\') ++i;
      else if (l[i] == '"') return bad("stray quote in value");
    }
    // Puts back the NUL that serialize left out of the text form; the data form is kept byte for
    // byte.
    if (!data) value += '\0';
    if (!current->emplace(key, value).second) return bad("key listed twice");
  }
  return true;
}

// ---- File state -----------------------------------------------------------------------------

struct Identity {
  // Device and inode reveal a file replaced by rename; size and modification time reveal one
  // edited in place.
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtimeNs = 0;
  bool operator==(const Identity&) const = default;
};

Identity identityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// The states differ in what a write may do. Missing starts from nothing, Corrupt does so only
// after the old file is moved aside, and Unreadable stops the write, since contents that could not
// be seen must not be replaced.
enum class State { Missing, Good, Corrupt, Unreadable };

struct Snapshot {
  State state = State::Missing;
  Identity id;
  Apps apps;
  std::string problem;  // for Corrupt and Unreadable
};

// Reads and parses the file at path.
Snapshot readFile(const std::string& path) {
  // The defaults already describe a missing file, so the ENOENT exit below returns this object
  // unchanged.
  Snapshot s;
  // Never waits at the open: a FIFO (or a device) at the profile's path would block it
  // before the check below could refuse what is not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return s;
    s.state = State::Unreadable;
    s.problem = std::strerror(errno);
    return s;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    s.state = State::Unreadable;
    s.problem = "not a regular file";
    ::close(fd);
    return s;
  }
  // Taken before the contents are read. If another program changes the file meanwhile, the next
  // stat is likely to differ from this identity and current reads again.
  s.id = identityOf(st);
  if (st.st_size > kMaxProfileBytes) {
    s.state = State::Corrupt;
    s.problem = "file too large";
    ::close(fd);
    return s;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      s.state = State::Unreadable;
      s.problem = std::strerror(errno);
      ::close(fd);
      return s;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // The size is checked again while reading, because the file may have grown since the fstat.
    if (static_cast<off_t>(text.size()) > kMaxProfileBytes) {
      s.state = State::Corrupt;
      s.problem = "file too large";
      ::close(fd);
      return s;
    }
  }
  ::close(fd);
  if (parse(text, s.apps, s.problem)) {
    s.state = State::Good;
  } else {
    s.state = State::Corrupt;
    s.apps.clear();
  }
  return s;
}

struct Profile {
  // Guards the other members and g_writeHook. It keeps threads of this process apart, while
  // FileLock keeps processes apart.
  std::mutex mutex;
  std::string path;  // of the snapshot
  Snapshot snap;
  bool loaded = false;
  std::set<std::string> reported;  // problems already told on stderr
};

Profile& profile() {
  static Profile* p = new Profile;  // outlives every static that might still use it
  return *p;
}

void report(Profile& p, const std::string& path, const Snapshot& s) {
  // A problem is told once per path, reason and inode, so repeated queries do not flood stderr,
  // yet a newly damaged replacement file is reported again.
  std::string key = path + "|" + s.problem + "|" + std::to_string(s.id.ino);
  if (!p.reported.insert(key).second) return;
  if (s.state == State::Corrupt)
    std::fprintf(stderr,
                 "vorn: the profile %s is damaged (%s); it is treated as empty and kept as a "
                 "copy before the next change\n",
                 path.c_str(), s.problem.c_str());
  else
    std::fprintf(stderr, "vorn: the profile %s cannot be read (%s); it is left untouched\n",
                 path.c_str(), s.problem.c_str());
}

// The current contents for reading; p.mutex is held.  Re-reads when the file changed.
const Snapshot& current(Profile& p, const std::string& path) {
  // Costs one stat per query while nothing changes. The returned reference points into p, so the
  // caller must finish with it before releasing the mutex.
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  // A cached absence holds only while stat fails with ENOENT. A file that could not be opened has
  // an empty identity, which matches no real file, so it is tried again on each query.
  bool fresh = p.loaded && p.path == path &&
               (exists ? (p.snap.state != State::Missing && identityOf(st) == p.snap.id)
                       : (errno == ENOENT && p.snap.state == State::Missing));
  if (!fresh) {
    p.snap = readFile(path);
    p.path = path;
    p.loaded = true;
  }
  if (p.snap.state == State::Corrupt || p.snap.state == State::Unreadable) report(p, path, p.snap);
  return p.snap;
}

const std::string* findValue(const Snapshot& s, const char* app, const char* key) {
  auto a = s.apps.find(app);
  if (a == s.apps.end()) return nullptr;
  auto k = a->second.find(key);
  return k == a->second.end() ? nullptr : &k->second;
}

bool validHandle(HINI hini) { return hini == HINI_USERPROFILE || hini == HINI_PROFILE; }

// ---- Writing --------------------------------------------------------------------------------

bool makeFolders(const std::string& path) {
  // Starts at 1 to skip a leading slash. For /a/b/profile.ini it creates /a and then /a/b; the
  // last part is the file and is not created. Folders that exist already are accepted.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string dir = path.substr(0, i);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// "x" gives ".", "/x" gives "/" and "/a/b" gives "/a".
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write may accept only part of the data, so the loop goes on from the first byte not yet
    // written.
    done += static_cast<size_t>(n);
  }
  return true;
}

// Temporary files left by writers that died; only called with the lock held, when no
// other writer can have one open.
void removeStaleTemps(const std::string& path) {
  std::string dir = folderOf(path);
  // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole path is the file
  // name.
  std::string prefix = path.substr(path.rfind('/') + 1) + ".tmp-";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
      ::unlink((dir + "/" + e->d_name).c_str());
  }
  ::closedir(d);
}

// Moves a damaged file aside so that no key in it is lost for good.
bool keepCorruptCopy(const std::string& path) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tmv);
  std::string base = path + ".corrupt-" + stamp;
  std::string target = base;
  // Two damaged files within one second would get the same name, so -1, -2 and so on are added
  // until the name is free; a rename would otherwise replace the earlier copy.
  for (int n = 1; ::access(target.c_str(), F_OK) == 0; ++n) target = base + "-" + std::to_string(n);
  if (::rename(path.c_str(), target.c_str()) != 0) return false;
  std::fprintf(stderr, "vorn: the damaged profile was kept as %s\n", target.c_str());
  return true;
}

class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    // The lock is on a separate file because each write replaces the profile by rename: a lock on
    // the profile itself would stay with the old inode while others locked the new one. The lock
    // file is left in place on release.
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // Blocks until the other holder is done. A signal only restarts the wait; any other error
    // leaves held() false.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The file that a write replaces: the profile itself, or, when the profile is a symbolic
// link, the file it leads to (as editors do), so that the link stays a link and its target
// gets the new contents.  A link that leads nowhere yet names the file to create.
std::string writeTarget(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    // Ends at the first name that is not a link, including one that does not exist yet.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    char link[PATH_MAX];
    ssize_t n = ::readlink(at.c_str(), link, sizeof link - 1);
    if (n <= 0) return at;
    // readlink adds no terminator, hence the byte kept free in the call above.
    link[n] = 0;
    // A relative link counts from the folder of the link itself: /a/p leading to b/q gives /a/b/q.
    at = link[0] == '/' ? std::string(link) : folderOf(at) + "/" + link;
  }
  return at;  // a loop of links: the write then fails like any other
}

// Applies change to the file's contents under the lock and replaces the file.  change
// returns false when it altered nothing (then nothing is written).
template <typename Change>
BOOL modify(Change change) {
  const std::string path = profilePath();
  if (path.empty()) return fail(PRFERR_IO);
  Profile& p = profile();
  std::lock_guard<std::mutex> guard(p.mutex);
  // Has to come before the lock, whose file lives in the same folder as the profile.
  if (!makeFolders(path)) return fail(PRFERR_IO);
  FileLock lock(path);
  if (!lock.held()) return fail(PRFERR_IO);
  const std::string target = writeTarget(path);
  removeStaleTemps(target);

  // Read from disk under the lock, not taken from the cached snapshot, so that changes other
  // processes made since are carried into the new file.
  Snapshot s = readFile(path);
  if (s.state == State::Unreadable) {
    report(p, path, s);
    return fail(PRFERR_IO);
  }
  if (s.state == State::Corrupt) {
    report(p, path, s);
    if (!keepCorruptCopy(target)) return fail(PRFERR_IO);
    // The damaged file is out of the way, so the change is applied to an empty profile.
    s = Snapshot{};
  }
  if (!change(s.apps)) {
    p.snap = std::move(s);
    p.path = path;
    p.loaded = false;  // identity of a moved-aside file is stale; re-read next time
    t_lastError = PRFERR_NONE;
    return TRUE;
  }

  static unsigned long counter = 0;
  // The temporary file sits in the target's own folder because rename works only within one file
  // system. Process id and counter keep names apart, and the mutex protects the counter.
  std::string temp = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(PRFERR_IO);
  struct stat st;
  // The data must be on disk before the rename, or a crash could leave the profile's name on an
  // incomplete file. The fstat supplies the identity for the cache.
  bool ok = writeAll(fd, serialize(s.apps)) && ::fsync(fd) == 0 && ::fstat(fd, &st) == 0;
  // close stands first so that it runs even when an earlier step has failed.
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    return fail(PRFERR_IO);
  }
  // Runs with the temporary file complete and the old profile still in place. The mutex and file
  // lock are held, so a hook that calls back into the profile queries or writes would block on
  // itself.
  if (g_writeHook != nullptr) g_writeHook("rename");
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return fail(PRFERR_IO);
  }
  // The rename itself reaches the disk with the folder.
  int dfd = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  s.state = State::Good;
  // Rename keeps inode, size and modification time, so this identity matches the file under its
  // final name and the next query needs no re-read.
  s.id = identityOf(st);
  p.snap = std::move(s);
  p.path = path;
  p.loaded = true;
  t_lastError = PRFERR_NONE;
  return TRUE;
}

// A null key deletes the whole application and null data deletes one key; otherwise the bytes are
// stored. Null data differs from size 0 with a valid pointer, which stores an empty value.
BOOL writeValue(HINI hini, PCSZ app, PCSZ key, const char* data, size_t size) {
  if (!validHandle(hini) || app == nullptr || *app == '\0') return fail(PRFERR_INVALID_PARAMETER);
  if (key != nullptr && *key == '\0') return fail(PRFERR_INVALID_PARAMETER);
  std::string a(app);
  std::optional<std::string> k, v;
  if (key != nullptr) k = key;
  if (key != nullptr && data != nullptr) v = std::string(data, size);
  return modify([&](Apps& apps) {
    if (!k) return apps.erase(a) > 0;  // the whole application
    if (!v) {
      auto it = apps.find(a);
      // Deleting something that is not there returns false, so modify writes no file and still
      // reports success.
      if (it == apps.end() || it->second.erase(*k) == 0) return false;
      // An application that loses its last key goes too, leaving no empty heading in the file.
      if (it->second.empty()) apps.erase(it);
      return true;
    }
    apps[a][*k] = *v;
    return true;
  });
}

}  // namespace

BOOL PrfQueryProfileSize(HINI hini, PCSZ app, PCSZ key, PULONG size) {
  if (!validHandle(hini) || app == nullptr || key == nullptr || size == nullptr)
    return fail(PRFERR_INVALID_PARAMETER);
  const std::string path = profilePath();
  if (path.empty()) return fail(PRFERR_IO);
  Profile& p = profile();
  std::lock_guard<std::mutex> guard(p.mutex);
  const Snapshot& s = current(p, path);
  const std::string* v = findValue(s, app, key);
  if (v == nullptr) {
    *size = 0;
    // A damaged or unreadable profile has no entries, so the lookup fails as for an absent key;
    // the state tells the caller which case it is.
    return fail(s.state == State::Corrupt ? PRFERR_CORRUPT
                : s.state == State::Unreadable ? PRFERR_IO
                                               : PRFERR_NOT_FOUND);
  }
  *size = static_cast<ULONG>(v->size());
  t_lastError = PRFERR_NONE;
  return TRUE;
}

ULONG PrfQueryProfileString(HINI hini, PCSZ app, PCSZ key, PCSZ defaultText, PVOID buffer,
                            ULONG cchBufferMax) {
  if (!validHandle(hini) || app == nullptr || key == nullptr || buffer == nullptr ||
      cchBufferMax == 0)
    return fail(PRFERR_INVALID_PARAMETER);
  char* out = static_cast<char*>(buffer);
  const std::string path = profilePath();
  if (path.empty()) return fail(PRFERR_IO);
  Profile& p = profile();
  std::lock_guard<std::mutex> guard(p.mutex);
  const Snapshot& s = current(p, path);
  const std::string* v = findValue(s, app, key);
  const char* text;
  size_t length;
  ULONG status = PRFERR_NONE;
  if (v != nullptr) {
    text = v->data();
    // Stops at the first NUL, or at the end of a data value that has none, so the read stays
    // within the stored bytes.
    length = ::strnlen(text, v->size());
  } else {
    status = s.state == State::Corrupt ? PRFERR_CORRUPT
             : s.state == State::Unreadable ? PRFERR_IO
                                            : PRFERR_NOT_FOUND;
    if (defaultText == nullptr) {
      out[0] = '\0';
      return fail(status);
    }
    text = defaultText;
    length = std::strlen(defaultText);
  }
  // With room for 4 characters and the value "hello", length drops from 5 to 3: the buffer gets
  // "hel" and its NUL, the result is 4 and the last error says the buffer was too small.
  if (length > cchBufferMax - 1) {
    length = cchBufferMax - 1;
    if (status == PRFERR_NONE) status = PRFERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, text, length);
  out[length] = '\0';
  // When the default text was used, this keeps the reason the key was not read, although the
  // returned length is not zero.
  t_lastError = status;
  return static_cast<ULONG>(length + 1);
}

BOOL PrfQueryProfileData(HINI hini, PCSZ app, PCSZ key, PVOID buffer, PULONG size) {
  if (!validHandle(hini) || app == nullptr || key == nullptr || size == nullptr ||
      (buffer == nullptr && *size != 0))
    return fail(PRFERR_INVALID_PARAMETER);
  const std::string path = profilePath();
  if (path.empty()) return fail(PRFERR_IO);
  Profile& p = profile();
  std::lock_guard<std::mutex> guard(p.mutex);
  const Snapshot& s = current(p, path);
  const std::string* v = findValue(s, app, key);
  if (v == nullptr) {
    *size = 0;
    return fail(s.state == State::Corrupt ? PRFERR_CORRUPT
                : s.state == State::Unreadable ? PRFERR_IO
                                               : PRFERR_NOT_FOUND);
  }
  // On entry *size is the room in the buffer, on return the bytes copied. A short buffer still
  // receives the first part, but the full size must be asked of PrfQueryProfileSize.
  size_t n = std::min<size_t>(*size, v->size());
  if (n > 0) std::memcpy(buffer, v->data(), n);
  *size = static_cast<ULONG>(n);
  if (n < v->size()) return fail(PRFERR_BUFFER_TOO_SMALL);
  t_lastError = PRFERR_NONE;
  return TRUE;
}

BOOL PrfWriteProfileString(HINI hini, PCSZ app, PCSZ key, PCSZ text) {
  // The + 1 stores the terminating NUL, which lets serialize choose the text form. A null text
  // deletes the key.
  return writeValue(hini, app, key, text, text == nullptr ? 0 : std::strlen(text) + 1);
}

BOOL PrfWriteProfileData(HINI hini, PCSZ app, PCSZ key, PVOID data, ULONG size) {
  return writeValue(hini, app, key, static_cast<const char*>(data), size);
}

ULONG vornPrfGetLastError(void) { return t_lastError; }

ULONG vornPrfQueryProfilePath(PSZ buffer, ULONG cchBufferMax) {
  std::string path = profilePath();
  // The result is all or nothing: a path of 20 characters needs room for 21, and otherwise 0 is
  // returned and the buffer is left alone. The last error is not touched.
  if (buffer == nullptr || path.empty() || path.size() + 1 > cchBufferMax) return 0;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<ULONG>(path.size());
}

BOOL vornPrfReformat(const char* text, ULONG length, PSZ* out, PULONG outLength) {
  if (out == nullptr || outLength == nullptr) return FALSE;
  *out = nullptr;
  *outLength = 0;
  Apps apps;
  std::string problem;
  if (text == nullptr || !parse(std::string(text, length), apps, problem)) return FALSE;
  std::string written = serialize(apps);
  // The block passes to the caller on success. It has one byte more than outLength tells, for a
  // final NUL.
  char* block = static_cast<char*>(std::malloc(written.size() + 1));
  if (block == nullptr) return FALSE;
  std::memcpy(block, written.data(), written.size());
  block[written.size()] = 0;
  *out = block;
  *outLength = static_cast<ULONG>(written.size());
  return TRUE;
}

void vornPrfSetWriteHook(VornPrfWriteHook hook) {
  // Waits for a write in progress, so the hook does not change between modify's null test and its
  // call.
  std::lock_guard<std::mutex> guard(profile().mutex);
  g_writeHook = hook;
}
