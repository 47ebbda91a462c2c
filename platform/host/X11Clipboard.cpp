// The bridge between the clipboard of our processes and the X CLIPBOARD selection.
//
// It runs on a connection and a thread of its own, so that serving another X client never
// waits for the program's message loop (nor the other way round).  After our clipboard
// changed it claims CLIPBOARD and serves, from the shared clipboard index (read without
// opening the clipboard: kept blocks never change), CF_TEXT as UTF8_STRING,
// text/plain;charset=utf-8 and STRING, "Rich Text Format" as text/rtf, CF_BITMAP as
// image/png and the other registered formats under targets of our own.  When another X
// client owns CLIPBOARD, a query of CF_TEXT converts its text (UTF-8 or STRING, INCR too)
// to code page 850.  When the X client that owned it for us ends, every other process of
// ours hears it (XFixes) and one of them claims it again.

#include "X11Clipboard.h"

#include "../win/WinInternal.h"
#include "pm/bmpfile.h"
#include "pm/dos.h"
#include "pm/win.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <cairo.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vorn::host {

namespace {

constexpr size_t kMaxForeign = 64u * 1024 * 1024;  // bytes accepted from another client
constexpr int kMaxTargets = 1024;
constexpr int kConvertMs = 3000;                    // for an answer of another client

// Code page 850 text (without its zero) as UTF-8 and as Latin-1.
std::string toLatin1(const std::string& cp) {
  std::string out;
  out.reserve(cp.size());
  for (unsigned char c : cp) {
    uint32_t u = vorn::wm::cp850ToUnicode(c);
    out += u < 0x100 ? static_cast<char>(u) : '?';
  }
  return out;
}

// A bitmap file's bytes as PNG; empty when they are not sound.
std::string bmpToPng(const unsigned char* p, size_t n) {
  VornBmpLayout l;
  if (vornBmpCheck(p, n, &l) != nullptr) return "";
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(l.cx), int(l.cy));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return "";
  }
  cairo_surface_flush(s);
  unsigned char* d = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (ULONG y = 0; y < l.cy; ++y) {
    const unsigned char* row = p + l.bitsOffset + size_t(l.rowBytes) * (l.cy - 1 - y);
    auto* out = reinterpret_cast<uint32_t*>(d + size_t(stride) * y);
    for (ULONG x = 0; x < l.cx; ++x) {
      uint32_t rgb = 0;
      if (l.bitCount == 24) {
        rgb = (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
      } else {
        ULONG bit = x * l.bitCount;
        unsigned v = (row[bit / 8] >> (8 - l.bitCount - bit % 8)) & ((1u << l.bitCount) - 1);
        if (v < l.tableEntries) {
          const unsigned char* e = p + l.tableOffset + size_t(v) * l.tableEntrySize;
          rgb = (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
        }
      }
      out[x] = rgb;
    }
  }
  cairo_surface_mark_dirty(s);
  std::string png;
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int len) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), len);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(s);
  return png;
}

// The bytes of a format of our clipboard (the kept block, mapped for the copy); false when
// the format is absent.
bool ourData(ULONG fmt, std::string* out, uint32_t* kind) {
  vorn::wm::ClipEntry e{};
  vorn::wm::withClipShared([&](vorn::wm::ClipShared& c) {
    uint32_t n = c.count > vorn::wm::kClipFormats ? vorn::wm::kClipFormats : c.count;
    for (uint32_t i = 0; i < n; ++i)
      if (c.entries[i].fmt == fmt) e = c.entries[i];
  });
  if (e.kind != vorn::wm::kClipBlock && e.kind != vorn::wm::kClipBitmap) return false;
  PVOID p = nullptr;
  if (VornMapKeptSharedMem(e.id, &p) != NO_ERROR) return false;
  ULONG size = 0;
  VornQuerySharedMemSize(p, &size);
  out->assign(static_cast<const char*>(p), size);
  DosFreeMem(p);
  if (kind) *kind = e.kind;
  return true;
}

