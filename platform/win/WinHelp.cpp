// Help instances: a help library of our own (pm/hlp.h) and a small viewer with Contents,
// Index, Back and the panel's text with its links.

#include "WinCtl.h"
#include "pm/cp850.h"
#include "pm/hlp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vorn::wm {

namespace {

// A link covers the bytes from start up to start + len of Panel::text. That text is in a
// single-byte code page, so a byte is also a character.
struct Link {
  size_t start = 0, len = 0;  // in the panel's text
  USHORT target = 0;
};

struct Panel {
  USHORT id = 0;
  std::string title;
  std::string text;  // code page 850; '\n' separates paragraphs
  std::vector<Link> links;
};

// The parsed file. Once parse has succeeded there is at least one panel, the ids are unique and
// each link leads to a panel that exists, so the viewer need not check again.
struct Library {
  std::string title;
  std::vector<Panel> panels;
  std::vector<std::pair<std::string, USHORT>> index;
  // The pointer leads into the vector and becomes invalid when a panel is added.
  const Panel* find(USHORT id) const {
    for (const Panel& p : panels)
      if (p.id == id) return &p;
    return nullptr;
  }
};

constexpr size_t kMaxLibrary = 4u << 20;
constexpr size_t kMaxLine = 4096;

// Decodes UTF-8 strictly and maps it to code page 850. It returns false for a malformed sequence,
// a NUL or a character the code page lacks; out may then hold part of the text.
bool toCp850(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t cp;
    size_t extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else return false;
    // The sequence must end within the string. As i is below in.size(), the subtraction cannot
    // wrap around.
    if (extra > in.size() - 1 - i) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // For C3 A9 the lead byte gives 3, and (3 << 6) | 0x29 is 0xE9, an e with acute accent.
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // kMin rejects overlong forms. C0 AF would decode to 0x2F, which fits in one byte and is below
    // the minimum of 0x80 for two.
    if (cp < kMin[extra] || cp == 0) return false;
    int b = cp850::fromUnicode(cp);
    if (b < 0) return false;
    *out += static_cast<char>(b);
    i += extra + 1;
  }
  return true;
}

bool parseId(const std::string& s, USHORT* id) {
  // Five digits at most, so v stays at or below 99999 and cannot overflow before the range check.
  // Id 0 is refused because the viewer uses it for its own built-in panel.
  if (s.empty() || s.size() > 5) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 65535) return false;
  *id = static_cast<USHORT>(v);
  return true;
}

// One text line into the panel: links become their text, remembered by position.
bool addText(Panel& p, const std::string& line, bool newParagraph, std::string* err) {
  // Lines of one paragraph are joined by a space, paragraphs by a newline. The separator goes in
  // before the link positions are taken, so they already account for it.
  if (!p.text.empty()) p.text += newParagraph ? "\n" : " ";
  size_t i = 0;
  while (i < line.size()) {
    size_t open = line.find("[[", i);
    if (open == std::string::npos) {
      p.text += line.substr(i);
      break;
    }
    p.text += line.substr(i, open - i);
    size_t bar = line.find('|', open + 2), close = line.find("]]", open + 2);
    // A bar beyond the closing brackets belongs to later text, so this link has none.
    if (bar == std::string::npos || close == std::string::npos || bar > close) {
      *err = "a link is written [[id|text]]";
      return false;
    }
    Link l;
    if (!parseId(line.substr(open + 2, bar - open - 2), &l.target)) {
      *err = "a link's panel id must be 1 to 65535";
      return false;
    }
    std::string t = line.substr(bar + 1, close - bar - 1);
    if (t.empty()) {
      *err = "a link needs a text";
      return false;
    }
    // For "See [[12|Printing]] now" in an empty panel, start is 4 and len 8, and the text becomes
    // "See Printing now".
    l.start = p.text.size();
    l.len = t.size();
    p.text += t;
    p.links.push_back(l);
    i = close + 2;
  }
  return true;
}

