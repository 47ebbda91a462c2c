#include "model/MModel.h"

#include "draw/MFrameSeam.h"
#include "draw/MPrintHead.h"
#include "model/MLabelList.h"
#include "model/MRecalcDeps.h"

#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <new>
#include <vector>

#include "base/MChange.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MMessage.h"
#include "base/MStrings.h"
#include "base/MThread.h"
#include "base/colCellStr.h"
#include "model/MInterest.h"
#include "model/MJournal.h"
#include "model/MKeptRecords.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModelHost.h"
#include "model/MPosition.h"
#include "model/MRangeSupport.h"
#include "model/MRequestArgs.h"
#include "pm/dos.h"

namespace {
const MModelLayerOps* g_layerOps = nullptr;
const MModelLayerOps* layerOps() { return __atomic_load_n(&g_layerOps, __ATOMIC_ACQUIRE); }

char* copyText(const char* t) { return MRequestCopyText(t != nullptr ? t : ""); }

// Appends to a growable MMalloc text (checkSizeChar only makes the room).
void appendText(char** buffer, const char* text, int* capacity) {
  // A null buffer is a text not made yet: the block checkSizeChar makes for it is not
  // terminated.
  bool fresh = *buffer == nullptr;
  checkSizeChar(buffer, text, capacity);
  if (*buffer == nullptr) return;
  if (fresh) **buffer = 0;
  size_t have = std::strlen(*buffer);
  size_t add = std::strlen(text);
  if (static_cast<int64_t>(have + add + 1) > *capacity) return;  // the buffer could not grow
  std::memcpy(*buffer + have, text, add + 1);
}
}  // namespace

const MModelLayerOps* setModelLayerOps(const MModelLayerOps* ops) {
  return __atomic_exchange_n(&g_layerOps, ops, __ATOMIC_ACQ_REL);
}

const MModelLayerOps* modelLayerOps() { return layerOps(); }

uint32_t modelTickTime() { return modelHost::tickTime(); }

