// The workbook window's saving, Save As, text and picture imports, and its modal dialogs:
// Workbook Closing (3050), Go To (3100) and Overwrite Existing File (3250).
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "MAppWindow.h"
#include "MAsciiImportDialog.h"
#include "MWorkbookWindow.h"
#include "MWorkbookWindowSupport.h"
#include "base/MChange.h"
#include "base/MException.h"
#include "base/MFileStream.h"
#include "base/MMemory.h"
#include "base/MSelection.h"
#include "base/MThread.h"
#include "controller/MGController.h"
#include "draw/MImage.h"
#include "model/MPosition.h"
#include "model/MVornModel.h"
#include "pm/cp850.h"

// ---- Support -------------------------------------------------------------------------------

namespace wbsupport {

namespace {
// Saves a workbook, reads text and picture files into it, and runs the modal dialogs this needs.
// save and saveAs both end in writeFile, which first stores the place, selection, scale and tabs
// of the windows showing the model, so that createSaved can lay them out again. File names are in
// CP850 and are turned into UTF-8 for lstat and stat. The dialog procedures read their input from
// file-level variables, which are set right before WinDlgBox and reset after it.
FileDialogRunner fileDialogRunner = nullptr;

// The name the dialog procedures of 3050 and 3250 put into their text.
const char* dialogName = nullptr;
ULONG dialogTextId = 0;

// Puts the name into the dialog's own text as it opens, then leaves the rest to WinDefDlgProc,
// which ends the dialog with the id of the pressed button. That id is what ask returns.
MRESULT questionProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG && dialogTextId) {
    HWND item = WinWindowFromID(hwnd, dialogTextId);
    LONG n = item ? WinQueryWindowTextLength(item) : 0;
    std::vector<char> text(static_cast<size_t>(n) + 1, 0);
    if (item) WinQueryWindowText(item, n + 1, text.data());
    WinSetWindowText(item, formatted(text.data(), dialogName).c_str());
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

HWND appFrame() { return theController ? theController->getAppFrameWindow() : NULLHANDLE; }

// The name is kept as a pointer, not copied, which holds because WinDlgBox returns only after the
// dialog has ended. The two shared variables serve one dialog at a time, so a second question must
// not be opened from within the first.
int ask(ULONG dialog, ULONG textId, const char* name) {
  dialogName = name ? name : "";
  dialogTextId = textId;
  ULONG r = WinDlgBox(HWND_DESKTOP, appFrame(), questionProc, NULLHANDLE, dialog, nullptr);
  dialogName = nullptr;
  dialogTextId = 0;
  return static_cast<int>(r);
}

std::string utf8(const char* cp850Name) {
  std::string out;
  if (cp850Name) vorn::cp850::appendUtf8(cp850Name, std::strlen(cp850Name), out);
  return out;
}
}  // namespace

// Replaces the first %s and leaves a later one as it is. This is plain text replacement, not
// printf, so a percent sign in the name is kept: "Save %s?" with "50%.W" gives "Save 50%.W?".
std::string formatted(const char* templateText, const char* name) {
  std::string t = templateText ? templateText : "";
  size_t at = t.find("%s");
  if (at != std::string::npos) t.replace(at, 2, name ? name : "");
  return t;
}

// Whatever is neither save nor discard counts as cancel, so an unclear answer is not taken as
// leave to discard the workbook.
int askClosing(MWorkbookWindow*, const char* fileName) {
  int r = ask(3050, 3051, fileName);
  return r == CLOSE_SAVE || r == CLOSE_DISCARD ? r : CLOSE_CANCEL;
}

int askOverwrite(MWorkbookWindow*, const char* fileName) { return ask(3250, 3251, fileName); }

// Puts a runner in place of WinFileDlg and returns the one before it, so that the caller can
// restore it; null brings WinFileDlg back.
FileDialogRunner setFileDialogRunner(FileDialogRunner runner) {
  FileDialogRunner old = fileDialogRunner;
  fileDialogRunner = runner;
  return old;
}

HWND runFileDialog(HWND parent, HWND owner, FILEDLG* dialog) {
  if (fileDialogRunner) return fileDialogRunner(parent, owner, dialog);
  return WinFileDlg(parent, owner, dialog);
}

bool pathExists(const char* cp850Name) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link whose target is gone still counts as an
  // existing name and leads to the overwrite question.
  return cp850Name && *cp850Name && ::lstat(utf8(cp850Name).c_str(), &st) == 0;
}

