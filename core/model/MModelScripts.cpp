// Workbook scripts: the list of named macro texts with their open/close flags, the requests
// that change it (1029, 1068, 1052, 1030) with journal elements 10, 11 and 21, the queries,
// and handing the open and close scripts to the macro queue.
//
// Names compare without regard to case (A-Z folded only).  A script name never names a file:
// loading a script's text reads the workbook's own list and nothing else.  Code that came with
// the workbook runs only with the user's consent (MModelConsent.cpp).
#include <cstdio>
#include <cstring>

#include "base/MMemory.h"
#include "base/MStrings.h"
#include "base/MChange.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "model/MModelHost.h"
#include "model/MRangeSupport.h"
#include "model/MRequestArgs.h"

namespace {

constexpr int JOURNAL_SCRIPT_ADDED = MJournalKind::scriptAdded;
constexpr int JOURNAL_SCRIPT = MJournalKind::script;
constexpr int JOURNAL_SCRIPT_NAME = MJournalKind::scriptName;
// Shortest name a script may be renamed to.
constexpr size_t kShortestRename = 3;

char* copyText(const char* t) { return MRequestCopyText(t != nullptr ? t : ""); }

bool validName(const char* name) { return name != nullptr && *name != '\0'; }

void journalScript(MModel* m, MJournal* journal, int i) {
  if (journal == nullptr) return;
  journal->beginElement(m, JOURNAL_SCRIPT);
  journal->writeString(m->scriptNames[i]);
  journal->writeString(m->scriptTexts[i]);
  journal->writeLong(static_cast<uint32_t>(m->scriptFlags[i]));
  journal->endElement();
}

// Grows the three arrays together; false when memory ran out (nothing changed then).
bool growScripts(MModel* m) {
  int capacity = m->scriptCapacity * 2;
  auto** names = static_cast<char**>(MMalloc(static_cast<int>(sizeof(char*)) * capacity));
  auto** texts = static_cast<char**>(MMalloc(static_cast<int>(sizeof(char*)) * capacity));
  auto* flags = static_cast<int32_t*>(MMalloc(static_cast<int>(sizeof(int32_t)) * capacity));
  if (names == nullptr || texts == nullptr || flags == nullptr) {
    if (names != nullptr) MFree(names);
    if (texts != nullptr) MFree(texts);
    if (flags != nullptr) MFree(flags);
    return false;
  }
  int n = m->scriptCount;
  std::memcpy(names, m->scriptNames, sizeof(char*) * static_cast<size_t>(n));
  std::memcpy(texts, m->scriptTexts, sizeof(char*) * static_cast<size_t>(n));
  std::memcpy(flags, m->scriptFlags, sizeof(int32_t) * static_cast<size_t>(n));
  MFree(m->scriptNames);
  MFree(m->scriptTexts);
  MFree(m->scriptFlags);
  m->scriptNames = names;
  m->scriptTexts = texts;
  m->scriptFlags = flags;
  m->scriptCapacity = capacity;
  return true;
}

// Removes script i under the writer lock, closing the gap.
void removeScript(MModel* m, int i) {
  m->lock.writeLock();
  MFree(m->scriptNames[i]);
  MFree(m->scriptTexts[i]);
  int n = m->scriptCount - 1;
  for (int k = i; k < n; ++k) {
    m->scriptNames[k] = m->scriptNames[k + 1];
    m->scriptTexts[k] = m->scriptTexts[k + 1];
    m->scriptFlags[k] = m->scriptFlags[k + 1];
  }
  m->scriptCount = n;
  m->lock.writeUnlock();
}

// Stores text (unless null) and flags (unless -1) into script i under the writer lock.
void storeScript(MModel* m, int i, const char* text, int flags) {
  char* copy = text != nullptr ? copyText(text) : nullptr;
  m->lock.writeLock();
  if (copy != nullptr) {
    MFree(m->scriptTexts[i]);
    m->scriptTexts[i] = copy;
  }
  if (flags != -1) m->scriptFlags[i] = flags;
  m->lock.writeUnlock();
}

}  // namespace

