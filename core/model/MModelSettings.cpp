// Workbook settings: the four currency sets (request 1060, journal element 23) and the page
// setup (request 1053, journal element 22).  Both are replaced under the writer lock and read
// under the reader lock; both changes mark the workbook modified, since both are saved with
// it.
#include <cstring>

#include "base/MMemory.h"
#include "draw/MPrintHead.h"
#include "base/MChange.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "model/MRangeSupport.h"
#include "model/MRequestArgs.h"

namespace {

// Both settings go through the same steps: journal the values in force, then replace them. An
// element therefore holds the state before a change, and replay journals the current state to the
// other journal before storing what it read, which lets undo and redo mirror each other. Currency
// travels as a flat array of texts, while the page setup is one object swapped by pointer.
constexpr int JOURNAL_PRINT_HEAD = MJournalKind::printSettings;
constexpr int JOURNAL_CURRENCY = MJournalKind::currencySettings;
// Four groups of four, indexed by set: prefixes at 0 to 3, suffixes at 4 to 7, currencySepB at 8
// to 11, currencySepA at 12 to 15. Set 2 thus uses texts 2, 6, 10 and 14.
constexpr int kTexts = 16;

char* copyText(const char* t) { return MRequestCopyText(t != nullptr ? t : ""); }

void freeTexts(char** texts) {
  if (texts == nullptr) return;
  for (int i = 0; i < kTexts; ++i)
    if (texts[i] != nullptr) MFree(texts[i]);
  MFree(texts);
}

// Must run before storeCurrency, which frees the strings recorded here.
void journalCurrency(MModel* m, MJournal* journal) {
  if (journal == nullptr) return;
  char** now = m->getCurrencySettings();
  if (now == nullptr) return;
  journal->beginElement(m, JOURNAL_CURRENCY);
  for (int i = 0; i < kTexts; ++i) journal->writeString(now[i]);
  journal->endElement();
  freeTexts(now);
}

void storeCurrency(MModel* m, char* const* settings) {
  char* copies[8];
  // Copying before the lock is taken keeps these allocations out of the locked section.
  for (int i = 0; i < 8; ++i) copies[i] = copyText(settings[i]);
  m->lock.writeLock();
  for (int set = 0; set < 4; ++set) {
    if (m->currencyPrefix[set] != nullptr) MFree(m->currencyPrefix[set]);
    if (m->currencySuffix[set] != nullptr) MFree(m->currencySuffix[set]);
    m->currencyPrefix[set] = copies[set];
    m->currencySuffix[set] = copies[4 + set];
  }
  for (int set = 0; set < 4; ++set) {
    const char* t = settings[8 + set];
    // Only the first byte counts, so ";x" stores ';'. Null or empty text falls back to a comma
    // here and to a period below.
    m->currencySepB[set] = t != nullptr && *t != '\0' ? static_cast<unsigned char>(*t) : ',';
  }
  for (int set = 0; set < 4; ++set) {
    const char* t = settings[12 + set];
    m->currencySepA[set] = t != nullptr && *t != '\0' ? static_cast<unsigned char>(*t) : '.';
  }
  // Amounts are formatted again with the new sets.
  m->resetAllDisplayTexts();
  m->lock.writeUnlock();
}

void journalPrintHead(MModel* m, MJournal* journal) {
  if (journal == nullptr || m->printHead == nullptr) return;
  journal->beginElement(m, JOURNAL_PRINT_HEAD);
  m->printHead->write(journal);
  journal->endElement();
}

// Takes ownership of the replacement. Readers copy the page setup under the reader lock, so once
// the swap is done the old object can be deleted outside the lock.
void replacePrintHead(MModel* m, MPrintHead* replacement) {
  m->lock.writeLock();
  MPrintHead* old = m->printHead;
  m->printHead = replacement;
  m->lock.writeUnlock();
  delete old;
}

}  // namespace

// The caller owns the array and each text in it, and frees them as freeTexts does. No lock is
// taken here.
char** MModel::getCurrencySettings() {
  auto** texts = static_cast<char**>(MMalloc(static_cast<int>(sizeof(char*)) * kTexts));
  if (texts == nullptr) return nullptr;
  for (int set = 0; set < 4; ++set) {
    texts[set] = copyText(currencyPrefix[set]);
    texts[4 + set] = copyText(currencySuffix[set]);
    char thousands[2] = {static_cast<char>(currencySepB[set]), 0};
    char decimal[2] = {static_cast<char>(currencySepA[set]), 0};
    texts[8 + set] = copyText(thousands);
    texts[12 + set] = copyText(decimal);
  }
  return texts;
}

void MModel::setCurrencySettings(char** settings, int handled, MChange* change, MJournal* journal) {
  if (settings == nullptr) return;
  journalCurrency(this, journal);
  storeCurrency(this, settings);
  // The sets are saved with the workbook: changing them is a change of the workbook.
  modified = 1;
  change->setAll();
  notifyChange(handled, CHANGED_DISPLAY, change, journal);
}

void MModel::setPrintHead(const MPrintHead* setup, int, MChange*, MJournal* journal) {
  if (setup == nullptr) return;
  journalPrintHead(this, journal);
  auto* copy = new MPrintHead();
  copy->copyFrom(setup);
  replacePrintHead(this, copy);
  // Saved with the workbook, so a new page setup is a change of it; nothing is redrawn.
  modified = 1;
}

void MModel::getPrintHead(MPrintHead* out) {
  if (out == nullptr) return;
  MReadLocked held(lock);
  copyPrintHead(out);
}

// Takes no lock, because getPrintHead calls it with the reader lock already held. Without a page
// setup, out stays unchanged.
void MModel::copyPrintHead(MPrintHead* out) {
  if (out != nullptr && printHead != nullptr) out->copyFrom(printHead);
}

// Returns 1 when the kind belongs here, even if reading failed and nothing changed, and 0 for
// other kinds.
int replaySettingsElement(MModel* m, int kind, MJournal* in, MChange* change, MJournal* other) {
  if (kind == JOURNAL_CURRENCY) {
    char* texts[kTexts];
    for (char*& t : texts) t = static_cast<char*>(in->readPtr());
    if (!in->isError()) {
      journalCurrency(m, other);
      storeCurrency(m, texts);
      m->modified = 1;
      if (change != nullptr) change->setAll();
    }
    // storeCurrency made its own copies, so the texts read are freed on success and on error
    // alike.
    for (char* t : texts)
      if (t != nullptr) MFree(t);
    return 1;
  }
  if (kind == JOURNAL_PRINT_HEAD) {
    auto* restored = new MPrintHead();
    restored->read(in);
    if (in->isError()) {
      delete restored;
      return 1;
    }
    journalPrintHead(m, other);
    // Here the model keeps the restored object itself, so it is not deleted.
    replacePrintHead(m, restored);
    m->modified = 1;
    return 1;
  }
  return 0;
}
