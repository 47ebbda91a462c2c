/*
 * Keeps a window's selection as a value that owns its range, frame names, layer name and an array
 * of nested selections, which remember other layers by their layer word. Assignment and appending
 * build a complete deep copy first and then move its storage in with takeFrom, so the source may
 * be part of the target. A layer switch parks the present state in the nested array and then loads
 * or creates the state of the new layer; prime changes a layer's remembered state without
 * switching to it. Stream reading recurses through the nested records and gives up the whole
 * selection on an error.
 */
#include "base/MSelection.h"

#include <atomic>
#include <cstring>
#include <new>

#include "base/MMemory.h"
#include "base/MStream.h"
#include "base/MStrings.h"

namespace {
// Atomic because the query may be replaced while another thread is switching a selection's layer.
std::atomic<MScriptNameQuery> scriptNameQuery{nullptr};

// Bytes of the smallest selection record: layer word, two short addresses, an empty range,
// the frame count, the null name and the nested count.
const int kSmallestRecord = 4 + 4 + 4 + 4 + 4 + 4 + 4;

// Null means either no names or no memory. Callers derive their frame count from the returned
// pointer, so the count never promises names that are not there.
char** copyNames(char* const* names, int count) {
  if (count <= 0 || names == nullptr) return nullptr;
  char** out = static_cast<char**>(MMalloc(count * static_cast<int>(sizeof(char*))));
  if (out == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) out[i] = copyOfString(names[i]);
  return out;
}

void freeNames(char** names, int count) {
  if (names == nullptr) return;
  for (int i = 0; i < count; ++i) MFree(names[i]);
  MFree(names);
}

MAddress firstCellOf(int layer) { return MAddress(0, 0, layer); }
}  // namespace

MScriptNameQuery setScriptNameQuery(MScriptNameQuery query) { return scriptNameQuery.exchange(query); }

// Overwrites the owned pointers without freeing them, so it is meant for fresh storage or for a
// selection already given to free().
void MSelection::init() {
  layerWord = 0;
  current = firstCellOf(0);
  anchor = firstCellOf(0);
  range.init();
  frameCount = 0;
  frames = nullptr;
  name = nullptr;
  nestedCount = 0;
  nested = nullptr;
  runTime1.makeEmpty();
  runTime2.makeEmpty();
}

// Like init(), this drops whatever the selection owned before. With withNested 0 the nested array
// stays empty.
void MSelection::init(const MSelection* o, int withNested) {
  if (o == this) return;
  init();
  if (o == nullptr) return;
  layerWord = o->layerWord;
  current = o->current;
  anchor = o->anchor;
  range = o->range;
  frames = copyNames(o->frames, o->frameCount);
  frameCount = frames ? o->frameCount : 0;
  name = o->name ? copyOfString(o->name) : nullptr;
  runTime1 = o->runTime1;
  runTime2 = o->runTime2;
  if (withNested && o->nestedCount > 0) {
    nested = static_cast<MSelection*>(MMalloc(o->nestedCount * static_cast<int>(sizeof(MSelection))));
    if (nested != nullptr) {
      for (int i = 0; i < o->nestedCount; ++i) {
        // The MMalloc block is raw, and the copy below assigns to the range, so each element has
        // to be constructed first.
        new (&nested[i]) MSelection();
        nested[i].init(&o->nested[i], 1);
      }
      nestedCount = o->nestedCount;
    }
  }
}

// Leaves null pointers and zero counts, so the selection can be filled again. The layer word and
// the addresses keep their values; a caller wanting the empty selection runs init() afterwards.
void MSelection::free() {
  range._free();
  range.init();
  freeNames(frames, frameCount);
  frames = nullptr;
  frameCount = 0;
  MFree(name);
  name = nullptr;
  for (int i = 0; i < nestedCount; ++i) nested[i].free();
  MFree(nested);
  nested = nullptr;
  nestedCount = 0;
}

// This selection's own storage must be freed or empty beforehand, since its pointers are simply
// overwritten.
void MSelection::takeFrom(MSelection& o) {
  layerWord = o.layerWord;
  current = o.current;
  anchor = o.anchor;
  // The range's storage moves over whole: the array pointer changes owner.
  std::memcpy(static_cast<void*>(&range), &o.range, sizeof(MRange));
  // This has to be init() and not _free(), which would release the array that now belongs to this
  // selection.
  o.range.init();
  frameCount = o.frameCount;
  frames = o.frames;
  name = o.name;
  nestedCount = o.nestedCount;
  nested = o.nested;
  runTime1 = o.runTime1;
  runTime2 = o.runTime2;
  o.frames = nullptr;
  o.frameCount = 0;
  o.name = nullptr;
  o.nested = nullptr;
  o.nestedCount = 0;
}

