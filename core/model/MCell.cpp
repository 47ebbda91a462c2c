// The cell record: values, formulas through side slots, compare and the stream record.
#include "model/MCell.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/MMemory.h"
#include "base/MRange.h"
#include "base/MStream.h"
#include "base/MString.h"
#include "formula/EditSupport.h"
#include "formula/FormulaCode.h"
#include "formula/MValue.h"
#include "formula/MValueArray.h"
#include "model/MModel.h"

namespace {

// ---- Side slots: formula code and display text of the cells that have either ----

struct Side {
  uint8_t* formula;
  char* display;
};

constexpr int CHUNK_BITS = 12;
constexpr uint32_t CHUNK_SIZE = 1u << CHUNK_BITS;
constexpr uint32_t MAX_CHUNKS = 1u << 16;  // 268 million slots

struct SideTable {
  std::mutex guard;
  Side* chunks[MAX_CHUNKS] = {};
  uint32_t next = 1;  // slot 0 means "none"
  std::vector<uint32_t> freeSlots;
  int inUse = 0;
  uint32_t chunkCount = 0;
};

SideTable& sideTable() {
  static SideTable* table = new SideTable;  // lives for the process; cells may outlive statics
  return *table;
}

Side* sideAt(uint32_t index) {
  SideTable& t = sideTable();
  return &t.chunks[index >> CHUNK_BITS][index & (CHUNK_SIZE - 1)];
}

uint32_t allocSide() {
  SideTable& t = sideTable();
  std::lock_guard<std::mutex> g(t.guard);
  uint32_t index;
  if (!t.freeSlots.empty()) {
    index = t.freeSlots.back();
    t.freeSlots.pop_back();
  } else {
    index = t.next;
    uint32_t chunk = index >> CHUNK_BITS;
    if (chunk >= MAX_CHUNKS) return 0;
    if (t.chunks[chunk] == nullptr) {
      t.chunks[chunk] = static_cast<Side*>(MMalloc(static_cast<int>(CHUNK_SIZE * sizeof(Side))));
      if (t.chunks[chunk] == nullptr) return 0;
      t.chunkCount++;
    }
    t.next++;
  }
  Side* s = &t.chunks[index >> CHUNK_BITS][index & (CHUNK_SIZE - 1)];
  s->formula = nullptr;
  s->display = nullptr;
  t.inUse++;
  return index;
}

void releaseSide(uint32_t index) {
  SideTable& t = sideTable();
  std::lock_guard<std::mutex> g(t.guard);
  t.freeSlots.push_back(index);
  t.inUse--;
}

int lengthOfText(const char* text) {
  size_t n = std::strlen(text);
  return n > MString::MAX_LENGTH ? MString::MAX_LENGTH : static_cast<int>(n);
}

char* copyText(const char* text) {
  int n = text != nullptr ? lengthOfText(text) : 0;
  char* out = static_cast<char*>(MMalloc(n + 1));
  if (n > 0) std::memcpy(out, text, static_cast<size_t>(n));
  out[n] = '\0';
  return out;
}

// The string stream form (u16 length, bytes; the older form adds a u16 character count and,
// for a text that is not empty, a terminator), refused as damaged when the stream holds
// fewer bytes than the length says.  A new MMalloc text, or null on damage.
char* readStreamText(MStream* s, bool older) {
  int n = s->readUShort();
  if (older) s->readUShort();
  int need = n + (older && n > 0 ? 1 : 0);
  if (s->isError() || !s->canRead(need, 1)) {
    s->setDamaged();
    return nullptr;
  }
  char* t = static_cast<char*>(MMalloc(need + 1));
  if (need > 0 && s->read(t, need) != need) {
    MFree(t);
    s->setDamaged();
    return nullptr;
  }
  t[n] = '\0';
  return t;
}

void markDirty(MModel* model) {
  if (model != nullptr) model->formulaListDirty = 1;
}

}  // namespace

int cellSideSlotsInUse() {
  SideTable& t = sideTable();
  std::lock_guard<std::mutex> g(t.guard);
  return t.inUse;
}

