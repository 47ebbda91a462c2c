// Files dropped on our windows from the screen (see pm/drg.h).  The host (XDND on X11, the
// test hooks headless) hands over the dropped files' paths and the pointer; this part makes
// the DRAGINFO and its items and sends the DM_* messages.  One drag at a time: the screen
// has one pointer.

#include "WinInternal.h"
#include "pm/drg.h"

#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vorn::wm {

namespace {

// Also keeps the count well inside the USHORT that cditem is cast to; a larger drop is refused
// whole.
constexpr size_t kMaxItems = 1024;

// storage keeps its size once dndEnter has built it, and moving the unique_ptr does not move the
// bytes, so the PDRAGINFO sent to windows stays valid until g_drag is reset. The items follow the
// header directly: item i starts at sizeof(DRAGINFO) + i * sizeof(DRAGITEM).
struct Drag {
  std::vector<unsigned char> storage;  // the DRAGINFO and its items, contiguous
  std::map<HSTR, std::string> strings;
  HWND target = 0;
  // The answer to the latest DM_DRAGOVER; dndDrop decides by it instead of asking the window
  // again.
  MRESULT lastReply = nullptr;
  PDRAGINFO info() { return reinterpret_cast<PDRAGINFO>(storage.data()); }
};

// Guards g_drag, what it holds, and g_nextStr. It is not recursive, and a window handling a DM_*
// message may call the Drg* functions, which lock it, so it must be free during WinSendMsg.
std::mutex g_mu;
std::unique_ptr<Drag> g_drag;  // the drag in progress
// Runs on from one drag to the next, so a handle kept from an ended drag does not find a string of
// the new one until the counter has wrapped.
HSTR g_nextStr = 1;

// The UTF-8 text in code page 850, false when a character has no code there (or the text is
// not sound UTF-8).
bool exactCp850(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t u;
    int extra = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
    // The last byte needed must lie inside the text: a lone 0xC3 at the end needs one more and
    // fails.
    if (extra < 0 || i + static_cast<size_t>(extra) >= in.size()) return false;
    // The mask drops the length bits of the lead byte. For C3 A9, extra is 1, 0xC3 & 0x1F is 3,
    // and the loop makes (3 << 6) | 0x29 = 0xE9.
    u = extra == 0 ? c : (c & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(in[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      u = (u << 6) | (d & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    if (u == 0) return false;
    unsigned char b = u < 0x80 ? static_cast<unsigned char>(u) : unicodeToCp850(u);
    if (!b) return false;
    *out += static_cast<char>(b);
  }
  return true;
}

// The first entry of a .TYPE attribute: several types (0xFFDF, code page, count, then each
// 0xFFFD, length, text), one text (0xFFFD, length, text), or plain text.
std::string firstType(const unsigned char* v, size_t n) {
  // Low byte first, with no bounds check, so a length test must come before each use.
  auto u16 = [&](size_t at) { return static_cast<unsigned>(v[at] | (v[at + 1] << 8)); };
  size_t at = 0;
  if (n >= 6 && u16(0) == 0xFFDF) at = 6;
  if (n >= at + 4 && u16(at) == 0xFFFD) {
    size_t len = u16(at + 2);
    if (len == 0 || at + 4 + len > n) return "";
    return std::string(reinterpret_cast<const char*>(v + at + 4), len);
  }
  // A list whose first entry is not text must not have its header bytes returned as a name.
  if (at) return "";
  return std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), n));
}

std::string trueTypeOf(const std::string& path) {
  unsigned char v[512];
  // Gives -1 when there is no attribute or it is longer than v; the contents then decide, as they
  // do for a type with no exact code page 850 form.
  ssize_t n = getxattr(path.c_str(), "user..TYPE", v, sizeof v);
  if (n > 0) {
    std::string t = firstType(v, static_cast<size_t>(n));
    std::string cp;
    if (!t.empty() && exactCp850(t, &cp)) return cp;
  }
  unsigned char head[4] = {};
  // O_NONBLOCK keeps a dropped FIFO from holding up the open until a writer comes, and O_NOCTTY
  // keeps a terminal from becoming ours. Only a regular file is then read.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    struct stat sb;
    ssize_t got = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) ? read(fd, head, sizeof head) : 0;
    close(fd);
    if (got >= 2 && head[0] == 'B' && head[1] == 'M') return "Bitmap";
    if (got == 4 && memcmp(head, "VGMF", 4) == 0) return "Metafile";
  }
  return "Unknown";
}

// Call with g_mu held, for g_nextStr. Zero is skipped on wrap-around, so handle 0 finds nothing.
HSTR addString(Drag& d, const std::string& s) {
  HSTR h = g_nextStr++;
  if (g_nextStr == 0) g_nextStr = 1;
  d.strings[h] = s;
  return h;
}