std::vector<std::pair<ULONG, std::string>> ourAtomFormats() {
  std::vector<ULONG> fmts;
  vorn::wm::withClipShared([&](vorn::wm::ClipShared& c) {
    uint32_t n = c.count > vorn::wm::kClipFormats ? vorn::wm::kClipFormats : c.count;
    for (uint32_t i = 0; i < n; ++i)
      if (c.entries[i].fmt >= 0xC000 && c.entries[i].kind == vorn::wm::kClipBlock)
        fmts.push_back(c.entries[i].fmt);
  });
  std::vector<std::pair<ULONG, std::string>> out;
  HATOMTBL t = WinQuerySystemAtomTable();
  for (ULONG f : fmts) {
    char name[260];
    if (WinQueryAtomName(t, static_cast<ATOM>(f), name, sizeof name) > 0) out.push_back({f, name});
  }
  return out;
}

}  // namespace

struct X11Clipboard::Impl {
  Display* dpy = nullptr;
  ::Window win = 0;
  int wakeFd = -1;
  std::thread thread;
  std::mutex callMu;  // one question to the bridge thread at a time
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  // The connection broke (the server ended): no Xlib call is made on it again, and its
  // descriptor is no longer waited on (it would always be readable).
  std::atomic<bool> lost{false};
  bool claimWanted = false;
  bool fetchWanted = false;
  bool fetchDone = false;
  bool fetchOk = false;
  bool fetchForeign = false;  // another client owned CLIPBOARD at the last fetch
  std::string fetched;
  // A conversion of another selection asked for by the host's thread.
  Atom convSelection = None, convTarget = None;
  unsigned long convTime = 0;
  int fixesEvent = 0;
  bool fixes = false;
  Atom clipboard, targets, utf8, textPlainUtf8, string, incr, rtf, png, prop, timestamp;

  Atom atom(const char* name) { return XInternAtom(dpy, name, False); }