int64_t cellSideTableBytes() {
  SideTable& t = sideTable();
  std::lock_guard<std::mutex> g(t.guard);
  return static_cast<int64_t>(t.chunkCount) * CHUNK_SIZE * static_cast<int64_t>(sizeof(Side));
}

int cellNumberWidth(double v) { return numberConstantKind(v); }

// ---- Initialisation ----

void MCell::init(const MAddress* a) {
  address = *a;
  value[0] = value[1] = 0;
  extra = 0;
  // Only kind, the recalculation mark and bit 5 are cleared; the stored width and the other
  // bits stay (write brings bit 6 and the width up to date).
  flags = static_cast<uint16_t>(flags & ~(KIND_MASK | RECALC_MARK | INIT_CLEARED));
  format = 0;
  textWidth = UNMEASURED;
  spillLeft = spillRight = SPILL_UNKNOWN;
}

void MCell::initAt(int row, int col, int layer) {
  flags = 0;
  MAddress a(row & 0xFFFFFF, col, layer & MAddress::LAYER_MASK);
  init(&a);
}

void MCell::initEmpty() {
  flags = 0;
  MAddress a;
  a.layer = 0;
  init(&a);
}

void MCell::initCopy(const MAddress* a, const MCell* src) {
  flags = 0;
  init(a);
  copyFrom(src, nullptr);
}

// ---- Queries ----

bool MCell::isEmpty() const {
  return !hasFormula() && getKind() == KIND_ERROR && value[0] == 0 && value[1] == 0 && format == 0;
}

bool MCell::isInRange(const MRange* r) const { return r->inRange(&address) != 0; }

int MCell::isProtected(const MModel* model) const {
  if (model == nullptr || model->formatTable.entries == nullptr) return 0;
  int index = format < model->formatTable.count ? format : 0;
  if (index >= model->formatTable.count) return 0;
  return (model->formatTable.entries[index].attributes & 0x800) != 0 ? 1 : 0;
}

// ---- The display text cache under several painters ----
//
// Painters fill the cache while holding only the model's read lock, so two of them may
// compute the same cell's text at once.  Both the cell's slot index and the slot's display
// pointer are therefore published with an atomic compare-exchange: the first copy stored
// wins, the loser frees its own (it never frees anything another thread could hold).  A
// reader loads both with acquire order, so it sees the text's bytes complete.  Resetting and
// freeing happen only under the write lock (or on a cell no reader sees), where plain
// accesses are safe; the formula pointer is only ever changed under the write lock.

namespace {
uint32_t loadSlot(const uint32_t* index) { return __atomic_load_n(index, __ATOMIC_ACQUIRE); }
char* loadDisplay(const Side* s) { return __atomic_load_n(&s->display, __ATOMIC_ACQUIRE); }
}  // namespace

bool MCell::hasFormula() const {
  uint32_t x = loadSlot(&extra);
  return x != 0 && sideAt(x)->formula != nullptr;
}

const uint8_t* MCell::getFormula() const {
  uint32_t x = loadSlot(&extra);
  return x != 0 ? sideAt(x)->formula : nullptr;
}
void MCell::prefetchSide() const {
  uint32_t x = loadSlot(&extra);
  if (x != 0) __builtin_prefetch(sideAt(x));
}

void MCell::prefetchFormula() const {
  if (const uint8_t* code = getFormula()) __builtin_prefetch(code);
}

uint8_t* MCell::getFormula() {
  uint32_t x = loadSlot(&extra);
  return x != 0 ? sideAt(x)->formula : nullptr;
}

const char* MCell::getDisplayText() const {
  uint32_t x = loadSlot(&extra);
  return x != 0 ? loadDisplay(sideAt(x)) : nullptr;
}