// Reads the library line by line: a signature, then directives that begin with a colon, and text
// for the latest panel. It stops at the first error and names the line where it can. After a
// failure lib may be half filled and must not be used.
bool parse(const char* bytes, size_t n, Library* lib, std::string* error) {
  *lib = Library{};
  if (!bytes || n > kMaxLibrary) {
    *error = "not a help library (missing or larger than 4 MiB)";
    return false;
  }
  std::string all(bytes, n);
  size_t pos = 0;
  int lineNo = 0;
  Panel* cur = nullptr;
  bool paragraph = false;
  auto fail = [&](const std::string& m) {
    *error = "line " + std::to_string(lineNo) + ": " + m;
    return false;
  };
  // The comparison includes the end, so a last line without a newline is read too. A file ending
  // in a newline yields one more, empty line, which does no harm.
  while (pos <= all.size()) {
    size_t nl = all.find('\n', pos);
    std::string raw = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    ++lineNo;
    pos = nl == std::string::npos ? all.size() + 1 : nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (raw.size() > kMaxLine) return fail("line longer than 4096 bytes");
    std::string line;
    if (!toCp850(raw, &line)) return fail("not UTF-8, or a character code page 850 lacks");
    if (lineNo == 1) {
      if (line != "VORNHELP 1") return fail("a help library starts with \"VORNHELP 1\"");
      continue;
    }
    // A doubled colon at the start stands for one literal colon, and the line goes on as text. A
    // single one introduces a directive.
    if (line.size() >= 2 && line[0] == ':' && line[1] == ':') line.erase(0, 1);
    else if (!line.empty() && line[0] == ':') {
      size_t sp = line.find(' ');
      // ":panel 12 Printing" splits into the keyword "panel" and the rest "12 Printing", which
      // splits again into id 12 and the title.
      std::string kw = line.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
      std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
      if (kw == "title") {
        lib->title = rest;
      } else if (kw == "panel") {
        size_t sp2 = rest.find(' ');
        Panel p;
        if (!parseId(rest.substr(0, sp2), &p.id)) return fail("a panel id must be 1 to 65535");
        p.title = sp2 == std::string::npos ? "" : rest.substr(sp2 + 1);
        if (p.title.empty()) return fail("a panel needs a title");
        if (lib->find(p.id)) return fail("panel " + std::to_string(p.id) + " defined twice");
        if (lib->panels.size() >= 65535) return fail("too many panels");
        lib->panels.push_back(std::move(p));
        // Taken afresh after the push, since growing the vector may move the panels and leave the
        // old pointer dangling.
        cur = &lib->panels.back();
        paragraph = false;
      } else if (kw == "index") {
        if (!cur) return fail("an index entry before the first panel");
        if (rest.empty()) return fail("an empty index entry");
        // An entry leads to the panel it stands under, so its place in the file matters.
        lib->index.emplace_back(rest, cur->id);
      } else {
        return fail("unknown directive ':" + kw + "'");
      }
      continue;
    }
    if (line.find_first_not_of(" \t") == std::string::npos) {
      // Several blank lines in a row make one paragraph break, as the flag is used up by the next
      // text line.
      paragraph = true;
      continue;
    }
    if (!cur) return fail("text before the first panel");
    std::string err;
    if (!addText(*cur, line, paragraph, &err)) return fail(err);
    paragraph = false;
  }
  if (lib->panels.empty()) {
    *error = "a help library holds at least one panel";
    return false;
  }
  // Links are checked after the last line, so a panel may link to one defined further down.
  for (const Panel& p : lib->panels)
    for (const Link& l : p.links)
      if (!lib->find(l.target)) {
        *error = "panel " + std::to_string(p.id) + " links to panel " + std::to_string(l.target) + ", which is not there";
        return false;
      }
  // Sorts by text and then by panel id. The comparison is by byte, so "Zoom" comes before "apple".
  std::stable_sort(lib->index.begin(), lib->index.end());
  return true;
}

