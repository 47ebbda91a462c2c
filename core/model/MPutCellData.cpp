// Request 1083: stores an array of VornCellData records into cells.
#include "base/MChange.h"
#include "base/MException.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "model/MCell.h"
#include "model/MFormatTable.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "model/MRangeSupport.h"
#include "model/MRowStore.h"
#include "model/VornCellData.h"

namespace {

// Merges the parts of `parts` into the cell's format; stores the merged format's index when
// it differs (spills and the cached display text then no longer hold).
void mergeIntoCell(MModel* m, MCell* cell, const MFormat& parts, MJournal* journal) {
  MFormat f = *modelTables::formatAt(m, cell->getFormat());
  f.mergeFormat(parts);
  int index = m->addFormat(&f, journal, 1);
  if (index < 0 || index == cell->getFormat()) return;
  cell->setFormat(static_cast<uint16_t>(index));
  cell->setSpill(MCell::SPILL_UNKNOWN, MCell::SPILL_UNKNOWN);
  cell->freeDisplayText();
}

void setCellFont(MModel* m, MCell* cell, const MFont* font, MJournal* journal) {
  int index = m->addFont(font, journal, 1);
  if (index < 0) return;
  MFormat parts;
  parts.init();
  parts.fontIndex = static_cast<uint16_t>(index);
  parts.setMask = MFormat::SET_FONT;
  mergeIntoCell(m, cell, parts, journal);
}

// The cell's current font with one style change applied, stored back.
void restyle(MModel* m, MCell* cell, MJournal* journal, void (*apply)(MFont*)) {
  MFont font = *modelTables::fontAt(m, modelTables::formatAt(m, cell->getFormat())->fontIndex);
  apply(&font);
  setCellFont(m, cell, &font, journal);
}

}  // namespace

void MModel::putCellData(void* array, int count, int options, int handled, MException* error, MChange* change,
                         MJournal* journal) {
  auto* records = static_cast<VornCellData*>(array);
  if (records == nullptr || count <= 0) return;
  MLocalException local;
  MException* err = error != nullptr ? error : &local;
  bool grew = false;
  modified = 1;
  lock.writeLock();
  for (int i = 0; i < count; ++i) {
    VornCellData& rec = records[i];
    const MAddress* given = rec.getAddress();
    if (given->isEmpty()) continue;
    MAddress at(given->row, given->col, given->getLayer());
    // A refusal stays on the holder, so every later record is refused as well.
    if (checkEditCell(&at, err) != 0) continue;
    if ((options & 0x02) != 0 && extendToAddress(&at, 1, handled, change, journal, err) != 0) grew = true;
    if (at.getLayer() >= layerCount) {
      err->setError(MERR_BEYOND_SHEET, nullptr);
      continue;
    }
    MCell* cell = getOrCreateCell(&at, journal, 1);
    if (cell == nullptr) {
      err->setError(MERR_BEYOND_SHEET, nullptr);
      continue;
    }
    rangeSupport::journalCell(this, journal, cell);
    if (const MFormat* f = rec.getFormat()) mergeIntoCell(this, cell, *f, journal);
    if (const MFont* f = rec.getFont()) setCellFont(this, cell, f, journal);
    if (rec.getMakeBold()) restyle(this, cell, journal, [](MFont* f) { f->makeBold(1); });
    if (rec.getMakeItalic()) restyle(this, cell, journal, [](MFont* f) { f->makeItalic(1); });
    if (rec.getMakePlain()) restyle(this, cell, journal, [](MFont* f) { f->makePlain(0); });
    if (rec.getToggleBold()) restyle(this, cell, journal, [](MFont* f) { f->toggleBold(); });
    if (rec.getToggleItalic()) restyle(this, cell, journal, [](MFont* f) { f->toggleItalic(); });
    switch (rec.getType()) {
      case VornCellData::TYPE_ERROR:
        cell->dropFormula(this);
        cell->setErrorValue(rec.getErrorValue());
        break;
      case VornCellData::TYPE_STRING:
        cell->dropFormula(this);
        cell->setStringValue(rec.getStringValue());
        break;
      case VornCellData::TYPE_NUMBER:
        cell->dropFormula(this);
        cell->setNumberValue(rec.getNumberValue());
        break;
      default:
        break;
    }
    // A formula text is entered as typed, so it replaces the value set above.
    if (const char* text = rec.getFormulaString()) setCellText(&at, text, 0, -1, err, change, journal, 1);
    change->add(&at);
    // The clock is looked at every 64 records (a slice is 40 ticks; a record takes far less).
    if ((i & 63) == 63) yieldWriteLock();
  }
  resetAllDisplayTexts();
  lock.writeUnlock();
  int mask = CHANGED_VALUES | CHANGED_DISPLAY | CHANGED_CONTENTS;
  notifyChange(handled, grew ? mask | CHANGED_SIZES : mask, change, journal);
}
