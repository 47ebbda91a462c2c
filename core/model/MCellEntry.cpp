// Cell entry: edit permission, classifying typed text into cell contents, the workers of
// typed text and typed values, the edit text, and the worksheet format byte.
#include <cstring>

#include "base/MChange.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "base/MRange.h"
#include "formula/CellInput.h"
#include "formula/ErrorTag.h"
#include "formula/FormulaCompiler.h"
#include "formula/FormulaPrinter.h"
#include "formula/MValue.h"
#include "formula/NumberFormat.h"
#include "model/MCell.h"
#include "model/MCellSupport.h"
#include "model/MFormatTable.h"
#include "model/MJournal.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"

using namespace cellSupport;

namespace {


// Input types (attribute bits 12-14).
enum { INPUT_ALL = 0, INPUT_NUMBERS = 1, INPUT_STRINGS = 2, INPUT_DATES = 3, INPUT_FORMULAS = 4 };

bool insideSheet(const MAddress& a) {
  return a.row >= 0 && a.row <= theMAXROW && a.col <= theMAXCOL && a.getLayer() <= theMAXLAYER;
}

// Whether one layer's part of a box may be changed when a touched layer is protected: every
// cell of the box must be stored and unlocked.  A cell never created has the default
// format, which is locked.
bool boxUnlocked(MModel* m, int layer, int row0, int col0, int row1, int col1) {
  if (m->store.rowTableLength(layer) <= row1) return false;
  for (int row = row0; row <= row1; ++row) {
    if (m->store.rowCount(row, layer) <= col1) return false;
    MCell* first = m->rowFirstCell(row, layer);
    for (int col = col0; col <= col1; ++col)
      if (first[col].isProtected(m)) return false;
  }
  return true;
}

// How far a label reaches depends on its neighbours: when a cell of a row changes, the
// whole row is measured again.  The writer lock is held.
void resetRowSpills(MModel* m, const MAddress& cell) {
  for (MCell* n = m->rowFirstCell(cell.row, cell.getLayer()); n != nullptr && !n->isTrailer(); ++n)
    n->setSpill(MCell::SPILL_UNKNOWN, MCell::SPILL_UNKNOWN);
}

}  // namespace

// ---- Edit permission ----

// The check runs whether or not the caller gives an error holder: a request posted without
// one must still be refused, its error is merely not reported.
int MModel::checkEditRange(const MRange* range, MException* error) {
  int code = 0;
  if (readOnly != 0) {
    code = MERR_MODEL_READ_ONLY;
  } else if (range != nullptr) {
    int protection = 0;
    for (int i = 0; i < range->getCount() && code == 0; ++i) {
      MAddress first, last;
      range->getItem(i, first, last);
      if (first.isEmpty()) continue;
      if (last.isEmpty()) last = first;
      sortAddresses(first, last);
      for (int l = first.getLayer(); l <= last.getLayer() && code == 0; ++l) {
        MLayer* layer = layerWorkers::layerAt(this, l);
        if (layer == nullptr) continue;
        if (layer->readOnly != 0) code = MERR_LAYER_READ_ONLY;
        if (layer->protection > protection) protection = layer->protection;
      }
    }
    if (code == 0 && protection > 0) {
      for (int i = 0; i < range->getCount() && code == 0; ++i) {
        MAddress first, last;
        range->getItem(i, first, last);
        if (first.isEmpty()) continue;
        if (last.isEmpty() || last.sameCell(first)) {
          MCell* c = findCell(first);
          if (c == nullptr || c->isProtected(this)) code = MERR_PROTECTED;
          continue;
        }
        sortAddresses(first, last);
        for (int l = first.getLayer(); l <= last.getLayer() && code == 0; ++l)
          if (!boxUnlocked(this, l, first.row, first.col, last.row, last.col)) code = MERR_PROTECTED;
      }
    }
  }
  if (error == nullptr) return code;
  if (code != 0) error->setError(code, nullptr);
  return error->getErrorCode();
}

int MModel::checkEditCell(const MAddress* cell, MException* error) {
  MLocalRange r;
  r.init(cell);
  return checkEditRange(&r, error);
}

// ---- Classification ----

