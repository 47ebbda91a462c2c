// Requests 1000 (saveFile), 1001 (openFile), 1002 (setFileName) and 1079 (readFile): the
// sniffer, the dispatch to readers and writers, and the safe save.
#include "files/MWorkbookFile.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/MException.h"
#include "base/MFileStream.h"
#include "base/MMemory.h"
#include "base/MStrings.h"
#include "controller/MGController.h"
#include "files/MNativeFile.h"
#include "base/MChange.h"
#include "model/MModel.h"
#include "model/MModelFiles.h"
#include "model/MModelHost.h"
#include "pm/dos.h"

namespace workbookFile {

namespace {

// Indexed by Format. As statics the slots start out null, and null means that no reader is
// installed: readWorkbook then answers MERR_UNSUPPORTED_FORMAT.
std::atomic<Reader> readers[FORMAT_COUNT];
// Indexed by the save type itself. Slot 0 stays empty, because saveWorkbook takes type 0 to
// writeNative without looking here.
std::atomic<Writer> writers[6];
std::atomic<SaveStepHook> stepHook{nullptr};

// A byte of a signature: 0x100 matches any value.
constexpr int ANY = 0x100;

// The length test comes first, so a head shorter than the pattern fails and b is not read past its
// n bytes.
bool matches(const unsigned char* b, int n, std::initializer_list<int> pattern) {
  if (n < static_cast<int>(pattern.size())) return false;
  int i = 0;
  for (int p : pattern) {
    if (p != ANY && b[i] != p) return false;
    ++i;
  }
  return true;
}

// The hook is loaded once into a local, so the null test and the call use the same pointer even if
// setSaveStepHook swaps it in between.
bool stopAt(int step) {
  SaveStepHook hook = stepHook.load();
  return hook != nullptr && hook(step) != 0;
}

// The slash is kept: "/d/book.vw" gives "/d/". A bare name gives an empty folder, so that folder +
// name is still a path relative to the current directory.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A new file beside the target under a name nobody uses; the stream is in error when none
// could be made.
MFileStream* createTemporary(const std::string& target, std::string& name) {
  // Shared by all saves of the process. Together with the process id it gives every attempt a name
  // of its own: target "/d/book.vw", process 41 and counter 7 make "/d/.book.vw.41.7.tmp". The
  // temporary has to lie in the target's folder because safeSave later renames it over the target,
  // and a rename does not cross file systems.
  static std::atomic<unsigned> counter{0};
  std::string folder = folderOf(target);
  std::string base = target.substr(folder.size());
  MFileStream* s = nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(getpid()), counter.fetch_add(1));
    name = folder + "." + base + suffix;
    // Drops the failed stream of the previous attempt; on the first round this deletes null.
    delete s;
    s = new MFileStream(MFileStream::CREATING_NEW, name.c_str());
    // Only a name that is taken is worth another try.
    if (!s->isError() || s->getError() != MException::mapOSError(ERROR_OPEN_FAILED)) break;
  }
  // The caller owns the stream and must delete it, also when it is in error.
  return s;
}

// Copies a file byte for byte into a new file (where hard links are refused).
bool copyFile(const std::string& from, const std::string& to) {
  MFileStream in(MFileStream::READING, from.c_str());
  MFileStream out(MFileStream::CREATING_NEW, to.c_str());
  if (in.isError() || out.isError()) return false;
  char buffer[65536];
  int n;
  while ((n = in.read(buffer, sizeof buffer)) > 0) out.write(buffer, n);
  // The loop ends on 0 (end of the file) as well as on a negative count, so a read failure has to
  // be told apart here or a shortened copy would pass for a whole one.
  if (n < 0 || in.isError()) return false;
  out.copyModeFrom(from.c_str());
  return out.sync() == 0 && out.close() == 0;
}

bool exists(const std::string& path) {
  HFILE h = 0;
  ULONG action = 0;
  APIRET rc = DosOpen(path.c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr);
  if (rc == NO_ERROR) DosClose(h);
  // Only the two "not found" codes mean absence. A file that is there but cannot be opened, for
  // example for lack of permission, still counts as existing, so safeSave goes on to copy its mode
  // and keep a backup.
  return rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND;
}

// The first error wins: a code already in the caller's exception is left alone, and a null
// exception is accepted.
void failStep(MException* error, int code, const char* what) {
  if (error != nullptr && error->getErrorCode() == 0) error->setError(code, what);
}

}  // namespace