MModel::MModel(MVornModel* ownerModel)
    : owner(ownerModel),
      store(this),
      formulaListDirty(0),
      calcMode(2),
      iterations(1),
      formulaList(nullptr),
      formulaCount(0),
      formulaCapacity(0),
      formulaMendFrom(-1),
      formulaMends(0),
      formulaCircular(0),
      autoRecalc(1),
      readOnly(0),
      labels(new MLabelList()),
      interests(new MInterestList()),
      fileName(nullptr),
      named(0),
      modified(0),
      undoCount(0),
      undoDepth(0),
      redoCount(0),
      undoStack(nullptr),
      redoStack(nullptr),
      undoStackCapacity(0),
      redoStackCapacity(0),
      realTimeDataUsed(0),
      layerCount(0),
      layerCapacity(0),
      layers(nullptr),
      scriptCount(0),
      scriptCapacity(32),
      scriptNames(nullptr),
      scriptTexts(nullptr),
      scriptFlags(nullptr),
      frameCount(0),
      frameCapacity(32),
      frames(nullptr),
      linkCount(0),
      linkCapacity(64),
      links(nullptr),
      printHead(new MPrintHead()),
      viewState(nullptr),
      keptRecords(nullptr),
      saveType(0),
      namedDataCount(0),
      namedDataCapacity(16),
      namedDataNames(nullptr),
      namedDataSizes(nullptr),
      namedDataBlocks(nullptr),
      importQuote('"'),
      lastInterruptCheck(0),
      lastYield(0),
      cellCreationLimit(DEFAULT_CELL_CREATION_LIMIT),
      codeConsent(CODE_ALLOWED),
      codeRefusalTold(0),
      ending(0) {
  for (int set = 0; set < 4; ++set) {
    const char* a = modelHost::getCurrencyChars(set, 0);
    const char* b = modelHost::getCurrencyChars(set, 1);
    currencySepA[set] = a != nullptr ? static_cast<unsigned char>(a[0]) : 0;
    currencySepB[set] = b != nullptr ? static_cast<unsigned char>(b[0]) : 0;
    currencyPrefix[set] = copyText(modelHost::getCurrencyChars(set, 2));
    currencySuffix[set] = copyText(modelHost::getCurrencyChars(set, 3));
  }
  formatTable.init();
  MFont defaultFont;
  defaultFont.init();
  modelHost::getDefaultFont(&defaultFont);
  fontTable.init(&defaultFont);
  int depth = 0, count = 1;
  modelHost::getDefaultUndoAndLayers(&depth, &count);
  if (depth < 0) depth = 0;
  if (count < 1) count = 1;
  if (count > theMAXLAYER) count = theMAXLAYER;
  undoDepth = depth;
  undoStackCapacity = redoStackCapacity = depth + 25;
  undoStack = static_cast<MJournal**>(MMalloc(static_cast<int>(sizeof(MJournal*)) * undoStackCapacity));
  redoStack = static_cast<MJournal**>(MMalloc(static_cast<int>(sizeof(MJournal*)) * redoStackCapacity));
  layerCount = count;
  layerCapacity = 4 * count;
  if (const MModelLayerOps* ops = layerOps()) layers = ops->createLayers(this, layerCount, layerCapacity);
  scriptNames = static_cast<char**>(MMalloc(static_cast<int>(sizeof(char*)) * scriptCapacity));
  scriptTexts = static_cast<char**>(MMalloc(static_cast<int>(sizeof(char*)) * scriptCapacity));
  scriptFlags = static_cast<int32_t*>(MMalloc(static_cast<int>(sizeof(int32_t)) * scriptCapacity));
  frames = static_cast<MFrame**>(MMalloc(static_cast<int>(sizeof(MFrame*)) * frameCapacity));
  links = static_cast<MDDEClientItem**>(MMalloc(static_cast<int>(sizeof(MDDEClientItem*)) * linkCapacity));
  currentCell.set(0, 0, 0);
  for (float& s : windowScales) s = 1.0f;
  namedDataNames = static_cast<char**>(MMalloc(static_cast<int>(sizeof(char*)) * namedDataCapacity));
  namedDataSizes = static_cast<int32_t*>(MMalloc(static_cast<int>(sizeof(int32_t)) * namedDataCapacity));
  namedDataBlocks = static_cast<void**>(MMalloc(static_cast<int>(sizeof(void*)) * namedDataCapacity));
  std::memset(importSeparators, 0, sizeof importSeparators);
  lastYield = modelHost::tickTime();
  journalId = MJournal::registerModel(this);
}

MModel::~MModel() {
  // Journal elements that still name this model must not find it any more.
  MJournal::unregisterModel(this);
  // The controller may look the model up while it holds its models lock; leave its list
  // before taking the model's own lock so that the two are never held together.
  if (owner != nullptr) modelHost::removeModel(owner);
  lock.writeLock();
  // Links are ended on the model's thread by cleanUp; any left here were never started.
  deleteLinks();
  // Every cell and its texts, arrays and side slots; no reader can reach the store any more.
  // The formula list is not mended for cells that all go.
  formulaListDirty = 1;
  store.freeAll();
  formatTable.free();
  fontTable.free();
  delete labels;
  labels = nullptr;
  delete viewState;
  viewState = nullptr;
  delete keptRecords;
  keptRecords = nullptr;
  delete interests;
  interests = nullptr;
  if (fileName != nullptr) MFree(fileName);
  for (int i = 0; i < scriptCount; ++i) {
    if (scriptNames[i] != nullptr) MFree(scriptNames[i]);
    if (scriptTexts[i] != nullptr) MFree(scriptTexts[i]);
  }
  if (scriptNames != nullptr) MFree(scriptNames);
  if (scriptTexts != nullptr) MFree(scriptTexts);
  if (scriptFlags != nullptr) MFree(scriptFlags);
  if (layers != nullptr) {
    if (const MModelLayerOps* ops = layerOps()) ops->freeLayers(layers, layerCount);
  }
  // The model owns every frame in its list.
  for (int i = 0; i < frameCount; ++i) delete frames[i];
  frameCount = 0;
  if (frames != nullptr) MFree(frames);
  delete printHead;
  printHead = nullptr;
  clearStack(undoStack, &undoCount);
  clearStack(redoStack, &redoCount);
  if (undoStack != nullptr) MFree(undoStack);
  if (redoStack != nullptr) MFree(redoStack);
  for (int set = 0; set < 4; ++set) {
    if (currencyPrefix[set] != nullptr) MFree(currencyPrefix[set]);
    if (currencySuffix[set] != nullptr) MFree(currencySuffix[set]);
  }
  if (formulaList != nullptr) MFree(formulaList);
  delete recalcState;
  for (int i = 0; i < namedDataCount; ++i) {
    if (namedDataNames[i] != nullptr) MFree(namedDataNames[i]);
    if (namedDataBlocks[i] != nullptr) MFree(namedDataBlocks[i]);
  }
  if (namedDataNames != nullptr) MFree(namedDataNames);
  if (namedDataSizes != nullptr) MFree(namedDataSizes);
  if (namedDataBlocks != nullptr) MFree(namedDataBlocks);
  lock.writeUnlock();
}

