// The facade's operations, in slot order.  Each reads under the model's read lock, reads one
// field directly, forwards to the model, or posts its request (see MVornModel.h).
#include <cstdio>
#include <cstring>
#include <new>

#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MMessage.h"
#include "base/MStrings.h"
#include "base/colCellStr.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "draw/MFrameSeam.h"
#include "draw/MGraphSettings.h"
#include "formula/CellRefText.h"
#include "formula/MAddInValue.h"
#include "formula/MValue.h"
#include "model/MCell.h"
#include "model/MDDEClientItem.h"
#include "model/MInterest.h"
#include "model/MLabelList.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"
#include "model/MModelHost.h"
#include "model/MPosition.h"
#include "model/MRequestArgs.h"
#include "model/MVornModel.h"
#include "model/MVornModelWait.h"

namespace {

// One field of the model read without the lock (the model stores it atomically too).
int direct(const MField& field) { return field.load(std::memory_order_acquire); }

// The copy belongs to whoever receives it and goes back through MFree, as addFrameOfKind does with
// the frame name it has no use for.
char* copyText(const char* t) { return MRequestCopyText(t); }

// A frame's name from a result record: none when the worker named no frame.
char* frameNameOf(const MTextArgs& result) {
  // The records passed in are locals of newFrame, newPictureFrame and addFrame, so the name has to
  // be copied out before they go out of scope. An empty name gives null, just as a missing one
  // does.
  const char* t = result.getText();
  return t != nullptr && *t != 0 ? copyText(t) : nullptr;
}

// The work of a subsystem that is not part of the core library yet.
void notAvailable(const char* what, MException* err) { reportNotAvailable(what, err); }

// A new array of count text pointers (room for at least one) plus ten spare bytes.
char** newTextArray(int count) {
  // A count of 0 still gets one cleared slot, so null from here means that memory ran out, not
  // that the list is empty. With 8-byte pointers a count of 3 asks for 3 * 8 + 10 = 34 bytes, of
  // which the first 24 are cleared.
  int n = count > 0 ? count : 1;
  auto** a = static_cast<char**>(MMalloc(static_cast<int>(sizeof(char*)) * n + 10));
  if (a != nullptr) std::memset(a, 0, sizeof(char*) * static_cast<size_t>(n));
  return a;
}

// Linear search that ignores case. The index it returns is good for the names, sizes and blocks
// arrays alike, but only while the caller holds the model's lock; -1 means a null name or no
// match.
int findNamedData(MModel* m, const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < m->namedDataCount; ++i) {
    if (MStrCmpCI(m->namedDataNames[i], name) == 0) return i;
  }
  return -1;
}

// The row keeps its low 24 bits and the layer its low 12, while the column passes as it is:
// 0x1000005 & 0xFFFFFF, for example, gives row 5.
MAddress cellOfAddInValue(const MAddInValue* v) {
  return MAddress(v->row & 0xFFFFFF, v->column, v->layer & 0xFFF);
}

}  // namespace

// ---- Slots in order (the destructor, slot 1, is in MVornModel.cpp) ----

void MVornModel::drawCells(MDraw* draw, const MRect* view, const MRect* update, const MAddress* origin,
                           const MSelection* selection, int flags, const MSelection* pointing, float colHeadingHeight,
                           float rowHeadingWidth, int columnTitleCount, const char** columnTitles,
                           const MAddress* editAddress, MEditString* editString, int unused1, int unused2) {
  // No lock is taken at this level, unlike in the size and position queries below. The arguments
  // go on unchanged, null pointers included.
  model->drawCells(draw, view, update, origin, selection, flags, pointing, colHeadingHeight, rowHeadingWidth,
                   columnTitleCount, columnTitles, editAddress, editString, unused1, unused2);
}

void MVornModel::getRangeText(const MRange* range, const MAddress* base, char** buffer, int* capacity) {
  if (range == nullptr || buffer == nullptr || capacity == nullptr) return;
  MReadLocked lock(model->lock);
  model->rangeToText(range, base, buffer, capacity);
}

// Add-ins are asked first, then the change is posted as a request. A caller that passes err waits
// for the outcome; one that passes null gets control back while the change may still be pending.
void MVornModel::setCellText(const MAddress* cell, const char* text, int entryFlags, int handled, MException* err,
                             const MSelection* sel) {
  if (cell == nullptr) return;
  // A nonzero answer blocks the entry. The question comes before the argument record is allocated,
  // so the early return has nothing to free.
  if (modelHost::addInDataAboutToBeEntered(this, cell, text) != 0) {
    if (err != nullptr) err->setError(MERR_ENTRY_BLOCKED, nullptr);
    return;
  }
  auto* args = new MTextRangeArgs();
  args->setText(text);
  // The address is stored by value. On the path that does not wait, the caller's MAddress may be
  // gone by the time the worker reads the record.
  args->address = *cell;
  args->first = entryFlags;
  if (err != nullptr) {
    request(MRequest::setCellText, args, handled, sel, err);
  } else {
    // Nothing to report back: the cell changes later on the model's thread.  The worker still
    // checks edit permission; without a holder a refusal just leaves the cell as it was.
    postNoWait(new MMessage(handled, sel, MRequest::setCellText, args), false);
  }
}

int MVornModel::visibleColsBefore(int layer, int col) {
  MReadLocked lock(model->lock);
  // The return expression is evaluated before the guard's destructor runs, so the whole query sits
  // under the lock. The answer describes that moment only; a request may change the layer as soon
  // as the lock is released. The same goes for the queries that follow.
  return model->visibleColsBefore(layer, col);
}

int MVornModel::visibleRowsBefore(int layer, int row) {
  MReadLocked lock(model->lock);
  return model->visibleRowsBefore(layer, row);
}

int MVornModel::colOfVisibleIndex(int layer, int n) {
  MReadLocked lock(model->lock);
  return model->colOfVisibleIndex(layer, n);
}

int MVornModel::rowOfVisibleIndex(int layer, int n) {
  MReadLocked lock(model->lock);
  return model->rowOfVisibleIndex(layer, n);
}

int MVornModel::lastVisibleCol(int layer) {
  MReadLocked lock(model->lock);
  return model->lastVisibleCol(layer);
}

int MVornModel::lastVisibleRow(int layer) {
  MReadLocked lock(model->lock);
  return model->lastVisibleRow(layer);
}

void MVornModel::getVisibleSize(int layer, int* rows, int* cols) {
  MReadLocked lock(model->lock);
  model->getVisibleSize(layer, rows, cols);
}

void MVornModel::getLayerSize(int layer, int* rows, int* cols) {
  MReadLocked lock(model->lock);
  model->getLayerSize(layer, rows, cols);
}

void MVornModel::setLayerSize(int layer, int rows, int cols, int handled, const MSelection* sel, MException* err) {
  // Each request gets its own argument record from new and hands it over with the call. Nothing
  // here frees it or touches it afterwards, and the other requests follow the same pattern.
  request(MRequest::setLayerSize, new MTripleArgs(layer, rows, cols), handled, sel, err);
}

void MVornModel::addressToText(const MAddress* address, char* out, int size, int baseLayer) {
  // On a null pointer or a size of 0 or less the buffer is not written at all, not even with a
  // terminator.
  if (address == nullptr || out == nullptr || size <= 0) return;
  MReadLocked lock(model->lock);
  model->addressToText(address, out, size, baseLayer);
}