Format sniff(const unsigned char* b, int n) {
  // matches() must come before the look at b[4]: it proves that at least eight bytes were read.
  // The ANY in the pattern leaves that byte open, and the second test then narrows it to the two
  // accepted values. The next two lines work the same way.
  if (matches(b, n, {0x01, 0x00, 0x00, 0x00, ANY, 0x00, 0x00, 0x00}) && (b[4] == 2 || b[4] == 3)) return OLD_HEADER;
  if (matches(b, n, {0x00, 0x00, 0x02, 0x00, ANY, 0x04}) && (b[4] == 4 || b[4] == 6)) return LOTUS_WK1;
  if (matches(b, n, {0x09, ANY, 0x06, 0x00, ANY, ANY, 0x10, 0x00}) && (b[1] == 2 || b[1] == 4)) return EXCEL_BIFF34;
  if (matches(b, n, {0xD0, 0xCF, 0x11})) return EXCEL5;
  if (matches(b, n, {0x09, 0x08, 0x08})) return EXCEL5;
  if (matches(b, n, {0x00, 0x00, ANY, ANY, 0x00, 0x10, 0x04, 0x00})) return LOTUS_WK3;
  if (matches(b, n, {0x00, 0x00, ANY, ANY, 0x02, 0x10, 0x04, 0x00})) return LOTUS_WK4;
  if (matches(b, n, {0x00, 0x00, 0x02, 0x00, 0x01, 0x10})) return LOTUS_1001;
  if (matches(b, n, {0x00, 0x00, ANY, ANY, 0x03, 0x10, 0x04, 0x00})) return LOTUS_OTHER;
  if (matches(b, n, {0x00, 0x00, ANY, ANY, 0x05, 0x10, 0x04, 0x00})) return LOTUS_OTHER;
  // The length is tested before memcmp, which would otherwise compare bytes of the head that were
  // not read.
  if (n >= nativeFile::MAGIC_SIZE && std::memcmp(b, nativeFile::WIDE_MAGIC, nativeFile::MAGIC_SIZE) == 0)
    return NATIVE_WIDE;
  if (n >= nativeFile::MAGIC_SIZE && std::memcmp(b, nativeFile::MAGIC, nativeFile::MAGIC_SIZE) == 0) return NATIVE;
  if (matches(b, n, {0x09, 0x00})) return EXCEL_BIFF2;
  if (matches(b, n, {0xFF, 0x00})) return WORKS;
  return UNKNOWN;
}

const char* formatName(Format f) {
  switch (f) {
    case NATIVE: return "Vorn workbook";
    case NATIVE_WIDE: return "Vorn workbook (older form)";
    case LOTUS_WK1: return "Lotus WKS or WK1 worksheet";
    case LOTUS_WK3: return "Lotus WK3 workbook";
    case LOTUS_WK4: return "Lotus WK4 workbook";
    case LOTUS_1001: return "Lotus multi-sheet file";
    case LOTUS_OTHER: return "Lotus file of a later release";
    case EXCEL_BIFF34: return "Excel BIFF3 or BIFF4 worksheet";
    case EXCEL_BIFF2: return "Excel BIFF2 worksheet";
    case EXCEL5: return "Excel 5 workbook";
    case WORKS: return "Works file";
    case OLD_HEADER: return "file of an older program version";
    default: return "unknown file";
  }
}

Reader setReader(Format format, Reader reader) {
  // UNKNOWN and FORMAT_COUNT are bounds and not formats, so neither has a slot to fill. A refused
  // format returns null, just as an empty slot does.
  if (format <= UNKNOWN || format >= FORMAT_COUNT) return nullptr;
  return readers[format].exchange(reader);
}

Writer setWriter(int saveType, Writer writer) {
  if (saveType < 1 || saveType > 5) return nullptr;
  return writers[saveType].exchange(writer);
}

SaveStepHook setSaveStepHook(SaveStepHook hook) { return stepHook.exchange(hook); }

void backupName(const char* fileName, char* out, int size) {
  if (out == nullptr || size <= 0) return;
  // Emptied before any test, so each early return below reads as "no backup" to safeSave.
  out[0] = '\0';
  if (fileName == nullptr) return;
  std::string name(fileName);
  // A name ending in ".WK1" (any case) keeps no backup.
  if (name.size() >= 4 && MStrCmpCI(name.c_str() + name.size() - 4, ".WK1") == 0) return;
  size_t slash = name.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  // The dot must belong to the last path component. In "/d/a.b/book" the last dot lies in the
  // folder name, before start, and there is no backup; "/d/a.b/book.vw" gives "/d/a.b/book.VRB".
  if (dot == std::string::npos || dot < start) return;
  std::string backup = name.substr(0, dot + 1) + "VRB";
  // The + 1 is room for the terminator. A name that does not fit gives no backup at all, since a
  // cut-off name could point to some other file.
  if (backup == name || static_cast<int>(backup.size()) + 1 > size) return;
  std::memcpy(out, backup.c_str(), backup.size() + 1);
}