// ---- Queries (the caller holds the lock or runs on the model thread) ----

int MModel::findScript(const char* name) const {
  if (name == nullptr) return -1;
  for (int i = 0; i < scriptCount; ++i)
    if (MStrCmpCI(scriptNames[i], name) == 0) return i;
  return -1;
}

int MModel::getScriptFlags(const char* name) const {
  int i = findScript(name);
  return i >= 0 ? scriptFlags[i] : -1;
}

const char* MModel::getScriptTextByName(const char* name) {
  int i = findScript(name);
  if (i < 0) return nullptr;
  // RUNSCRIPT runs the workbook's own code: only with the user's consent.
  if (!allowWorkbookCode()) {
    tellCodeRefused();
    return nullptr;
  }
  return scriptTexts[i];
}

// ---- Queries under the reader lock (new copies) ----

char* MModel::getScriptName(int index) {
  MReadLocked held(lock);
  if (index < 0 || index >= scriptCount) return copyText("");
  return copyText(scriptNames[index]);
}

char** MModel::getScriptNames(int* count) {
  MReadLocked held(lock);
  int n = scriptCount;
  if (count != nullptr) *count = n;
  auto** names = static_cast<char**>(MMalloc(static_cast<int>(sizeof(char*)) * (n > 0 ? n : 1) + 10));
  if (names == nullptr) return nullptr;
  for (int i = 0; i < n; ++i) names[i] = copyText(scriptNames[i]);
  return names;
}

char* MModel::getScriptTextAt(int index) {
  MReadLocked held(lock);
  int i = index & 0xFFFF;
  return i < scriptCount ? copyText(scriptTexts[i]) : nullptr;
}

char* MModel::nextScriptName() {
  MReadLocked held(lock);
  char name[32];
  // At most count + 1 names are tried: the count names in use cannot hide them all.
  for (int n = 1;; ++n) {
    std::snprintf(name, sizeof name, "Script%03d", n);
    if (findScript(name) < 0) return copyText(name);
  }
}

int MModel::hasCloseScripts() {
  MReadLocked held(lock);
  for (int i = 0; i < scriptCount; ++i)
    if ((scriptFlags[i] & 2) != 0) return 1;
  return 0;
}

char* MModel::loadScriptText(const char* name) {
  // A script name never names a file ("C:\x", "/etc/passwd" and "../x" are script names).
  if (!validName(name)) return nullptr;
  MReadLocked held(lock);
  int i = findScript(name);
  return i >= 0 ? copyText(scriptTexts[i]) : nullptr;
}

void MModel::queueScripts(int bit) {
  bool any = false;
  {
    MReadLocked held(lock);
    for (int i = 0; i < scriptCount && !any; ++i) any = (scriptFlags[i] & bit) != 0;
  }
  if (!any) return;
  if (!allowWorkbookCode()) {
    // Refused code stays in the workbook; it is not queued.
    tellCodeRefused();
    return;
  }
  // The texts are copied under the lock and queued after it: the host is never called
  // with the model's lock held.  The macro thread runs them later, in list order.
  int n = 0;
  char** texts;
  {
    MReadLocked held(lock);
    texts = static_cast<char**>(MMalloc(static_cast<int>(sizeof(char*)) * (scriptCount > 0 ? static_cast<int>(scriptCount) : 1)));
    if (texts == nullptr) return;
    for (int i = 0; i < scriptCount; ++i)
      if ((scriptFlags[i] & bit) != 0) texts[n++] = copyText(scriptTexts[i]);
  }
  for (int i = 0; i < n; ++i) {
    modelHost::queueMacro(texts[i]);
    MFree(texts[i]);
  }
  MFree(texts);
}

void MModel::runOpenScripts() { queueScripts(1); }
void MModel::runCloseScripts() { queueScripts(2); }

// ---- Changing operations (model thread) ----