// Relative parts of the text are read against base, or against cell (0, 0, 0) when base is null.
// The result is nonzero on success.
int MVornModel::parseAddress(const char* text, const MAddress* base, MAddress* out, int* length) {
  if (text == nullptr || out == nullptr) return 0;
  MAddress origin = base != nullptr ? *base : MAddress(0, 0, 0);
  int n = 0;
  int ok;
  {
    MReadLocked lock(model->lock);
    // The leading :: is needed: inside the class the plain name finds this member and hides the
    // free function that does the parsing.
    ok = ::parseAddress(model, text, origin, *out, n);
  }
  // length is written only after a successful parse, so a caller must not read it when the result
  // is 0. Only locals are involved by now, so the lock is already released.
  if (ok != 0 && length != nullptr) *length = n;
  return ok;
}

// hasCell and isCellFilled: see MVornModelNav.cpp.

void MVornModel::getCellRectClamped(const MAddress* origin, const MAddress* cell, MRect* out) {
  if (origin == nullptr || cell == nullptr || out == nullptr) return;
  MAddress c = *cell;
  // A cell above or left of the origin is pulled to the origin's edge, in a copy because the
  // caller's cell is const. With the origin at row 10, column 5, a cell at row 3, column 8 is
  // measured as row 10, column 8.
  if (c.row < origin->row) {
    c.row = origin->row & 0xFFFFFF;
    // The row taken from the origin is cut to its low 24 bits and its absolute mark is switched
    // off, so the clamped cell goes into the query as a plain position.
    c.setRowAbs(false);
  }
  if (c.col < origin->col) {
    c.col = origin->col;
    c.setColAbs(false);
  }
  MReadLocked lock(model->lock);
  model->getCellRect(origin, &c, out);
}

// The caller must already hold the read lock, as getItemRect does; two rectangles are read here
// and they have to come from the same state of the model.
void MVornModel::itemRect(const MAddress* origin, const MAddress* first, const MAddress* second, MRect* out) {
  model->getCellRect(origin, first, out);
  // Without a second corner the rectangle of the first cell is the whole answer.
  if (second == nullptr || second->isEmpty()) return;
  MRect s;
  model->getCellRect(origin, second, &s);
  // The size runs from the first cell's left and top edge to the far edge of the second. With the
  // first at x 100 and the second at x 200 with width 60, the width is 200 + 60 - 100 = 160. The
  // second cell must not lie left of or above the first, or the size shrinks or turns negative.
  out->width = s.x + s.width - out->x;
  out->height = s.y + s.height - out->y;
}

void MVornModel::getItemRect(const MAddress* origin, const MAddress* first, const MAddress* second, MRect* out) {
  if (origin == nullptr || first == nullptr || out == nullptr) return;
  MReadLocked lock(model->lock);
  itemRect(origin, first, second, out);
}

void MVornModel::getRangeRect(const MAddress* origin, const MRange* range, MRect* out) {
  if (out == nullptr) return;
  if (origin == nullptr || range == nullptr || range->isEmpty()) {
    // A missing or empty range gives a zero rectangle, so out is set on each path once it is known
    // not to be null. The single-item version leaves it alone instead.
    out->set(0, 0, 0, 0);
    return;
  }
  MAddress min, max;
  // Only item 0 of the range is measured; further items do not widen the rectangle. getItemRect
  // takes the lock, so none is taken here.
  range->getItem(0, min, max);
  getItemRect(origin, &min, &max, out);
}

int MVornModel::getFrameRect(const MAddress* origin, const char* name, MRect* out) {
  if (origin == nullptr || out == nullptr) return 0;
  return model->getFrameRect(origin, name, out);
}

void MVornModel::applyFormat(const MRange* range, const MFormat* format, int handled, const MSelection* sel,
                             MException* err) {
  // A null format is replaced by a freshly initialised one, so the worker gets a format either
  // way. The local outlives the request call that uses it. applyFont, setFrameFont and
  // setLayerFont do the same with a font.
  MFormat none;
  none.init();
  request(MRequest::applyFormat, new MFormatArgs(range, format != nullptr ? format : &none), handled, sel, err);
}

void MVornModel::applyFont(const MRange* range, const MFont* font, int handled, const MSelection* sel,
                           MException* err) {
  MFont none;
  none.init();
  request(MRequest::applyFont, new MFontRangeArgs(font != nullptr ? font : &none, range), handled, sel, err);
}

void MVornModel::copyByOffset(const MRange* range, const MAddress* to, int handled, MException* err,
                              const MSelection* sel) {
  // MMoveArgs takes the address first and the range second, the reverse of this method's
  // parameters.
  request(MRequest::copyByOffset, new MMoveArgs(to, range), handled, sel, err);
}

void MVornModel::moveRange(const MRange* range, const MAddress* to, int handled, MException* err,
                           const MSelection* sel) {
  request(MRequest::moveRange, new MMoveArgs(to, range), handled, sel, err);
}

void MVornModel::insertAggregate(const MRange* range, int kind, const MSelection* sel, int handled, MException* err) {
  request(MRequest::insertAggregate, new MRangeArgs(range, kind), handled, sel, err);
}

void MVornModel::convertCells(const MRange* range, int type, const MSelection* sel, int handled, MException* err) {
  request(MRequest::convertCells, new MRangeArgs(range, type), handled, sel, err);
}

void MVornModel::clearSpecial(const MRange* range, int what, const MSelection* sel, int handled, MException* err) {
  request(MRequest::clearSpecial, new MRangeArgs(range, what), handled, sel, err);
}

void MVornModel::clearRange(const MRange* range, const MSelection* sel, int handled, MException* err) {
  request(MRequest::clearRange, new MRangeArgs(range), handled, sel, err);
}

void MVornModel::clearSelection(const MSelection* target, const MSelection* sel, int handled, MException* err) {
  // Two selections travel with this request: target, in the record, is what gets cleared, while
  // sel goes into the message as it does for other operations.
  request(MRequest::clearSelection, new MSelectionArgs(target), handled, sel, err);
}

void MVornModel::fillSmartWithBase(const MAddress* base, const MRange* range, int handled, const MSelection* sel,
                                   MException* err) {
  // For the fills with a base, the base cell takes the place in MMoveArgs that the destination has
  // in a copy or move.
  request(MRequest::fillSmartWithBase, new MMoveArgs(base, range), handled, sel, err);
}

void MVornModel::fillWithBase(const MAddress* base, const MRange* range, int handled, const MSelection* sel,
                              MException* err) {
  request(MRequest::fillWithBase, new MMoveArgs(base, range), handled, sel, err);
}

void MVornModel::fillSmartRight(const MRange* range, int handled, const MSelection* sel, MException* err) {
  request(MRequest::fillSmartRight, new MRangeArgs(range), handled, sel, err);
}

void MVornModel::fillSmartDown(const MRange* range, int handled, const MSelection* sel, MException* err) {
  request(MRequest::fillSmartDown, new MRangeArgs(range), handled, sel, err);
}

void MVornModel::fillRight(const MRange* range, int handled, const MSelection* sel, MException* err) {
  request(MRequest::fillRight, new MRangeArgs(range), handled, sel, err);
}

void MVornModel::fillDown(const MRange* range, int handled, const MSelection* sel, MException* err) {
  request(MRequest::fillDown, new MRangeArgs(range), handled, sel, err);
}

void MVornModel::setColWidths(const MRange* range, int width, const MSelection* sel, int handled, MException* err) {
  request(MRequest::setColWidths, new MRangeArgs(range, width), handled, sel, err);
}