int safeSave(const char* fileName, int wantBackup, ContentWriter write, void* context, MException* error) {
  if (fileName == nullptr || fileName[0] == '\0') {
    failStep(error, MERR_INVALID_PARAMETER, nullptr);
    return 0;
  }
  char resolved[4096];
  // Links are resolved before anything else uses the path: the temporary, the backup and the final
  // rename then all work on the real file, and a symbolic link stays a link.
  APIRET rc = VornResolveLinks(fileName, resolved, sizeof resolved);
  if (rc != NO_ERROR) {
    failStep(error, MException::mapOSError(static_cast<int>(rc)), fileName);
    return 0;
  }
  std::string target(resolved);
  // Asked before the rename, after which a file is there in any case. It decides whether there is
  // a mode to copy and an old file to back up.
  bool hadFile = exists(target);

  std::string temporary;
  MFileStream* s = createTemporary(target, temporary);
  if (s->isError()) {
    failStep(error, s->getError(), nullptr);
    delete s;
    return 0;
  }
  // The writer reports into its own exception, so that an error the caller's one may already hold
  // is not taken for a failure of this save.
  MLocalException local;
  write(s, context, &local);
  // The new file takes over the old one's mode while it is still a temporary, so the target does
  // not appear with other permissions. A failure here ends the save, unless the writer's own error
  // is already set and takes precedence.
  if (hadFile) {
    APIRET mrc = s->copyModeFrom(target.c_str());
    if (mrc != NO_ERROR && local.getErrorCode() == 0) local.setOSError(static_cast<int>(mrc));
  }
  s->sync();
  int closed = s->close();
  delete s;
  // The writer's error is preferred to that of close(), as it comes with a detail text and lies
  // nearer to the cause.
  int code = local.getErrorCode() != 0 ? local.getErrorCode() : closed;
  std::string backupTemporary;
  // Valid only up to the rename, while the temporary still exists under its own name. It captures
  // by reference, so it sees backupTemporary as soon as the backup step fills it in. It returns 0
  // so that callers can return its result directly.
  auto abandon = [&](int failure, const char* what) {
    DosDelete(temporary.c_str());
    if (!backupTemporary.empty()) DosDelete(backupTemporary.c_str());
    failStep(error, failure, what);
    return 0;
  };
  if (code != 0) return abandon(code, local.getErrorDetail());
  if (stopAt(STEP_WRITTEN)) return abandon(MERR_GENERAL, "the save was stopped");

  char backup[4096];
  backupName(target.c_str(), backup, sizeof backup);
  if (wantBackup && hadFile && backup[0] != '\0') {
    // The old file gets a second name while it also keeps its own. A stop at this point therefore
    // leaves the target as it was, and the older backup is not touched until the new file is in
    // place.
    backupTemporary = temporary + ".VRB";
    APIRET lrc = VornLinkFile(target.c_str(), backupTemporary.c_str());
    // A hard link is tried first and a copy only when that fails. If both fail the name is
    // cleared, which makes the later steps skip the backup while the save itself goes on.
    if (lrc != NO_ERROR && !copyFile(target, backupTemporary)) {
      DosDelete(backupTemporary.c_str());
      backupTemporary.clear();
    }
    if (stopAt(STEP_BACKUP_LINKED)) return abandon(MERR_GENERAL, "the save was stopped");
  }
  // The turning point of the save: up to here the target holds the old content, after it the new.
  rc = VornReplaceFile(temporary.c_str(), target.c_str());
  if (rc != NO_ERROR) return abandon(MException::mapOSError(static_cast<int>(rc)), nullptr);
  // The temporary now bears the target's name, so abandon() no longer fits. Only the linked backup
  // is removed, and the new content stays.
  if (stopAt(STEP_RENAMED)) {
    if (!backupTemporary.empty()) DosDelete(backupTemporary.c_str());
    failStep(error, MERR_GENERAL, "the save was stopped");
    return 0;
  }
  // The new file is in place; the backup is a help, and its failure keeps the older one.
  if (!backupTemporary.empty() && VornReplaceFile(backupTemporary.c_str(), backup) != NO_ERROR)
    DosDelete(backupTemporary.c_str());
  if (stopAt(STEP_BACKUP_RENAMED)) {
    failStep(error, MERR_GENERAL, "the save was stopped");
    return 0;
  }
  rc = VornSyncFolder(target.c_str());
  if (rc != NO_ERROR) {
    failStep(error, MException::mapOSError(static_cast<int>(rc)), nullptr);
    return 0;
  }
  if (stopAt(STEP_FOLDER_SYNCED)) {
    failStep(error, MERR_GENERAL, "the save was stopped");
    return 0;
  }
  return 1;
}

}  // namespace workbookFile

using namespace workbookFile;

