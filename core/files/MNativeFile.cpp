// The own workbook format: the writer and the reader behind requests 1078 and 1079.
//
// The writer composes the container and the records of the model's own tables; every other
// payload is written by its object (layers, named ranges, formats, fonts, cells, the saved
// view state) or, for the records whose owners this build does not hold, put back from the
// bytes kept when the file was read (MKeptRecords: frames).
//
// The reader trusts nothing: every record must end inside the stream and after its own
// header, the file must end with the end record, each payload must be read without running
// past its record, and the values that later code uses as sizes or indexes are checked
// (table hints, lengths, cell addresses, modes, separators, counts, scales, the format and
// font indexes of cells and layers).  A damaged file gives error 204 naming the record and
// its offset; what was read before the damage stays in the model.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/MException.h"
#include "base/MGrowArray.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "base/MStream.h"
#include "base/MStrings.h"
#include "files/MNativeFile.h"
#include "draw/MFrameSeam.h"
#include "draw/MPrintHead.h"
#include "model/MCell.h"
#include "model/MDDEClientItem.h"
#include "model/MKeptRecords.h"
#include "model/MLabelList.h"
#include "model/MLayer.h"
#include "model/MModel.h"
#include "model/MModelHost.h"
#include "model/MPassword.h"
#include "model/MPosition.h"

using namespace nativeFile;

namespace {

void writeScripts(const MModel* m, MStream* s) {
  for (int i = 0; i < m->scriptCount && !s->isError(); ++i) {
    s->setupWrite(SCRIPT);
    s->writeString(m->scriptNames[i]);
    s->writeString(m->scriptTexts[i]);
    s->writeLong(static_cast<uint32_t>(m->scriptFlags[i]));
    s->endWrite();
  }
}

void writeCells(MModel* m, MStream* s, const MRange* filter) {
  MRowStore& store = m->store;
  for (int layer = 0; layer < MRowStore::LAYERS && !s->isError(); ++layer) {
    for (int row = store.rowTableLength(layer) - 1; row >= 0; --row) {
      int n = store.rowCount(row, layer);
      if (n == 0) continue;
      MCell* cells = store.rowFirstCell(row, layer);
      for (int c = n - 1; c >= 0; --c) {
        const MCell& cell = cells[c];
        if (cell.isEmpty()) continue;
        if (filter != nullptr && !cell.isInRange(filter)) continue;
        s->setupWrite(CELL);
        cell.write(s);
        s->endWrite();
      }
      if (s->isError()) return;
    }
  }
}

}  // namespace