void MVornModel::setRowHeights(const MRange* range, int height, const MSelection* sel, int handled,
                               MException* err) {
  request(MRequest::setRowHeights, new MRangeArgs(range, height), handled, sel, err);
}

int MVornModel::getColWidth(int layer, int col) {
  // The model's query takes the read lock and answers -1 for a layer beyond the count.
  if (layer < 0) return -1;
  return model->getColWidth(layer, col);
}

int MVornModel::getRowHeight(int layer, int row) {
  MReadLocked lock(model->lock);
  // The bounds check and the lookup share one lock, so the layer cannot disappear between them. An
  // index out of range and an empty layer slot both give -1.
  if (layer < 0 || layer >= model->layerCount) return -1;
  const MLayer* l = layerWorkers::layerAt(model, layer);
  return l != nullptr ? l->getRowSize(row) : -1;
}

int MVornModel::isRowHidden(int layer, int row) {
  MReadLocked lock(model->lock);
  return model->isRowHidden(layer, row);
}

int MVornModel::isColHidden(int layer, int col) {
  MReadLocked lock(model->lock);
  return model->isColHidden(layer, col);
}

MAddress MVornModel::addressFromPoint(const MAddress* origin, const MPoint* point, int clamp) {
  // Null input gives cell (0, 0, 0), which looks the same as a hit on the first cell, so a caller
  // that needs to tell them apart must check its pointers first.
  if (origin == nullptr || point == nullptr) return MAddress(0, 0, 0);
  MReadLocked lock(model->lock);
  return model->addressFromPoint(origin, point, clamp);
}

void MVornModel::setUp(MGController* controller) { model->setUp(controller); }

void MVornModel::cleanUp(MGController* controller) { model->cleanUp(controller); }

void MVornModel::setFileName(const char* name, int handled) {
  requestUnrecorded(MRequest::setFileName, new MTextArgs(name), handled, nullptr);
}

// Posts the request with its own wait object instead of going through request, because it needs to
// know afterwards whether the model ran it. Add-ins hear of the new workbook only after a run
// without an error.
void MVornModel::openFile(const char* fileName, MException* err) {
  MLocalException own;
  // The error code is tested at the end even if the caller passed no holder, so a local one stands
  // in.
  MException* receiver = err != nullptr ? err : &own;
  // A pointer does not fit the message's 32-bit int argument: the name travels in a text
  // record instead.
  MVornModelWait wait;
  int ran = 0;
  // The message carries the address of wait.cond, so the wait object has to be usable before
  // anything is posted. If it is not, ran stays 0 and the add-ins are not told.
  if (!wait.valid()) {
    receiver->setError(MERR_GENERAL, "the request could not be posted");
  } else {
    ran = send(new MMessage(0, MRequest::openFile, new MTextArgs(fileName), receiver, nullptr, &wait.cond), wait);
  }
  // Nothing was opened when the model refused the request (it had stopped).
  if (ran != 0 && receiver->getErrorCode() == 0) {
    // This comes after the wait has ended, so an add-in that looks at the model finds the file
    // already read.
    modelHost::addInOpened(this);
  }
}

void MVornModel::readFile(MStream* in, int handled, MException* err) {
  auto* args = new MStreamArgs();
  // The record holds the caller's stream pointer, not a stream of its own, so the stream must stay
  // alive until request returns. The other stream requests rely on this too.
  args->stream = in;
  request(MRequest::readFile, args, handled, nullptr, err);
}

char* MVornModel::getFileName() {
  MReadLocked lock(model->lock);
  // The name is copied while the lock is held, because a later setFileName may replace the model's
  // string. The caller frees the copy.
  return copyText(model->fileName);
}

// One atomic load gives a whole value without waiting for the lock, but two such reads in a row
// may come from different moments. Code that needs several fields to agree must take the read
// lock.
int MVornModel::isNamed() { return direct(model->named); }

void MVornModel::setNamed(int named) { requestUnrecorded(MRequest::setNamed, new MRequestArgs(named), 0, nullptr); }

void MVornModel::removeInterest(MInterest* interest) { model->removeInterest(interest); }

void MVornModel::addInterest(MInterest* interest) { model->addInterest(interest); }

void MVornModel::saveFile(MException* err, const MRange* range) {
  // Add-ins can veto the save with a nonzero answer. The question comes before anything is posted;
  // with a null err the refusal leaves no trace for the caller.
  if (modelHost::addInAboutToSave(this) != 0) {
    if (err != nullptr) err->setError(MERR_SAVE_BLOCKED, nullptr);
    return;
  }
  requestUnrecorded(MRequest::saveFile, new MRangeArgs(range), 0, err);
}

void MVornModel::exportText(MStream* out, MException* err, const MRange* range, const char* separator,
                            const char* lineEnd, int flags) {
  auto* args = new MStreamArgs();
  args->stream = out;
  // hasRange tells the worker whether a range was given. For a null range both fields stay as the
  // constructor left them; writeNativeFile follows the same rule.
  if (range != nullptr) {
    args->range = *range;
    args->hasRange = 1;
  }
  args->setFirstText(separator);
  args->setSecondText(lineEnd);
  args->first = flags;
  request(MRequest::exportText, args, 0, nullptr, err);
}

void MVornModel::writeNativeFile(MStream* out, MException* err, const MRange* range) {
  auto* args = new MStreamArgs();
  args->stream = out;
  if (range != nullptr) {
    args->range = *range;
    args->hasRange = 1;
  }
  request(MRequest::writeNativeFile, args, 0, nullptr, err);
}

int MVornModel::isModified() { return direct(model->modified); }

int MVornModel::getInterestCount() { return model->interests->getCount(); }

int MVornModel::parseRangeList(const char* text, const MAddress* base, MRange* out, int* length) {
  if (text == nullptr || out == nullptr) return 0;
  MAddress origin = base != nullptr ? *base : MAddress(0, 0, 0);
  int n = 0;
  int ok;
  {
    MReadLocked lock(model->lock);
    // As in parseAddress, :: picks the free function over this member, and the end position goes
    // into a local that is passed on only after success.
    ok = ::parseRangeList(model, text, origin, *out, n);
  }
  if (ok != 0 && length != nullptr) *length = n;
  return ok;
}

int MVornModel::getUndoCount() { return direct(model->undoCount); }

int MVornModel::getRedoCount() { return direct(model->redoCount); }

int MVornModel::recalc(const MAddress* at, int handled) {
  MAddress start;
  if (at != nullptr) {
    start = *at;
  } else {
    // An address has several parts, so the current cell is copied under the lock; a direct read
    // could mix an old row with a new column.
    MReadLocked lock(model->lock);
    start = model->currentCell;
  }
  // The call returns without waiting for the recalculation, so cells read straight afterwards may
  // still show their old values.
  return postNoWait(new MMessage(handled, MRequest::recalc, new MAddressArgs(&start)), true);
}

int MVornModel::recalcRange(const MAddress* at, const MRange* range, int handled) {
  auto* args = new MRangeArgs(range);
  if (at != nullptr) {
    args->address = *at;
  } else {
    // The lock covers only the copy of the current cell and is released before the message is
    // posted.
    MReadLocked lock(model->lock);
    args->address = model->currentCell;
  }
  return postNoWait(new MMessage(handled, MRequest::recalcRange, args), true);
}

void MVornModel::redisplayAll() { model->redisplayAll(); }