namespace {

// Carried through safeSave as its untyped context. It lives on saveWorkbook's stack, which is
// enough because safeSave calls the writer before it returns.
struct SaveContext {
  MModel* model;
  Writer writer;
  const MRange* filter;
};

// Adapts a Writer to the ContentWriter signature of safeSave; context must point to a SaveContext.
void writeContent(MStream* s, void* context, MException* error) {
  auto* c = static_cast<SaveContext*>(context);
  c->writer(c->model, s, error, c->filter);
}

void writeNative(MModel* model, MStream* s, MException* error, const MRange* filter) {
  model->writeNativeFile(s, error, filter);
}

void saveWorkbook(MModel* m, MException* error, const MRange* filter) {
  MLocalException own;
  MException* e = error != nullptr ? error : &own;
  int type = m->saveType;
  // The range test guards the index, as saveType is a plain field of the model. Null stands both
  // for a type outside 0-5 and for one without a writer, and is reported before any file is
  // touched.
  Writer writer = type == 0 ? writeNative : (type >= 1 && type <= 5 ? writers[type].load() : nullptr);
  if (writer == nullptr) {
    char what[64];
    std::snprintf(what, sizeof what, "save type %d", type);
    e->setError(MERR_UNSUPPORTED_FORMAT, what);
    return;
  }
  if (m->fileName == nullptr || m->fileName[0] == '\0') {
    e->setError(MERR_INVALID_PARAMETER, nullptr);
    return;
  }
  MGController* c = theController;
  // Without a controller no backup is made.
  int wantBackup = c != nullptr ? c->getMakeBackup() : 0;
  SaveContext context{m, writer, filter};
  // A copy of its own keeps the path valid through the save, even if m->fileName changes while the
  // writer runs.
  std::string name(m->fileName);
  int saved = safeSave(name.c_str(), wantBackup, writeContent, &context, e);
  // Only the own format keeps everything the workbook holds: a foreign save leaves it
  // counted as modified.
  if (saved && type == 0) m->modified = 0;
}

void readWorkbook(MModel* m, MStream* s, int handled, MException* error) {
  MLocalException own;
  MException* e = error != nullptr ? error : &own;
  unsigned char head[128];
  int n = 0;
  if (s != nullptr && !s->isError()) {
    n = s->read(head, sizeof head);
    // A failed read counts as no bytes. The dispatch is then skipped, and the stream's own error
    // is reported further down. An empty stream skips the dispatch too, without a format error.
    if (n < 0) n = 0;
  }
  if (n > 0 && !s->isError()) {
    // The sniffing moved the position; readers expect the stream at offset 0.
    s->seek(0);
    Format f = sniff(head, n);
    switch (f) {
      case NATIVE_WIDE:
        s->setFileVariant(1);
        m->readNativeFile(s, e);
        break;
      case NATIVE: m->readNativeFile(s, e); break;
      case EXCEL5: e->setError(MERR_EXCEL5_UNSUPPORTED, nullptr); break;
      case UNKNOWN: e->setError(MERR_UNKNOWN_FILE_TYPE, nullptr); break;
      default: {
        // Only formats without a case of their own above are looked up in the table.
        Reader r = readers[f].load();
        if (r != nullptr)
          r(m, s, head, n, e);
        else
          e->setError(MERR_UNSUPPORTED_FORMAT, formatName(f));
        break;
      }
    }
  }
  modelHost::setProgress(100);
  // What came from a file runs none of its code before the user allowed it.
  m->setCodeConsent(MModel::CODE_NOT_ASKED);
  // The stream's error is used only when no reader has set a more exact one.
  if (e->getErrorCode() == 0 && s != nullptr && s->isError()) e->setError(s->getError(), nullptr);
  MChange change;
  change.setAll();
  m->notifyChange(handled, MModel::CHANGED_VALUES | MModel::CHANGED_DISPLAY | MModel::CHANGED_CONTENTS, &change,
                  nullptr);
  m->modified = 0;
}

void openWorkbook(MModel* m, int handled, MException* error) {
  MLocalException own;
  MException* e = error != nullptr ? error : &own;
  {
    // The inner block destroys the stream before the font is added below.
    MFileStream s(MFileStream::READING, m->fileName);
    if (!s.isError()) m->readFile(&s, handled, e);
    if (e->getErrorCode() == 0 && s.isError()) e->setError(s.getError(), nullptr);
  }
  MFont bold;
  bold.init("14.Helvetica");
  bold.makeBold(1);
  m->addFont(&bold, nullptr, 0);
}

void writeWorkbook(MModel* m, MStream* s, MException* error, const MRange* filter) {
  nativeFile::write(m, s, error, filter);
}

// Filled by position, so the order must follow the members of MModelFileOps.
const MModelFileOps kFileOps = {saveWorkbook, openWorkbook, readWorkbook, writeWorkbook, nativeFile::read,
                                workbookFile::importText};

// Installed when the library loads, so every model reads and writes files.
struct Install {
  // The model side gets only the address, so the table has to be a static that outlives every use.
  Install() { setModelFileOps(&kFileOps); }
} installed;

}  // namespace