// Call with g_mu held, and use the result before letting go: it points into the drag's own map.
const std::string* findString(HSTR h) {
  if (!g_drag) return nullptr;
  auto it = g_drag->strings.find(h);
  return it == g_drag->strings.end() ? nullptr : &it->second;
}

// Compares addresses without reading through p, so a pointer kept from an ended drag can be
// tested. Call with g_mu held.
bool isOurs(PDRAGINFO p) { return g_drag && p == g_drag->info(); }

}  // namespace

// Builds the drag aside and stores it in g_drag as the last step, so a refused list leaves g_drag
// as it was. One unusable path refuses the whole list.
bool dndEnter(const std::vector<std::string>& paths) {
  if (paths.empty() || paths.size() > kMaxItems) return false;
  auto d = std::make_unique<Drag>();
  d->storage.assign(sizeof(DRAGINFO) + paths.size() * sizeof(DRAGITEM), 0);
  PDRAGINFO info = d->info();
  info->cbDraginfo = static_cast<ULONG>(d->storage.size());
  info->cbDragitem = sizeof(DRAGITEM);
  info->usOperation = DO_DEFAULT;
  info->cditem = static_cast<USHORT>(paths.size());
  auto* items = reinterpret_cast<PDRAGITEM>(d->storage.data() + sizeof(DRAGINFO));
  std::lock_guard<std::mutex> lk(g_mu);
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string p = paths[i];
    if (p.size() > 1 && p.back() == '/') p.pop_back();  // a folder given with its slash
    size_t slash = p.rfind('/');
    // Needs a folder and a name: "/home/a/" has become "/home/a" and splits into "/home/" and "a",
    // while "/" or a bare "a" fails.
    if (slash == std::string::npos || slash + 1 == p.size()) return false;
    std::string folder = p.substr(0, slash + 1), name = p.substr(slash + 1);
    std::string cpFolder, cpName;
    DRAGITEM& it = items[i];
    it.ulItemID = static_cast<ULONG>(i);
    // Both parts convert or neither does, so folder and name share one encoding; under the flag
    // they stay UTF-8.
    if (exactCp850(folder, &cpFolder) && exactCp850(name, &cpName)) {
      folder = cpFolder;
      name = cpName;
    } else {
      it.fsControl |= DC_VORNFOREIGNNAME;  // never a look-alike name with "?"
    }
    it.hstrType = addString(*d, trueTypeOf(p));
    it.hstrRMF = addString(*d, "<DRM_OS2FILE,DRF_UNKNOWN>");
    it.hstrContainerName = addString(*d, folder);
    it.hstrSourceName = addString(*d, name);
    it.hstrTargetName = addString(*d, name);
    it.fsSupportedOps = DO_COPYABLE;
  }
  g_drag = std::move(d);
  return true;
}

MRESULT dndOver(POINTL screen) {
  PDRAGINFO info;
  HWND old;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_drag) return MRFROM2SHORT(DOR_NEVERDROP, 0);
    info = g_drag->info();
    old = g_drag->target;
    info->xDrop = static_cast<SHORT>(screen.x);
    info->yDrop = static_cast<SHORT>(screen.y);
  }
  POINTL pt = screen;
  HWND target = WinWindowFromPoint(HWND_DESKTOP, &pt, TRUE);
  if (target == HWND_DESKTOP) target = 0;
  // The window left hears of it before the new one gets its first DM_DRAGOVER.
  if (old && old != target) WinSendMsg(old, DM_DRAGLEAVE, info, 0);
  MRESULT r = MRFROM2SHORT(DOR_NODROP, 0);
  if (target)
    r = WinSendMsg(target, DM_DRAGOVER, info,
                   MPFROM2SHORT(static_cast<USHORT>(screen.x), static_cast<USHORT>(screen.y)));
  std::lock_guard<std::mutex> lk(g_mu);
  // Checked again because the lock was free during the sends, and the drag may have ended
  // meanwhile.
  if (g_drag) {
    g_drag->target = target;
    g_drag->lastReply = r;
  }
  return r;
}

void dndLeave() {
  PDRAGINFO info = nullptr;
  HWND target = 0;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_drag) return;
    info = g_drag->info();
    target = g_drag->target;
  }
  // Sent before the reset, so the window can still read the items while it handles the message.
  if (target) WinSendMsg(target, DM_DRAGLEAVE, info, 0);
  std::lock_guard<std::mutex> lk(g_mu);
  g_drag.reset();
}