void nativeFile::write(MModel* m, MStream* s, MException* error, const MRange* filter) {
  if (s == nullptr) return;
  if (!s->isError()) {
    modelHost::setProgress(0);
    s->setTypeEA();
    s->write(MAGIC, MAGIC_SIZE);

    s->setupWrite(VERSION_TAG);
    s->writeLong(VERSION);
    s->endWrite();

    // The password as the model keeps it: a salted verifier, or the empty record.
    s->setupWrite(PASSWORD);
    m->password.write(s);
    s->endWrite();

    s->setupWrite(SIZES);
    s->writeLong(0);
    s->writeLong(static_cast<uint32_t>(m->formatTable.count));
    s->writeLong(static_cast<uint32_t>(m->fontTable.count));
    s->writeLong(static_cast<uint32_t>(m->layerCount));
    s->writeLong(static_cast<uint32_t>(m->scriptCount));
    s->writeLong(static_cast<uint32_t>(m->frameCount));
    s->writeLong(static_cast<uint32_t>(m->namedDataCount));
    s->endWrite();

    s->setupWrite(CALC);
    s->writeLong(static_cast<uint32_t>(m->calcMode.load()));
    s->writeLong(static_cast<uint32_t>(m->iterations.load()));
    s->writeLong(static_cast<uint32_t>(m->autoRecalc.load()));
    s->writeLong(static_cast<uint32_t>(m->readOnly));
    s->endWrite();

    {
      MPosition fresh;
      const MPosition* view = m->viewState != nullptr ? m->viewState : &fresh;
      s->setupWrite(VIEW_STATE);
      view->write(s);
      s->endWrite();
      s->setupWrite(TAB_FONTS);
      view->writeTabFonts(s);
      s->endWrite();
    }

    s->setupWrite(SCALES);
    for (int i = 0; i < 32 && !s->isError(); ++i) s->writeDouble(static_cast<double>(m->windowScales[i]));
    s->endWrite();

    for (int i = 0; i < m->layerCount && !s->isError(); ++i) {
      s->setupWrite(LAYER);
      m->layers[i].write(s);
      s->endWrite();
    }
    s->setupWrite(NAMES);
    if (m->labels != nullptr) {
      m->labels->write(s);
    } else {
      s->writeLong(0);
    }
    s->endWrite();
    writeScripts(m, s);
    for (int i = 0; i < m->linkCount && m->links != nullptr && !s->isError(); ++i) {
      s->setupWrite(DDE_LINK);
      m->links[i]->write(s);
      s->endWrite();
    }
    if (m->printHead != nullptr) {
      s->setupWrite(PAGE_SETUP);
      m->printHead->write(s);
      s->endWrite();
    }
    for (int i = 0; i < m->formatTable.count && !s->isError(); ++i) {
      s->setupWrite(FORMAT);
      m->formatTable.entries[i].write(s);
      s->endWrite();
    }
    for (int i = 0; i < m->fontTable.count && !s->isError(); ++i) {
      s->setupWrite(FONT);
      m->fontTable.entries[i].write(s);
      s->endWrite();
    }
    for (int i = 0; i < m->frameCount && !s->isError(); ++i) {
      MFrame* f = m->frames[i];
      if (f == nullptr) continue;
      s->setupWrite(f->hasText() ? TEXT_FRAME : FRAME);
      f->write(s);
      s->endWrite();
    }
    if (m->keptRecords != nullptr) m->keptRecords->write(FRAME, s, TEXT_FRAME);

    s->setupWrite(CURRENCY);
    for (int set = 0; set < 4; ++set) {
      s->writeLong(static_cast<uint32_t>(m->currencySepA[set]));
      s->writeLong(static_cast<uint32_t>(m->currencySepB[set]));
      s->writeString(m->currencyPrefix[set]);
      s->writeString(m->currencySuffix[set]);
    }
    s->endWrite();

    writeCells(m, s, filter);

    for (int i = 0; i < m->namedDataCount && !s->isError(); ++i) {
      s->setupWrite(NAMED_DATA);
      s->writeString(m->namedDataNames[i]);
      s->writeLong(static_cast<uint32_t>(m->namedDataSizes[i]));
      if (m->namedDataSizes[i] > 0) s->write(m->namedDataBlocks[i], m->namedDataSizes[i]);
      s->endWrite();
    }
    if (!s->isError()) {
      s->setupWrite(END);
      s->endWrite();
    }
  }
  if (error != nullptr && error->getErrorCode() == 0 && s->isError()) error->setError(s->getError(), nullptr);
  // Writing to a stream leaves the workbook as it was: only a completed save of the file
  // itself (saveFile) counts as saving it, and clears the m->modified flag there.
  modelHost::setProgress(100);
}

namespace {

// The state of one read: where the record being read starts, and the first damage found.
class NativeReader {
 public:
  NativeReader(MModel* model, MStream* stream) : m(model), s(stream) {}

  // Error 204 with a text naming the record and its offset; the first one counts.
  void damage(int tag, int offset, const char* what) {
    if (damaged) return;
    damaged = true;
    std::snprintf(detail, sizeof detail, "record %d at offset %d: %s", tag, offset, what);
  }
  bool isDamaged() const { return damaged; }
  const char* getDetail() const { return detail; }

  // Reads the records up to the end record.
  void readRecords();
  // The checks that need the whole file (indexes into tables that may come later).
  void checkTables();
  // After damage: the least that keeps the model usable (a layer, a format, a font).
  void repair();

 private:
  int headerBytes() const { return s->getFileVariant() == 1 ? 8 : 5; }
  // Hints of record 21, checked against what the rest of the stream can hold.
  void readHints(int offset);
  void readRecord(int tag, int offset);
  void readCell(int offset);
  void readScript(int tag, int offset);
  void readNamedData(int offset);
  void readCurrency(int offset);
  void readScales(int offset);
  bool growScripts(int needed);
  bool growNamedData(int needed);