int MCell::setFromText(const char* text, int checkPrefix, MModel* model, MException* error, int literal) {
  int result = ENTRY_DONE;
  freeDisplayText();
  setSpill(SPILL_UNKNOWN, SPILL_UNKNOWN);
  if (text == nullptr || *text == '\0') {
    dropFormula(model);
    resetValue();
    return result;
  }
  const MFormat* format = formatOfCell(this, model);
  int inputType = static_cast<int>((format->attributes & MFormat::INPUT_TYPE) >> 12);
  size_t length = std::strlen(text);

  double value = 0;
  int hint = 0, read = 0;
  if (isItAnyTypeOfNumber(text, &value, &hint, &read) && static_cast<size_t>(read) == length) {
    bool dateOrTime = hint == theFORMAT_DATE || hint == theFORMAT_TIME;
    bool admitted = inputType == INPUT_ALL || (inputType == INPUT_NUMBERS && !dateOrTime) ||
                    (inputType == INPUT_DATES && dateOrTime);
    if (admitted) {
      dropFormula(model);
      if (format->code == 0 && hint != 0) result = hint;
      setNumberValue(value);
      return result;
    }
  }

  if (inputType == INPUT_ALL && !literal && model != nullptr) {
    int code = 0;
    int n = parseErrorTag(text, &code);
    if (n > 0 && static_cast<size_t>(n) == length) {
      dropFormula(model);
      setErrorValue(code);
      return ENTRY_DONE;
    }
  }

  if ((inputType == INPUT_ALL || inputType == INPUT_FORMULAS) && !literal && model != nullptr && isFormula(text)) {
    // A formula that does not compile leaves the cell as it was: its old formula and value
    // stay, the error and its span go to the caller, and the text never becomes a label.
    setFormulaText(text, model, error);
    return ENTRY_DONE;
  }

  if (inputType == INPUT_ALL || inputType == INPUT_STRINGS) {
    dropFormula(model);
    const char* label = text;
    char prefix = text[0];
    if (!literal && (prefix == '\'' || prefix == '"' || prefix == '^')) {
      ++label;
      if (checkPrefix == 1) {
        int a = alignmentOf(format);
        if (prefix == '\'' && a != 0 && a != 1) result = ENTRY_APOSTROPHE;
        if (prefix == '"' && a != 2) result = ENTRY_QUOTE;
        if (prefix == '^' && a != 3) result = ENTRY_CARET;
      }
    }
    setStringValue(label);
    return result;
  }

  // A non-number in a Numbers or Dates cell, a non-formula in a Formulas cell.
  if (error != nullptr) {
    error->setError(MERR_WRONG_INPUT, nullptr);
    error->setErrorSpan(0, static_cast<int>(length));
  }
  return ENTRY_DONE;
}

int MCell::setFormulaText(const char* text, MModel* model, MException* error) {
  int length = 0, code = 0, start = 0, end = 0;
  MAddress at(address.row, address.col, address.getLayer());
  uint8_t* compiled = compileFormula(model, text != nullptr ? text : "", at, 0, &length, &code, &start, &end);
  if (compiled == nullptr) {
    if (error != nullptr) {
      error->setError(code != 0 ? code : MERR_GENERAL, nullptr);
      error->setErrorSpan(start, end);
    }
    return 0;
  }
  // The old formula goes without telling the list: the cell keeps its place in it when the
  // new one allows.
  bool replaced = hasFormula();
  dropFormula(nullptr);
  setFormulaCode(compiled);
  if (model != nullptr) model->noteFormulaSet(this, replaced);
  return 1;
}

// ---- Edit text ----