// Removes the window's waiting messages from WM_USER + 1 to WM_USER + 11. Five of them carry an
// MChange in mp1, which would leak if the message were merely removed, so it is deleted here; the
// others are dropped with nothing freed.
void dropPostedChanges(HWND window) {
  if (!window) return;
  HAB hab = WinQueryAnchorBlock(window);
  QMSG q{};
  while (WinPeekMsg(hab, &q, window, WM_USER + 1, WM_USER + 11, PM_REMOVE)) {
    if (q.hwnd != window) {
      // A child's message (the filter takes the window's children too): it goes its way.
      WinDispatchMsg(hab, &q);
      continue;
    }
    switch (q.msg) {
      case WM_USER + 1:
      case WM_USER + 3:
      case WM_USER + 5:
      case WM_USER + 6:
      case WM_USER + 11:
        delete static_cast<MChange*>(q.mp1);
        break;
      default:
        break;
    }
  }
}

bool isRegularFile(const char* cp850Name) {
  struct stat st;
  // stat follows links, so a link to an ordinary file passes, while one to a folder or a FIFO does
  // not.
  return cp850Name && *cp850Name && ::stat(utf8(cp850Name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace wbsupport

namespace {

// A string of the core's tables as a std::string ("" when it is missing).
std::string coreText(int id) {
  std::string s;
  if (!theController) return s;
  char* t = theController->getCharRes(id);
  if (t) {
    s = t;
    MFree(t);
  }
  return s;
}

void copyName(FILEDLG& fd, const char* name) {
  std::strncpy(fd.szFullFile, name ? name : "", sizeof fd.szFullFile - 1);
  // strncpy writes no terminating zero when the name fills the buffer, so the last byte is set
  // here; a longer name is cut.
  fd.szFullFile[sizeof fd.szFullFile - 1] = 0;
}

// Runs an open dialog owned by `owner` and gives the names it chose (its list when it has
// one, else the single name); none when it was cancelled.  The dialog's list is freed here.
std::vector<std::string> chooseFiles(HWND owner, FILEDLG& fd) {
  std::vector<std::string> names;
  HWND ran = wbsupport::runFileDialog(HWND_DESKTOP, owner, &fd);
  if (ran && fd.lReturn == DID_OK) {
    if (fd.papszFQFilename && fd.ulFQFCount > 0) {
      for (ULONG i = 0; i < fd.ulFQFCount && fd.papszFQFilename[i]; ++i) names.emplace_back(fd.papszFQFilename[i]);
    } else if (fd.szFullFile[0]) {
      names.emplace_back(fd.szFullFile);
    }
  }
  if (fd.papszFQFilename) WinFreeFileDlgList(fd.papszFQFilename);
  return names;
}

// The application window's working directory, else the workbook's folder.
std::string workingDirectory(MWorkbookWindow* w) {
  char* dir = theAppWindow ? theAppWindow->getWorkingDirectory() : w->getDirectory();
  std::string d = dir ? dir : "";
  if (dir) MFree(dir);
  return d;
}

int useEA() { return theAppWindow ? theAppWindow->getUseEA() : 0; }

// A write that failed without saying which file names the one it was writing, so that the
// message says where (a folder that cannot be written, a full disk).
void nameTheFile(MException* e, const char* name) {
  if (!e || !e->getErrorCode() || !name || !*name) return;
  if (e->getErrorDetail() && *e->getErrorDetail()) return;
  e->setError(e->getErrorCode(), name);
}

void showErrorOnce(MException* e) {
  if (!e || !e->getErrorCode()) return;
  if (theAppWindow)
    theAppWindow->showError(e);
  else if (theController)
    theController->showError(e);
}

// One dialog for all workbook windows, made at the first text import and kept, so that prepare
// runs once.
MAsciiImportDialog* importOptionsDialog = nullptr;

}  // namespace

// ---- Saving --------------------------------------------------------------------------------

void MWorkbookWindow::writeFile(MException* error) {
  if (!model) return;
  if (!model->isNamed()) {
    if (error) error->setError(200, nullptr);
    return;
  }
  MPosition position;
  float scales[32];
  for (float& s : scales) s = 1.0f;
  HWND client = theController ? theController->getAppClientWindow() : NULLHANDLE;
  MRect base;
  base.set(0, 0, 0, 0);
  if (client) {
    SWP swp{};
    WinQueryWindowPos(client, &swp);
    // The client area's size is stored as the base of the window rectangles, so that reopening in
    // a client of another size has something to relate them to.
    base.set(0, 0, static_cast<float>(swp.cx), static_cast<float>(swp.cy));
  }
  position.setBaseRect(&base);
  int i = 0;
  if (client) {
    HENUM e = WinBeginEnumWindows(client);
    // The enumeration starts with the topmost child, so entry 0 is the window on top, which
    // createSaved relies on. At most 32 entries fit into scales: with 40 windows on the model, the
    // lowest 8 are not stored.
    for (HWND child = WinGetNextWindow(e); child && i < 32; child = WinGetNextWindow(e)) {
      // The window pointer may be read as an MView only after this test; the dynamic_cast below
      // then sorts out views that are not workbook windows.
      if (!MWindow::isVornWindow(child)) continue;
      auto* view = static_cast<MView*>(WinQueryWindowPtr(child, 0));
      auto* w = dynamic_cast<MWorkbookWindow*>(view);
      // Windows of other workbooks and closing ones are passed over without raising i, so the
      // stored entries have no gaps.
      if (!w || w->getModel() != model || w->closing) continue;
      position.setCount(i + 1);
      MRect frame;
      w->getFrameRect(&frame);
      position.setWindowRect(i, &frame);
      if (MSelection* sel = w->getCurSelection()) position.setSelection(i, sel);
      scales[i] = w->getViewScale();
      MFont tabFont;
      w->getTabFont(&tabFont);
      position.setTabInfo(i, &tabFont, w->getShowLayerTabs());
      ++i;
    }
    WinEndEnumWindows(e);
  }
  model->setPosition(&position);
  model->setWindowScales(scales);
  model->saveFile(error, nullptr);
}

void MWorkbookWindow::save() {
  saveScriptText();
  if (!model) return;
  if (!model->isNamed()) {
    saveAs();
    return;
  }
  MLocalException error;
  writeFile(&error);
  char* written = model->getFileName();
  nameTheFile(&error, written);
  MFree(written);
  showErrorOnce(&error);
  if (!error.getErrorCode()) {
    USleep(100);
    std::string done = coreText(9005);
    if (theAppWindow)
      theAppWindow->showStatusText(done.c_str());
    else if (theController)
      theController->showStatusText(done.c_str());
  }
}

void MWorkbookWindow::saveToFile(const char* name, MException* error) {
  if (!model) return;
  // writeFile takes its target from the model and refuses an unnamed one with error 200, so the
  // name is set first.
  model->setFileName(name, 0);
  writeFile(error);
}

// Repeats the dialog until a name is accepted or the dialog is cancelled, then writes under the
// new name and type. Cancelling leaves the model's name and type as they were, since they change
// only after the overwrite question.
void MWorkbookWindow::saveAs() {
  saveScriptText();
  if (!model) return;
  std::string title = coreText(9001);
  std::string types[6], extensions[6];
  const char* exts[6];
  for (int k = 0; k < 6; ++k) {
    types[k] = coreText(9016 + k);
    extensions[k] = coreText(9023 + k);
    // These pointers lead into the strings of extensions, which must stay unchanged while the loop
    // below uses them.
    exts[k] = extensions[k].c_str();
  }
  for (;;) {
    FILEDLG fd;
    std::memset(&fd, 0, sizeof fd);
    fd.cbSize = sizeof fd;
    fd.fl = FDS_SAVEAS_DIALOG | FDS_CENTER;
    fd.pszTitle = const_cast<PSZ>(title.c_str());
    char* current = model->getFileName();
    copyName(fd, current);
    if (current) MFree(current);
    PSZ typeList[7];
    PCSZ extList[7];
    for (int k = 0; k < 6; ++k) {
      typeList[k] = const_cast<PSZ>(types[k].c_str());
      extList[k] = exts[k];
    }
    typeList[6] = nullptr;
    extList[6] = nullptr;
    fd.papszITypeList = typeList;
    fd.papszITypeExtensions = extList;
    int oldType = model->getSaveType();
    // A save type outside 0 to 5 starts the dialog with the first type.
    std::string initialType = oldType >= 0 && oldType < 6 ? types[oldType] : types[0];
    fd.pszIType = const_cast<PSZ>(initialType.c_str());
    fd.sEAType = -1;
    HWND ran = wbsupport::runFileDialog(HWND_DESKTOP, getFrameWindow(), &fd);
    if (!ran || fd.lReturn != DID_OK) {
      if (fd.papszFQFilename) WinFreeFileDlgList(fd.papszFQFilename);
      return;
    }
    int newType = oldType;
    char* name = saveAsName(fd.szFullFile, fd.sEAType, oldType, exts, &newType);
    if (fd.papszFQFilename) WinFreeFileDlgList(fd.papszFQFilename);
    // Only the answer 1 goes on to overwrite. After another answer the dialog starts afresh with
    // the model's present name, not the refused one.
    if (wbsupport::pathExists(name) && wbsupport::askOverwrite(this, name) != 1) {
      // Cancel in the overwrite question: choose another name.
      MFree(name);
      continue;
    }
    // The new name and type hold only once the file is written: a failed write puts the
    // old name, type and named flag back (the title follows the name).
    char* oldName = model->getFileName();
    int oldNamed = model->isNamed();
    model->setFileName(name, 0);
    model->setSaveType(newType);
    MLocalException error;
    writeFile(&error);
    if (error.getErrorCode()) {
      nameTheFile(&error, name);
      model->setFileName(oldName, 0);
      // Setting a name marks the model as named (writeFile would refuse a first save otherwise),
      // so the old flag can be put back only after the old name.
      model->setNamed(oldNamed);
      model->setSaveType(oldType);
      showErrorOnce(&error);
    } else {
      recordStatement(9051, name);
      if (theAppWindow) theAppWindow->noteFileUsed(model);
      USleep(100);
      std::string done = coreText(9005);
      if (theAppWindow)
        theAppWindow->showStatusText(done.c_str());
      else if (theController)
        theController->showStatusText(done.c_str());
    }
    if (oldName) MFree(oldName);
    MFree(name);
    return;
  }
}

// ---- Imports -------------------------------------------------------------------------------

int MWorkbookWindow::askTextImportOptions() {
  if (!importOptionsDialog) {
    importOptionsDialog = new MAsciiImportDialog();
    importOptionsDialog->prepare();
  }
  return importOptionsDialog->run();
}

void MWorkbookWindow::importTextFile(const char* file, MException* error) {
  if (!model || !file) return;
  if (!wbsupport::isRegularFile(file)) {
    // Only regular files: a folder, a FIFO or a device is refused, never waited on.
    if (error) error->setError(204, file);
    return;
  }
  MFileStream in(1, file);
  if (!in.isError()) {
    // The options are asked for only once the file is open. A cancel imports nothing and sets no
    // error, so importText goes on to its next file.
    int options = askTextImportOptions();
    if (options != MAsciiImportDialog::CANCELLED) {
      MSelection* sel = getCurSelection();
      MAddress at = sel ? sel->current : MAddress(0, 0, 0);
      model->importDelimited(&in, &at, 0, sel, error, options);
    }
  }
  // The stream's own error is reported only when the import has not set one, so that the first
  // cause is kept.
  if (error && !error->getErrorCode() && in.getError()) error->setError(in.getError(), file);
}

void MWorkbookWindow::importText() {
  std::string dir = workingDirectory(this);
  std::string title = coreText(9002);
  FILEDLG fd;
  std::memset(&fd, 0, sizeof fd);
  fd.cbSize = sizeof fd;
  fd.fl = FDS_OPEN_DIALOG | FDS_MULTIPLESEL | FDS_CENTER;
  fd.pszTitle = const_cast<PSZ>(title.c_str());
  copyName(fd, (dir + "/*").c_str());
  PSZ typeList[3] = {const_cast<PSZ>("Binary Data"), const_cast<PSZ>("Plain Text"), nullptr};
  fd.papszITypeList = typeList;
  if (useEA()) fd.pszIType = typeList[1];
  std::vector<std::string> names = chooseFiles(getFrameWindow(), fd);
  if (names.empty()) return;
  MLocalException error;
  for (const std::string& n : names) {
    importTextFile(n.c_str(), &error);
    // The first failing file ends the run; the files imported before it are not taken back.
    if (error.getErrorCode()) break;
  }
  if (theController) theController->showError(&error);
}

void MWorkbookWindow::importPictureFile(const char* file, MException* error) {
  if (!model || !file) return;
  if (!wbsupport::isRegularFile(file)) {
    if (error) error->setError(204, file);
    return;
  }
  // The image belongs to this method until newPictureFrame takes it: after that call it is not
  // deleted here, on the other path it is. The caller has to pass an error holder, as without one
  // no frame is made.
  auto* image = new MBitmapImage();
  {
    MFileStream in(1, file);
    if (!in.isError()) image->readBitmapFile(&in, error);
    if (error && !error->getErrorCode() && in.getError()) error->setError(in.getError(), file);
  }
  if (error && !error->getErrorCode() && image->isValid()) {
    MSelection* sel = getCurSelection();
    MPoint size{10.0f, 10.0f};
    MAddress anchor = sel ? sel->anchor : MAddress(0, 0, 0);
    char* frame = model->newPictureFrame(&size, &anchor, image, 0, sel);
    if (frame) MFree(frame);
    return;
  }
  delete image;
}

void MWorkbookWindow::importGraphic() {
  std::string dir = workingDirectory(this);
  std::string title = coreText(9002);
  FILEDLG fd;
  std::memset(&fd, 0, sizeof fd);
  fd.cbSize = sizeof fd;
  fd.fl = FDS_OPEN_DIALOG | FDS_MULTIPLESEL | FDS_CENTER;
  fd.pszTitle = const_cast<PSZ>(title.c_str());
  PSZ typeList[2] = {const_cast<PSZ>("Bitmap"), nullptr};
  fd.papszITypeList = typeList;
  // With useEA on, the pattern lets every file name through and the type Bitmap is preset instead;
  // without it the .bmp extension does the choosing.
  if (useEA()) {
    copyName(fd, (dir + "/*").c_str());
    fd.pszIType = typeList[0];
  } else {
    copyName(fd, (dir + "/*.bmp").c_str());
  }
  std::vector<std::string> names = chooseFiles(getFrameWindow(), fd);
  if (names.empty()) return;
  MLocalException error;
  for (const std::string& n : names) {
    importPictureFile(n.c_str(), &error);
    if (error.getErrorCode()) break;
  }
  if (theController) theController->showError(&error);
}

// ---- Go To (3100) --------------------------------------------------------------------------

namespace {

// The window that the open Go To dialog works on. showGotoDialog puts the earlier value back, so a
// nested call leaves the outer dialog with its own window.
MWorkbookWindow* gotoWindow = nullptr;

MRESULT gotoProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      WinSendDlgItemMsg(hwnd, 3101, EM_SETTEXTLIMIT, MPFROMSHORT(256), 0);
      WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, 3101));
      // Posted so that it is handled after this message is done, when the entry field is given the
      // focus once more.
      WinPostMsg(hwnd, WM_USER + 1, 0, 0);
      WinDefDlgProc(hwnd, msg, mp1, mp2);
      // TRUE tells PM that the procedure has set the focus itself, so that PM does not move it.
      return reinterpret_cast<MRESULT>(TRUE);
    }
    case WM_USER + 1:
      WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, 3101));
      return 0;
    case WM_COMMAND: {
      int id = SHORT1FROMMP(mp1);
      if (id == DID_OK) {
        HWND entry = WinWindowFromID(hwnd, 3101);
        LONG n = entry ? WinQueryWindowTextLength(entry) : 0;
        std::vector<char> text(static_cast<size_t>(n) + 1, 0);
        if (entry) WinQueryWindowText(entry, n + 1, text.data());
        // The dialog ends only when goToName accepts the text; otherwise it beeps and stays open
        // with the focus in the entry field. WM_COMMAND is not passed on, since WinDefDlgProc
        // would dismiss the dialog anyway.
        if (gotoWindow && gotoWindow->goToName(text.data())) {
          WinDismissDlg(hwnd, 1);
        } else {
          WinSetFocus(HWND_DESKTOP, entry);
          DosBeep(300, 300);
        }
      } else if (id == DID_CANCEL) {
        WinDismissDlg(hwnd, 2);
      }
      return 0;
    }
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace

void MWorkbookWindow::showGotoDialog() {
  MWorkbookWindow* previous = gotoWindow;
  gotoWindow = this;
  WinDlgBox(HWND_DESKTOP, getFrameWindow(), gotoProc, NULLHANDLE, 3100, nullptr);
  gotoWindow = previous;
}