bool dndDrop() {
  PDRAGINFO info = nullptr;
  HWND target = 0;
  bool accepted = false;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_drag) return false;
    info = g_drag->info();
    target = g_drag->target;
    // Without an earlier dndOver there is no target, so such a drop is not accepted.
    accepted = target && SHORT1FROMMR(g_drag->lastReply) == DOR_DROP;
  }
  if (accepted)
    WinSendMsg(target, DM_DROP, info, 0);
  else if (target)
    WinSendMsg(target, DM_DRAGLEAVE, info, 0);  // it refused: the drag just leaves it
  std::lock_guard<std::mutex> lk(g_mu);
  g_drag.reset();
  return accepted;
}

}  // namespace vorn::wm

using namespace vorn::wm;

BOOL DrgAccessDraginfo(PDRAGINFO p) {
  std::lock_guard<std::mutex> lk(g_mu);
  return isOurs(p) ? TRUE : FALSE;
}

BOOL DrgFreeDraginfo(PDRAGINFO p) {
  std::lock_guard<std::mutex> lk(g_mu);
  return isOurs(p) ? TRUE : FALSE;  // it goes when the drag ends
}

ULONG DrgQueryDragitemCount(PDRAGINFO p) {
  std::lock_guard<std::mutex> lk(g_mu);
  return isOurs(p) ? p->cditem : 0;
}

PDRAGITEM DrgQueryDragitemPtr(PDRAGINFO p, ULONG i) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (!isOurs(p) || i >= p->cditem) return nullptr;
  // Points into the drag's storage, so the caller may use it only until the drag ends.
  return reinterpret_cast<PDRAGITEM>(g_drag->storage.data() + sizeof(DRAGINFO)) + i;
}

BOOL DrgQueryDragitem(PDRAGINFO p, ULONG cbBuffer, PDRAGITEM pditem, ULONG i) {
  // Called without g_mu, which it takes itself.
  PDRAGITEM it = DrgQueryDragitemPtr(p, i);
  if (!it || !pditem) return FALSE;
  // A short buffer gets the leading bytes of the item, and the call still succeeds.
  memcpy(pditem, it, std::min<ULONG>(cbBuffer, sizeof(DRAGITEM)));
  return TRUE;
}

ULONG DrgQueryStrName(HSTR h, ULONG cbBuffer, PSZ buf) {
  std::lock_guard<std::mutex> lk(g_mu);
  const std::string* s = findString(h);
  if (!s || !buf || cbBuffer == 0) return 0;
  // Leaves room for the closing zero: "readme" into 4 bytes gives "rea" and returns 3.
  ULONG n = std::min<ULONG>(static_cast<ULONG>(s->size()), cbBuffer - 1);
  memcpy(buf, s->data(), n);
  buf[n] = 0;
  return n;
}

ULONG DrgQueryStrNameLen(HSTR h) {
  std::lock_guard<std::mutex> lk(g_mu);
  const std::string* s = findString(h);
  return s ? static_cast<ULONG>(s->size()) : 0;
}

namespace {

// Compares whole names, case included, with outer spaces trimmed. In "Bitmap, Metafile",
// "Metafile" matches unless firstOnly is set, which stops after "Bitmap".
bool typeListHas(const std::string& list, const char* type, bool firstOnly) {
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string t = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (t == type) return true;
    if (firstOnly || comma == std::string::npos) return false;
    start = comma + 1;
  }
}

}  // namespace

// The true type is the first name in the list; DrgVerifyType takes a match at any place.
BOOL DrgVerifyTrueType(PDRAGITEM it, PCSZ type) {
  if (!it || !type) return FALSE;
  std::lock_guard<std::mutex> lk(g_mu);
  const std::string* s = findString(it->hstrType);
  return s && typeListHas(*s, type, true) ? TRUE : FALSE;
}

BOOL DrgVerifyType(PDRAGITEM it, PCSZ type) {
  if (!it || !type) return FALSE;
  std::lock_guard<std::mutex> lk(g_mu);
  const std::string* s = findString(it->hstrType);
  return s && typeListHas(*s, type, false) ? TRUE : FALSE;
}

MRESULT vornTestDragOver(const char* const* paths, ULONG count, LONG x, LONG y) {
  bool active;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    active = g_drag != nullptr;
  }
  // paths count only on the call that starts the drag; later calls just move the pointer.
  if (!active) {
    std::vector<std::string> v;
    for (ULONG i = 0; i < count; ++i) v.push_back(paths[i]);
    if (!dndEnter(v)) return MRFROM2SHORT(DOR_NEVERDROP, 0);
  }
  return dndOver(POINTL{x, y});
}

void vornTestDragLeave(void) { dndLeave(); }

BOOL vornTestDrop(void) { return dndDrop() ? TRUE : FALSE; }