MSelection& MSelection::operator=(const MSelection& o) {
  if (&o == this) return *this;
  // Copy first: o may be one of this selection's nested selections.
  MSelection copy;
  // A plain MSelection is enough here: takeFrom empties it, so nothing is left to free at the end
  // of the scope.
  copy.init(&o, 1);
  free();
  takeFrom(copy);
  return *this;
}

MSelection& MSelection::operator=(const MSelection* o) {
  if (o == nullptr) {
    free();
    init();
    return *this;
  }
  return *this = *o;
}

// Leaves this selection's nested array alone, which lets setLayer load one of its entries without
// losing the others.
void MSelection::copyExceptOtherSelections(const MSelection* o) {
  if (o == this || o == nullptr) return;
  MRange r(o->range);
  char** f = copyNames(o->frames, o->frameCount);
  char* n = o->name ? copyOfString(o->name) : nullptr;
  range._free();
  range.init();
  // MRange has no destructor, so r can hand over its array bytewise without releasing it on
  // return.
  std::memcpy(static_cast<void*>(&range), &r, sizeof(MRange));
  freeNames(frames, frameCount);
  frames = f;
  frameCount = f ? o->frameCount : 0;
  MFree(name);
  name = n;
  layerWord = o->layerWord;
  current = o->current;
  anchor = o->anchor;
  runTime1 = o->runTime1;
  runTime2 = o->runTime2;
}

int MSelection::isFrameSelected(const char* frameName) const {
  if (!isSheetLayer()) return 0;
  for (int i = 0; i < frameCount; ++i)
    if (MStrCmpCI(frames[i], frameName) == 0) return 1;
  return 0;
}

int MSelection::isZapped() const {
  return frameCount == 0 && name == nullptr && range.isEmpty() && current.isEmpty() ? 1 : 0;
}

// Searches only the direct entries, not their own nested ones. The pointer leads into the nested
// array and goes stale once appendNested resizes it.
MSelection* MSelection::findSelection(int word) const {
  for (int i = 0; i < nestedCount; ++i)
    if (nested[i].layerWord == word) return &nested[i];
  return nullptr;
}

void MSelection::set(const MAddress* a) {
  // Copied because the address may be a member of this selection that the steps below change.
  MAddress cell = *a;
  makeARange();
  makeNoGraph();
  range.makeEmpty();
  current = cell;
  // The layer word follows the cell's layer, replacing the 0 that makeARange may just have set.
  if (cell.getLayer() != layerWord) layerWord = cell.getLayer();
  // The anchor keeps its row and column and only moves to the new layer.
  if (anchor.getLayer() != cell.getLayer()) {
    anchor.setLayer(cell.getLayer());
    anchor.setFlag(MAddress::LAYER_ABS | MAddress::NO_ADDRESS, false);
  }
}

void MSelection::setAddressAndRange(const MAddress* a, const MRange* r) {
  MRange copy(*r);  // r may be this selection's own range
  set(a);
  // The range is already empty after set(), and the copy's array now changes owner; the copy
  // itself must not be freed.
  range._free();
  std::memcpy(static_cast<void*>(&range), &copy, sizeof(MRange));
}

void MSelection::setAndSort(const MAddress* min, const MAddress* max) {
  MAddress a = *min, b = *max;
  makeARange();
  range.setAndSort(&a, &b);
}

void MSelection::setAndSortItem(int i, const MAddress* min, const MAddress* max) {
  range.setItem(i, min, max);
  range.sortRange();
}

// With no blocks selected the current cell stands in, so on a sheet layer the caller gets at least
// that. The target must be an initialised range, because its old array is freed first.
void MSelection::fillRange(MRange* out) const {
  out->makeEmpty();
  if (!isSheetLayer()) return;
  if (!range.isEmpty())
    *out = range;
  else
    out->set(&current);
}

// Turns a script selection into one on layer 0 and drops the name; a sheet selection is left
// unchanged.
void MSelection::makeARange() {
  if (isSheetLayer()) return;
  layerWord = 0;
  MFree(name);
  name = nullptr;
}