// ---- Instances and the viewer -------------------------------------------------------------

enum class View { Panel, Contents, Index };

// One help instance with its library and its viewer. The viewer windows are 0 until ensureViewer
// makes them on first use. Panels are pointed to, not copied, so lib must not change once the
// instance is in use.
struct Instance {
  Library lib;
  std::string title;
  HWND viewer = 0, client = 0;
  HWND associated = 0;
  std::vector<USHORT> history;  // panel ids shown, the current last
  View view = View::Contents;
  Panel usingHelp;
};

// Guards both maps below. It must not be held while windows are created, destroyed or sent
// messages, because the window procedures here lock it through instanceOf.
std::mutex gMu;
std::map<HWND, std::unique_ptr<Instance>>& instances() {
  // Allocated once and not deleted, so the map is still there while static objects are destroyed
  // at exit.
  static auto* m = new std::map<HWND, std::unique_ptr<Instance>>;
  return *m;
}
std::map<HWND, HWND>& associations() {
  static auto* m = new std::map<HWND, HWND>;
  return *m;
}

// The instance behind a help instance window or its viewer's client.  Only the thread that
// owns the windows calls this, so the pointer stays valid while it runs.
Instance* instanceOf(HWND h) {
  std::lock_guard<std::mutex> lk(gMu);
  // Help instance windows are the map's keys and are found at once; the viewer's windows need a
  // search through the instances.
  auto it = instances().find(h);
  if (it != instances().end()) return it->second.get();
  for (auto& [k, v] : instances())
    if (v->client == h || v->viewer == h) return v.get();
  return nullptr;
}

constexpr USHORT kContentsBtn = 101, kIndexBtn = 102, kBackBtn = 103, kList = 104, kText = 1;

// Kept per text window and rebuilt at each paint, so that a click can be matched to the link last
// drawn at that place.
struct TextView {
  std::vector<std::pair<RECTL, USHORT>> linkRects;  // where links were drawn
};

const Panel* currentPanel(Instance* in) {
  if (in->history.empty()) return nullptr;
  USHORT id = in->history.back();
  // Id 0 in the history stands for the built-in "Using Help" panel, which is not part of the
  // library.
  if (id == 0) return &in->usingHelp;
  return in->lib.find(id);
}

// Places the three buttons along the top, the list at the left unless a single panel is shown, and
// the text in the remaining space.
void layoutViewer(Instance* in) {
  if (!in->client) return;
  RECTL r;
  WinQueryWindowRect(in->client, &r);
  const ctl::Font& f = ctl::fontOf(in->client);
  LONG m = 8, bh = ctl::buttonHeight(f), bw = std::max<LONG>(10 * f.aveW, ctl::textWidth(f, "Contents") + 2 * ctl::padX(f));
  LONG top = r.yTop - m - bh;
  // Relies on the three button ids being consecutive. With bw 80 the buttons start at x 8, 94 and
  // 180.
  for (USHORT id : {kContentsBtn, kIndexBtn, kBackBtn}) {
    LONG k = id - kContentsBtn;
    WinSetWindowPos(WinWindowFromID(in->client, id), 0, m + k * (bw + 6), top, bw, bh, SWP_MOVE | SWP_SIZE | SWP_SHOW);
  }
  LONG listW = in->view == View::Panel ? 0 : std::max<LONG>(22 * f.aveW, r.xRight / 3);
  HWND list = WinWindowFromID(in->client, kList);
  if (listW) WinSetWindowPos(list, 0, m, m, listW, std::max<LONG>(1, top - 2 * m), SWP_MOVE | SWP_SIZE | SWP_SHOW);
  else WinShowWindow(list, FALSE);
  // With a list 200 wide the text starts at 8 + 200 + 8 = 216; without one it starts at the
  // margin.
  LONG tx = m + (listW ? listW + m : 0);
  WinSetWindowPos(WinWindowFromID(in->client, kText), 0, tx, m, std::max<LONG>(1, r.xRight - tx - m),
                  std::max<LONG>(1, top - 2 * m), SWP_MOVE | SWP_SIZE | SWP_SHOW);
}