int MVornModel::undo(const MSelection* sel, int handled, MSelection* restored) {
  // The worker's answer lands in this local. request returns only once the request is finished or
  // refused, so the record outlives its use.
  MSelectionArgs result;
  request(MRequest::undo, nullptr, handled, sel, nullptr, &result);
  // restored is written only when the worker reports a nonzero result; otherwise the caller's
  // selection stays as it was. redo works the same way.
  if (result.first != 0 && restored != nullptr) *restored = result.selection;
  return result.first;
}

int MVornModel::redo(const MSelection* sel, int handled, MSelection* restored) {
  MSelectionArgs result;
  request(MRequest::redo, nullptr, handled, sel, nullptr, &result);
  if (result.first != 0 && restored != nullptr) *restored = result.selection;
  return result.first;
}

void MVornModel::copy(const MSelection* what, int option, MClipStream* clip) {
  // No selection and no error holder go along, so a failed copy is not reported to the caller.
  // find and getCellData also pass -1 where other operations pass the caller's handled value.
  request(MRequest::copy, new MClipArgs(what, option, clip), -1, nullptr, nullptr);
}

void MVornModel::cut(const MSelection* what, int option, MClipStream* clip, const MSelection* sel, int handled,
                     MException* err) {
  request(MRequest::cut, new MClipArgs(what, option, clip), handled, sel, err);
}

void MVornModel::paste(const MSelection* target, int mode, MClipStream* clip, const MSelection* sel, int handled,
                       MException* err) {
  request(MRequest::paste, new MClipArgs(target, mode, clip), handled, sel, err);
}

// getCellEditText and getCellDisplayText: see MVornModelNav.cpp.

char** MVornModel::getLayerNames(int* count) {
  MReadLocked lock(model->lock);
  // The count is read once under the lock, so the reported number, the array size and the loop
  // agree. count is set even when the array cannot be allocated.
  int n = model->layerCount;
  if (count != nullptr) *count = n;
  char** names = newTextArray(n);
  if (names == nullptr) return nullptr;
  const MModelLayerOps* ops = modelLayerOps();
  for (int i = 0; i < n; ++i) {
    char* name = nullptr;
    // ops or the layer list may be absent; name then stays null and the fallback below supplies
    // one.
    if (ops != nullptr && model->layers != nullptr) name = ops->copyName(ops->at(model->layers, i));
    // A layer without a stored name is given letters made from its index. They sit in a local
    // buffer, so they are copied before going into the array. The caller ends up owning each
    // string as well as the array.
    if (name == nullptr) {
      char letters[8];
      colCellStr(i, letters, theMAXLAYER);
      name = copyText(letters);
    }
    names[i] = name;
  }
  return names;
}

int MVornModel::getLayerCount() { return direct(model->layerCount); }

char* MVornModel::getLayerName(int layer) { return model->getLayerName(layer); }

void MVornModel::addLayer(int handled, MException* err, const MSelection* sel) {
  request(MRequest::addLayer, nullptr, handled, sel, err);
}

void MVornModel::deleteLayer(int layer, int handled, MException* err, const MSelection* sel) {
  request(MRequest::deleteLayer, new MRequestArgs(layer), handled, sel, err);
}

void MVornModel::setLayerName(int layer, const char* name, int handled, const MSelection* sel) {
  // The text record has two text slots and a number. The second text stays empty here and the
  // layer index travels as the number; script flags, frame kinds and script renames use the record
  // the same way.
  request(MRequest::setLayerName, new MTextArgs(name, nullptr, layer), handled, sel, nullptr);
}

void MVornModel::setBorders(const MSelection* where, int borders, int handled, const MSelection* sel,
                            MException* err) {
  request(MRequest::setBorders, new MSelectionArgs(where, borders), handled, sel, err);
}

int MVornModel::usesRealTimeData() { return direct(model->realTimeDataUsed); }

void MVornModel::setModified(int modified) {
  MVornModelWait wait;
  // If the wait object cannot be set up, nothing is posted and the flag keeps its value, without a
  // report to the caller.
  if (!wait.valid()) return;
  // The flag fits the message's own int argument, so no record is needed. The call waits, so on
  // return the request has been dealt with.
  send(new MMessage(modified, MRequest::setModified, &wait.cond), wait);
}

int MVornModel::getRowHeaderWidth() { return ROW_HEADER_WIDTH; }

int MVornModel::getColHeaderHeight() { return COL_HEADER_HEIGHT; }

char* MVornModel::loadScriptText(const char* name) { return model->loadScriptText(name); }

int MVornModel::hasCloseScripts() { return model->hasCloseScripts(); }

void MVornModel::runCloseScripts() { model->runCloseScripts(); }

void MVornModel::runOpenScripts() { model->runOpenScripts(); }

int MVornModel::getScriptFlags(const char* name) {
  MReadLocked lock(model->lock);
  return model->getScriptFlags(name);
}

void MVornModel::setScriptFlags(const char* name, int flags, int handled, const MSelection* sel) {
  request(MRequest::setScriptFlags, new MTextArgs(name, nullptr, flags), handled, sel, nullptr);
}

char* MVornModel::getScriptTextAt(int index) { return model->getScriptTextAt(index); }

void MVornModel::setScript(const char* name, const char* text, int value, int handled, const MSelection* sel) {
  request(MRequest::setScript, new MTextArgs(name, text, value), handled, sel, nullptr);
}

void MVornModel::deleteScript(const char* name, int handled, const MSelection* sel) {
  request(MRequest::deleteScript, new MTextArgs(name), handled, sel, nullptr);
}

char** MVornModel::getScriptNames(int* count) { return model->getScriptNames(count); }

char* MVornModel::nextScriptName() { return model->nextScriptName(); }

int MVornModel::getScriptCount() { return direct(model->scriptCount); }

char* MVornModel::getScriptName(int index) { return model->getScriptName(index); }

void MVornModel::renameScript(int index, const char* newName, int handled, const MSelection* sel) {
  request(MRequest::renameScript, new MTextArgs(newName, nullptr, index), handled, sel, nullptr);
}

char** MVornModel::getCurrencySettings() {
  MReadLocked lock(model->lock);
  return model->getCurrencySettings();
}

void MVornModel::setCurrencySettings(char** settings, int handled, const MSelection* sel) {
  request(MRequest::setCurrencySettings, new MCurrencyArgs(settings), handled, sel, nullptr);
}

int MVornModel::addFont(const MFont* font) {
  if (font == nullptr) return -1;
  MRequestArgs result;
  // The preset makes a refused request return -1, the same answer as for a null font, so it cannot
  // be mistaken for index 0.
  result.first = -1;
  requestUnrecorded(MRequest::addFont, new MFontArgs(font), 0, nullptr, &result);
  return result.first;
}

char* MVornModel::newFrame(const MRect* rect, const MAddress* anchor, int kind, const MRange* range, int handled,
                           const MSelection* sel) {
  auto* args = new MNewFrameArgs();
  // Values are copied into the record only when given; for a null rectangle or anchor the
  // constructor's defaults stand.
  if (rect != nullptr) args->rect = *rect;
  if (anchor != nullptr) args->anchor = *anchor;
  args->setRange(range);
  args->first = kind;
  MTextArgs result;
  request(MRequest::newFrame, args, handled, sel, nullptr, &result);
  // The caller owns the returned name and must free it. Null means that the worker named no frame,
  // which is the only sign of failure since no error holder is passed.
  return frameNameOf(result);
}

MGraphSettings* MVornModel::getFrameSettings(const char* name) {
  MReadLocked lock(model->lock);
  return model->getFrameSettings(name);
}

