// The file dialog (WinFileDlg): folders, files, a name and a type, over Linux paths (names
// are code page 850 inside, UTF-8 at the file system).  With a type chosen only files of
// that type are listed: their .TYPE extended attribute names it, or they have no such
// attribute and an extension the type's reader takes.

#include "WinCtl.h"
#include "pm/cp850.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vorn::wm {

namespace {

using ctl::Font;

// UTF-8 to code page 850; false when a character has no code page 850 form.
bool fromUtf8(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else return false;
    // i is below the size here, so the subtraction cannot wrap; it gives the number of bytes after
    // the lead byte.
    if (static_cast<size_t>(extra) > in.size() - 1 - i) return false;  // cut short
    for (int k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(in[i + static_cast<size_t>(k)]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    int b = cp850::fromUnicode(cp);
    // The failing character leaves the part converted so far in out, so out is meaningful only
    // after true.
    if (b < 0) return false;
    *out += static_cast<char>(b);
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

// The texts of a .TYPE attribute value: multi-valued (0xFFDF), one ASCII value (0xFFFD), or
// plain bytes.  Every length is checked against the value.
std::vector<std::string> typeNames(const std::string& v) {
  std::vector<std::string> out;
  // Reads low byte first and gives -1 past the end, so a value too short for a header matches
  // neither kind below and is taken as plain text.
  auto u16 = [&](size_t at) -> int {
    if (at + 2 > v.size()) return -1;
    return static_cast<unsigned char>(v[at]) | (static_cast<unsigned char>(v[at + 1]) << 8);
  };
  int kind = u16(0);
  if (kind == 0xFFDF) {
    // A value cut off before its count gives -1 here, and the loop does not run.
    int count = u16(4);
    size_t at = 6;
    for (int i = 0; i < count && at < v.size(); ++i) {
      int t = u16(at), n = u16(at + 2);
      // A broken entry ends the walk, but the names found before it are kept.
      if (t < 0 || n < 0 || at + 4 + static_cast<size_t>(n) > v.size()) break;
      if (t == 0xFFFD) out.push_back(v.substr(at + 4, static_cast<size_t>(n)));
      // Entries that are not text are stepped over by their length too. A 4-byte name at offset 6
      // takes 4 + 4 bytes, so the next entry starts at 14.
      at += 4 + static_cast<size_t>(n);
    }
  } else if (kind == 0xFFFD) {
    int n = u16(2);
    if (n >= 0 && 4 + static_cast<size_t>(n) <= v.size()) out.push_back(v.substr(4, static_cast<size_t>(n)));
  } else if (!v.empty()) {
    out.push_back(v.substr(0, v.find('\0')));
  }
  return out;
}

// The .TYPE attribute of a file: false when it has none.
bool readTypeAttribute(const std::string& utf8Path, std::vector<std::string>* names) {
  char buf[1024];
  ssize_t n = getxattr(utf8Path.c_str(), "user..TYPE", buf, sizeof buf);
  // A value larger than buf also fails here and is treated as absent. An empty value succeeds with
  // no names, so a chosen type then leaves the file out.
  if (n < 0) return false;
  *names = typeNames(std::string(buf, static_cast<size_t>(n)));
  return true;
}

// Changes A to Z alone, so the bytes of UTF-8 characters beyond ASCII pass through unharmed.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// list holds extensions parted by commas, without dots; spaces are not trimmed. "photo.BMP"
// matches "bmp,dib", while "photo" and "photo." have no extension and match nothing. A null list
// matches nothing either.
bool hasExtension(const std::string& name, const char* list) {
  if (!list) return false;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size()) return false;
  std::string ext = lowerAscii(name.substr(dot + 1));
  std::string l = list;
  size_t p = 0;
  while (p <= l.size()) {
    size_t c = l.find(',', p);
    std::string e = lowerAscii(l.substr(p, c == std::string::npos ? std::string::npos : c - p));
    if (!e.empty() && e == ext) return true;
    if (c == std::string::npos) break;
    p = c + 1;
  }
  return false;
}

// What a greyed name shows: its characters, each one code page 850 lacks as '?'.
std::string shownForm(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // A byte that cannot lead a character counts as one, so the loop moves on and shows a single
    // '?' for it.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    std::string one;
    if (!fromUtf8(utf8.substr(i, len), &one)) one = "?";
    out += one;
    i += len;
  }
  return out;
}

bool hasWildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// Lives on the stack of WinFileDlg for the whole run of the dialog; the window keeps a pointer to
// it in QWL_USER.
struct FileDlgState {
  PFILEDLG fd = nullptr;
  std::string folder;   // code page 850, absolute, no trailing '/' (but "/" itself)
  std::string pattern;  // code page 850
  std::vector<std::string> types;
  int type = -1;        // index into types, -1: all files
};

// The root already ends in a slash, so it needs its own case to avoid "//name".
std::string join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Rebuilds both lists from s, so callers change folder, pattern or type first and then call this.
// Names go into the lists in code page 850, while file system calls and pattern matching use the
// UTF-8 forms.
void fillLists(HWND dlg, FileDlgState* s) {
  HWND dirs = WinWindowFromID(dlg, DID_DIRECTORY_LB), files = WinWindowFromID(dlg, DID_FILES_LB);
  WinSendMsg(dirs, LM_DELETEALL, 0, 0);
  WinSendMsg(files, LM_DELETEALL, 0, 0);
  WinSetDlgItemText(dlg, DID_FOLDER_ST, s->folder.c_str());
  if (s->folder != "/") WinSendMsg(dirs, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(".."));
  std::string folderUtf8 = cp850ToUtf8(s->folder);
  std::string patternUtf8 = cp850ToUtf8(s->pattern.empty() ? "*" : s->pattern);
  DIR* d = opendir(folderUtf8.c_str());
  // An unreadable folder leaves the lists empty but for "..", which was added before the open so
  // that the user can still go up.
  if (!d) return;
  std::vector<std::string> dirNames, fileNames, greyDirs, greyFiles;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == ".." || n[0] == '.') continue;
    std::string full = folderUtf8 == "/" ? "/" + n : folderUtf8 + "/" + n;
    struct stat sb;
    // stat follows links: a link to a folder is listed as a folder, and a dangling link is left
    // out.
    if (stat(full.c_str(), &sb) != 0) continue;
    // A name code page 850 cannot hold is shown greyed, never as a name to open or save.
    std::string cp;
    bool holdable = fromUtf8(n, &cp);
    if (S_ISDIR(sb.st_mode)) {
      if (holdable) dirNames.push_back(cp);
      else greyDirs.push_back(shownForm(n));
      continue;
    }
    if (!S_ISREG(sb.st_mode)) continue;
    // Comes after the folder branch, so a pattern such as "*.txt" does not hide the folders.
    if (fnmatch(patternUtf8.c_str(), n.c_str(), FNM_PERIOD) != 0) continue;
    if (s->type >= 0) {
      std::vector<std::string> names;
      const std::string& want = s->types[static_cast<size_t>(s->type)];
      // When the attribute can be read it decides alone: a file "a.bmp" whose attribute names
      // another type is left out, whatever its extension.
      if (readTypeAttribute(full, &names)) {
        if (std::find(names.begin(), names.end(), want) == names.end()) continue;
      } else {
        // papszITypeExtensions runs parallel to papszITypeList, so the type's index picks its
        // extensions. Without them, a file lacking the attribute is not listed.
        const char* exts = s->fd->papszITypeExtensions ? s->fd->papszITypeExtensions[s->type] : nullptr;
        if (!hasExtension(n, exts)) continue;
      }
    }
    if (holdable) fileNames.push_back(cp);
    else greyFiles.push_back(shownForm(n));
  }
  closedir(d);
  std::sort(dirNames.begin(), dirNames.end());
  std::sort(fileNames.begin(), fileNames.end());
  for (const std::string& n : dirNames) WinSendMsg(dirs, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(n.c_str()));
  for (const std::string& n : fileNames) WinSendMsg(files, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(n.c_str()));
  // Greyed names go in after the usable ones. The reply to the insert is the new item's index,
  // which the disable message needs.
  auto grey = [](HWND list, std::vector<std::string>& names) {
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      SHORT k = static_cast<SHORT>(LONGFROMMR(WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(n.c_str()))));
      WinSendMsg(list, ctl::LM_VORN_DISABLEITEM, MPFROMSHORT(k), MPFROMLONG(TRUE));
    }
  };
  grey(dirs, greyDirs);
  grey(files, greyFiles);
}