void fillList(Instance* in) {
  HWND list = WinWindowFromID(in->client, kList);
  WinSendMsg(list, LM_DELETEALL, 0, 0);
  auto add = [&](const std::string& t, USHORT id) {
    LONG k = static_cast<LONG>(LONGFROMMR(WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t.c_str()))));
    // The item's handle carries the panel id, so a choice leads to its panel whatever the order of
    // the list. Several index entries may carry the same id.
    WinSendMsg(list, LM_SETITEMHANDLE, MPFROMSHORT(k), MPFROMLONG(id));
  };
  if (in->view == View::Contents)
    for (const Panel& p : in->lib.panels) add(p.title, p.id);
  else
    for (const auto& [t, id] : in->lib.index) add(t, id);
}

// Brings title, text, Back button and layout in line with the instance's view and history, then
// shows and activates the viewer. Whoever changes either of them has to call this afterwards.
void showViewer(Instance* in) {
  const Panel* p = currentPanel(in);
  std::string title = in->title;
  if (p && in->view == View::Panel) title += " - " + p->title;
  else if (in->view == View::Contents) title += " - Contents";
  else if (in->view == View::Index) title += " - Index";
  WinSetWindowText(in->viewer, title.c_str());
  HWND text = WinWindowFromID(in->client, kText);
  // The text window paints from the instance's current panel and not from this window text, which
  // is why the invalidation below is needed as well.
  ctl::setTextQuietly(text, p ? p->text : "");
  WinEnableWindow(WinWindowFromID(in->client, kBackBtn), in->history.size() > 1);
  layoutViewer(in);
  WinInvalidateRect(in->client, nullptr, TRUE);
  WinShowWindow(in->viewer, TRUE);
  WinSetActiveWindow(HWND_DESKTOP, in->viewer);
}

void showPanel(Instance* in, USHORT id) {
  // Showing the current panel again adds nothing, so Back does not appear to stand still.
  if (in->history.empty() || in->history.back() != id) in->history.push_back(id);
  in->view = View::Panel;
  showViewer(in);
}

// The history stays as it is, so the panel last read remains visible beside the list.
void showList(Instance* in, View v) {
  in->view = v;
  fillList(in);
  showViewer(in);
}