void MModel::setUp(MGController* controller) {
  MBaseObject::setUp(controller);
  if (owner != nullptr) modelHost::addModel(owner);
}

// The main thread's pump may end a wait early (the program is quitting).  The teardown and
// stop messages point at events on this frame, which the model's thread posts when it is done
// with them, so the wait goes on, without pumping, until it has: 1 when the message ran.
namespace {
int postAndOutwait(MModel* model, MMessage* message, MCondition* done, MGController* controller) {
  if (!model->postMessage(message, controller)) return 0;
  for (;;) {
    ULONG count = 0;
    if (DosQueryEventSem(done->hev, &count) != NO_ERROR || count > 0) return 1;
    DosWaitEventSem(done->hev, SEM_INDEFINITE_WAIT);
  }
}
}  // namespace

void MModel::cleanUp(MGController* controller) {
  // The links' conversation windows belong to the model's thread and it may be serving
  // their messages right now, so they are ended there, inside a request, before the stop.
  if (getThreadNum() > 0 && getMyThreadNum() != getThreadNum()) {
    MCondition done;
    done.hev = NULLHANDLE;
    if (DosCreateEventSem(nullptr, &done.hev, 0, FALSE) == NO_ERROR) {
      if (!postAndOutwait(this, new MMessage(0, TEARDOWN, &done), &done, controller)) endLinks();
      DosCloseEventSem(done.hev);
      // The stop, waited for in the same way (the thread posts its event last of all).
      done.hev = NULLHANDLE;
      if (DosCreateEventSem(nullptr, &done.hev, 0, FALSE) == NO_ERROR) {
        postAndOutwait(this, new MMessage(0, 1, &done), &done, controller);
        DosCloseEventSem(done.hev);
        return;
      }
    } else {
      endLinks();
    }
  } else {
    // On the model's own thread, or the thread never ran: nothing else can be using them.
    endLinks();
  }
  MBaseObject::cleanUp(controller);
}

void MModel::addInterest(MInterest* observer) { interests->add(observer); }

void MModel::removeInterest(MInterest* observer) {
  if (interests->remove(observer) != 0) return;
  // A second removal after the last (the same observer twice) must not end the model again.
  if (__atomic_exchange_n(&ending, 1, __ATOMIC_ACQ_REL) != 0) return;
  if (forkThread(&MModel::ownerDeleteThread, this) < 0) ownerDeleteThread(this);
}

void MModel::ownerDeleteThread(void* arg) {
  auto* model = static_cast<MModel*>(arg);
  model->cleanUp(nullptr);
  modelHost::deleteOwner(model->owner, model);
}

// ---- The request cycle ----