  // True once the server's end has closed, seen on the socket before Xlib reads it (so Xlib
  // does not meet the loss inside a call), or found by Xlib.
  bool gone() {
    if (lost.load()) return true;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    bool g = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    if (!g && (p.revents & POLLIN)) {
      char c;
      ssize_t n = recv(p.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      g = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
    if (g) lost.store(true);
    return g;
  }

  std::string privateTarget(const std::string& atomName) {
    return "application/x-vorn-" + atomName;
  }

  void wake() {
    uint64_t one = 1;
    ssize_t n = write(wakeFd, &one, sizeof one);
    (void)n;
  }

  bool ownsIt() { return XGetSelectionOwner(dpy, clipboard) == win; }

  void claim() {
    uint64_t seq = 0;
    bool ours = false;
    vorn::wm::withClipShared([&](vorn::wm::ClipShared& c) {
      seq = c.seq;
      ours = c.count > 0 && c.foreignSeq == 0;
    });
    if (!ours) return;
    XSetSelectionOwner(dpy, clipboard, win, CurrentTime);
    XFlush(dpy);
    if (!ownsIt()) return;
    vorn::wm::withClipShared([&](vorn::wm::ClipShared& c) {
      c.bridgePid = getpid();
      c.bridgeSeq = seq;
      c.bridgeWindow = static_cast<uint32_t>(win);
    });
  }

  // Another client ended or took CLIPBOARD: when nobody holds it now and the contents are
  // ours, claim it again (several of our processes may try; one wins).
  void ownerChanged(const XFixesSelectionNotifyEvent& e) {
    bool gone = e.subtype == XFixesSelectionClientCloseNotify ||
                e.subtype == XFixesSelectionWindowDestroyNotify ||
                (e.subtype == XFixesSetSelectionOwnerNotify && e.owner == None);
    if (gone && XGetSelectionOwner(dpy, clipboard) == None) claim();
  }

  void answer(const XSelectionRequestEvent& r) {
    XSelectionEvent ev{};
    ev.type = SelectionNotify;
    ev.display = r.display;
    ev.requestor = r.requestor;
    ev.selection = r.selection;
    ev.target = r.target;
    ev.time = r.time;
    ev.property = None;
    Atom property = r.property == None ? r.target : r.property;
    if (r.selection == clipboard && r.owner == win) {
      if (serve(r.requestor, r.target, property)) ev.property = property;
    }
    XSendEvent(dpy, r.requestor, False, 0, reinterpret_cast<XEvent*>(&ev));
    XFlush(dpy);
  }

  bool put(::Window to, Atom property, Atom type, const std::string& bytes) {
    // Larger than one request may carry: refused (the requester sees no data).
    long most = XExtendedMaxRequestSize(dpy);
    if (most == 0) most = XMaxRequestSize(dpy);
    if (static_cast<long>(bytes.size()) > most * 4 - 1024) return false;
    XChangeProperty(dpy, to, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return true;
  }

  bool serve(::Window to, Atom target, Atom property) {
    std::string text;
    bool hasText = ourData(CF_TEXT, &text, nullptr);
    if (hasText) text.resize(strnlen(text.data(), text.size()));
    std::string bmp;
    bool hasBitmap = ourData(CF_BITMAP, &bmp, nullptr);
    auto atomFormats = ourAtomFormats();
    if (target == targets) {
      std::vector<Atom> list{targets, timestamp};
      if (hasText) list.insert(list.end(), {utf8, textPlainUtf8, string});
      if (hasBitmap) list.push_back(png);
      for (auto& [fmt, name] : atomFormats) {
        if (name == "Rich Text Format") list.push_back(rtf);
        list.push_back(atom(privateTarget(name).c_str()));
      }
      XChangeProperty(dpy, to, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()),
                      static_cast<int>(list.size()));
      return true;
    }
    if (target == timestamp) {
      long t = CurrentTime;
      XChangeProperty(dpy, to, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&t), 1);
      return true;
    }
    if (hasText && (target == utf8 || target == textPlainUtf8))
      return put(to, property, target, vorn::wm::cp850ToUtf8(text));
    if (hasText && target == string) return put(to, property, string, toLatin1(text));
    if (hasBitmap && target == png) {
      std::string p = bmpToPng(reinterpret_cast<const unsigned char*>(bmp.data()), bmp.size());
      return !p.empty() && put(to, property, png, p);
    }
    for (auto& [fmt, name] : atomFormats) {
      bool isRtf = target == rtf && name == "Rich Text Format";
      if (!isRtf && target != atom(privateTarget(name).c_str())) continue;
      std::string data;
      if (!ourData(fmt, &data, nullptr)) return false;
      // Texts travel without the zero our readers need.
      if (isRtf) data.resize(strnlen(data.data(), data.size()));
      return put(to, property, target, data);
    }
    return false;
  }

  // Waits (on this connection) for an event of the type for our window; false at the end of
  // the time.
  bool waitFor(int type, XEvent* ev, std::chrono::steady_clock::time_point until) {
    for (;;) {
      while (!gone() && XPending(dpy)) {
        XNextEvent(dpy, ev);
        if (ev->type == type && ev->xany.window == win) return true;
        other(*ev);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      until - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0 || lost.load()) return false;
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
  }

  // One conversion of CLIPBOARD to the target into our property: the bytes, or false.
  bool convert(Atom target, std::string* out, int wantFormat = 8, Atom selection = None,
               unsigned long time = CurrentTime) {
    if (selection == None) selection = clipboard;
    XDeleteProperty(dpy, win, prop);
    XConvertSelection(dpy, selection, target, prop, win, time);
    XFlush(dpy);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConvertMs);
    XEvent ev;
    if (!waitFor(SelectionNotify, &ev, until)) return false;
    if (ev.xselection.property == None) return false;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // First only the size: nothing is fetched of an oversized answer.
    if (XGetWindowProperty(dpy, win, prop, 0, 0, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
      return false;
    if (data) XFree(data);
    if (type == incr) return convertIncremental(out, until);
    if (after > kMaxForeign || format != wantFormat ||
        (wantFormat == 32 && after / 4 > static_cast<unsigned long>(kMaxTargets))) {
      XDeleteProperty(dpy, win, prop);
      return false;
    }
    bool ok = readProperty(out, after);
    XDeleteProperty(dpy, win, prop);
    return ok;
  }

  bool readProperty(std::string* out, unsigned long bytes) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, win, prop, 0, static_cast<long>((bytes + 3) / 4), False,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success)
      return false;
    bool ok = (format == 8 || format == 32) && after == 0;
    // Items of format 32 come as longs.
    if (ok) out->append(reinterpret_cast<char*>(data), count * (format == 32 ? sizeof(long) : 1));
    if (data) XFree(data);
    return ok;
  }

  bool convertIncremental(std::string* out, std::chrono::steady_clock::time_point until) {
    // The announced size (a lower bound) is checked first: nothing is allocated for a
    // transfer that would exceed the bound.
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy, win, prop, 0, 1, False, incr, &type, &format, &count, &after, &data);
    unsigned long announced = 0;
    if (data && count == 1 && format == 32) announced = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    if (announced > kMaxForeign) {
      XDeleteProperty(dpy, win, prop);
      return false;
    }
    XDeleteProperty(dpy, win, prop);  // starts the transfer
    XFlush(dpy);
    for (;;) {
      XEvent ev;
      for (;;) {
        until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConvertMs);
        if (!waitFor(PropertyNotify, &ev, until)) return false;
        if (ev.xproperty.atom == prop && ev.xproperty.state == PropertyNewValue) break;
      }
      if (XGetWindowProperty(dpy, win, prop, 0, 0, False, AnyPropertyType, &type, &format, &count,
                             &after, &data) != Success)
        return false;
      if (data) XFree(data);
      if (after == 0) {
        XDeleteProperty(dpy, win, prop);
        XFlush(dpy);
        return true;  // the empty chunk ends it
      }
      if (out->size() + after > kMaxForeign) {
        XDeleteProperty(dpy, win, prop);
        out->clear();
        return false;
      }
      bool ok = readProperty(out, after);
      XDeleteProperty(dpy, win, prop);  // asks for the next chunk
      XFlush(dpy);
      if (!ok) return false;
    }
  }

  bool ownerIsOurs(::Window owner) {
    uint32_t ours = 0;
    int32_t pid = 0;
    vorn::wm::withClipShared([&](vorn::wm::ClipShared& c) {
      ours = c.bridgeWindow;
      pid = c.bridgePid;
    });
    return owner == win || (owner == ours && vorn::wm::clipProcessAlive(pid));
  }

  void fetch() {
    std::string bytes;
    bool ok = false;
    if (convSelection != None) {
      ok = convert(convTarget, &bytes, 8, convSelection, convTime);
      convSelection = None;
      std::lock_guard<std::mutex> lk(mu);
      fetched = ok ? std::move(bytes) : std::string();
      fetchOk = ok;
      fetchDone = true;
      cv.notify_all();
      return;
    }
    ::Window owner = XGetSelectionOwner(dpy, clipboard);
    const bool foreign = owner != None && !ownerIsOurs(owner);
    if (foreign) {
      std::string list;
      bool hasUtf8 = true, hasString = true;
      if (convert(targets, &list, 32)) {
        // Only look for what the list offers (an answer of more than 1,024 targets is
        // refused whole).
        size_t n = list.size() / sizeof(Atom);
        hasUtf8 = hasString = false;
        if (n <= size_t(kMaxTargets)) {
          const Atom* a = reinterpret_cast<const Atom*>(list.data());
          for (size_t i = 0; i < n; ++i) {
            if (a[i] == utf8 || a[i] == textPlainUtf8) hasUtf8 = true;
            if (a[i] == string) hasString = true;
          }
        }
      }
      if (hasUtf8 && convert(utf8, &bytes)) {
        ok = true;
        bytes = toCp850(bytes, true);
      } else if (hasString && (bytes.clear(), convert(string, &bytes))) {
        ok = true;
        bytes = toCp850(bytes, false);
      }
    }
    std::lock_guard<std::mutex> lk(mu);
    fetched = ok ? std::move(bytes) : std::string();
    fetchOk = ok;
    fetchForeign = foreign;
    fetchDone = true;
    cv.notify_all();
  }

  void other(XEvent& ev) {
    if (ev.type == SelectionRequest) {
      answer(ev.xselectionrequest);
    } else if (fixes && ev.type == fixesEvent + XFixesSelectionNotify) {
      ownerChanged(*reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev));
    }
  }

  // The XSelectionRequest answer uses the property in the requestor's window; we also need
  // our window's own property changes for INCR.
  void run() {
    for (;;) {
      bool doClaim, doFetch;
      {
        std::lock_guard<std::mutex> lk(mu);
        if (stop) break;
        doClaim = claimWanted;
        doFetch = fetchWanted;
        claimWanted = fetchWanted = false;
      }
      if (doClaim && !gone()) claim();
      if (doFetch) {
        if (gone()) {
          // Nothing to fetch from: whoever asks gets no text.
          std::lock_guard<std::mutex> lk(mu);
          convSelection = None;
          fetched.clear();
          fetchOk = fetchForeign = false;
          fetchDone = true;
          cv.notify_all();
        } else {
          fetch();
        }
      }
      while (!gone() && XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        other(ev);
      }
      pollfd p[2] = {{wakeFd, POLLIN, 0}, {ConnectionNumber(dpy), POLLIN, 0}};
      poll(p, lost.load() ? 1 : 2, -1);
      if (p[0].revents & POLLIN) {
        uint64_t v;
        ssize_t n = read(wakeFd, &v, sizeof v);
        (void)n;
      }
    }
  }
};