void MVornModel::setFrameSettings(const char* name, const MGraphSettings* settings, int handled,
                                  const MSelection* sel) {
  auto* args = new MFrameSettingsArgs();
  args->setText(name);
  args->settings = const_cast<MGraphSettings*>(settings);  // the poster waits
  request(MRequest::setFrameSettings, args, handled, sel, nullptr);
}

void MVornModel::changeFrameKind(const char* name, int kind, int handled, const MSelection* sel) {
  request(MRequest::changeFrameKind, new MTextArgs(name, nullptr, kind), handled, sel, nullptr);
}

int MVornModel::frameHitPart(const char* name, const MAddress* origin, const MPoint* point) {
  return model->frameHitPart(name, origin, point);
}

void MVornModel::frameToFront(const char* name, int value, int handled, const MSelection* sel) {
  request(MRequest::frameToFront, new MTextArgs(name, nullptr, value), handled, sel, nullptr);
}

char** MVornModel::getFrameNames(int* count) {
  MReadLocked lock(model->lock);
  int n = model->frameCount;
  if (count != nullptr) *count = n;
  char** names = newTextArray(n);
  if (names == nullptr) return nullptr;
  // An empty slot still yields an empty string, so position i in the result matches frame i in the
  // model.
  for (int i = 0; i < n; ++i) names[i] = copyText(model->frames[i] != nullptr ? model->frames[i]->getName() : "");
  return names;
}

char* MVornModel::newPictureFrame(const MPoint* at, const MAddress* anchor, MImage* picture, int handled,
                                  const MSelection* sel) {
  auto* args = new MPictureFrameArgs();
  if (at != nullptr) args->position = *at;
  if (anchor != nullptr) args->anchor = *anchor;
  args->image = picture;
  MTextArgs result;
  request(MRequest::newPictureFrame, args, handled, sel, nullptr, &result);
  return frameNameOf(result);
}

// The frame must come from new, and the caller gives it up with this call: afterwards it either
// belongs to the model or has been deleted, so the caller's pointer must not be used again.
char* MVornModel::addFrame(const MPoint* at, const MAddress* anchor, MFrame* frame, int handled,
                           const MSelection* sel) {
  auto* args = new MAddFrameArgs();
  if (at != nullptr) args->point = *at;
  if (anchor != nullptr) args->anchor = *anchor;
  args->frame = frame;
  MTextArgs result;
  // The frame is the model's from this call on; a model that refuses the request (it has
  // stopped) never sees it, so it is freed here.
  if (request(MRequest::addFrame, args, handled, sel, nullptr, &result) == 0) delete frame;
  return frameNameOf(result);
}

// Builds the frame completely on the caller's thread and hands it over through addFrame as the
// last step. Anchor, rectangle and settings must be in place by then, because the frame is no
// longer this method's afterwards.
void MVornModel::addFrameOfKind(int kind, const MAddress* anchor, const MRect* rect, int lineWidth, int orientation,
                                int handled, const MSelection* sel) {
  if (anchor == nullptr || rect == nullptr) return;
  MFrame* frame = MFrame::init(model, kind);
  if (frame == nullptr) return;  // a kind the frame code does not make
  frame->setAnchor(anchor);
  frame->setRect(rect);
  // The line width and the orientation or arrows travel in the frame settings.
  MGraphSettings settings;
  settings.setLineWidth(lineWidth);
  settings.setOrientationOrArrows(orientation);
  frame->setSettings(&settings);
  // The rectangle's top left corner is passed a second time as the position of the request, so the
  // point matches what setRect was given.
  MPoint at;
  at.x = rect->x;
  at.y = rect->y;
  char* name = addFrame(&at, anchor, frame, handled, sel);
  // addFrame returns an owned copy of the name; this method has no way to pass it on, so it is
  // freed here.
  if (name != nullptr) MFree(name);
}

int MVornModel::hasFrameWithRect(int layer, const MRect* rect) {
  // Layer coordinates: a frame's stored rectangle is relative to its anchor cell.
  return model->hasFrameWithRectLocked(layer, rect);
}

int MVornModel::frameAt(const MAddress* origin, const MPoint* point, char** name) {
  MReadLocked lock(model->lock);
  return model->frameAt(origin, point, name);
}

void MVornModel::setFrameColor(MColor color, const char* name, const MAddress* origin, const MPoint* point,
                               const MSelection* sel, int handled) {
  // The record takes the point before the origin and the name last, which differs from this
  // method's parameter order. The fill colour uses the same record type; only the request tells
  // the worker which colour to change.
  request(MRequest::setFrameColor, new MFrameColorArgs(color, point, origin, name), handled, sel, nullptr);
}

void MVornModel::setFrameFillColor(MColor color, const char* name, const MAddress* origin, const MPoint* point,
                                   const MSelection* sel, int handled) {
  request(MRequest::setFrameFillColor, new MFrameColorArgs(color, point, origin, name), handled, sel, nullptr);
}

void MVornModel::setFrameFont(const MFont* font, const char* name, const MAddress* origin, const MPoint* point,
                              const MSelection* sel, int handled) {
  MFont none;
  none.init();
  request(MRequest::setFrameFont, new MFrameFontArgs(font != nullptr ? font : &none, point, origin, name), handled, sel, nullptr);
}

char* MVornModel::getLabelNameAt(int index, MRange* range) {
  // One read lock over the bounds check and the copy (the model's query nests its own).
  MReadLocked lock(model->lock);
  if (model->labels == nullptr || index < 0 || index >= model->labels->getCount()) return nullptr;
  // The query writes the range as well as returning the name, so a caller that wants only the name
  // gets a scratch range to absorb it. getLabelRange does the same.
  MLocalRange scratch;
  char* name = modelLabelNameAtLocked(model, index, range != nullptr ? range : &scratch);
  return name;
}

int MVornModel::getLabelCount() { return model->labels != nullptr ? model->labels->getCount() : 0; }

char** MVornModel::getLabelNames(int* count) { return modelLabelNames(model, count); }

void MVornModel::defineLabel(const char* name, const MRange* range, int handled, const MSelection* sel) {
  request(MRequest::defineLabel, new MLabelArgs(range, name), handled, sel, nullptr);
}

void MVornModel::deleteLabel(const char* name, int handled, const MSelection* sel) {
  request(MRequest::deleteLabel, new MTextArgs(name), handled, sel, nullptr);
}

int MVornModel::getLabelRange(const char* name, MRange* range) {
  if (name == nullptr) return 0;
  MLocalRange scratch;
  int found = modelLabelRange(model, name, range != nullptr ? range : &scratch);
  return found;
}

void MVornModel::setLayerColor(int layer, MColor color, int which, int handled, const MSelection* sel,
                               MException* err) {
  request(MRequest::setLayerColor, new MPairArgs(color, layer, which), handled, sel, err);
}

// The depth travels in the message itself and the call does not wait, so getUndoDepth may still
// give the old depth right afterwards.
int MVornModel::setUndoDepth(int depth) { return postNoWait(new MMessage(depth, MRequest::setUndoDepth), false); }

int MVornModel::getUndoDepth() { return direct(model->undoDepth); }

int MVornModel::isLayerProtected(int layer) {
  // The model's query takes the read lock; 0 for a layer that does not exist.
  return model->isLayerProtectedLocked(layer);
}

void MVornModel::setLayerProtection(int layer, int on, int handled, const MSelection* sel) {
  request(MRequest::setLayerProtection, new MRequestArgs(layer, on), handled, sel, nullptr);
}