void MModel::nts_dispatchMessage(MMessage* message) {
  MChange change;
  MJournal* journal = nullptr;
  if (message == nullptr) return;
  if (message->code == TEARDOWN) {
    endLinks();
    return;
  }
  if (message->code == START_LINKS) {
    startLinksHere();
    return;
  }
  // The facade reads the current cell under the read lock from other threads (a recalculation
  // without a start cell starts there), so it changes under the write lock.
  if (message->hasSelection && message->selection.isSheetLayer()) {
    lock.writeLock();
    currentCell = message->selection.current;
    lock.writeUnlock();
  }
  int code = message->code;
  if (undoDepth > 0 && message->journaled) {
    if (message->hasSelection) {
      journal = new (std::nothrow) MJournal(this, &message->selection);
    } else if (requestRecording(code) != 0) {
      // A recorded request that cannot say where it happened ends the undo history; the
      // read-only ones (copy, find, reading, exporting) are not recorded and keep it.
      clearStack(undoStack, &undoCount);
      clearStack(redoStack, &redoCount);
    }
  }
  if (code >= FIRST_REQUEST && code <= LAST_REQUEST) {
    noteRequestDone(code);  // before as well: the request may recalculate on its way
    dispatchRequest(message, &change, journal);
    noteRequestDone(code);
  } else {
    MBaseObject::nts_dispatchMessage(message);
  }
  if (journal != nullptr && (code == MRequest::undo || code == MRequest::redo)) {
    if (journal->hasElements()) {
      pushJournal(journal, code == MRequest::undo ? 1 : 2);
      journal = nullptr;
    }
  }
  if (journal != nullptr) {
    if (journal->hasElements()) {
      pushJournal(journal, 0);
    } else {
      delete journal;
    }
  }
}

void MModel::notifyChange(int handled, int mask, MChange* change, MJournal* journal) {
  if (handled == -1) return;
  int m = (handled & CHANGED_ALL) ^ mask;
  if ((m & CHANGED_VALUES) != 0 && autoRecalc != 0) {
    auto* args = new MAutoRecalcArgs(&currentCell);
    enqueueAndClearMessage(new MMessage(handled, MRequest::recalc, args), nullptr);
  }
  noteFrames(change);
  if ((m & (CHANGED_SIZES | CHANGED_FORMATS)) != 0) resetSpills();
  if ((m & CHANGED_SIZES) != 0) {
    interests->changedSize(change);
    resetSpills();
  } else {
    if ((m & CHANGED_DISPLAY) != 0) interests->redisplay(change);
    if ((m & CHANGED_CONTENTS) != 0) interests->contentsChanged(change);
    if ((m & CHANGED_FORMATS) != 0) interests->formatsChanged(change);
    if ((m & CHANGED_RESET) != 0) interests->resetView(change);
  }
  if (journal != nullptr) journal->addMask(m);
}

void MModel::redisplayAll() {
  MChange change;
  change.setAll();
  interests->redisplay(&change);
}

// notifyChange runs without the lock while painters may read spills: take the writer lock.
void MModel::resetSpills() {
  lock.writeLock();
  store.resetAllSpills();
  lock.writeUnlock();
}



void MModel::idle() {
  MChange change;
  for (int pass : {1, 0}) {
    if (pendingMessages() != 0) return;
    if (idleFrames(pass, &change)) {
      interests->redisplay(&change);
      return;
    }
  }
}

int MModel::checkInterrupt() {
  lastInterruptCheck = modelHost::tickTime();
  return pendingMessages() != 0 || !running ? 1 : 0;
}

int MModel::yieldWriteLock() {
  uint32_t now = modelHost::tickTime();
  if (now - lastYield <= 40) return 0;
  lastYield = now;
  lock.writeUnlock();
  releaseThread();
  lock.writeLock();
  return 1;
}

// ---- Undo stacks ----

void MModel::clearStack(MJournal** stack, MField* count) {
  if (stack == nullptr) return;
  for (int i = 0; i < *count; ++i) delete stack[i];
  *count = 0;
}

void MModel::pushJournal(MJournal* journal, int mode) {
  if (journal == nullptr) return;
  if (undoDepth <= 0) {
    delete journal;
    return;
  }
  MJournal** stack = mode == 1 ? redoStack : undoStack;
  MField* count = mode == 1 ? &redoCount : &undoCount;
  if (stack == nullptr) {
    delete journal;
    return;
  }
  if (*count >= undoDepth) {
    delete stack[0];
    for (int i = 1; i < *count; ++i) stack[i - 1] = stack[i];
    --*count;
  }
  stack[(*count)++] = journal;
  if (mode == 0) clearStack(redoStack, &redoCount);
}