// Draws the current panel and follows clicks on its links. The view state is made in WM_CREATE and
// freed in WM_DESTROY, so messages outside that span find none.
MRESULT textViewProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* tv = ctl::stateOf<TextView>(hwnd);
  switch (msg) {
    case WM_CREATE:
      ctl::setState(hwnd, new TextView);
      return 0;
    case WM_DESTROY:
      delete tv;
      // Cleared after the delete so that a later message does not reach freed memory.
      ctl::setState<TextView>(hwnd, nullptr);
      return 0;
    case WM_PAINT: {
      RECTL r;
      const ctl::Font* f;
      HPS hps = ctl::beginPaint(hwnd, &r, &f);
      if (!hps) return 0;
      ctl::fill(hps, r, ctl::kFace);
      ctl::outline(hps, r, ctl::kBorder);
      Instance* in = instanceOf(WinQueryWindow(hwnd, QW_PARENT));
      const Panel* p = in ? currentPanel(in) : nullptr;
      if (tv) tv->linkRects.clear();
      if (p && tv) {
        LONG x0 = 10, y = r.yTop - 10 - f->ascent, width = std::max<LONG>(20, r.xRight - 20);
        ctl::text(hps, *f, x0, y, p->title, ctl::kAccentDark, -1, &r);
        y -= f->lineH * 3 / 2;
        // Paragraph by paragraph, line by line; link texts in the accent colour.
        size_t at = 0;
        for (const std::string& ln : ctl::wrapText(*f, p->text, width)) {
          // Finds where the wrapped line sits in the panel's text, because links are stored as
          // positions there. The search starts after the previous line, so a repeated wording
          // matches its later place.
          size_t found = p->text.find(ln, at);
          size_t start = found == std::string::npos ? at : found;
          LONG x = x0;
          for (size_t i = 0; i < ln.size();) {
            size_t abs = start + i;
            const Link* link = nullptr;
            for (const Link& l : p->links)
              if (abs >= l.start && abs < l.start + l.len) link = &l;
            // Each pass draws a piece that is all link or all plain text. With a link at 4 to 12
            // in "See Printing now" the pieces end at 4, 12 and 16.
            size_t end = ln.size();
            if (link) end = std::min(ln.size(), link->start + link->len - start);
            else
              for (const Link& l : p->links)
                if (l.start > abs && l.start - start < end) end = l.start - start;
            std::string piece = ln.substr(i, end - i);
            LONG w = ctl::textWidth(*f, piece);
            ctl::text(hps, *f, x, y, piece, link ? ctl::kAccent : ctl::kText, -1, &r);
            if (link) {
              ctl::line(hps, POINTL{x, y - 2}, POINTL{x + w - 1, y - 2}, ctl::kAccent);
              // A link broken across lines gets a rectangle on each line, so either part can be
              // clicked.
              tv->linkRects.emplace_back(RECTL{x, y - f->descent, x + w, y + f->ascent}, link->target);
            }
            x += w;
            i = end;
          }
          at = start + ln.size();
          y -= f->lineH;
          // y counts up from the bottom edge, so below 0 the rest lies outside the window. Links
          // there get no rectangle.
          if (y < 0) break;
        }
      }
      WinEndPaint(hps);
      return 0;
    }
    case WM_BUTTON1DOWN: {
      POINTL pt{static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1))};
      Instance* in = instanceOf(WinQueryWindow(hwnd, QW_PARENT));
      if (tv && in)
        for (auto& [rc, target] : tv->linkRects)
          if (pt.x >= rc.xLeft && pt.x < rc.xRight && pt.y >= rc.yBottom && pt.y < rc.yTop) {
            // The loop must end right after this call: a repaint during it would rebuild linkRects
            // under the iterator.
            showPanel(in, target);
            break;
          }
      return MRFROMLONG(TRUE);
    }
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// Procedure of the viewer's client window. While the viewer is being created, and again once the
// instance has left the map, in is null and the messages that need it do nothing.
MRESULT viewerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Instance* in = instanceOf(hwnd);
  switch (msg) {
    case WM_SIZE:
      if (in) layoutViewer(in);
      return 0;
    case WM_PAINT: {
      HPS hps = WinBeginPaint(hwnd, 0, nullptr);
      RECTL r;
      WinQueryWindowRect(hwnd, &r);
      uiPrepare(hps);
      ctl::fill(hps, r, ctl::kDialogBg);
      WinEndPaint(hps);
      return 0;
    }
    case WM_COMMAND:
      if (!in) return 0;
      switch (SHORT1FROMMP(mp1)) {
        case kContentsBtn: showList(in, View::Contents); break;
        case kIndexBtn: showList(in, View::Index); break;
        case kBackBtn:
          if (in->history.size() > 1) {
            // The last entry is the panel on show, so dropping it uncovers the one before: a
            // history of 3, 7 goes back to 3. The first entry stays.
            in->history.pop_back();
            in->view = View::Panel;
            showViewer(in);
          }
          break;
        default: break;
      }
      return 0;
    case WM_CONTROL:
      // Selecting an entry shows its panel beside the list; LN_ENTER opens it alone. The list is
      // not refilled in either case, so the selection survives.
      if (in && SHORT1FROMMP(mp1) == kList && (SHORT2FROMMP(mp1) == LN_SELECT || SHORT2FROMMP(mp1) == LN_ENTER)) {
        HWND list = WinWindowFromID(hwnd, kList);
        SHORT k = static_cast<SHORT>(LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0)));
        // A negative index means that nothing is selected.
        if (k >= 0) {
          USHORT id = static_cast<USHORT>(LONGFROMMR(WinSendMsg(list, LM_QUERYITEMHANDLE, MPFROMSHORT(k), 0)));
          if (in->history.empty() || in->history.back() != id) in->history.push_back(id);
          if (SHORT2FROMMP(mp1) == LN_ENTER) in->view = View::Panel;
          showViewer(in);
        }
      }
      return 0;
    case WM_CLOSE:
      // The frame passes WM_CLOSE to this client, which hides the frame and does not destroy it.
      // The history is thus still there when help is next called.
      WinShowWindow(WinQueryWindow(hwnd, QW_PARENT), FALSE);
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// Creates the viewer on first use and does nothing afterwards. If creation fails, viewer stays 0,
// the caller has to check that, and the next call tries again.
void ensureViewer(Instance* in) {
  if (in->viewer) return;
  static std::once_flag registered;
  std::call_once(registered, [] {
    // CS_CLIPCHILDREN keeps the background fill off the buttons, the list and the text.
    // CS_SIZEREDRAW has the whole window repainted on a size change, which also wraps the text
    // anew.
    WinRegisterClass(0, "#VornHelp", viewerProc, CS_SIZEREDRAW | CS_CLIPCHILDREN, 0);
    WinRegisterClass(0, "#VornHelpText", textViewProc, CS_SIZEREDRAW, ctl::kControlWords);
  });
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX;
  HWND client = 0;
  in->viewer = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "#VornHelp", in->title.c_str(), 0, 0, 0, &client);
  in->client = client;
  if (!in->viewer) return;
  LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  // At most 640 by 480 and centred; on a 1920 by 1080 screen that puts it at (640, 300).
  LONG w = std::min<LONG>(640, sw), h = std::min<LONG>(480, sh);
  WinSetWindowPos(in->viewer, HWND_TOP, (sw - w) / 2, (sh - h) / 2, w, h, SWP_MOVE | SWP_SIZE);
  const ULONG push = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
  // The controls start at one pel in size. layoutViewer gives them their places when showViewer
  // runs.
  WinCreateWindow(client, "#3", "~Contents", push, 0, 0, 1, 1, client, HWND_BOTTOM, kContentsBtn, nullptr, nullptr);
  WinCreateWindow(client, "#3", "~Index", push, 0, 0, 1, 1, client, HWND_BOTTOM, kIndexBtn, nullptr, nullptr);
  WinCreateWindow(client, "#3", "~Back", push, 0, 0, 1, 1, client, HWND_BOTTOM, kBackBtn, nullptr, nullptr);
  WinCreateWindow(client, "#7", "", WS_VISIBLE | WS_TABSTOP, 0, 0, 1, 1, client, HWND_BOTTOM, kList, nullptr, nullptr);
  WinCreateWindow(client, "#VornHelpText", "", WS_VISIBLE, 0, 0, 1, 1, client, HWND_BOTTOM, kText, nullptr, nullptr);
}