int MVornModel::getLayerShowGrid(int layer) { return model->getLayerShowGridLocked(layer); }

void MVornModel::setLayerShowGrid(int layer, int on, int handled, const MSelection* sel) {
  request(MRequest::setLayerShowGrid, new MRequestArgs(layer, on), handled, sel, nullptr);
}

void MVornModel::getDefaultSizes(int layer, int* colWidth, int* rowHeight) {
  model->getDefaultSizes(layer, colWidth, rowHeight);
}

void MVornModel::setLayerDefaultSizes(int layer, int colWidth, int rowHeight, int handled, const MSelection* sel) {
  auto* args = new MRequestArgs(layer, colWidth);
  // The constructor used here takes two numbers, so the row height is filled in separately. It
  // must be set before the request is posted, since the worker may read the record at once.
  args->third = rowHeight;
  request(MRequest::setLayerDefaultSizes, args, handled, sel, nullptr);
}

// Any nonzero stored value comes out as 1, so callers can compare the result with 1.
int MVornModel::isAutoRecalc() { return direct(model->autoRecalc) != 0 ? 1 : 0; }

void MVornModel::setAutoRecalc(int on, int handled, const MSelection* sel) {
  request(MRequest::setAutoRecalc, new MRequestArgs(on), handled, sel, nullptr);
}

int MVornModel::getCalcMode() { return direct(model->calcMode); }

void MVornModel::setCalcMode(int mode, int handled, const MSelection* sel) {
  request(MRequest::setCalcMode, new MRequestArgs(mode), handled, sel, nullptr);
}

int MVornModel::getIterations() { return direct(model->iterations); }

void MVornModel::setIterations(int count, int handled, const MSelection* sel) {
  request(MRequest::setIterations, new MRequestArgs(count), handled, sel, nullptr);
}

// Looks up the format by the cell's index and then the font by the format's fontIndex. Both
// results are written into the caller's objects under a single lock, so they belong together;
// either output may be null.
void MVornModel::getCellFormatAndFont(const MAddress* cell, MFormat* format, MFont* font) {
  MReadLocked lock(model->lock);
  // Index 0 stands for a null address and for a cell with no record, so an empty cell reports
  // format 0.
  int index = 0;
  if (cell != nullptr) {
    if (const MCell* c = model->findCell(*cell)) index = c->getFormat();
  }
  const MFormat* f = model->formatTable.get(index);
  // An index the table does not know also falls back to format 0. If that is missing too, neither
  // output is written.
  if (f == nullptr) f = model->formatTable.get(0);
  if (format != nullptr && f != nullptr) format->init(f);
  if (font != nullptr && f != nullptr) {
    // A font index without an entry leaves the caller's font unchanged, so it should be
    // initialised before the call.
    if (const MFont* n = model->fontTable.get(f->fontIndex)) font->init(n);
  }
}

void MVornModel::printPages(MDraw* draw, const MRect* page, const MPrintHead* setup, int fromPage, int toPage,
                            MException* err) {
  auto* args = new MPrintHeadArgs();
  // The drawing target is passed as a pointer and used by the worker while this call waits, so the
  // caller must keep it alive until then. The page rectangle, in contrast, is copied into the
  // record.
  args->target = draw;
  if (page != nullptr) args->rect = *page;
  args->printHead = const_cast<MPrintHead*>(setup);  // the poster waits
  args->first = fromPage;
  args->second = toPage;
  requestUnrecorded(MRequest::printPages, args, 0, err);
}

void MVornModel::printPagesLocked(MDraw*, const MRect*, const MPrintHead*, int, int, MException* err) {
  // Printing on the caller's thread is the printing code's, not part of the core library yet.
  notAvailable("printPagesLocked", err);
}

void MVornModel::getPrintHead(MPrintHead* out) { model->getPrintHead(out); }

void MVornModel::setPrintHead(const MPrintHead* setup, int handled, const MSelection* sel) {
  auto* args = new MPrintHeadArgs();
  args->printHead = const_cast<MPrintHead*>(setup);  // the poster waits
  request(MRequest::setPrintHead, args, handled, sel, nullptr);
}

void MVornModel::setFontStyle(int style, const MRange* range, int handled, const MSelection* sel, MException* err) {
  request(MRequest::setFontStyle, new MRangeArgs(range, style), handled, sel, err);
}

void MVornModel::setFontNameSize(const char* face, int size, const MRange* range, int handled, const MSelection* sel,
                                 MException* err) {
  auto* args = new MTextRangeArgs();
  args->setText(face);
  args->first = size;
  // With no range given, the record's range stays as constructed. The face travels as the record's
  // text and the size as its first number.
  if (range != nullptr) args->range = *range;
  request(MRequest::setFontNameSize, args, handled, sel, err);
}

void MVornModel::setLayerFont(int layer, const MFont* font, int handled, const MSelection* sel, MException* err) {
  MFont none;
  none.init();
  request(MRequest::setLayerFont, new MFontArgs(font != nullptr ? font : &none, layer), handled, sel, err);
}

void MVornModel::importText(MStream* in, const MAddress* at, int handled, const MSelection* sel, MException* err) {
  auto* args = new MStreamArgs();
  args->stream = in;
  // A null address leaves the record's starting cell as the constructor set it; importDelimited
  // treats it the same way and adds only the flags.
  if (at != nullptr) args->address = *at;
  request(MRequest::importText, args, handled, sel, err);
}

void MVornModel::importDelimited(MStream* in, const MAddress* at, int handled, const MSelection* sel,
                                 MException* err, int flags) {
  auto* args = new MStreamArgs();
  args->stream = in;
  if (at != nullptr) args->address = *at;
  args->first = flags;
  request(MRequest::importDelimited, args, handled, sel, err);
}

void MVornModel::setPosition(const MPosition* position) {
  if (position == nullptr) return;
  // The copy is made outside the lock; the swap under the writer lock, so a save running on
  // the model thread sees the old or the new state, never half of one.
  auto* copy = new MPosition();
  copy->copyFrom(position);
  MPosition* old;
  {
    MWriteLocked lock(model->lock);
    old = model->viewState;
    model->viewState = copy;
  }
  // The old state is deleted after the lock is released, which keeps the exclusive section down to
  // two pointer assignments. getPosition copies the state under the read lock and never hands out
  // this pointer, so its callers are not affected.
  delete old;
}

// The caller gets its own copy and must delete it. Null means that no position has been set.
MPosition* MVornModel::getPosition() {
  MReadLocked lock(model->lock);
  if (model->viewState == nullptr) return nullptr;
  auto* copy = new MPosition();
  copy->copyFrom(model->viewState);
  return copy;
}

void MVornModel::find(const char* text, int options, int direction, const MRange* range, const MAddress* from,
                      MAddress* found) {
  auto* args = new MTextRangeArgs();
  args->setText(text);
  args->first = options;
  args->second = direction;
  if (range != nullptr) args->range = *range;
  if (from != nullptr) args->address = *from;
  MAddressArgs result;
  request(MRequest::find, args, -1, nullptr, nullptr, &result);
  // found is written whatever the outcome. If the request put nothing into result, the caller gets
  // the address that a new MAddressArgs starts with.
  if (found != nullptr) *found = result.address;
}

void MVornModel::replaceInCell(const char* text, const char* replacement, int options, int handled,
                               const MAddress* cell, MException* err, const MSelection* sel) {
  auto* args = new MTextRangeArgs();
  args->setText(text);
  args->setSecondText(replacement);
  args->first = options;
  if (cell != nullptr) args->address = *cell;
  request(MRequest::replaceInCell, args, handled, sel, err);
}