  MModel* m;
  MStream* s;
  bool damaged = false;
  char detail[128] = {0};
};

bool NativeReader::growScripts(int needed) {
  if (needed <= m->scriptCapacity) return true;
  int32_t a = m->scriptCapacity, b = m->scriptCapacity, c = m->scriptCapacity;
  if (!MGrowArray(m->scriptNames, a, needed) || !MGrowArray(m->scriptTexts, b, needed) ||
      !MGrowArray(m->scriptFlags, c, needed))
    return false;
  // All three grew by the same doublings from the same capacity.
  m->scriptCapacity = a < b ? (a < c ? a : c) : (b < c ? b : c);
  return true;
}

bool NativeReader::growNamedData(int needed) {
  if (needed <= m->namedDataCapacity) return true;
  int32_t a = m->namedDataCapacity, b = m->namedDataCapacity, c = m->namedDataCapacity;
  if (!MGrowArray(m->namedDataNames, a, needed) || !MGrowArray(m->namedDataSizes, b, needed) ||
      !MGrowArray(m->namedDataBlocks, c, needed))
    return false;
  m->namedDataCapacity = a < b ? (a < c ? a : c) : (b < c ? b : c);
  return true;
}

void NativeReader::readHints(int offset) {
  if (!s->canRead(7, 4)) return damage(SIZES, offset, "table sizes cut short");
  uint32_t hint[7];
  for (uint32_t& h : hint) h = s->readLong();
  // Each object needs at least a record header and its smallest payload, so no honest
  // hint passes what the rest of the file can hold.
  int64_t left = s->getStreamLen() - s->getPos();
  int head = headerBytes();
  struct Limit {
    int64_t smallest;
    int64_t most;
  };
  const Limit limits[7] = {{0, 0},
                           {head + FORMAT_BYTES, 65536},
                           {head + 8, 65536},
                           {head + 4, MRowStore::LAYERS},
                           {head + 12, 1 << 20},
                           {head + 4, 1 << 20},
                           {head + 8, 1 << 20}};
  for (int i = 1; i < 7; ++i)
    if (hint[i] > limits[i].most || static_cast<int64_t>(hint[i]) * limits[i].smallest > left)
      return damage(SIZES, offset, "a table size the file cannot hold");
  int formats = static_cast<int>(hint[1]), fonts = static_cast<int>(hint[2]), layers = static_cast<int>(hint[3]);
  bool grown = MGrowArray(m->formatTable.entries, m->formatTable.capacity, formats) &&
               MGrowArray(m->fontTable.entries, m->fontTable.capacity, fonts) &&
               MGrowArray(m->layers, m->layerCapacity, layers) && growScripts(static_cast<int>(hint[4])) &&
               growNamedData(static_cast<int>(hint[6]));
  if (!grown && !s->isError()) s->getException()->setError(MERR_GENERAL, "out of memory");
}

void NativeReader::readScript(int tag, int offset) {
  if (!growScripts(m->scriptCount + 1)) {
    s->getException()->setError(MERR_GENERAL, "out of memory");
    return;
  }
  char* name = static_cast<char*>(s->readPtr());
  char* text = static_cast<char*>(s->readPtr());
  uint32_t flags = 0;
  if (tag == SCRIPT) flags = s->readLong();
  if (s->isError() || name == nullptr || name[0] == '\0') {
    // A script without a name is dropped; a damaged one too (the stream holds the error).
    MFree(name);
    MFree(text);
    if (s->isError()) damage(tag, offset, "script cut short");
    return;
  }
  int i = m->scriptCount;
  m->scriptNames[i] = name;
  m->scriptTexts[i] = text;
  m->scriptFlags[i] = static_cast<int32_t>(flags);
  m->scriptCount = i + 1;
}

void NativeReader::readNamedData(int offset) {
  if (!growNamedData(m->namedDataCount + 1)) {
    s->getException()->setError(MERR_GENERAL, "out of memory");
    return;
  }
  char* name = static_cast<char*>(s->readPtr());
  uint32_t n = s->readLong();
  if (s->isError() || static_cast<int64_t>(n) > s->bytesLeft()) {
    MFree(name);
    return damage(NAMED_DATA, offset, "named data longer than its record");
  }
  // A little spare room behind the bytes, so a block used as text always ends.
  void* block = MMalloc(static_cast<int>(n) + 4);
  if (block == nullptr) {
    MFree(name);
    s->getException()->setError(MERR_GENERAL, "out of memory");
    return;
  }
  std::memset(block, 0, n + 4);
  if (n > 0 && s->read(block, static_cast<int>(n)) != static_cast<int>(n)) {
    MFree(name);
    MFree(block);
    return damage(NAMED_DATA, offset, "named data cut short");
  }
  int i = m->namedDataCount;
  m->namedDataNames[i] = name;
  m->namedDataSizes[i] = static_cast<int32_t>(n);
  m->namedDataBlocks[i] = block;
  m->namedDataCount = i + 1;
}

void NativeReader::readCurrency(int offset) {
  uint32_t sepA[4], sepB[4];
  char* prefix[4] = {nullptr, nullptr, nullptr, nullptr};
  char* suffix[4] = {nullptr, nullptr, nullptr, nullptr};
  bool sound = true;
  for (int set = 0; set < 4 && sound; ++set) {
    sepA[set] = s->readLong();
    sepB[set] = s->readLong();
    prefix[set] = static_cast<char*>(s->readPtr());
    suffix[set] = static_cast<char*>(s->readPtr());
    // Separators are single characters of the code page.
    sound = !s->isError() && sepA[set] <= 0xFF && sepB[set] <= 0xFF;
  }
  if (!sound) {
    for (int set = 0; set < 4; ++set) {
      MFree(prefix[set]);
      MFree(suffix[set]);
    }
    return damage(CURRENCY, offset, "a currency separator that is not one character");
  }
  for (int set = 0; set < 4; ++set) {
    MFree(m->currencyPrefix[set]);
    MFree(m->currencySuffix[set]);
    m->currencySepA[set] = static_cast<int32_t>(sepA[set]);
    m->currencySepB[set] = static_cast<int32_t>(sepB[set]);
    m->currencyPrefix[set] = prefix[set];
    m->currencySuffix[set] = suffix[set];
  }
}

void NativeReader::readScales(int offset) {
  if (!s->canRead(32, 8)) return damage(SCALES, offset, "window scales cut short");
  float scales[32];
  for (float& f : scales) {
    double d = s->readDouble();
    // Kept as a float: a value the float cannot hold (too small or too large) is no scale.
    f = std::isfinite(d) && d > 0 && d <= 1e30 ? static_cast<float>(d) : 0.0f;
    if (!(f > 0) || !std::isfinite(f)) return damage(SCALES, offset, "a window scale that is not a size");
  }
  std::memcpy(m->windowScales, scales, sizeof scales);
}

void NativeReader::readCell(int offset) {
  int at = s->getPos();
  MAddress a;
  a.read(s);
  if (s->isError()) return damage(CELL, offset, "cell cut short");
  if (a.getLayer() >= MRowStore::LAYERS || a.getRow() < 0 || a.getRow() > theMAXROW || a.getCol() > theMAXCOL)
    return damage(CELL, offset, "a cell outside the sheet");
  s->seek(at);
  MCell* cell = m->getOrCreateCell(&a, nullptr, 1);
  if (cell == nullptr) return damage(CELL, offset, "a cell outside the sheet");
  cell->read(s, m);
  if (s->isError()) damage(CELL, offset, "damaged cell");
}

void NativeReader::readRecord(int tag, int offset) {
  switch (tag) {
    case VERSION_TAG:
      if (!s->canRead(1, 4)) return damage(tag, offset, "version cut short");
      s->setFileVariant(static_cast<int>(s->readLong()));
      return;
    case PASSWORD:
      m->password.read(s);
      if (s->isError()) damage(tag, offset, "damaged password record");
      return;
    case SIZES: return readHints(offset);
    case CALC: {
      if (!s->canRead(4, 4)) return damage(tag, offset, "calculation settings cut short");
      uint32_t mode = s->readLong(), iterations = s->readLong(), autoRecalc = s->readLong(), readOnly = s->readLong();
      if (mode > 3) return damage(tag, offset, "a calculation mode outside 0-3");
      m->calcMode = static_cast<int32_t>(mode);
      // The iteration count is the number of passes of every recalculation: a file's count
      // outside what the settings allow (1-256) is held to it, so that opening a workbook
      // never starts a recalculation that does not end.
      m->iterations = static_cast<int32_t>(iterations < 1 ? 1 : iterations > 256 ? 256 : iterations);
      m->autoRecalc = autoRecalc != 0 ? 1 : 0;
      m->readOnly = readOnly != 0 ? 1 : 0;
      return;
    }
    case VIEW_STATE: {
      auto* view = new MPosition();
      view->read(s);
      delete m->viewState;
      m->viewState = view;
      if (s->isError()) damage(tag, offset, "damaged view state");
      return;
    }
    case TAB_FONTS:
      if (m->viewState == nullptr) m->viewState = new MPosition();
      m->viewState->readTabFonts(s);
      if (s->isError()) damage(tag, offset, "damaged tab fonts");
      return;
    case SCALES: return readScales(offset);
    case LAYER:
    case OLD_LAYER: {
      if (m->layerCount >= MRowStore::LAYERS) return damage(tag, offset, "more layers than a workbook holds");
      if (!MGrowArray(m->layers, m->layerCapacity, m->layerCount + 1, 4)) {
        s->getException()->setError(MERR_GENERAL, "out of memory");
        return;
      }
      MLayer& layer = m->layers[m->layerCount];
      if (tag == LAYER)
        layer.init(m, s);
      else
        layer.initOld(m, s);
      // A damaged layer is counted too, so that free() releases what it holds.
      m->layerCount = m->layerCount + 1;
      if (s->isError()) damage(tag, offset, "damaged layer");
      return;
    }
    case NAMES:
      if (m->labels == nullptr) m->labels = new MLabelList();
      if (!m->labels->read(s)) damage(tag, offset, "damaged named ranges");
      return;
    case SCRIPT:
    case OLD_SCRIPT: return readScript(tag, offset);
    case DDE_LINK: {
      // Listed with their triple, name and target; they start only with the user's consent
      // (startStoredLinks, once the file is read).
      auto* link = new MDDEClientItem(m);
      link->read(s);
      if (s->isError() || !m->appendLink(link)) {
        delete link;
        if (s->isError()) damage(tag, offset, "damaged DDE link");
      }
      return;
    }
    case FRAME:
    case TEXT_FRAME: {
      // A frame of a kind this program makes joins the workbook's frames; one of a kind it
      // does not know is kept as read and written back unchanged.
      MKeptRecords one;
      if (!one.keep(tag, s)) return;
      const MKeptRecords::Record& r = one.all().back();
      MMemoryStream in(reinterpret_cast<char*>(const_cast<uint8_t*>(r.payload.data())),
                       static_cast<int>(r.payload.size()));
      MFrame* f = MFrame::init(m, &in);
      if (f != nullptr && !in.isError() && m->appendFrame(f, 1)) return;
      delete f;
      if (m->keptRecords == nullptr) m->keptRecords = new MKeptRecords();
      m->keptRecords->add(r);
      return;
    }
    case PAGE_SETUP: {
      auto* head = new MPrintHead();
      head->read(s);
      delete m->printHead;
      m->printHead = head;
      if (s->isError()) damage(tag, offset, "damaged page setup");
      return;
    }
    case FORMAT: {
      MFormatTable& t = m->formatTable;
      if (t.count >= 65536) return damage(tag, offset, "more formats than a cell can name");
      if (!MGrowArray(t.entries, t.capacity, t.count + 1)) {
        s->getException()->setError(MERR_GENERAL, "out of memory");
        return;
      }
      t.entries[t.count].init(s);
      if (s->isError()) return damage(tag, offset, "format cut short");
      t.count = t.count + 1;
      return;
    }
    case FONT: {
      MFontTable& t = m->fontTable;
      if (t.count >= 65536) return damage(tag, offset, "more fonts than a layer can name");
      if (!MGrowArray(t.entries, t.capacity, t.count + 1)) {
        s->getException()->setError(MERR_GENERAL, "out of memory");
        return;
      }
      t.entries[t.count].init(s);
      if (s->isError()) return damage(tag, offset, "damaged font");
      t.count = t.count + 1;
      return;
    }
    case CURRENCY: return readCurrency(offset);
    case CELL: return readCell(offset);
    case NAMED_DATA: return readNamedData(offset);
    default: return;  // 0, 6 and the tags above 23 are skipped whole
  }
}

void NativeReader::readRecords() {
  int length = s->getStreamLen();
  int step = length / 100;
  int lastPercent = -1;
  for (;;) {
    int offset = s->getPos();
    int head = headerBytes();
    if (s->getStreamLen() - offset < head) return damage(END, offset, "no end record");
    // The tag as stored, for the damage text: setupRead answers the end record's tag for a
    // header it refuses.
    unsigned char raw[4] = {0, 0, 0, 0};
    s->read(raw, head - 4);
    s->seek(offset);
    int storedTag = head == 8 ? static_cast<int>(raw[0] | (raw[1] << 8) | (raw[2] << 16) | (raw[3] << 24)) : raw[0];
    int tag = s->setupRead();
    if (s->isError()) return damage(storedTag, offset, "a record end past the end of the file");
    if (!s->isRecordOpen()) return damage(storedTag, offset, "a record end before its header");
    if (step > 10) {
      int percent = s->getPos() / step;
      if (percent != lastPercent) {
        lastPercent = percent;
        modelHost::setProgress(percent);
      }
    }
    readRecord(tag, offset);
    if (damaged) return;
    if (s->isError()) {
      if (s->getError() == MStream::DAMAGED) damage(tag, offset, "a payload longer than its record");
      return;
    }
    s->endRead();
    if (tag == END) return;
  }
}

void NativeReader::checkTables() {
  if (m->layerCount == 0) return damage(LAYER, s->getPos(), "no layer");
  if (m->formatTable.count == 0) return damage(FORMAT, s->getPos(), "no cell format");
  for (int i = 0; i < m->layerCount; ++i)
    if (m->layers[i].font < 0 || m->layers[i].font >= m->fontTable.count)
      return damage(LAYER, s->getPos(), "a layer font outside the font table");
  int formats = m->formatTable.count;
  MAddress first(0, 0, 0), last(theMAXROW, theMAXCOL, MRowStore::LAYERS - 1);
  MAddress bad;
  m->store.walkCells(first, last, [&](const MCell& c, int, int, int) {
    if (c.getFormat() < formats) return true;
    bad = c.address;
    return false;
  });
  if (!bad.isEmpty()) {
    char what[80];
    std::snprintf(what, sizeof what, "the cell at layer %d row %d column %d names a format outside the table",
                  bad.getLayer(), bad.getRow(), bad.getCol());
    damage(CELL, s->getPos(), what);
  }
}

void NativeReader::repair() {
  if (m->formatTable.count == 0) {
    m->formatTable.entries[0].init();
    m->formatTable.count = 1;
  }
  if (m->layerCount == 0 && MGrowArray(m->layers, m->layerCapacity, 1, 4)) {
    // Built without the model: a layer built with it would add its font under the writer
    // lock this reader holds.
    m->layers[0].init(nullptr);
    m->layers[0].model = m;
    m->layers[0].font = 0;
    m->layerCount = 1;
  }
}

}  // namespace