// Procedure of the invisible window that stands for a help instance. The HM_ messages reply 0 on
// success or an HMERR_ code.
MRESULT instanceProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Instance* in = instanceOf(hwnd);
  // Messages sent while the window is being created arrive before it is entered in the map and
  // take the default handling.
  if (!in) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case HM_DISPLAY_HELP: {
      USHORT id = SHORT1FROMMP(mp1);
      if (LONGFROMMP(mp1) == 0 && LONGFROMMP(mp2) == 0) id = 0;  // help for help
      else if (LONGFROMMP(mp2) != HM_RESOURCEID) return MRFROMLONG(HMERR_NO_HELP_AVAILABLE);
      // The id is checked before the viewer is made, so a request for an unknown panel opens no
      // window and leaves the history alone.
      if (id != 0 && !in->lib.find(id)) return MRFROMLONG(HMERR_NO_HELP_AVAILABLE);
      ensureViewer(in);
      if (!in->viewer) return MRFROMLONG(HMERR_NO_HELP_AVAILABLE);
      showPanel(in, id);
      return 0;
    }
    case HM_HELP_CONTENTS:
    case HM_HELP_INDEX:
      ensureViewer(in);
      if (!in->viewer) return MRFROMLONG(HMERR_NO_HELP_AVAILABLE);
      showList(in, msg == HM_HELP_CONTENTS ? View::Contents : View::Index);
      return 0;
    case HM_KEYS_HELP: {
      if (!in->associated) return MRFROMLONG(HMERR_NOT_ASSOCIATED);
      // The application answers with the id of its keys panel. An answer of 0, or an id the
      // library lacks, counts as no help.
      USHORT id = SHORT1FROMMR(WinSendMsg(in->associated, HM_QUERY_KEYS_HELP, 0, 0));
      if (!id || !in->lib.find(id)) return MRFROMLONG(HMERR_NO_HELP_AVAILABLE);
      ensureViewer(in);
      showPanel(in, id);
      return 0;
    }
    case HM_DISMISS_WINDOW:
      if (in->viewer) WinShowWindow(in->viewer, FALSE);
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