// A path made absolute and tidied (".", ".." and doubled slashes), code page 850.
std::string absolute(const std::string& base, const std::string& p) {
  // Works on the text alone and does not follow links. From "/home/a", "../b//c" becomes
  // "/home/a/../b//c"; the ".." drops "a" and the empty part is skipped, which gives "/home/b/c".
  std::string path = !p.empty() && p[0] == '/' ? p : join(base, p);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    std::string part = path.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (part == "..") {
      // A ".." at the root has nothing to drop and is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (j == std::string::npos) break;
    i = j + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

bool isFolder(const std::string& cp) {
  struct stat sb;
  return stat(cp850ToUtf8(cp).c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}
bool isFile(const std::string& cp) {
  struct stat sb;
  return stat(cp850ToUtf8(cp).c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// Writes the result into the caller's FILEDLG and closes the dialog. names must hold at least one
// path, since the first also goes into szFullFile.
void finish(HWND dlg, FileDlgState* s, const std::vector<std::string>& names) {
  PFILEDLG fd = s->fd;
  std::snprintf(fd->szFullFile, sizeof fd->szFullFile, "%s", names[0].c_str());
  fd->sEAType = static_cast<SHORT>(s->type);
  // Points at the caller's own string, not a copy, so it is not to be freed with the file list.
  fd->pszIType = s->type >= 0 ? fd->papszITypeList[s->type] : nullptr;
  fd->ulFQFCount = static_cast<ULONG>(names.size());
  fd->papszFQFilename = nullptr;
  if (fd->fl & FDS_MULTIPLESEL) {
    // One extra slot holds the null that ends the list. WinFreeFileDlgList relies on it to find
    // the end, and frees both levels with delete[], matching the new[] here.
    PSZ* list = new PSZ[names.size() + 1];
    for (size_t i = 0; i < names.size(); ++i) {
      list[i] = new char[names[i].size() + 1];
      std::memcpy(list[i], names[i].c_str(), names[i].size() + 1);
    }
    list[names.size()] = nullptr;
    fd->papszFQFilename = list;
  }
  WinDismissDlg(dlg, DID_OK);
}

// Decides what OK means, in this order: several selected files, an empty name field, a pattern, a
// folder, then a file name. The pattern and folder cases relist and keep the dialog open.
void ok(HWND dlg, FileDlgState* s) {
  HWND files = WinWindowFromID(dlg, DID_FILES_LB);
  std::vector<std::string> chosen;
  char buf[VORN_FILEDLG_MAXPATH];
  if (s->fd->fl & FDS_MULTIPLESEL) {
    for (SHORT i = LIT_FIRST;;) {
      // Asks for the next selected item after i, starting with LIT_FIRST; a negative reply ends
      // the walk.
      i = static_cast<SHORT>(LONGFROMMR(WinSendMsg(files, LM_QUERYSELECTION, MPFROMSHORT(i), 0)));
      if (i < 0) break;
      WinSendMsg(files, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
      chosen.push_back(join(s->folder, buf));
    }
    // Several selected files win over the name field. With just one, the field is read instead, as
    // the user may have edited it; the selection serves only if the field is empty.
    if (chosen.size() > 1) return finish(dlg, s, chosen);
  }
  WinQueryDlgItemText(dlg, DID_FILENAME_ED, sizeof buf, buf);
  std::string typed = buf;
  if (typed.empty()) {
    if (chosen.size() == 1) return finish(dlg, s, chosen);
    WinAlarm(HWND_DESKTOP, WA_WARNING);
    return;
  }
  std::string path = absolute(s->folder, typed);
  size_t slash = path.rfind('/');
  std::string base = path.substr(slash + 1);
  if (hasWildcard(base)) {
    // A pattern: list by it.
    s->folder = slash == 0 ? "/" : path.substr(0, slash);
    s->pattern = base;
    WinSetDlgItemText(dlg, DID_FILENAME_ED, base.c_str());
    fillLists(dlg, s);
    return;
  }
  if (isFolder(path)) {
    s->folder = path;
    // The pattern stays in force in the new folder and replaces the typed folder name in the
    // field.
    WinSetDlgItemText(dlg, DID_FILENAME_ED, s->pattern.c_str());
    fillLists(dlg, s);
    return;
  }
  // Opening needs an existing regular file; without FDS_OPEN_DIALOG a name that does not exist yet
  // is accepted.
  if ((s->fd->fl & FDS_OPEN_DIALOG) && !isFile(path)) {
    WinAlarm(HWND_DESKTOP, WA_WARNING);
    return;
  }
  finish(dlg, s, {path});
}

MRESULT fileDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* s = static_cast<FileDlgState*>(WinQueryWindowPtr(hwnd, QWL_USER));
  switch (msg) {
    case WM_INITDLG: {
      s = static_cast<FileDlgState*>(mp2);
      // Later messages find their state through this pointer, so it is stored before the controls
      // are filled.
      WinSetWindowPtr(hwnd, QWL_USER, s);
      PFILEDLG fd = s->fd;
      if (fd->pszTitle) WinSetWindowText(hwnd, fd->pszTitle);
      if (fd->pszOKButton) WinSetDlgItemText(hwnd, DID_OK, fd->pszOKButton);
      HWND cb = WinWindowFromID(hwnd, DID_FILTER_CB);
      WinSendMsg(cb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("<All Files>"));
      for (const std::string& t : s->types) WinSendMsg(cb, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t.c_str()));
      // "<All Files>" is entry 0, so list positions are one above type: -1 selects entry 0, and
      // type 1 selects entry 2.
      WinSendMsg(cb, LM_SELECTITEM, MPFROMSHORT(s->type + 1), MPFROMLONG(TRUE));
      std::string full = fd->szFullFile;
      char cwd[PATH_MAX];
      std::string here = "/";
      if (getcwd(cwd, sizeof cwd)) fromUtf8(cwd, &here);
      // A relative starting name is taken from the process's current directory.
      std::string path = full.empty() ? here : absolute(here, full);
      std::string name;
      if (!full.empty() && full.back() != '/' && !isFolder(path)) {
        size_t slash = path.rfind('/');
        name = path.substr(slash + 1);
        path = slash == 0 ? "/" : path.substr(0, slash);
      }
      s->folder = path;
      s->pattern = hasWildcard(name) ? name : "*";
      WinSetDlgItemText(hwnd, DID_FILENAME_ED, hasWildcard(name) ? "" : name.c_str());
      fillLists(hwnd, s);
      return MRFROMLONG(FALSE);
    }
    case WM_CONTROL: {
      // Until WM_INITDLG has stored the state there is nothing to act on.
      if (!s) return 0;
      USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
      if (id == DID_FILTER_CB && code == CBN_LBSELECT) {
        SHORT k = static_cast<SHORT>(LONGFROMMR(WinSendDlgItemMsg(hwnd, DID_FILTER_CB, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0)));
        // Undoes the shift by one, and a missing selection falls back to entry 0, thus to -1.
        s->type = std::max<SHORT>(k, 0) - 1;
        fillLists(hwnd, s);
      } else if (id == DID_DIRECTORY_LB && code == LN_ENTER) {
        char buf[VORN_FILEDLG_MAXPATH];
        SHORT k = static_cast<SHORT>(LONGFROMMR(WinSendDlgItemMsg(hwnd, id, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0)));
        if (k >= 0) {
          WinSendDlgItemMsg(hwnd, id, LM_QUERYITEMTEXT, MPFROM2SHORT(k, sizeof buf), MPFROMP(buf));
          // The ".." entry needs no case of its own, because absolute resolves it.
          s->folder = absolute(s->folder, buf);
          fillLists(hwnd, s);
        }
      } else if (id == DID_FILES_LB && (code == LN_SELECT || code == LN_ENTER)) {
        // Starts zeroed, so that with nothing selected the name field is cleared.
        char buf[VORN_FILEDLG_MAXPATH] = {};
        SHORT k = static_cast<SHORT>(LONGFROMMR(WinSendDlgItemMsg(hwnd, id, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0)));
        if (k >= 0) WinSendDlgItemMsg(hwnd, id, LM_QUERYITEMTEXT, MPFROM2SHORT(k, sizeof buf), MPFROMP(buf));
        WinSetDlgItemText(hwnd, DID_FILENAME_ED, buf);
        // ok reads the name field, so the field must be set before this call.
        if (code == LN_ENTER && k >= 0) ok(hwnd, s);
      }
      return 0;
    }
    case WM_COMMAND:
      if (s && SHORT1FROMMP(mp1) == DID_OK) {
        ok(hwnd, s);
        return 0;
      }
      if (SHORT1FROMMP(mp1) == DID_CANCEL) WinDismissDlg(hwnd, DID_CANCEL);
      return 0;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

// The dialog's template, with the file list's selection style of this run.
struct Template {
  // The containers and the root point into the arrays of this same object, so a filled Template
  // must not be copied or moved, and must outlive the loading of the dialog.
  VornDlgItem grid[6];
  VornDlgItem foldersCol[2];
  VornDlgItem filesCol[2];
  VornDlgItem lists[2];
  VornDlgItem buttons[2];
  VornDlgItem rootItems[3];
  VornDlgItem root;
  VornDlgTemplate dlg;
};

void makeTemplate(Template* t, bool multi) {
  const ULONG label = WS_VISIBLE | SS_TEXT | DT_LEFT | DT_VCENTER | DT_MNEMONIC;
  // Makes a leaf item: the last two values, child count and child array, are 0 and null.
  auto ctl = [](USHORT id, const char* cls, ULONG style, const char* text, USHORT cx, USHORT cy, USHORT limit) {
    return VornDlgItem{VORN_DLG_CONTROL, id, cls, style, text, 0, cx, cy, limit, 0, nullptr};
  };
  t->grid[0] = ctl(DID_FILENAME_TXT, "#5", label, "File ~name:", 0, 0, 0);
  // One less than the buffers that read the field in ok, which leaves room for the closing zero.
  t->grid[1] = ctl(DID_FILENAME_ED, "#6", WS_VISIBLE | WS_TABSTOP | ES_MARGIN | ES_AUTOSCROLL, "", 52, 0, VORN_FILEDLG_MAXPATH - 1);
  t->grid[2] = ctl(DID_FILTER_TXT, "#5", label, "~Type of file:", 0, 0, 0);
  t->grid[3] = ctl(DID_FILTER_CB, "#2", WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, "", 52, 0, 0);
  t->grid[4] = ctl(DID_DIRECTORY_TXT, "#5", label, "Folder:", 0, 0, 0);
  t->grid[5] = ctl(DID_FOLDER_ST, "#5", WS_VISIBLE | SS_TEXT | DT_LEFT | DT_VCENTER, "", 52, 0, 0);
  t->foldersCol[0] = ctl(VORN_DLG_NOID, "#5", label, "F~olders", 0, 0, 0);
  t->foldersCol[1] = ctl(DID_DIRECTORY_LB, "#7", WS_VISIBLE | WS_TABSTOP, "", 26, 12, 0);
  t->filesCol[0] = ctl(DID_FILES_TXT, "#5", label, "F~iles", 0, 0, 0);
  t->filesCol[1] = ctl(DID_FILES_LB, "#7", WS_VISIBLE | WS_TABSTOP | (multi ? LS_MULTIPLESEL : 0), "", 34, 12, 0);
  // The count before the array pointer here and in the containers below must match that array's
  // length; change both together when adding a control.
  t->lists[0] = VornDlgItem{VORN_DLG_COLUMN, VORN_DLG_NOID, nullptr, 0, "", 0, 0, 0, 0, 2, t->foldersCol};
  t->lists[1] = VornDlgItem{VORN_DLG_COLUMN, VORN_DLG_NOID, nullptr, 0, "", 0, 0, 0, 0, 2, t->filesCol};
  t->buttons[0] = ctl(DID_OK, "#3", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT, "OK", 0, 0, 0);
  t->buttons[1] = ctl(DID_CANCEL, "#3", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, "Cancel", 0, 0, 0);
  t->rootItems[0] = VornDlgItem{VORN_DLG_GRID, VORN_DLG_NOID, nullptr, 0, "", 2, 0, 0, 0, 6, t->grid};
  t->rootItems[1] = VornDlgItem{VORN_DLG_ROW, VORN_DLG_NOID, nullptr, 0, "", 0, 0, 0, 0, 2, t->lists};
  t->rootItems[2] = VornDlgItem{VORN_DLG_ROW, VORN_DLG_NOID, nullptr, 0, "", 0, 0, 0, 0, 2, t->buttons};
  t->root = VornDlgItem{VORN_DLG_COLUMN, VORN_DLG_NOID, nullptr, 0, "", 0, 0, 0, 0, 3, t->rootItems};
  t->dlg = VornDlgTemplate{DID_FILE_DIALOG, WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER,
                           FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, "File", nullptr, &t->root};
}

}  // namespace

}  // namespace vorn::wm

using namespace vorn::wm;

// Runs the dialog to its end and reports through the struct: lReturn tells OK from Cancel, lSRC
// tells why a start failed. A refused call returns 0.
HWND WinFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild) {
  // With no struct there is no lSRC to fill, so the error goes through setError.
  if (!pfild) {
    setError(PMERR_INVALID_PARAMETER);
    return 0;
  }
  // Checked before the other fields are read, since their offsets hold only for a struct of this
  // size.
  if (pfild->cbSize != sizeof(FILEDLG)) {
    // A layout of another build (the 32-bit one holds 4-byte pointers).
    pfild->lSRC = FDS_ERR_INVALID_VERSION;
    return 0;
  }
  // A caller's own dialog procedure or template, and a modeless run, are refused.
  if (pfild->pfnDlgProc || (pfild->fl & (FDS_CUSTOM | FDS_MODELESS))) {
    pfild->lSRC = FDS_ERR_INVALID_DIALOG;
    return 0;
  }
  FileDlgState s;
  s.fd = pfild;
  for (size_t i = 0; pfild->papszITypeList && pfild->papszITypeList[i]; ++i) {
    // Reached only if a 257th type is present; exactly 256 pass.
    if (i >= 256) {
      pfild->lSRC = FDS_ERR_TOO_MANY_FILE_TYPES;
      return 0;
    }
    s.types.push_back(pfild->papszITypeList[i]);
    // With equal names in the list the last one wins. A pszIType not found there leaves type at
    // -1, all files.
    if (pfild->pszIType && s.types.back() == pfild->pszIType) s.type = static_cast<int>(i);
  }
  // Forces an end on the caller's buffer before WM_INITDLG reads it as a string.
  pfild->szFullFile[sizeof pfild->szFullFile - 1] = 0;
  // Cleared up front, so after Cancel the caller finds no list to free.
  pfild->papszFQFilename = nullptr;
  pfild->ulFQFCount = 0;
  Template t;
  makeTemplate(&t, (pfild->fl & FDS_MULTIPLESEL) != 0);
  HWND dlg = ctl::loadDialog(&t.dlg, hwndParent ? hwndParent : HWND_DESKTOP, hwndOwner, fileDlgProc, 0,
                             DID_FILE_DIALOG, &s);
  if (!dlg) {
    pfild->lSRC = FDS_ERR_INVALID_DIALOG;
    return 0;
  }
  ULONG r = WinProcessDlg(dlg);
  // The window is gone on return, so the handle given back serves as a sign of success and not as
  // a window to use.
  if (WinIsWindow(0, dlg)) WinDestroyWindow(dlg);
  // Any end other than OK counts as Cancel.
  pfild->lReturn = r == DID_OK ? DID_OK : DID_CANCEL;
  pfild->lSRC = FDS_SUCCESSFUL;
  return dlg;
}

// Takes a list made by finish, and takes it once; its entries are dead afterwards. Null is refused
// with FALSE.
BOOL WinFreeFileDlgList(PSZ* papszFQFilename) {
  if (!papszFQFilename) return FALSE;
  for (PSZ* p = papszFQFilename; *p; ++p) delete[] *p;
  delete[] papszFQFilename;
  return TRUE;
}