void MModel::setUndoDepth(int depth) {
  if (depth < 0) depth = 0;
  if (undoCount > depth) clearStack(undoStack, &undoCount);
  if (redoCount > depth) clearStack(redoStack, &redoCount);
  if (depth > undoStackCapacity) {
    auto* u = static_cast<MJournal**>(MRealloc(undoStack, static_cast<int>(sizeof(MJournal*)) * depth));
    auto* r = u != nullptr ? static_cast<MJournal**>(MRealloc(redoStack, static_cast<int>(sizeof(MJournal*)) * depth))
                           : nullptr;
    if (u != nullptr) {
      undoStack = u;
      undoStackCapacity = depth;
    }
    if (r != nullptr) {
      redoStack = r;
      redoStackCapacity = depth;
    }
    // Out of memory: keep the depth the arrays can hold.
    if (u == nullptr || r == nullptr) depth = undoStackCapacity < redoStackCapacity ? undoStackCapacity : redoStackCapacity;
  }
  undoDepth = depth;
  modified = 1;
}

int MModel::replayStack(MJournal** stack, MField* count, MSelection* out, int handled, MChange* change,
                        MJournal* other) {
  if (stack == nullptr || *count == 0) return 0;
  MJournal* journal = stack[--*count];
  if (out != nullptr) out->init(journal->getSelection(), 1);
  int mask = journal->getMask();
  modelHost::setProgress(0);
  int layersBefore = layerCount;
  journal->undo(change, other);
  // A request that added a layer journals its cells after the layer, so their replay runs
  // once the layer is gone again and leaves emptied records there: drop them too.
  if (layerCount < layersBefore) dropRowsBeyondLayers();
  modelHost::setProgress(100);
  delete journal;
  notifyChange(handled, mask, change, other);
  return 1;
}

int MModel::undo(MSelection* out, int handled, MChange* change, MJournal* redoJournal) {
  return replayStack(undoStack, &undoCount, out, handled, change, redoJournal);
}

int MModel::redo(MSelection* out, int handled, MChange* change, MJournal* undoJournal) {
  return replayStack(redoStack, &redoCount, out, handled, change, undoJournal);
}

namespace {
// The calculation settings element: the four values as they are now, for replay to restore.
void writeCalcSettings(MModel* m, MJournal* journal) {
  journal->beginElement(m, MJournalKind::calcSettings);
  journal->writeLong(static_cast<uint32_t>(m->calcMode));
  journal->writeLong(static_cast<uint32_t>(m->iterations));
  journal->writeLong(static_cast<uint32_t>(m->autoRecalc));
  journal->writeLong(static_cast<uint32_t>(m->readOnly));
  journal->endElement();
}
}  // namespace

void MModel::replayElement(int kind, MJournal* in, MChange* change, MJournal* other) {
  int layersBefore = layerCount;
  if (layerWorkers::replayElement(this, kind, in, change, other)) {
    // A layer taken away by replay leaves no rows of emptied cells behind it in the store.
    if (layerCount < layersBefore) dropRowsBeyondLayers();
    return;
  }
  if (modelTables::replayElement(this, kind, in, change, other)) return;
  if (replayLabelElement(this, kind, in, change, other)) return;
  // A sort's reordering (element 24) belongs to the sort code.
  if (replayReorder(kind, in, change, other)) return;
  if (replayRangeEditElement(this, kind, in, change, other)) return;
  if (replayScriptElement(this, kind, in, change, other)) return;
  if (replaySettingsElement(this, kind, in, change, other)) return;
  if (replayFrameElement(kind, in, change, other)) return;
  if (replayLinkElement(kind, in, change, other)) return;
  switch (kind) {
    case MJournalKind::calcSettings: {
      int32_t mode = static_cast<int32_t>(in->readLong());
      int32_t iter = static_cast<int32_t>(in->readLong());
      int32_t recalcOn = static_cast<int32_t>(in->readLong());
      int32_t ro = static_cast<int32_t>(in->readLong());
      if (in->isError()) return;
      if (other != nullptr) {
        writeCalcSettings(this, other);
      }
      calcMode = mode;
      iterations = iter;
      autoRecalc = recalcOn;
      readOnly = ro;
      return;
    }
    case JOURNAL_LAYER_SIZE:
      replayLayerSize(in, change, other);
      return;
    case MRowStore::JOURNAL_CELL_CREATED: {
      // The undone request created the cell: empty it again (its contents go to other).
      MAddress a;
      a.read(in);
      if (in->isError()) return;
      if (change != nullptr) change->add(&a);
      clearCreatedCell(&a, other);
      return;
    }
    case MRowStore::JOURNAL_CELL: {
      // A cell as it was before the request changed it.
      MCell saved;
      saved.initEmpty();
      saved.readCurrent(in, this);
      if (!in->isError()) {
        if (change != nullptr) change->add(&saved.address);
        restoreCell(&saved, other);
      }
      saved.free(nullptr);
      return;
    }
    default:
      // Kinds whose replay belongs to code not built yet: the journal chain lets replay
      // step over them; nothing is restored.
      std::fprintf(stderr, "vorn: undo of journal element kind %d is not available yet\n", kind);
      return;
  }
}