bool readFile(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  // The same limit as in parse. A file over it counts as unreadable, so findLibrary goes on to the
  // next directory.
  if (s.str().size() > kMaxLibrary) return false;
  *out = s.str();
  return true;
}

// The library's file: a path as given, or the name looked up in VORN_HELP_PATH.
bool findLibrary(const std::string& name, std::string* bytes) {
  std::string utf8 = cp850ToUtf8(name);
  // A slash makes the name a path, and the search directories are then not tried.
  if (utf8.find('/') != std::string::npos) return readFile(utf8, bytes);
  if (const char* path = std::getenv("VORN_HELP_PATH")) {
    std::string p = path;
    size_t i = 0;
    // Directories are separated by colons and empty ones are skipped: "/a::/b" tries /a and then
    // /b.
    while (i <= p.size()) {
      size_t c = p.find(':', i);
      std::string dir = p.substr(i, c == std::string::npos ? std::string::npos : c - i);
      if (!dir.empty() && readFile(dir + "/" + utf8, bytes)) return true;
      if (c == std::string::npos) break;
      i = c + 1;
    }
  }
  // Last of all the name is tried relative to the current directory.
  return readFile(utf8, bytes);
}

}  // namespace

}  // namespace vorn::wm

using namespace vorn::wm;

// Parses the library and throws the result away, so a file can be checked without a window. On
// success error is set to an empty string; it may be null.
BOOL vornHelpCheckLibrary(const char* bytes, ULONG cb, std::string* error) {
  Library lib;
  std::string e;
  bool ok = parse(bytes, cb, &lib, &e);
  if (error) *error = e;
  return ok ? TRUE : FALSE;
}