int MVornModel::findAndReplace(const char* text, const char* replacement, int options, int handled,
                               const MRange* range, MException* err, const MSelection* sel) {
  auto* args = new MTextRangeArgs();
  args->setText(text);
  args->setSecondText(replacement);
  args->first = options;
  if (range != nullptr) args->range = *range;
  MRequestArgs result;
  request(MRequest::findAndReplace, args, handled, sel, err, &result);
  // The worker reports through the result record, so this is read only after request has returned;
  // any error goes to err separately.
  return result.first;
}

void MVornModel::sortRange(const MRange* range, int headerFlag, int byColumns, int keyCount, const int* keys,
                           const int* directions, int handled, const MSelection* sel, MException* err) {
  // A key list that does not fit together counts as no keys, so the record's constructor is not
  // told to read from null. A keyCount of 2 with null directions becomes 0, for example, and the
  // request is still sent.
  if (keyCount < 0 || (keyCount > 0 && (keys == nullptr || directions == nullptr))) keyCount = 0;
  request(MRequest::sortRange, new MSortArgs(range, headerFlag, byColumns, keyCount, keys, directions), handled, sel, err);
}

int MVornModel::getSaveType() { return direct(model->saveType); }

// Written straight from the caller's thread, without a request or a lock. The release store pairs
// with the acquire load in getSaveType, so the new value is visible to later reads at once.
void MVornModel::setSaveType(int type) { model->saveType.store(type, std::memory_order_release); }

// This is the address of the model's own member, not a copy: the caller must not free it, and it
// is gone when the model is.
MPassword* MVornModel::getPassword() { return &model->password; }

int MVornModel::getDDEItemCount() { return direct(model->linkCount); }

MDDEClientItem* MVornModel::getDDEItem(int index) {
  MReadLocked lock(model->lock);
  if (index < 0 || index >= model->linkCount || model->links == nullptr) return nullptr;
  // The link itself is returned, not a copy. The lock ends with the lookup, and nothing here keeps
  // the link in the model after that.
  return model->links[index];
}

void MVornModel::addDDEItem(const char* name, const char* application, const char* topic, const char* item,
                            const char* target, int handled, const MSelection* sel, MException* err) {
  // A target that is no cell reference gives the link no cell (the empty address).
  MAddress cell;
  if (target != nullptr) {
    MAddress base(0, 0, 0), parsed;
    int length = 0;
    // This call finds the member version, which takes the read lock itself, so none may be assumed
    // here. On failure cell keeps its empty value and the link is still requested.
    if (parseAddress(target, &base, &parsed, &length) != 0) {
      // The merge uses the same base the text was parsed against, and it is done before the
      // address goes into the record.
      parsed.doMerge(&base);
      cell = parsed;
    }
  }
  auto* args = new MTextRangeArgs();
  // The four text slots are told apart by position alone: name, application, topic, item. Changing
  // the order here would also need a change in the worker.
  args->setText(name);
  args->setSecondText(application);
  args->setThirdText(topic);
  args->setFourthText(item);
  args->address = cell;
  request(MRequest::addDDEItem, args, handled, sel, err);
}

void MVornModel::removeDDEItem(int index, int handled, const MSelection* sel, MException* err) {
  request(MRequest::removeDDEItem, new MRequestArgs(index), handled, sel, err);
}

// The nothrow form returns null when memory runs out, so callers must check. The object is made
// for this model but is not entered in its list of links here.
MDDEClientItem* MVornModel::newDDEItem() { return new (std::nothrow) MDDEClientItem(model); }

void MVornModel::startStoredLinks() { model->startStoredLinks(); }

void MVornModel::getWindowScales(float* scales) {
  if (scales == nullptr) return;
  MReadLocked lock(model->lock);
  // The copy takes the full size of the model's field, so the caller's array must have at least
  // that much room; setWindowScales reads the same amount.
  std::memcpy(scales, model->windowScales, sizeof model->windowScales);
}

void MVornModel::setWindowScales(const float* scales) {
  if (scales == nullptr) return;
  // This changes the model on the caller's thread instead of through a request, so it needs the
  // writer lock to keep readers from seeing a partly copied set.
  MWriteLocked lock(model->lock);
  std::memcpy(model->windowScales, scales, sizeof model->windowScales);
}

int MVornModel::duplicateFrame(const char* name, const MPoint* at, const char* newName, int handled,
                               const MSelection* sel) {
  auto* args = new MFrameCopyArgs();
  args->setText(name);
  args->setSecondText(newName);
  if (at != nullptr) {
    // Only the position is given; the width and height in the record stay as constructed.
    args->rect.x = at->x;
    args->rect.y = at->y;
  }
  // The call does not wait, so its result cannot tell whether the frame was duplicated.
  return postNoWait(new MMessage(handled, sel, MRequest::duplicateFrame, args), false);
}

int MVornModel::isTextFrame(const char* name) {
  MReadLocked lock(model->lock);
  // frameNamed takes no lock and returns the model's own frame, so the lock above has to cover
  // both the search and the use of f.
  MFrame* f = frameNamed(name);
  return f != nullptr && f->hasText() != 0 ? 1 : 0;
}

char* MVornModel::getFrameText(const char* name) {
  MReadLocked lock(model->lock);
  MFrame* f = frameNamed(name);
  if (f != nullptr && f->hasText() != 0) {
    char* text = f->getText();
    if (text != nullptr) return text;
  }
  // A missing frame, a frame that holds no text and a null from getText all end here, so the
  // caller sees an empty string and cannot tell the three apart.
  return copyText("");
}

void MVornModel::setFrameText(const char* name, const char* text, int handled, const MSelection* sel) {
  // The method has no error parameter: a failure is collected here and dropped on return.
  MLocalException own;
  request(MRequest::setFrameText, new MTextArgs(name, text), handled, sel, &own);
}

// Stores a private copy of the data under a name, replacing an entry whose name matches without
// regard to case or adding a new one. It works on the caller's thread under the writer lock, not
// through a request, and a failed allocation leaves the stored entries as they were.
void MVornModel::setNamedData(const char* name, int length, const void* data) {
  if (name == nullptr || length < 0 || (length > 0 && data == nullptr)) return;
  // The block is allocated and filled before the lock is taken, which keeps the exclusive section
  // short. The ten spare bytes mean that a length of 0 still gets a real block: length 0 asks for
  // 10 bytes, length 5 for 15.
  void* block = MMalloc(length + 10);
  if (block == nullptr) return;
  if (length > 0) std::memcpy(block, data, static_cast<size_t>(length));
  MWriteLocked lock(model->lock);
  MModel* m = model;
  int i = findNamedData(m, name);
  if (i < 0) {
    // Names, sizes and blocks are parallel arrays with one shared count and capacity, so they have
    // to grow together. When 8 of 8 slots are used, for example, each is enlarged to 16.
    if (m->namedDataCount == m->namedDataCapacity) {
      int capacity = m->namedDataCapacity * 2;
      auto* names = static_cast<char**>(MRealloc(m->namedDataNames, static_cast<int>(sizeof(char*)) * capacity));
      // Each new pointer is stored as soon as its own resize succeeds, even if a later one fails.
      // The resize may have moved the array, and the old pointer would then be dead.
      if (names != nullptr) m->namedDataNames = names;
      auto* sizes = static_cast<int32_t*>(MRealloc(m->namedDataSizes, static_cast<int>(sizeof(int32_t)) * capacity));
      if (sizes != nullptr) m->namedDataSizes = sizes;
      auto* blocks = static_cast<void**>(MRealloc(m->namedDataBlocks, static_cast<int>(sizeof(void*)) * capacity));
      if (blocks != nullptr) m->namedDataBlocks = blocks;
      // The capacity goes up only when all three have grown. After a partial failure some arrays
      // are larger than the recorded capacity, which costs nothing, and the next call tries again.
      if (names == nullptr || sizes == nullptr || blocks == nullptr) {
        MFree(block);
        return;
      }
      m->namedDataCapacity = capacity;
    }
    // The name is copied before the count goes up, so running out of memory here cannot leave an
    // entry without a name.
    char* copy = copyText(name);
    if (copy == nullptr) {
      MFree(block);
      return;
    }
    i = m->namedDataCount++;
    m->namedDataNames[i] = copy;
    // The new slot starts with no block and size 0, so the shared replacement code below finds
    // nothing to free instead of reading uninitialised memory.
    m->namedDataBlocks[i] = nullptr;
    m->namedDataSizes[i] = 0;
  }
  // Freeing the old block needs the writer lock: getNamedData copies from it under the read lock,
  // so no such copy can be under way now.
  if (m->namedDataBlocks[i] != nullptr) MFree(m->namedDataBlocks[i]);
  m->namedDataBlocks[i] = block;
  m->namedDataSizes[i] = length;
}