void MModel::setAutoRecalcQuiet(int on, MJournal* journal) {
  if (journal != nullptr) {
    writeCalcSettings(this, journal);
  }
  modified = 1;
  autoRecalc = on != 0 ? 1 : 0;
}

void MModel::calcSetting(MField* field, int value, int handled, MChange* change, MJournal* journal, bool dirty) {
  if (journal != nullptr) {
    writeCalcSettings(this, journal);
  }
  modified = 1;
  *field = value;
  if (dirty) formulaListDirty = 1;
  notifyChange(handled, CHANGED_VALUES | CHANGED_DISPLAY, change, journal);
}

void MModel::setAutoRecalc(int on, int handled, MChange* change, MJournal* journal) {
  calcSetting(&autoRecalc, on, handled, change, journal, false);
}

void MModel::setCalcMode(int mode, int handled, MChange* change, MJournal* journal) {
  calcSetting(&calcMode, mode, handled, change, journal, true);
}

void MModel::setIterations(int count, int handled, MChange* change, MJournal* journal) {
  // Held to what the settings allow (1-256), as a file's count is when it is read: a huge
  // count from a script or an add-in would start a recalculation that does not end.
  count = count < 1 ? 1 : count > 256 ? 256 : count;
  calcSetting(&iterations, count, handled, change, journal, false);
}

// ---- Queries ----

char* MModel::getLayerName(int layer) {
  char* name = nullptr;
  lock.readLock();
  const MModelLayerOps* ops = layerOps();
  if (ops != nullptr && layers != nullptr && layer >= 0 && layer < layerCount) name = ops->copyName(ops->at(layers, layer));
  lock.readUnlock();
  if (name != nullptr) return name;
  char letters[8];
  colCellStr(layer, letters, theMAXLAYER);
  return MRequestCopyText(letters);
}

void MModel::getLayerSize(int layer, int* rows, int* cols) {
  int r = 0, c = 0;
  const MModelLayerOps* ops = layerOps();
  if (ops != nullptr && layers != nullptr && layer >= 0 && layer < layerCount) ops->getSize(ops->at(layers, layer), &r, &c);
  if (rows != nullptr) *rows = r;
  if (cols != nullptr) *cols = c;
}

int MModel::isLayerProtected(int layer) {
  const MModelLayerOps* ops = layerOps();
  if (ops == nullptr || layers == nullptr || layer < 0 || layer >= layerCount) return 0;
  return ops->isProtected(ops->at(layers, layer));
}

void MModel::addressToText(const MAddress* a, char* out, int size, int baseLayer) {
  if (out == nullptr || size <= 0) return;
  int layer = a->getLayer();
  char* name = nullptr;
  if (baseLayer == -1 || layer != baseLayer || a->isLayerAbs()) {
    const MModelLayerOps* ops = layerOps();
    if (ops != nullptr && layers != nullptr && layer < layerCount) name = ops->copyName(ops->at(layers, layer));
  }
  // The text form needs 16 bytes more than the name; it is cut at the end of out, so that a
  // layer name longer than any the model keeps (a damaged record) never writes past the
  // caller's buffer.
  std::vector<char> text(static_cast<size_t>(name != nullptr ? MStrLen(name) : 0) + 16 + 8);
  a->toStr(text.data(), baseLayer, name);
  MFree(name);
  int n = MStrLen(text.data());
  if (n > size - 1) n = size - 1;
  std::memcpy(out, text.data(), static_cast<size_t>(n));
  out[n] = 0;
}