void MCell::getEditText(MModel* model, char** out, int raw) const {
  const uint8_t* code = getFormula();
  if (code != nullptr) {
    int capacity = 64;
    char* text = static_cast<char*>(MMalloc(capacity));
    text[0] = '\0';
    // Damaged code prints nothing: the editor then starts from an empty text.
    printFormula(model, code, &text, &capacity, MAddress(address.row, address.col, address.getLayer()));
    *out = text;
    return;
  }
  switch (getKind()) {
    case KIND_NUMBER: {
      char buffer[theFORMATBUFFER];
      int fmt = formatOfCell(this, model)->code;
      if ((fmt & 0xFF0) == 0x640) {
        formatTime(5, buffer, getNumber());
      } else if ((fmt & 0xFC0) == 0x600) {
        formatDate(49, buffer, getNumber());
      } else {
        formatGeneralExact(getNumber(), buffer);
      }
      *out = copyOfString(buffer);
      return;
    }
    case KIND_STRING: {
      const char* s = getString();
      size_t n = std::strlen(s);
      if (raw == 1) {
        *out = copyOfString(s);
        return;
      }
      int a = alignmentOf(formatOfCell(this, model));
      char* text = static_cast<char*>(MMalloc(static_cast<int>(n + 2)));
      text[0] = a == 2 ? '"' : (a == 3 ? '^' : '\'');
      std::memcpy(text + 1, s, n + 1);
      *out = text;
      return;
    }
    case KIND_ERROR: {
      int e = getErrorCode();
      if (e == 0) {
        *out = copyOfString("");
        return;
      }
      char tag[theSHORTERRORSIZE];
      getShortErrorString(e, tag);
      *out = copyOfString(tag);
      return;
    }
    default:
      *out = copyOfString("");
      return;
  }
}

char* MModel::getCellEditText(const MAddress* cell, int raw) {
  MCell* c = cell != nullptr ? findCell(*cell) : nullptr;
  if (c == nullptr) return nullptr;
  char* text = nullptr;
  c->getEditText(this, &text, raw);
  return text;
}

// ---- Workers ----

void MModel::setCellText(const MAddress* at, const char* text, int flags, int handled, MException* error,
                         MChange* change, MJournal* journal, int locked) {
  int mask = CHANGED_VALUES | CHANGED_DISPLAY | CHANGED_CONTENTS;
  // Without the poster's error holder the outcome is still needed: a refused or failed entry
  // must change nothing and notify nobody.
  MLocalException local;
  MException* err = error != nullptr ? error : &local;
  MAddress cell(at->row, at->col, at->getLayer());
  if (checkEditCell(&cell, err) != 0) {
    return;
  }
  // A cell on a layer the workbook does not have would be stored where no view shows it:
  // refused unless the entry may add the layer (the highest index never exists).
  bool layerMissing = cell.getLayer() >= layerCount && ((flags & 2) == 0 || cell.getLayer() >= theMAXLAYER);
  if (!insideSheet(cell) || layerMissing) {
    err->setError(MERR_BEYOND_SHEET, nullptr);
    return;
  }
  modified = 1;
  if (!locked) lock.writeLock();
  bool existed = findCell(cell) != nullptr;
  MCell* c = getOrCreateCell(&cell, nullptr, 1);
  if (c == nullptr) {
    if (!locked) lock.writeUnlock();
    err->setError(MERR_BEYOND_SHEET, nullptr);
    return;
  }
  // The record as it was, journaled only when the entry took: a refused text (wrong input
  // type, a formula that does not compile) leaves nothing to undo.
  MMemoryStream before;
  if (journal != nullptr) c->write(&before);
  int r = c->setFromText(text != nullptr ? text : "", 1, this, err, flags & 1);
  bool failed = err->getErrorCode() != 0;
  if (journal != nullptr && !failed) {
    if (!existed) {
      journal->beginElement(this, MRowStore::JOURNAL_CELL_CREATED);
      cell.write(journal);
      journal->endElement();
    }
    journal->beginElement(this, MRowStore::JOURNAL_CELL);
    journal->write(before.getBuffer(), before.getStreamLen());
    journal->endElement();
  }
  if (r != MCell::ENTRY_DONE && !failed) {
    MFormat f = *modelTables::formatAt(this, c->getFormat());
    if (r < 0) {
      f.attributes = (f.attributes & ~MFormat::HALIGN) | (static_cast<uint32_t>((r + 10) & 7) << 8);
    } else {
      f.code = static_cast<uint16_t>(r);
    }
    int index = addFormat(&f, journal, 1);
    if (index >= 0) c->setFormat(static_cast<uint16_t>(index));
    c->setSpill(MCell::SPILL_UNKNOWN, MCell::SPILL_UNKNOWN);
    c->freeDisplayText();
  }
  resetRowSpills(this, cell);
  // Grow the workbook so that the cell lies inside its layer; the growth is told with this
  // request's own notification.
  if ((flags & 2) != 0 && !failed && extendToAddress(&cell, 1, handled, change, journal, err) != 0)
    mask |= CHANGED_SIZES;
  if (!locked) lock.writeUnlock();
  failed = err->getErrorCode() != 0;
  if (failed) {
    noteRequestDone(-1);  // the cell may have changed before the growth failed
    return;
  }
  change->add(&cell);
  if ((mask & CHANGED_SIZES) != 0) noteRequestDone(-1);
  else noteEnteredCell(cell);
  notifyChange(handled, mask, change, journal);
}