// Gives the caller an own copy of the named data, to be freed by the caller. A result of 0 means
// an unknown or null name or no memory, and both outputs are then left unwritten.
int MVornModel::getNamedData(const char* name, int* length, void** data) {
  MReadLocked lock(model->lock);
  int i = findNamedData(model, name);
  if (i < 0) return 0;
  int n = model->namedDataSizes[i];
  void* copy = MMalloc(n + 10);
  if (copy == nullptr) return 0;
  if (n > 0 && model->namedDataBlocks[i] != nullptr) std::memcpy(copy, model->namedDataBlocks[i], static_cast<size_t>(n));
  // The length is set even when data is null, so a caller can ask for the size alone; the copy
  // made meanwhile is freed below.
  if (length != nullptr) *length = n;
  if (data != nullptr) {
    *data = copy;
  } else {
    MFree(copy);
  }
  return 1;
}

int MVornModel::setTypedValue(const MAddInValue* value, int handled) {
  if (value == nullptr) return MERR_INVALID_PARAMETER;
  MValue local;
  // The add-in's value is converted into a local before posting. The record only points at it,
  // which works because request does not return before the worker is done with it.
  local.setFromAddInValue(*value);
  auto* args = new MTypedValueArgs();
  args->address = cellOfAddInValue(value);
  args->value = &local;  // the poster waits
  MLocalSelection none;
  MLocalException own;
  request(MRequest::setTypedValue, args, handled, &none, &own);
  // The error code collected in own becomes the return value, with 0 for success. Unlike the 0 or
  // 1 queries, a nonzero result here means failure.
  int code = own.getErrorCode();
  return code;
}

void MVornModel::getCellAddInValue(MAddInValue* value) {
  if (value == nullptr) return;
  // value is input and output at once: its row, column and layer choose the cell, and the kind and
  // content are filled in afterwards.
  MAddress at = cellOfAddInValue(value);
  MReadLocked lock(model->lock);
  const MCell* cell = model->findCell(at);
  // A cell with no record leaves value exactly as it came in, kind included, so the caller has to
  // preset the kind to recognise an empty cell.
  if (cell == nullptr) return;
  MCellValue v;
  model->getCellValue(cell, v);
  switch (v.kind) {
    case MCellValue::TEXT:
      value->kind = 1;
      // The text is copied while the lock is held, so the caller's value does not depend on the
      // cell staying unchanged. Kind 1 marks text, 2 a number and 0 a code.
      value->text = copyText(v.text);
      break;
    case MCellValue::NUMBER:
      value->kind = 2;
      value->number = v.number;
      break;
    case MCellValue::ARRAY:
      setAddInValueFromArray(value, v.array);
      break;
    default:
      // An error, or a record that holds no value (error code 0).
      value->kind = 0;
      value->code = v.kind == MCellValue::CODE ? v.code : 0;
      break;
  }
}

int MVornModel::isLabelEdge(const MAddress* cell, const MRange* range) {
  if (cell == nullptr || range == nullptr) return 0;
  return modelIsLabelEdge(model, cell, range);
}

void MVornModel::extendLabelOnEntry(const MAddress* cell, const MRange* range, int handled, const MSelection* sel,
                                    MException* err) {
  request(MRequest::extendLabelOnEntry, new MMoveArgs(cell, range), handled, sel, err);
}

MPrintPages* MVornModel::paginate(const MRect*, const MPrintHead*) {
  // There is no error parameter, so the report goes out with a null holder and the null result is
  // all the caller sees.
  notAvailable("paginate", nullptr);
  return nullptr;
}

void MVornModel::drawPrintPage(MDraw*, const MPrintPages*, int, const MRect*, float, const MPrintHead*) {
  notAvailable("drawPrintPage", nullptr);
}

// findDataEdgeLeft/Right/Up/Down and getLastCell: see MVornModelNav.cpp.

void MVornModel::fitRowHeights(const MRange* range, int handled, const MSelection* sel, MException* err) {
  request(MRequest::fitRowHeights, new MRangeArgs(range), handled, sel, err);
}

void MVornModel::fitColWidths(const MRange* range, int handled, const MSelection* sel, MException* err) {
  request(MRequest::fitColWidths, new MRangeArgs(range), handled, sel, err);
}

void MVornModel::putCellData(const VornCellData* cells, int count, int options, int handled, const MSelection* sel,
                             MException* err) {
  // The records stay the caller's: the poster waits.
  request(MRequest::putCellData, new MValueArgs(const_cast<VornCellData*>(cells), count, options), handled, sel, err);
}

VornCellData* MVornModel::getCellData(int* count, const MRange* range, int options) {
  // The worker puts the number of records in first and the pointer to them in value. With no error
  // holder passed, callers should look at both the count and the pointer.
  MValueArgs result;
  request(MRequest::getCellData, new MRangeArgs(range, options), -1, nullptr, nullptr, &result);
  if (count != nullptr) *count = result.first;
  return static_cast<VornCellData*>(result.value);
}

int MVornModel::startPrintJob(const char*, const MPrintHead*) {
  notAvailable("startPrintJob", nullptr);
  return 0;
}

void* MVornModel::renderFrameBitmap(const char* name, int* size) {
  MReadLocked lock(model->lock);
  return model->renderFrameBitmap(name, size);
}

void* MVornModel::renderFrameMetafile(const char* name, int* size) {
  MReadLocked lock(model->lock);
  return model->renderFrameMetafile(name, size);
}

// ---- Helpers ----

MFrame* MVornModel::frameNamed(const char* name) {
  // Callers must hold the model's lock for the search and for as long as they use the result,
  // since it is the model's own frame. Names match without regard to case, empty slots and unnamed
  // frames are skipped, and the first match in frame order wins.
  if (name == nullptr) return nullptr;
  for (int i = 0; i < model->frameCount; ++i) {
    MFrame* f = model->frames[i];
    if (f != nullptr && f->getName() != nullptr && MStrCmpCI(f->getName(), name) == 0) return f;
  }
  return nullptr;
}