void MSelection::makeNoGraph() {
  freeNames(frames, frameCount);
  frames = nullptr;
  frameCount = 0;
}

// Clears only the sheet contents; the caller sets the layer word and the name, as setLayer does.
void MSelection::makeScript() {
  makeNoGraph();
  current.makeEmpty();
  anchor.makeEmpty();
  runTime1.makeEmpty();
  runTime2.makeEmpty();
  range.makeEmpty();
}

// Replaces the previous frame selection; a null name just clears it.
void MSelection::setFrameSelection(const char* frameName) {
  if (!isSheetLayer()) return;
  makeNoGraph();
  if (frameName == nullptr) return;
  frames = static_cast<char**>(MMalloc(static_cast<int>(sizeof(char*))));
  if (frames == nullptr) return;
  frames[0] = copyOfString(frameName);
  frameCount = 1;
}

// Stays on the anchor's layer and selects its first cell, dropping blocks and frames through
// set().
void MSelection::zapToLayer() {
  if (!isSheetLayer()) return;
  MAddress a1 = firstCellOf(anchor.getLayer());
  set(&a1);
}

void MSelection::appendNested(const MSelection* s, int withNested) {
  // Copy first: s may be this selection or one of its nested selections, which the
  // resize below may move.
  MLocalSelection copy;
  copy.init(s, withNested);
  MSelection* grown =
      static_cast<MSelection*>(MRealloc(nested, (nestedCount + 1) * static_cast<int>(sizeof(MSelection))));
  // On failure nested still holds the old pointer and count, and the local copy is freed by its
  // destructor.
  if (grown == nullptr) return;
  nested = grown;
  new (&nested[nestedCount]) MSelection();
  nested[nestedCount].takeFrom(copy);
  ++nestedCount;
}

// Parks the present state under the old word, then loads the new one. Example: going from layer 0
// to an unvisited layer 2 appends an entry for 0 and starts at the first cell of 2; going back
// appends an entry for 2 and copies entry 0 in. Entries stay in the array and are refreshed at the
// next departure.
void MSelection::setLayer(int word, MVornModel* model) {
  if (word == layerWord) return;
  MSelection* left = findSelection(layerWord);
  if (left != nullptr) {
    MSelection copy;
    // Parked without the nested array, otherwise each switch would store the whole history inside
    // one of its own entries.
    copy.init(this, 0);
    left->free();
    left->takeFrom(copy);
  } else {
    appendNested(this, 0);
  }
  // Looked up only after parking, since appendNested may have moved the array.
  MSelection* known = findSelection(word);
  if (known != nullptr) {
    copyExceptOtherSelections(known);
  } else if ((word & 0xFFFF0000) == 0) {
    // Set first so that set() finds the anchor already on the new layer.
    anchor = firstCellOf(word);
    MAddress a1 = firstCellOf(word);
    set(&a1);
    // A layer number above the address's 12 bits still names this layer word.
    layerWord = word;
  } else if (word & SCRIPT_LAYER) {
    makeScript();
    layerWord = word;
    MFree(name);
    name = nullptr;
    // Loaded once, so the null test and the call use the same pointer even if the query is
    // replaced meanwhile.
    MScriptNameQuery query = scriptNameQuery.load();
    if (model != nullptr && query != nullptr) name = query(model, word & 0xFFFF);
  }
}

// Updates the live selection, an existing entry or a new entry, in that order. The address should
// lie on the layer that word names, because set() takes the layer word from the cell.
void MSelection::prime(int word, const MAddress* a) {
  if (word == layerWord) {
    set(a);
    return;
  }
  MSelection* s = findSelection(word);
  if (s != nullptr) {
    s->set(a);
    return;
  }
  MLocalSelection fresh;
  fresh.setLayer(word, nullptr);
  fresh.set(a);
  appendNested(&fresh, 1);
}

void MSelection::prime(int word, const MAddress* a, const MRange* r) {
  if (word == layerWord) {
    setAddressAndRange(a, r);
    return;
  }
  MSelection* s = findSelection(word);
  if (s != nullptr) {
    s->setAddressAndRange(a, r);
    return;
  }
  MLocalSelection fresh;
  fresh.setLayer(word, nullptr);
  fresh.setAddressAndRange(a, r);
  appendNested(&fresh, 1);
}