void MModel::setTypedValue(const MAddress* at, const MValue* value, int handled, MException* error,
                           MChange* change, MJournal* journal) {
  MAddress cell(at->row, at->col, at->getLayer());
  if (checkEditCell(&cell, error) != 0) return;
  if (!insideSheet(cell) || cell.getLayer() >= layerCount) {
    if (error != nullptr) error->setError(MERR_BEYOND_SHEET, nullptr);
    return;
  }
  if (value == nullptr) {
    if (error != nullptr) error->setError(MERR_GENERAL, "No value to store");
    return;
  }
  modified = 1;
  lock.writeLock();
  MCell* c = getOrCreateCell(&cell, journal, 1);
  if (c == nullptr) {
    lock.writeUnlock();
    if (error != nullptr) error->setError(MERR_BEYOND_SHEET, nullptr);
    return;
  }
  if (journal != nullptr) {
    journal->beginElement(this, MRowStore::JOURNAL_CELL);
    c->write(journal);
    journal->endElement();
  }
  // A new value is a new neighbour for the labels of the row, as with typed text.
  resetRowSpills(this, cell);
  // The value setters keep formula and format; they set the spill of a number or error to 0
  // and leave a text's to be computed again.
  c->setFromValue(value);
  lock.writeUnlock();
  change->add(&cell);
  notifyChange(handled, CHANGED_VALUES | CHANGED_DISPLAY | CHANGED_CONTENTS, change, journal);
}

// ---- Worksheet format byte ----

int MModel::toLotusFormat(int formatIndex) {
  const MFormat* f = modelTables::formatAt(this, formatIndex);
  int code = f->code;
  int d = code & 0xF;
  int byte;
  if (code == 0x040) {
    byte = 0x75;
  } else if (code == 0x080) {
    byte = 0x76;
  } else if (code >= 0x200 && code <= 0x20F) {
    byte = d;
  } else if (code >= 0x240 && code <= 0x24F) {
    byte = 0x10 + d;
  } else if (code >= 0x280 && code <= 0x28F) {
    byte = 0x30 + d;
  } else if (code >= 0x400 && code <= 0x40F) {
    byte = 0x20 + d;
  } else if (code >= 0x440 && code <= 0x44F) {
    byte = 0x40 + d;
  } else if (code >= 0x600 && code <= 0x60F) {
    byte = 0x72;
  } else if (code >= 0x640 && code <= 0x64F) {
    byte = 0x77;
  } else {
    byte = 0x71;
  }
  if ((f->attributes & MFormat::PROTECTED) != 0) byte |= 0x80;
  return byte;
}

int MModel::fromLotusFormat(int formatByte, MJournal* journal) {
  MFormat f = *modelTables::formatAt(this, 0);
  if ((formatByte & 0x80) != 0) {
    f.attributes |= MFormat::PROTECTED;
  } else {
    f.attributes &= ~MFormat::PROTECTED;
  }
  int d = formatByte & 0xF;
  switch ((formatByte >> 4) & 7) {
    case 0: f.code = static_cast<uint16_t>(0x200 + d); break;
    case 1: f.code = static_cast<uint16_t>(0x240 + d); break;
    case 2: f.code = static_cast<uint16_t>(0x400 + d); break;
    case 3: f.code = static_cast<uint16_t>(0x280 + d); break;
    case 4: f.code = static_cast<uint16_t>(0x440 + d); break;
    case 7:
      switch (d) {
        case 2: case 3: case 4: case 9: case 10: f.code = 0x631; break;
        case 5: f.code = 0x040; break;
        case 6: f.code = 0x080; break;
        case 7: case 8: case 11: case 12: f.code = 0x644; break;
        default: break;
      }
      break;
    default: break;
  }
  return addFormat(&f, journal, 0);
}