int MModel::addScript(const char* name, MJournal* journal) {
  if (!validName(name)) return -1;
  int i = findScript(name);
  modified = 1;
  if (i != -1) return i;
  if (scriptCount == scriptCapacity && !growScripts(this)) return -1;
  if (journal != nullptr) {
    journal->beginElement(this, JOURNAL_SCRIPT_ADDED);
    journal->writeString(name);
    journal->endElement();
  }
  char* n = copyText(name);
  char* t = copyText("");
  lock.writeLock();
  i = scriptCount;
  scriptNames[i] = n;
  scriptTexts[i] = t;
  scriptFlags[i] = 0;
  scriptCount = i + 1;
  lock.writeUnlock();
  return i;
}

void MModel::setScript(const char* name, const char* text, int flags, int handled, MChange* change,
                       MJournal* journal) {
  int i = addScript(name, journal);
  if (i < 0) return;
  modified = 1;
  journalScript(this, journal, i);
  storeScript(this, i, text != nullptr ? text : "", flags);
  change->setAll();
  notifyChange(handled, CHANGED_SIZES, change, journal);
}

void MModel::setScriptFlags(const char* name, int flags, int, MChange*, MJournal* journal) {
  int i = addScript(name, journal);
  if (i < 0) return;
  modified = 1;
  journalScript(this, journal, i);
  storeScript(this, i, nullptr, flags);
}

void MModel::renameScript(int index, const char* newName, int handled, MChange* change, MJournal* journal) {
  if (index < 0 || index >= scriptCount || newName == nullptr) return;
  if (std::strlen(newName) < kShortestRename || findScript(newName) >= 0) return;
  modified = 1;
  if (journal != nullptr) {
    journal->beginElement(this, JOURNAL_SCRIPT_NAME);
    journal->writeString(newName);
    journal->writeString(scriptNames[index]);
    journal->endElement();
  }
  char* copy = copyText(newName);
  lock.writeLock();
  MFree(scriptNames[index]);
  scriptNames[index] = copy;
  lock.writeUnlock();
  change->setAll();
  notifyChange(handled, CHANGED_SIZES, change, journal);
}

void MModel::deleteScript(const char* name, int handled, MChange* change, MJournal* journal) {
  int i = findScript(name);
  if (i >= 0) {
    modified = 1;
    journalScript(this, journal, i);
    removeScript(this, i);
  }
  change->setAll();
  notifyChange(handled, CHANGED_RESET, change, journal);
}

// ---- Replay of elements 10, 11 and 21 ----

int replayScriptElement(MModel* m, int kind, MJournal* in, MChange* change, MJournal* other) {
  if (kind != JOURNAL_SCRIPT_ADDED && kind != JOURNAL_SCRIPT && kind != JOURNAL_SCRIPT_NAME) return 0;
  char* name = static_cast<char*>(in->readPtr());
  char* second = nullptr;
  uint32_t flags = 0;
  if (kind != JOURNAL_SCRIPT_ADDED) second = static_cast<char*>(in->readPtr());
  if (kind == JOURNAL_SCRIPT) flags = in->readLong();
  if (!in->isError() && name != nullptr) {
    if (change != nullptr) change->setAll();
    if (kind == JOURNAL_SCRIPT_ADDED) {
      int i = m->findScript(name);
      if (i >= 0) {
        m->modified = 1;
        journalScript(m, other, i);
        removeScript(m, i);
      }
    } else if (kind == JOURNAL_SCRIPT) {
      int i = m->addScript(name, other);
      if (i >= 0) {
        journalScript(m, other, i);
        storeScript(m, i, second != nullptr ? second : "", static_cast<int32_t>(flags));
      }
    } else if (second != nullptr) {
      int i = m->findScript(name);
      // A name that another script took meanwhile is not given twice.
      if (i >= 0 && (m->findScript(second) < 0 || m->findScript(second) == i)) {
        if (other != nullptr) {
          other->beginElement(m, JOURNAL_SCRIPT_NAME);
          other->writeString(second);
          other->writeString(name);
          other->endElement();
        }
        char* copy = copyText(second);
        m->lock.writeLock();
        MFree(m->scriptNames[i]);
        m->scriptNames[i] = copy;
        m->lock.writeUnlock();
        m->modified = 1;
      }
    }
  }
  if (name != nullptr) MFree(name);
  if (second != nullptr) MFree(second);
  return 1;
}