void MModel::rangeToText(const MRange* range, const MAddress* base, char** buffer, int* capacity) {
  int n = range->getCount();
  int baseLayer = base != nullptr ? base->getLayer() : -1;
  for (int i = 0; i < n; ++i) {
    MAddress min, max;
    range->getItem(i, min, max);
    if (min.isEmpty()) continue;
    // Layer names are at most 16 bytes: 64 bytes hold any address the model keeps.
    char text[64];
    if (base != nullptr) min.doMerge(base);
    addressToText(&min, text, sizeof text, baseLayer);
    appendText(buffer, text, capacity);
    if (!max.isEmpty()) {
      if (base != nullptr) max.doMerge(base);
      appendText(buffer, ":", capacity);
      addressToText(&max, text, sizeof text, baseLayer);
      appendText(buffer, text, capacity);
    }
    if (i < n - 1) appendText(buffer, ",", capacity);
  }
}

void reportNotAvailable(const char* what, MException* error) {
  char text[120];
  std::snprintf(text, sizeof text, "%s is not available yet", what);
  if (error != nullptr) {
    error->setError(MERR_GENERAL, text);
  } else {
    std::fprintf(stderr, "vorn: %s\n", text);
  }
}

void MModel::notBuilt(const char* worker, MException* error) { reportNotAvailable(worker, error); }

// ---- The layer requests and the tables: the layer and table code does them ----

void MModel::addLayer(int handled, MException* error, MChange* change, MJournal* journal) {
  layerWorkers::addLayer(this, handled, error, change, journal);
}
void MModel::setLayerName(int layer, const char* name, int handled, MChange* change, MJournal* journal) {
  layerWorkers::setLayerName(this, layer, name, handled, change, journal);
}
void MModel::setLayerFont(int layer, const MFont* font, int handled, MException* error, MChange* change,
                          MJournal* journal) {
  layerWorkers::setLayerFont(this, layer, font, handled, error, change, journal);
}
void MModel::setLayerColor(int layer, MColor colour, int which, int handled, MException* error, MChange* change,
                           MJournal* journal) {
  layerWorkers::setLayerColor(this, layer, colour, which, handled, error, change, journal);
}
void MModel::setLayerProtection(int layer, int on, int handled, MChange* change, MJournal* journal) {
  layerWorkers::setLayerProtection(this, layer, on, handled, change, journal);
}
void MModel::setLayerShowGrid(int layer, int on, int handled, MChange* change, MJournal* journal) {
  layerWorkers::setLayerShowGrid(this, layer, on, handled, change, journal);
}
void MModel::setLayerDefaultSizes(int layer, int width, int height, int handled, MChange* change,
                                  MJournal* journal) {
  layerWorkers::setLayerDefaultSizes(this, layer, width, height, handled, change, journal);
}

int MModel::addFont(const MFont* font, MJournal* journal, int locked) {
  return modelTables::addFont(this, font, journal, locked);
}
int MModel::findFormat(const MFormat* format) { return modelTables::findFormat(this, format); }
int MModel::addFormat(const MFormat* format, MJournal* journal, int locked) {
  return modelTables::addFormat(this, format, journal, locked);
}
int MModel::findFont(const MFont* font) { return modelTables::findFont(this, font); }

// ---- Layer geometry ----