X11Clipboard::X11Clipboard() : impl_(new Impl) {
  Impl& m = *impl_;
  // Serving the clipboard makes this process one of the user's processes that keep it.
  vorn::wm::processSlot();
  m.dpy = XOpenDisplay(nullptr);
  if (!m.dpy) return;
  XSetIOErrorExitHandler(
      m.dpy, [](Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, &m.lost);
  m.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  XSetWindowAttributes a{};
  a.event_mask = PropertyChangeMask;
  m.win = XCreateWindow(m.dpy, DefaultRootWindow(m.dpy), -10, -10, 1, 1, 0, 0, InputOnly,
                        CopyFromParent, CWEventMask, &a);
  m.clipboard = m.atom("CLIPBOARD");
  m.targets = m.atom("TARGETS");
  m.utf8 = m.atom("UTF8_STRING");
  m.textPlainUtf8 = m.atom("text/plain;charset=utf-8");
  m.string = XA_STRING;
  m.incr = m.atom("INCR");
  m.rtf = m.atom("text/rtf");
  m.png = m.atom("image/png");
  m.prop = m.atom("VORN_SELECTION");
  m.timestamp = m.atom("TIMESTAMP");
  int error;
  if (XFixesQueryExtension(m.dpy, &m.fixesEvent, &error)) {
    m.fixes = true;
    XFixesSelectSelectionInput(m.dpy, m.win, m.clipboard,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask);
  }
  XFlush(m.dpy);
  m.thread = std::thread([this] { impl_->run(); });
}

X11Clipboard::~X11Clipboard() {
  Impl& m = *impl_;
  if (m.thread.joinable()) {
    {
      std::lock_guard<std::mutex> lk(m.mu);
      m.stop = true;
    }
    m.wake();
    m.thread.join();
  }
  if (m.dpy) {
    XDestroyWindow(m.dpy, m.win);
    XCloseDisplay(m.dpy);
  }
  if (m.wakeFd >= 0) close(m.wakeFd);
}

void X11Clipboard::changed() {
  Impl& m = *impl_;
  if (!m.dpy) return;
  {
    std::lock_guard<std::mutex> lk(m.mu);
    m.claimWanted = true;
  }
  m.wake();
}

bool X11Clipboard::convert(const char* selection, const char* target, unsigned long time,
                           std::string* out) {
  Impl& m = *impl_;
  if (!m.dpy) return false;
  std::lock_guard<std::mutex> one(m.callMu);
  Atom sel = m.atom(selection), tgt = m.atom(target);
  std::unique_lock<std::mutex> lk(m.mu);
  m.convSelection = sel;
  m.convTarget = tgt;
  m.convTime = time;
  m.fetchWanted = true;
  m.fetchDone = false;
  lk.unlock();
  m.wake();
  lk.lock();
  m.cv.wait_for(lk, std::chrono::seconds(60), [&] { return m.fetchDone; });
  if (!m.fetchDone || !m.fetchOk) return false;
  *out = std::move(m.fetched);
  return true;
}

std::string toCp850(const std::string& in, bool utf8) {
  std::string out;
  out.reserve(in.size() + 1);
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t u;
    size_t len = 1;
    if (!utf8 || c < 0x80) {
      u = c;
    } else {
      int extra = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
      u = 0xFFFD;  // a bad sequence: one byte is skipped
      if (extra && i + extra < in.size()) {
        uint32_t v = c & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
          unsigned char d = static_cast<unsigned char>(in[i + k]);
          if ((d & 0xC0) != 0x80) ok = false;
          v = (v << 6) | (d & 0x3F);
        }
        // Overlong forms and surrogates are bad sequences too.
        static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (ok && v >= least[extra] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
          u = v;
          len = static_cast<size_t>(extra) + 1;
        }
      }
    }
    i += len;
    unsigned char b = u == 0 ? 0 : vorn::wm::unicodeToCp850(u);
    if (u >= 0x20 && u < 0x7F) b = static_cast<unsigned char>(u);
    if (u == '\t' || u == '\r' || u == '\n') b = static_cast<unsigned char>(u);
    out += b ? static_cast<char>(b) : '?';
  }
  out += '\0';
  return out;
}