// Loads and parses the library before any window exists, so a bad file leaves nothing to clean up.
// Unless init itself is null, the outcome is also reported in ulReturnCode.
HWND WinCreateHelpInstance(HAB hab, PHELPINIT init) {
  if (!init) {
    setError(PMERR_INVALID_PARAMETER);
    return 0;
  }
  // The size field must match this HELPINIT. The help table may be null or exactly 0xFFFF0000; a
  // pointer to a real table is refused.
  if (init->cb != sizeof(HELPINIT) ||
      (init->phtHelpTable && reinterpret_cast<ULONG_PTR>(init->phtHelpTable) != 0xFFFF0000u)) {
    init->ulReturnCode = HMERR_INVALID_INIT;
    return 0;
  }
  auto in = std::make_unique<Instance>();
  std::string bytes, err;
  if (!init->pszHelpLibraryName || !findLibrary(init->pszHelpLibraryName, &bytes) ||
      !parse(bytes.data(), bytes.size(), &in->lib, &err)) {
    init->ulReturnCode = HMERR_LOAD_LIBRARY;
    return 0;
  }
  // The caller's title comes first, then the library's own, then "Help".
  in->title = init->pszHelpWindowTitle ? init->pszHelpWindowTitle : (in->lib.title.empty() ? "Help" : in->lib.title);
  in->usingHelp.title = "Using Help";
  in->usingHelp.text =
      "Contents lists every panel of this help; Index lists its subjects in order.  Choose one to "
      "read it.  Back returns to the panel you read before.\nText in colour leads to another "
      "panel: click it.";
  static std::once_flag registered;
  std::call_once(registered, [hab] { WinRegisterClass(hab, "#VornHelpInstance", instanceProc, 0, 0); });
  HWND h = WinCreateWindow(HWND_OBJECT, "#VornHelpInstance", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr, nullptr);
  if (!h) {
    init->ulReturnCode = HMERR_LOAD_LIBRARY;
    return 0;
  }
  {
    std::lock_guard<std::mutex> lk(gMu);
    // The map owns the instance from here on, and instanceProc can find it.
    instances()[h] = std::move(in);
  }
  init->ulReturnCode = HMERR_NO_ERROR;
  return h;
}

// Takes the instance out of the map under the lock but destroys the windows after releasing it,
// because their procedures lock gMu again. The local pointer keeps the instance alive until both
// windows are gone.
BOOL WinDestroyHelpInstance(HWND hwndHelpInstance) {
  std::unique_ptr<Instance> in;
  {
    std::lock_guard<std::mutex> lk(gMu);
    auto it = instances().find(hwndHelpInstance);
    if (it == instances().end()) return FALSE;
    in = std::move(it->second);
    instances().erase(it);
    // The associations of this instance go too, so WinQueryHelpInstance cannot return a destroyed
    // window. erase gives the next iterator, since the erased one is no longer valid.
    for (auto a = associations().begin(); a != associations().end();)
      a = a->second == hwndHelpInstance ? associations().erase(a) : std::next(a);
  }
  if (in->viewer) WinDestroyWindow(in->viewer);
  WinDestroyWindow(hwndHelpInstance);
  return TRUE;
}

BOOL WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp) {
  if (!WinIsWindow(0, hwndApp)) return FALSE;
  std::lock_guard<std::mutex> lk(gMu);
  // A null instance removes the window's association, and succeeds even if there was none.
  if (!hwndHelpInstance) {
    associations().erase(hwndApp);
    return TRUE;
  }
  auto it = instances().find(hwndHelpInstance);
  if (it == instances().end()) return FALSE;
  // A window has one help instance, so a new association replaces the old one. Several windows may
  // share an instance, which remembers the latest of them for HM_KEYS_HELP.
  associations()[hwndApp] = hwndHelpInstance;
  it->second->associated = hwndApp;
  return TRUE;
}

// Climbs from the window until an associated one is found, so a control finds the instance set for
// its frame. At each step the owner is preferred to the parent.
HWND WinQueryHelpInstance(HWND hwndApp) {
  HWND h = hwndApp;
  // The depth limit ends the walk even if owners form a loop.
  for (int depth = 0; h && h != HWND_DESKTOP && depth < 64; ++depth) {
    {
      std::lock_guard<std::mutex> lk(gMu);
      auto it = associations().find(h);
      if (it != associations().end()) return it->second;
    }
    HWND owner = WinQueryWindow(h, QW_OWNER);
    h = owner ? owner : WinQueryWindow(h, QW_PARENT);
  }
  return 0;
}

HWND vornHelpViewer(HWND hwndHelpInstance) {
  std::lock_guard<std::mutex> lk(gMu);
  auto it = instances().find(hwndHelpInstance);
  // 0 means either that the instance is unknown or that its viewer has not been created yet.
  return it == instances().end() ? 0 : it->second->viewer;
}