void MModel::getVisibleSize(int layer, int* rows, int* cols) { layerQueries::getVisibleSize(this, layer, rows, cols); }
int MModel::colOfVisibleIndex(int layer, int n) { return layerQueries::colOfVisibleIndex(this, layer, n); }
int MModel::rowOfVisibleIndex(int layer, int n) { return layerQueries::rowOfVisibleIndex(this, layer, n); }
int MModel::lastVisibleRow(int layer) { return layerQueries::lastVisibleRow(this, layer); }
int MModel::lastVisibleCol(int layer) { return layerQueries::lastVisibleCol(this, layer); }
int MModel::visibleRowsBefore(int layer, int n) { return layerQueries::visibleRowsBefore(this, layer, n); }
int MModel::visibleColsBefore(int layer, int n) { return layerQueries::visibleColsBefore(this, layer, n); }
int MModel::isColHidden(int layer, int col) { return layerQueries::isColHidden(this, layer, col); }
int MModel::isRowHidden(int layer, int row) { return layerQueries::isRowHidden(this, layer, row); }
void MModel::getCellRect(const MAddress* origin, const MAddress* cell, MRect* out) {
  layerQueries::getCellRect(this, origin, cell, out);
}
MAddress MModel::addressFromPoint(const MAddress* origin, const MPoint* point, int clamp) {
  return layerQueries::addressFromPoint(this, origin, point, clamp);
}
int MModel::getColWidth(int layer, int col) { return layerQueries::getColWidth(this, layer, col); }
int MModel::isColHiddenLocked(int layer, int col) { return layerQueries::isColHiddenLocked(this, layer, col); }
void MModel::getDefaultSizes(int layer, int* width, int* height) {
  layerQueries::getDefaultSizes(this, layer, width, height);
}
int MModel::getLayerShowGridLocked(int layer) { return layerQueries::getLayerShowGridLocked(this, layer); }
int MModel::isLayerProtectedLocked(int layer) { return layerQueries::isLayerProtectedLocked(this, layer); }

// ---- The cell store ----

MCell* MModel::getOrCreateCell(const MAddress* at, MJournal* journal, int locked) {
  return store.getOrCreateCell(at, journal, locked);
}
MCell* MModel::findCell(const MAddress& at) { return store.findCell(at); }
void MModel::preCreateCells(const MRange* range, MJournal* journal) { store.preCreateCells(range, journal); }
MCell* MModel::rowFirstCell(int row, int layer) { return store.rowFirstCell(row, layer); }
MCell* MModel::firstCellOfLayer(int layer) { return store.firstCellOfLayer(layer); }
MCell* MModel::firstCellOfNextRowInLayer(const MAddress* at) { return store.firstCellOfNextRowInLayer(at); }
MCell* MModel::firstCellOfNextRow(const MAddress* at) { return store.firstCellOfNextRow(at); }
MCell* MModel::firstCell() { return store.firstCell(); }
MCell* MModel::nextCell(MCell* cell) { return store.nextCell(cell); }
MAddress MModel::endOfUsedRunRight(const MAddress* at) const { return store.endOfUsedRunRight(at); }
MAddress MModel::endOfDataRight(const MAddress* at) const { return store.endOfDataRight(at); }
MAddress MModel::endOfDataDown(const MAddress* at) const { return store.endOfDataDown(at); }
void MModel::resetAllDisplayTexts() { store.resetAllDisplayTexts(); }
void MModel::clearCreatedCell(const MAddress* at, MJournal* journal) { store.clearCreatedCell(at, journal); }
MCell* MModel::restoreCell(const MCell* saved, MJournal* journal) { return store.restoreCell(saved, journal); }

// ---- The formula engine's reads ----

const MCell* MModel::findCell(const MAddress& at) const { return store.findCell(at); }
void MModel::getCellValue(const MCell* cell, MCellValue& out) const { MRowStore::getCellValue(cell, out); }
bool MModel::isCellPending(const MCell* cell) const { return MRowStore::isCellPending(cell); }
bool MModel::forEachCell(const MAddress& first, const MAddress& last, CellVisitor visit, void* context) const {
  return store.forEachCell(first, last, visit, context);
}
int MModel::getLayerCount() const { return layerCount; }
const char* MModel::getLayerName(int layer) const {
  // The layer code's own records; layerAt checks the index against the count.
  const MLayer* l = layerWorkers::layerAt(const_cast<MModel*>(this), layer);
  return l != nullptr ? l->name : nullptr;
}
const MRange* MModel::findLabelWithHint(const char* name, int hint, int* index) const {
  return modelFindLabelWithHint(this, name, hint, index);
}