void nativeFile::read(MModel* m, MStream* s, MException* error) {
  if (s == nullptr) return;
  NativeReader reader(m, s);
  {
    MWriteLocked guard(m->lock);
    s->seek(MAGIC_SIZE);
    if (m->layers != nullptr)
      for (int i = 0; i < m->layerCount; ++i) m->layers[i].free();
    m->layerCount = 0;
    // The tables' storage is kept; their entries are overwritten by the file's.
    m->formatTable.count = 0;
    m->formatTable.lastFound = 0;
    m->fontTable.count = 0;
    modelHost::setProgress(0);
    reader.readRecords();
    if (m->fontTable.count == 0) {
      m->fontTable.entries[0].init();
      m->fontTable.count = 1;
    }
    if (!reader.isDamaged() && !s->isError()) reader.checkTables();
    if (reader.isDamaged() || s->isError()) reader.repair();
    // What the file brought is the base of the undo history that follows.
    m->formatTable.pinned = m->formatTable.count;
    m->fontTable.pinned = m->fontTable.count;
    m->formulaListDirty = 1;
  }
  modelHost::setProgress(100);
  if (error != nullptr && error->getErrorCode() == 0) {
    if (reader.isDamaged())
      error->setError(MERR_INVALID_ACCESS, reader.getDetail());
    else if (s->isError())
      error->setError(s->getError(), nullptr);
  }
  // A workbook from a file runs none of its code before the user allowed it: its links
  // start now only when that was already settled, else once the front end asked.
  m->setCodeConsent(MModel::CODE_NOT_ASKED);
  m->startStoredLinks();
}