const char* MCell::publishDisplayText(char* text) {
  if (text == nullptr) return getDisplayText();
  uint32_t x = loadSlot(&extra);
  if (x == 0) {
    uint32_t mine = allocSide();
    if (mine == 0) return nullptr;
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(&extra, &expected, mine, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      x = mine;
    } else {
      releaseSide(mine);  // another painter gave the cell its slot first
      x = expected;
    }
  }
  Side* s = sideAt(x);
  char* expected = nullptr;
  if (__atomic_compare_exchange_n(&s->display, &expected, text, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return text;
  MFree(text);
  return expected;
}

// ---- Derived state ----

void MCell::releaseExtraIfUnused() {
  if (extra == 0) return;
  Side* s = sideAt(extra);
  if (s->formula == nullptr && s->display == nullptr) {
    releaseSide(extra);
    extra = 0;
  }
}

void MCell::freeDisplayText() {
  textWidth = UNMEASURED;
  if (extra == 0) return;
  Side* s = sideAt(extra);
  if (s->display != nullptr) {
    MFree(s->display);
    s->display = nullptr;
  }
  releaseExtraIfUnused();
}

void MCell::setDisplayText(char* text) {
  freeDisplayText();
  if (text == nullptr) return;
  if (extra == 0) extra = allocSide();
  if (extra == 0) {
    MFree(text);
    return;
  }
  sideAt(extra)->display = text;
}

// ---- Values and formulas ----

void MCell::dropFormula(MModel* model) {
  if (extra != 0) {
    Side* s = sideAt(extra);
    if (s->formula != nullptr) {
      MFree(s->formula);
      s->formula = nullptr;
      if (model != nullptr) model->noteFormulaDropped(this);
    }
  }
  freeDisplayText();
  flags = static_cast<uint16_t>(flags & ~HAS_FORMULA);
  spillLeft = spillRight = SPILL_UNKNOWN;
}

void MCell::resetValue() {
  int k = getKind();
  if (k == KIND_STRING) {
    MFree(ptrValue());
  } else if (k == KIND_ARRAY) {
    delete static_cast<MValueArray*>(ptrValue());
  }
  value[0] = value[1] = 0;
  setKind(KIND_ERROR);
  freeDisplayText();
  spillLeft = spillRight = SPILL_UNKNOWN;
}

void MCell::setErrorValue(int code) {
  resetValue();
  value[0] = static_cast<uint32_t>(code);
  spillLeft = spillRight = 0;
}

void MCell::setStringValue(const char* text) {
  resetValue();
  setPtrValue(copyText(text));
  setKind(KIND_STRING);
}

void MCell::setStringGrab(char** text) {
  resetValue();
  char* t = *text;
  *text = nullptr;
  if (t == nullptr) {
    t = copyText(nullptr);
  } else if (std::strlen(t) > MString::MAX_LENGTH) {
    t[MString::MAX_LENGTH] = '\0';  // the stream form's length word holds no more
  }
  setPtrValue(t);
  setKind(KIND_STRING);
}

void MCell::setNumberValue(double v) {
  if (v > 1e305 || v < -1e305) {
    setErrorValue(MERR_NUMBER_TOO_LARGE);
    return;
  }
  resetValue();
  if (v > -1e-305 && v < 1e-305) v = 0.0;
  setNumberRaw(v);
  setKind(KIND_NUMBER);
  syncNumberWidth();
  spillLeft = spillRight = 0;
}

void MCell::setValueArray(const MValueArray* a) {
  resetValue();
  MValueArray* copy = new MValueArray;
  if (a != nullptr) copy->copyFrom(*a);
  setPtrValue(copy);
  setKind(KIND_ARRAY);
  spillLeft = spillRight = 0;
}

void MCell::takeValueArray(MValueArray& a) {
  resetValue();
  MValueArray* held = new MValueArray;
  held->takeFrom(a);
  setPtrValue(held);
  setKind(KIND_ARRAY);
  spillLeft = spillRight = 0;
}

void MCell::setFromValue(const MValue* v) {
  switch (v->getKind()) {
    case MValue::ERROR: setErrorValue(v->getCode()); break;
    case MValue::TEXT: setStringValue(v->getString().getText()); break;
    case MValue::NUMBER: setNumberValue(v->getNumber()); break;
    case MValue::ARRAY: setValueArray(&v->getArray()); break;
    default: setErrorValue(0); break;
  }
}

void MCell::setFormulaCode(uint8_t* code) {
  dropFormula(nullptr);
  if (code == nullptr) return;
  if (extra == 0) extra = allocSide();
  if (extra == 0) {
    MFree(code);
    return;
  }
  sideAt(extra)->formula = code;
  flags = static_cast<uint16_t>(flags | HAS_FORMULA);
}

void MCell::copyValue(const MCell* src, MModel* model) {
  dropFormula(model);
  switch (src->getKind()) {
    case KIND_STRING: setStringValue(src->getString()); break;
    case KIND_NUMBER: setNumberValue(src->getNumber()); break;
    case KIND_ARRAY: setValueArray(src->getArray()); break;
    default: setErrorValue(src->getErrorCode()); break;
  }
}

void MCell::copyFrom(const MCell* src, MModel* model) {
  if (src == this) return;
  dropFormula(model);
  resetValue();
  uint16_t srcFlags = src->flags;
  copyValue(src, model);
  flags = static_cast<uint16_t>(srcFlags & ~HAS_FORMULA);
  format = src->format;
  const uint8_t* code = src->getFormula();
  if (code != nullptr) {
    int n = codeLength(code);
    uint8_t* copy = static_cast<uint8_t*>(MMalloc(n));
    std::memcpy(copy, code, static_cast<size_t>(n));
    setFormulaCode(copy);
    markDirty(model);
  }
}

void MCell::takeFrom(MCell* src, MModel* model) {
  if (src == this) return;
  dropFormula(model);
  resetValue();
  // The formula passes over: move src's code pointer into an own slot.
  uint8_t* code = nullptr;
  if (src->extra != 0) {
    Side* s = sideAt(src->extra);
    code = s->formula;
    s->formula = nullptr;
  }
  src->flags = static_cast<uint16_t>(src->flags & ~HAS_FORMULA);
  if (code != nullptr) {
    setFormulaCode(code);
    markDirty(model);
  }
  format = src->format;
  freeDisplayText();
  src->freeDisplayText();
  spillLeft = spillRight = SPILL_UNKNOWN;
  src->spillLeft = src->spillRight = SPILL_UNKNOWN;
  int k = src->getKind();
  value[0] = src->value[0];
  value[1] = src->value[1];
  setKind(k);  // taken as it is: the spill stays to be computed
  syncNumberWidth();
  // The text or array now belongs here: forget it in src before resetting it.
  src->value[0] = src->value[1] = 0;
  src->setKind(KIND_ERROR);
  src->setErrorValue(0);
}

void MCell::clearContents(MModel* model) {
  dropFormula(model);
  setErrorValue(0);
}

void MCell::clear(MModel* model) {
  MAddress a = address;
  free(model);
  flags = 0;
  init(&a);
}

void MCell::free(MModel* model) {
  if (!isMarker()) {
    dropFormula(model);
    resetValue();
    if (extra != 0) {  // both pointers are gone now
      releaseSide(extra);
      extra = 0;
    }
  }
  flags = 0;
  MAddress a;
  a.layer = 0;
  init(&a);
}

int MCell::moveBy(MModel* model, int rows, int cols, int layers) {
  freeDisplayText();
  spillLeft = spillRight = SPILL_UNKNOWN;
  address.row = static_cast<int32_t>((static_cast<uint32_t>(address.row) + static_cast<uint32_t>(rows)) & 0xFFFFFFu);
  address.col = static_cast<uint16_t>((address.col + cols) & 0xFFFF);
  address.setLayer((address.getLayer() + layers) & MAddress::LAYER_MASK);
  markDirty(model);
  return 1;
}

int MCell::offsetBy(const MAddress* delta, MModel* model) {
  return moveBy(model, delta->row, delta->col, delta->getLayer());
}

// ---- Compare ----

int MCell::compare(const MCell* a, const MCell* b) {
  if (a == nullptr && b == nullptr) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  int ka = a->getKind(), kb = b->getKind();
  if (kb == KIND_ERROR) return ka != KIND_ERROR ? 1 : 0;
  if (ka == KIND_ERROR) return -1;
  if (ka == KIND_NUMBER) {
    double av = a->getNumber();
    double bv = kb == KIND_NUMBER ? b->getNumber() : 0.0;
    if (std::fabs(bv - av) < 1e-12) return 0;
    return bv > av ? -1 : 1;
  }
  if (ka == KIND_STRING) {
    if (kb == KIND_STRING) {
      int c = std::strcmp(a->getString(), b->getString());  // strcmp orders unsigned bytes
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (kb == KIND_NUMBER) {
      double bv = b->getNumber();
      if (std::fabs(bv) < 1e-12) return 0;
      return bv > 0 ? -1 : 1;
    }
    return 0;
  }
  return 0;
}

// ---- Stream record ----

uint16_t MCell::recordFlags() const {
  uint16_t f = static_cast<uint16_t>(getFormula() != nullptr ? (flags | HAS_FORMULA) : (flags & ~HAS_FORMULA));
  if (getKind() == KIND_NUMBER)
    f = static_cast<uint16_t>((f & ~WIDTH_MASK) | (cellNumberWidth(getNumber()) << WIDTH_SHIFT));
  return f;
}

void MCell::syncNumberWidth() {
  if (getKind() == KIND_NUMBER)
    flags = static_cast<uint16_t>((flags & ~WIDTH_MASK) | (cellNumberWidth(getNumber()) << WIDTH_SHIFT));
}

// Writing changes nothing in the record: the formula bit and the number width are kept
// current by the operations that change formula and value (under the writer lock), so a
// journal record can be written while readers look at the cell.
void MCell::write(MStream* s) const {
  const uint8_t* code = getFormula();
  uint16_t f = recordFlags();
  int width = (f & WIDTH_MASK) >> WIDTH_SHIFT;
  // The fields are put together and written at once (a formula's code and a text between):
  // journals and copies write records by the million, and a write per field costs more than
  // the fields.  The bytes are those of the fields written one by one with MStream.
  uint8_t bytes[MAddress::WRITTEN_MAX + 4 + 8];
  int n = address.writeInto(bytes);
  auto put16 = [&](int v) {
    bytes[n++] = static_cast<uint8_t>(v);
    bytes[n++] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&](uint32_t v) {
    put16(static_cast<int>(v & 0xFFFF));
    put16(static_cast<int>(v >> 16));
  };
  put16(f);
  put16(format);
  if (code != nullptr) {
    s->write(bytes, n);
    n = 0;
    s->write(code, codeLength(code));
  }
  switch (getKind()) {
    case KIND_ERROR: put16(static_cast<int>(value[0] & 0xFFFF)); break;
    case KIND_STRING: {
      const char* t = getString();
      int length = lengthOfText(t);
      put16(length);
      if (length > 0) {
        s->write(bytes, n);
        n = 0;
        s->write(t, length);
      }
      break;
    }
    case KIND_NUMBER: {
      double v = getNumber();
      if (width == 0) {
        put16(static_cast<int>(v) & 0xFFFF);
      } else if (width == 1) {
        put32(static_cast<uint32_t>(static_cast<int32_t>(v)));
      } else if (width == 2) {
        float single = static_cast<float>(v);
        uint32_t bits;
        std::memcpy(&bits, &single, 4);
        put32(bits);
      } else {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        put32(static_cast<uint32_t>(bits));
        put32(static_cast<uint32_t>(bits >> 32));
      }
      break;
    }
    case KIND_ARRAY:
      s->write(bytes, n);
      n = 0;
      getArray()->write(s);
      break;
    default: break;
  }
  if (n > 0) s->write(bytes, n);
}

void MCell::read(MStream* s, MModel* model) {
  if (s->getFileVariant() == 1) {
    readOlder(s, model);
  } else {
    readCurrent(s, model);
  }
}

// An array value of a cell record (both record forms store it the same way); a damaged one
// leaves error value 0.
void MCell::readArrayValue(MStream* s) {
  MValueArray* arr = new MValueArray;
  if (!arr->read(s)) {
    delete arr;
    setErrorValue(0);
    return;
  }
  resetValue();
  setPtrValue(arr);
  setKind(KIND_ARRAY);
  spillLeft = spillRight = 0;
}

// A stored cell lies on the sheet: the row store's marker columns (63001, 63002) and
// anything beyond the last row, column or layer are damage, never a cell to keep.
static bool onTheSheet(const MAddress& a) {
  return a.getRow() >= 0 && a.getRow() <= theMAXROW && a.getCol() >= 0 && a.getCol() <= theMAXCOL &&
         a.getLayer() <= theMAXLAYER;
}

void MCell::readCurrent(MStream* s, MModel* model) {
  free(model);
  MAddress a;
  a.read(s);
  if (!s->isError() && !onTheSheet(a)) {
    s->setDamaged();
    a = MAddress(0, 0, 0);
  }
  init(&a);
  uint16_t f = static_cast<uint16_t>(s->readUShort());
  uint16_t fmt = static_cast<uint16_t>(s->readUShort());
  if (s->isError()) return;
  int kind = f & KIND_MASK;
  if (kind > KIND_ARRAY) {  // no writer produces kinds 4-7
    s->setDamaged();
    return;
  }
  uint8_t* code = nullptr;
  if ((f & HAS_FORMULA) != 0) {
    int length = s->readUShort();
    // A code block holds at least its own length word, and every token must end inside it.
    if (s->isError() || length < 2 || !s->canRead(length - 2, 1)) {
      s->setDamaged();
      return;
    }
    code = static_cast<uint8_t*>(MMalloc(length));
    writeCodeU16(code, length);
    if (length > 2 && s->read(code + 2, length - 2) != length - 2) {
      MFree(code);
      s->setDamaged();
      return;
    }
    if (checkFormulaCode(code, length) == 0) {
      MFree(code);
      s->setDamaged();
      return;
    }
  }
  flags = static_cast<uint16_t>(f & ~(KIND_MASK | HAS_FORMULA));
  format = fmt;
  switch (kind) {
    case KIND_ERROR: setErrorValue(s->readShort()); break;
    case KIND_STRING: {
      char* t = readStreamText(s, false);
      if (t != nullptr) setStringGrab(&t);
      break;
    }
    case KIND_NUMBER: {
      int width = (f & WIDTH_MASK) >> WIDTH_SHIFT;
      double v;
      if (width == 0) {
        v = s->readShort();
      } else if (width == 1) {
        v = static_cast<int32_t>(s->readLong());
      } else if (width == 2) {
        uint32_t bits = s->readLong();
        float fl;
        std::memcpy(&fl, &bits, 4);
        v = fl;
      } else {
        v = s->readDouble();
      }
      resetValue();
      setNumberRaw(v);  // stored exactly as written, even where the setter would change it
      setKind(KIND_NUMBER);
      spillLeft = spillRight = 0;
      break;
    }
    case KIND_ARRAY:
      readArrayValue(s);
      break;
    default: break;
  }
  // The flag word read counts as the cell's own (the setters above reset the spill only).
  flags = static_cast<uint16_t>((f & ~(KIND_MASK | HAS_FORMULA)) | (flags & KIND_MASK));
  syncNumberWidth();
  if (code != nullptr) {
    setFormulaCode(code);
    markDirty(model);
  }
  if (s->isError()) {
    // Short or damaged: keep nothing half-read.
    MAddress at = address;
    free(model);
    init(&at);
  }
}

void MCell::readOlder(MStream* s, MModel* model) {
  free(model);
  MAddress a;
  a.read(s);
  if (!s->isError() && !onTheSheet(a)) {
    s->setDamaged();
    a = MAddress(0, 0, 0);
  }
  init(&a);
  uint16_t f = static_cast<uint16_t>(s->readUShort());
  uint16_t fmt = static_cast<uint16_t>(s->readUShort());
  if (s->isError()) return;
  int kind = f & 3;
  // Formula pointer block: u32 n (0xFFFFFFFF none), n bytes.
  uint8_t* code = nullptr;
  uint32_t n = s->readLong();
  if (s->isError()) return;
  if (n != 0xFFFFFFFFu) {
    if (n > 0x7FFFFFF0u || !s->canRead(n, 1)) {
      s->setDamaged();
      return;
    }
    uint8_t* old = static_cast<uint8_t*>(MMalloc(static_cast<int>(n) + 1));
    if (n > 0 && s->read(old, static_cast<int>(n)) != static_cast<int>(n)) {
      MFree(old);
      s->setDamaged();
      return;
    }
    int tooLong = 0;
    code = convertOlderFormula(old, static_cast<int>(n), &tooLong);
    MFree(old);
    if (code == nullptr) {
      if (tooLong) {
        MBeep(300, 300);
      } else {
        s->setDamaged();
        return;
      }
    }
  }
  // Cached text: read and discarded.
  uint32_t m = s->readLong();
  if (m != 0xFFFFFFFFu) {
    if (m > 0x7FFFFFF0u || !s->canRead(m, 1)) {
      MFree(code);
      s->setDamaged();
      return;
    }
    char skip[256];
    int64_t left = m;
    while (left > 0 && !s->isError()) {
      int take = left > 256 ? 256 : static_cast<int>(left);
      if (s->read(skip, take) != take) s->setDamaged();
      left -= take;
    }
  }
  flags = static_cast<uint16_t>(f & ~(KIND_MASK | HAS_FORMULA | WIDTH_MASK));
  format = fmt;
  switch (kind) {
    case KIND_ERROR: setErrorValue(static_cast<int32_t>(s->readLong())); break;
    case KIND_STRING: {
      char* t = readStreamText(s, true);
      if (t != nullptr) setStringGrab(&t);
      break;
    }
    case KIND_NUMBER: {
      double v = s->readDouble();
      resetValue();
      setNumberRaw(v);
      setKind(KIND_NUMBER);
      syncNumberWidth();
      spillLeft = spillRight = 0;
      break;
    }
    default:
      readArrayValue(s);
      break;
  }
  if (code != nullptr) {
    setFormulaCode(code);
    markDirty(model);
  }
  if (s->isError()) {
    MAddress at = address;
    free(model);
    init(&at);
  }
}

// ---- Older compiled formulas ----

namespace {

struct Out {
  std::vector<uint8_t> bytes;
  void u16(int v) {
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  void raw(const uint8_t* p, int n) { bytes.insert(bytes.end(), p, p + n); }
  // NUL-terminated text, padded with a NUL to an even size.
  void text(const char* t, int n) {
    raw(reinterpret_cast<const uint8_t*>(t), n);
    bytes.push_back(0);
    if ((n + 1) & 1) bytes.push_back(0);
  }
};

// The older in-memory address: u16 layer word, u16 column, i32 row.
MAddress oldAddress(const uint8_t* p) {
  MAddress a;
  a.layer = static_cast<uint16_t>(readCodeU16(p));
  a.col = static_cast<uint16_t>(readCodeU16(p + 2));
  a.row = readCodeI32(p + 4);
  return a;
}

// Length of a NUL-terminated text starting at p with `avail` bytes; -1 when no NUL.
int boundedText(const uint8_t* p, int avail) {
  const void* z = avail > 0 ? std::memchr(p, 0, static_cast<size_t>(avail)) : nullptr;
  return z == nullptr ? -1 : static_cast<int>(static_cast<const uint8_t*>(z) - p);
}

}  // namespace

uint8_t* convertOlderFormula(const uint8_t* old, int oldLength, int* tooLong) {
  *tooLong = 0;
  if (old == nullptr || oldLength < 4) return nullptr;
  uint32_t total = static_cast<uint32_t>(readCodeI32(old));
  int limit = total < static_cast<uint32_t>(oldLength) ? static_cast<int>(total) : oldLength;
  Out out;
  out.u16(0);  // the length word, set at the end
  int pos = 4;
  while (pos < limit) {
    if (pos + 8 > limit) return nullptr;
    int opcode = readCodeU16(old + pos);
    int extraWord = readCodeU16(old + pos + 2);
    int operand = pos + 8;
    int avail = limit - operand;
    if (opcode == theOP_END_NESTED) break;
    out.u16(opcode);
    switch (opcode) {
      case theOP_DOUBLE:
        if (avail < 8) return nullptr;
        out.raw(old + operand, 8);
        pos = operand + 8;
        break;
      case theOP_TEXT: {
        int n = boundedText(old + operand, avail);
        if (n < 0 || extraWord > avail) return nullptr;
        out.text(reinterpret_cast<const char*>(old + operand), n);
        pos = operand + extraWord;
        break;
      }
      case theOP_ADDIN: {
        int n = boundedText(old + operand, avail);
        if (n < 0) return nullptr;
        out.u16(extraWord);
        out.u16(0);
        out.text(reinterpret_cast<const char*>(old + operand), n);
        pos = operand + ((n + 1 + 3) & ~3);
        break;
      }
      case theOP_LABEL: {
        int n = boundedText(old + operand, avail);
        if (n < 0 || extraWord > avail) return nullptr;
        out.u16(0);
        out.text(reinterpret_cast<const char*>(old + operand), n);
        pos = operand + extraWord;
        break;
      }
      case theOP_ARRAY: {
        int n = arrayConstantSize(old, operand, limit);
        if (n < 0) return nullptr;
        out.raw(old + operand, n);
        pos = operand + n;
        break;
      }
      case theOP_ADDRESS4: {
        if (avail < 8) return nullptr;
        MAddress a = oldAddress(old + operand);
        int form = addressSizeClass(&a);
        out.bytes.resize(out.bytes.size() - 2);
        out.u16(addressOpcode(form));
        size_t at = out.bytes.size();
        out.bytes.resize(at + static_cast<size_t>(addressFormSize(form)));
        encodeAddressOperand(out.bytes.data(), static_cast<int>(at), form, a);
        pos = operand + 8;
        break;
      }
      case theOP_RANGE44: {
        if (avail < 20) return nullptr;
        MAddress first = oldAddress(old + operand + 4);
        MAddress second = oldAddress(old + operand + 12);
        int f1 = addressSizeClass(&first), f2 = addressSizeClass(&second);
        out.bytes.resize(out.bytes.size() - 2);
        out.u16(rangeOpcode(f1, f2, theOP_RANGE44));
        size_t at = out.bytes.size();
        out.bytes.resize(at + static_cast<size_t>(addressFormSize(f1) + addressFormSize(f2)));
        int p = encodeAddressOperand(out.bytes.data(), static_cast<int>(at), f1, first);
        encodeAddressOperand(out.bytes.data(), p, f2, second);
        pos = operand + 20;
        break;
      }
      default: {
        // The older token has only its extra word for an operand: an opcode that takes a
        // u16 keeps it, one without operands takes nothing, and one that needs more (a
        // 4-byte number or a compact address or range) cannot be converted whole.
        static const uint8_t probe[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        int operandBytes = nextTokenPos(opcode, probe, 0, 8);
        if (operandBytes == 2) {
          out.u16(extraWord);
        } else if (operandBytes != 0) {
          return nullptr;
        }
        pos = operand;
        break;
      }
    }
    if (out.bytes.size() > static_cast<size_t>(MCell::MAX_CONVERTED_CODE)) {
      *tooLong = 1;
      return nullptr;
    }
  }
  int n = static_cast<int>(out.bytes.size());
  writeCodeU16(out.bytes.data(), n);
  // What the current reader would refuse is not kept either.
  if (checkFormulaCode(out.bytes.data(), n) == 0) return nullptr;
  uint8_t* code = static_cast<uint8_t*>(MMalloc(n));
  std::memcpy(code, out.bytes.data(), static_cast<size_t>(n));
  return code;
}