bool uriListToPaths(const std::string& list, std::vector<std::string>* paths) {
  paths->clear();
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find('\n', at);
    std::string line = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.compare(0, 7, "file://") != 0) return false;
    size_t slash = line.find('/', 7);
    if (slash == std::string::npos) return false;
    std::string h = line.substr(7, slash - 7);
    if (!h.empty() && h != "localhost" && h != host) return false;
    std::string path;
    for (size_t i = slash; i < line.size(); ++i) {
      char c = line[i];
      if (c == '%') {
        auto hexv = [](char x) {
          return x >= '0' && x <= '9' ? x - '0' : x >= 'a' && x <= 'f' ? x - 'a' + 10 : x >= 'A' && x <= 'F' ? x - 'A' + 10 : -1;
        };
        if (i + 2 >= line.size() || hexv(line[i + 1]) < 0 || hexv(line[i + 2]) < 0) return false;
        char v = static_cast<char>(hexv(line[i + 1]) * 16 + hexv(line[i + 2]));
        if (v == 0) return false;
        path += v;
        i += 2;
      } else if (c == 0) {
        return false;  // as "%00": a zero would end the name early, naming another file
      } else {
        path += c;
      }
    }
    if (paths->size() >= size_t(kMaxTargets)) return false;
    paths->push_back(path);
  }
  return !paths->empty();
}

bool X11Clipboard::foreignText(std::string* cp850, bool* foreign) {
  Impl& m = *impl_;
  *foreign = false;
  if (!m.dpy) return false;
  std::lock_guard<std::mutex> one(m.callMu);
  std::unique_lock<std::mutex> lk(m.mu);
  m.fetchWanted = true;
  m.fetchDone = false;
  lk.unlock();
  m.wake();
  lk.lock();
  // The bridge bounds each of its waits for the other client; this wait only covers them.
  m.cv.wait_for(lk, std::chrono::seconds(60), [&] { return m.fetchDone; });
  if (!m.fetchDone) return false;
  *foreign = m.fetchForeign;
  if (!m.fetchOk) return false;
  *cp850 = std::move(m.fetched);
  return true;
}

}  // namespace vorn::host
