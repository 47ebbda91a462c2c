/*
 * Builds an undo record as a chain of elements in a memory stream and replays that chain newest
 * first. Writers go through beginElement or noteEmptyCell; the latter only holds a run of
 * neighbouring empty cells in fields, and beginElement, undo and the overridden stream readers
 * write that run out first, so stream order follows the order of the changes. Two process-wide
 * maps under one mutex tie models to ids, which lets replay find a model by number and skip an
 * element whose model is no longer registered.
 */
#include "model/MJournal.h"

#include <mutex>
#include <unordered_map>

#include "model/MModel.h"
#include "model/MModelHost.h"

namespace {
std::mutex g_registryLock;
// Allocated on first use and never deleted, so a model destroyed during program exit still finds a
// live map.
std::unordered_map<uint32_t, MModel*>& idToModel() {
  static auto* m = new std::unordered_map<uint32_t, MModel*>();
  return *m;
}
std::unordered_map<MModel*, uint32_t>& modelToId() {
  static auto* m = new std::unordered_map<MModel*, uint32_t>();
  return *m;
}
uint32_t g_nextId = 1;
}  // namespace

uint32_t MJournal::registerModel(MModel* m) {
  std::lock_guard<std::mutex> g(g_registryLock);
  uint32_t id = g_nextId++;
  if (id == 0 || id == 0xFFFFFFFFu) id = g_nextId++;
  idToModel()[id] = m;
  modelToId()[m] = id;
  return id;
}

void MJournal::unregisterModel(MModel* m) {
  std::lock_guard<std::mutex> g(g_registryLock);
  auto it = modelToId().find(m);
  if (it == modelToId().end()) return;
  idToModel().erase(it->second);
  modelToId().erase(it);
}

uint32_t MJournal::modelId(MModel* m) {
  if (m == nullptr) return 0;
  std::lock_guard<std::mutex> g(g_registryLock);
  auto it = modelToId().find(m);
  return it != modelToId().end() ? it->second : 0;
}

MModel* MJournal::modelFromId(uint32_t id) {
  std::lock_guard<std::mutex> g(g_registryLock);
  auto it = idToModel().find(id);
  return it != idToModel().end() ? it->second : nullptr;
}

// A model not registered yet gives identity 0 here; writeHeader then looks the id up again for
// each element.
MJournal::MJournal(MModel* m, const MSelection* s)
    : model(m), modelIdentity(modelId(m)), elements(0), lastElement(-1), mask(0) {
  if (s != nullptr) selection.init(s, 1);
}

MJournal::~MJournal() { selection.free(); }

void MJournal::beginElement(MModel* m, int kind) {
  if (runCount > 0) flushEmptyRun();
  writeHeader(m, kind);
}

void MJournal::writeHeader(MModel* m, int kind) {
  elements = 1;
  int start = MMemoryStream::getStreamLen();
  MMemoryStream::seek(start);
  // The 12-byte header in one write: requests over a million cells write a million headers.
  const uint32_t words[3] = {lastElement < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(lastElement),
                             m == model && modelIdentity != 0 ? modelIdentity : modelId(m),
                             static_cast<uint32_t>(kind)};
  uint8_t header[12];
  // Lowest byte first on any host: kind 28 becomes 1C 00 00 00.
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) header[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  write(header, 12);
  lastElement = start;
}

// Noting columns 3, 4 and 5 of one row gives runCol 3 and runCount 3. Column 6 would extend the
// run, while column 8 or another row, layer or model closes it and starts a new one.
void MJournal::noteEmptyCell(MModel* m, const MAddress& at) {
  const int layer = at.getLayer();
  if (runCount > 0 && m == runModel && layer == runLayer && at.row == runRow && at.col >= runCol &&
      at.col <= runCol + runCount) {
    // A cell already in the run was empty when first noted, and no element came since: the
    // run says all there is to say about it.
    if (at.col == runCol + runCount) ++runCount;
    return;
  }
  if (runCount > 0) flushEmptyRun();
  // The journal has an element from now on, though its bytes come when the run ends.
  elements = 1;
  runModel = m;
  runLayer = layer;
  runRow = at.row;
  runCol = at.col;
  runCount = 1;
}

void MJournal::flushEmptyRun() {
  const int n = runCount;
  // Cleared before anything is written, so a stream call made from here sees no open run and does
  // not enter this method again.
  runCount = 0;
  MAddress a(runRow, runCol, runLayer);
  writeHeader(runModel, n == 1 ? MJournalKind::cellCreated : MJournalKind::emptyCellRun);
  a.write(this);
  if (n > 1) writeLong(static_cast<uint32_t>(n));
}

int MJournal::getStreamLen() {
  if (runCount > 0) flushEmptyRun();
  return MMemoryStream::getStreamLen();
}

int MJournal::seek(int pos) {
  if (runCount > 0) flushEmptyRun();
  return MMemoryStream::seek(pos);
}

int MJournal::read(void* dst, int n) {
  if (runCount > 0) flushEmptyRun();
  return MMemoryStream::read(dst, n);
}

char* MJournal::getBuffer() {
  if (runCount > 0) flushEmptyRun();
  return MMemoryStream::getBuffer();
}

void MJournal::undo(MChange* change, MJournal* other) {
  if (runCount > 0) flushEmptyRun();
  int length = getStreamLen();
  int per = length / 100;
  if (per == 0) per = 1;
  while (lastElement != -1) {
    seek(lastElement);
    uint32_t previous = readLong();
    uint32_t id = readLong();
    uint32_t kind = readLong();
    if (isError()) break;
    // A damaged chain must not loop: offsets only ever point backwards.
    if (previous != 0xFFFFFFFFu && static_cast<int64_t>(previous) >= lastElement) break;
    // Stepped back before the replay, so the continue below still moves on to the older element.
    lastElement = previous == 0xFFFFFFFFu ? -1 : static_cast<int32_t>(previous);
    // With 20,000 bytes per is 200, and a position of 15,000 reports 25.
    if (per > 100) modelHost::setProgress((length - getPos()) / per);
    MModel* target = modelFromId(id);
    if (target == nullptr || kind > MJournalKind::last) continue;
    target->replayElement(static_cast<int>(kind), this, change, other);
  }
}