void MSelection::prime(int word, const MSelection* given) {
  if (word == layerWord) {
    copyExceptOtherSelections(given);
    return;
  }
  MSelection* s = findSelection(word);
  if (s != nullptr) {
    *s = *given;
    return;
  }
  // The new entry keeps the layer word of the given selection, and later searches find it by that
  // word.
  appendNested(given, 0);
}

int MSelection::areDifferent(const MSelection* o) const {
  if (isScriptLayer() != o->isScriptLayer()) return 1;
  if (isScriptLayer()) return anchor.getLayer() != o->anchor.getLayer() ? 1 : 0;
  // A sheet selection without a current cell counts as different from every other, even from one
  // that also lacks it.
  if (current.isEmpty() || o->current.isEmpty()) return 1;
  if (!current.sameCell(o->current)) return 1;
  if (!(range == o->range)) return 1;
  if (frameCount != o->frameCount) return 1;
  for (int i = 0; i < frameCount; ++i)
    if (MStrCmpCI(frames[i], o->frames[i]) != 0) return 1;
  return 0;
}

// Yields 1 when layer, name and frames agree, also if nothing differs at all. Nested selections
// are not compared.
int MSelection::deltaOnlyRange(const MSelection* o) const {
  if (layerWord != o->layerWord) return 0;
  if (MStrCmp(name, o->name) != 0) return 0;
  if (frameCount != o->frameCount) return 0;
  for (int i = 0; i < frameCount; ++i)
    if (MStrCmp(frames[i], o->frames[i]) != 0) return 0;
  return 1;
}

// The order of the fields must match readFrom, and each count precedes its items.
void MSelection::write(MStream* s) const {
  s->writeLong(static_cast<uint32_t>(layerWord));
  current.write(s);
  anchor.write(s);
  range.write(s);
  s->writeLong(static_cast<uint32_t>(frameCount));
  for (int i = 0; i < frameCount; ++i) s->writeString(frames[i]);
  s->writeString(name);
  s->writeLong(static_cast<uint32_t>(nestedCount));
  for (int i = 0; i < nestedCount; ++i) nested[i].write(s);
}

void MSelection::init(MStream* s) {
  init();
  readFrom(s, 0);
}

void MSelection::readFrom(MStream* s, int depth) {
  // The depth limit bounds the recursion: the outermost record has depth 0, so depth 64 is still
  // read and 65 is damage.
  if (depth > MAX_STREAM_DEPTH || !s->canRead(1, kSmallestRecord)) {
    s->setDamaged();
    return;
  }
  layerWord = static_cast<int32_t>(s->readLong());
  current.read(s);
  anchor.read(s);
  range._free();
  range.init(s);
  uint32_t fc = s->readLong();
  // Each name takes at least its 4-byte length.
  if (s->isError() || !s->canRead(fc, 4)) {
    s->setDamaged();
    free();
    init();
    return;
  }
  if (fc > 0) {
    frames = static_cast<char**>(MMalloc(static_cast<int>(fc) * static_cast<int>(sizeof(char*))));
    if (frames == nullptr) {
      free();
      init();
      return;
    }
    for (uint32_t i = 0; i < fc; ++i) frames[i] = static_cast<char*>(s->readPtr());
    // Set once all slots are filled, so free() never walks uninitialised pointers.
    frameCount = static_cast<int32_t>(fc);
  }
  name = static_cast<char*>(s->readPtr());
  uint32_t nc = s->readLong();
  // Checked before the allocation, so a damaged count cannot request more records than the
  // remaining bytes could hold: at 28 bytes each, 280 bytes allow 10.
  if (s->isError() || !s->canRead(nc, kSmallestRecord)) {
    s->setDamaged();
    free();
    init();
    return;
  }
  if (nc > 0) {
    nested = static_cast<MSelection*>(MMalloc(static_cast<int>(nc) * static_cast<int>(sizeof(MSelection))));
    if (nested == nullptr) {
      free();
      init();
      return;
    }
    for (uint32_t i = 0; i < nc; ++i) {
      new (&nested[i]) MSelection();
      // Counted before it is read, so that after an error free() covers this element but not the
      // raw ones behind it.
      ++nestedCount;
      nested[i].readFrom(s, depth + 1);
      if (s->isError()) break;
    }
  }
  // An error in a nested record also ends here, at each level in turn, so the outermost selection
  // comes back empty and not partly filled.
  if (s->isError()) {
    free();
    init();
  }
}
