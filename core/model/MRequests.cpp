// The request protocol: the handler of every code 1000-1085 unpacks its argument record and
// calls the worker with the arguments in the order the protocol fixes; the table facts
// (names, recording, waiting) and the poster's side of the protocol.
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/MChange.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MMessage.h"
#include "base/MThread.h"
#include "model/MJournal.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"
#include "model/VornCellData.h"
#include "pm/dos.h"

namespace {

// Carries a request from its poster to the worker that does it. postRequest looks the code up in
// kRequests, builds an MMessage from the argument record, the error holder, the result pointer
// and, for some codes, a selection, and posts it; dispatchRequest later reads the same fields back
// and calls one worker. The class of the argument record is checked at run time, but the result
// travels as a void pointer, so poster and handler must agree on its class. Table rows, request
// codes and switch cases have to stay in step: a row put in the middle would shift the names and
// flags of the rows after it.
struct RequestInfo {
  const char* name;
  int recording;  // see MModel::requestRecording
  int waits;      // 1 yes, 0 no, 2 only with an error holder
};

// Indexed by code - 1000.
const RequestInfo kRequests[86] = {
    {"saveFile", 0, 1},          {"openFile", 0, 1},          {"setFileName", 0, 1},
    {"setCellText", 1, 2},       {"setNamed", 0, 1},          {"applyFormat", 1, 1},
    {"recalc", 0, 0},            {"undo", 1, 1},              {"redo", 1, 1},
    {"fillSmartRight", 1, 1},    {"fillSmartDown", 1, 1},     {"fillSmartWithBase", 1, 1},
    {"fillRight", 1, 1},         {"fillDown", 1, 1},          {"fillWithBase", 1, 1},
    {"clearRange", 1, 1},        {"clearSpecial", 1, 1},      {"convertCells", 1, 1},
    {"insertAggregate", 1, 1},   {"setLayerSize", 1, 1},      {"parseRangeList", 3, 1},
    {"parseAddress", 3, 1},      {"copyByOffset", 1, 1},      {"addFont", 0, 1},
    {"cut", 1, 1},               {"copy", 0, 1},              {"paste", 1, 1},
    {"setModified", 0, 1},       {"moveRange", 1, 1},         {"setScript", 1, 1},
    {"deleteScript", 1, 1},      {"addLayer", 1, 1},          {"deleteLayer", 1, 1},
    {"applyFont", 1, 1},         {"setColWidths", 1, 1},      {"setRowHeights", 1, 1},
    {"newFrame", 1, 1},          {"setFrameColor", 1, 1},     {"setFrameFont", 1, 1},
    {"setFrameFillColor", 1, 1}, {"newPictureFrame", 1, 1},   {"defineLabel", 1, 1},
    {"deleteLabel", 1, 1},       {"setLayerColor", 1, 1},     {"setUndoDepth", 0, 0},
    {"setLayerProtection", 1, 1}, {"setLayerShowGrid", 1, 1}, {"setLayerDefaultSizes", 1, 1},
    {"setAutoRecalc", 1, 1},     {"setCalcMode", 1, 1},       {"setIterations", 1, 1},
    {"setLayerName", 1, 1},      {"renameScript", 1, 1},      {"setPrintHead", 1, 1},
    {"printPages", 0, 1},        {"setFrameSettings", 1, 1},  {"changeFrameKind", 1, 1},
    {"clearSelection", 1, 1},    {"frameToFront", 1, 1},      {"setBorders", 1, 1},
    {"setCurrencySettings", 1, 1}, {"recalcRange", 0, 0},     {"setFontNameSize", 1, 1},
    {"setFontStyle", 1, 1},      {"importText", 1, 1},        {"importDelimited", 1, 1},
    {"addFrame", 1, 1},          {"sortRange", 1, 1},         {"setScriptFlags", 1, 1},
    {"setLayerFont", 1, 1},      {"addDDEItem", 1, 1},        {"removeDDEItem", 1, 1},
    {"duplicateFrame", 1, 0},    {"setFrameText", 1, 1},      {"setTypedValue", 1, 1},
    {"extendLabelOnEntry", 1, 1}, {"fitRowHeights", 1, 1},    {"fitColWidths", 1, 1},
    {"writeNativeFile", 0, 1},   {"readFile", 2, 1},          {"replaceInCell", 1, 1},
    {"findAndReplace", 1, 1},    {"find", 0, 1},              {"putCellData", 1, 1},
    {"getCellData", 0, 1},       {"exportText", 0, 1},
};

// Maps a code to its row by plain subtraction: 1003 gives index 3, the row of setCellText. The
// range test comes first because another code would index outside the array. Such a code gets
// null, and each of the three callers below has its own fallback for it.
const RequestInfo* info(int code) {
  if (code < MModel::FIRST_REQUEST || code > MModel::LAST_REQUEST) return nullptr;
  return &kRequests[code - MModel::FIRST_REQUEST];
}

}  // namespace

// Gives null for a code outside the table, so a caller that prints the name must test it first.
const char* MModel::requestName(int code) {
  const RequestInfo* i = info(code);
  return i != nullptr ? i->name : nullptr;
}

// An unknown code counts as 0, which postRequest treats as not recorded.
int MModel::requestRecording(int code) {
  const RequestInfo* i = info(code);
  return i != nullptr ? i->recording : 0;
}

// Settles the table value 2 at call time: setCellText is posted without waiting when the caller
// gives no error holder and with waiting when it does, because an error can be read back only
// after the worker has run. An unknown code waits.
int MModel::requestWaits(int code, int hasErrorHolder) {
  const RequestInfo* i = info(code);
  if (i == nullptr) return 1;
  return i->waits == 2 ? (hasErrorHolder ? 1 : 0) : i->waits;
}

// Builds the message, hands it to one of two post calls and returns what that call says. The
// message is not deleted here, and nothing here touches it after the post.
int MModel::postRequest(int code, MRequestArgs* args, int handled, const MSelection* selection,
                        MException* error, void* result, MGController* controller) {
  int recording = requestRecording(code);
  int waits = requestWaits(code, error != nullptr);
  MCondition done;
  done.hev = NULLHANDLE;
  // The event has no name and starts unposted. A failed creation sets the handle back to
  // NULLHANDLE, so the later tests need just that one sign to know whether there is an event to
  // pass on and to close.
  if (waits && DosCreateEventSem(nullptr, &done.hev, 0, FALSE) != NO_ERROR) done.hev = NULLHANDLE;
  MCondition* completion = done.hev != NULLHANDLE ? &done : nullptr;
  MMessage* m;
  // Value 2, which the table gives to readFile, takes this branch but passes null in place of the
  // caller's selection. Values 0 and 3 use the shorter constructor, and a selection given with
  // them is dropped.
  if (recording == 1 || recording == 2) {
    // Recorded requests carry the selection; one without a selection ends the history.
    m = new MMessage(handled, recording == 1 ? selection : nullptr, code, args, error, result, completion);
  } else {
    m = new MMessage(handled, code, args, error, result, completion);
  }
  // The two recalculation requests have a post call of their own; the table gives both recording 0
  // and waits 0. The event is closed after this line and not before, since the message points to
  // done, which lives in this stack frame.
  int ok = (code == MRequest::recalc || code == MRequest::recalcRange) ? postAndClearMessage(m, controller) : postMessage(m, controller);
  if (done.hev != NULLHANDLE) DosCloseEventSem(done.hev);
  return ok;
}

// ---- The handlers ----

namespace {
// Checks the class of the record at run time. A null record gives null too, so one test covers
// both a missing and a wrong record. A class derived from T passes, so asking for MRequestArgs
// accepts any record that is not null.
template <typename T>
T* argsAs(MMessage* m) {
  return dynamic_cast<T*>(m->args);
}
}  // namespace

// Picks the worker by code and unpacks the record for it. The workers do not share one argument
// order: handled stands before change and journal in some calls and after them in others. It is an
// int like first and second, so two of these swapped by mistake would still compile.
void MModel::dispatchRequest(MMessage* m, MChange* change, MJournal* journal) {
  const int code = m->code;
  const int handled = m->intArg;
  // The poster passes error first and result second, and the casts here and in the cases trust
  // that order and the agreed class. A null result means that no answer is wanted, so each case
  // that answers tests it before writing.
  auto* error = static_cast<MException*>(m->firstPayload);
  void* result = m->secondPayload;
  // Points into the message, so it holds no longer than m does. It is read by the duplicateFrame,
  // setFrameText, fitRowHeights and fitColWidths cases; the others ignore it.
  const MSelection* selection = m->hasSelection ? &m->selection : nullptr;
  const char* name = requestName(code);
  // A request whose record is missing or of the wrong class reaches no worker.
  auto badArgs = [&]() {
    // A longer text is cut to 119 characters and its end mark. Without an error holder the text
    // goes to stderr, so that the refused request still leaves a trace.
    char text[120];
    std::snprintf(text, sizeof text, "request %d (%s) carries no fitting argument record", code, name);
    if (error != nullptr) error->setError(MERR_INVALID_PARAMETER, text);
    else std::fprintf(stderr, "vorn: %s\n", text);
  };
// Declares v and leaves dispatchRequest when the cast fails, so the lines after it can use v
// without a test. It is a macro because a function could not return on behalf of its caller. As it
// declares a variable, it needs the braces of the case around it.
#define ARGS(T, v)        \
  T* v = argsAs<T>(m);    \
  if (v == nullptr) {     \
    badArgs();            \
    return;               \
  }
  switch (code) {
    case MRequest::saveFile: {
      ARGS(MRangeArgs, a);
      // The range is passed just when hasRange is 1; any other value gives the worker a null
      // range. writeNativeFile reads the flag in the same way.
      saveFile(error, a->hasRange == 1 ? &a->range : nullptr);
      return;
    }
    case MRequest::openFile: {
      // The facade names the file in a text record; without one the model's name holds.
      auto* a = argsAs<MTextArgs>(m);
      if (a != nullptr && a->getText() != nullptr) setFileName(a->getText(), -1);
      openFile(handled, error);
      return;
    }
    case MRequest::setFileName: {
      ARGS(MTextArgs, a);
      setFileName(a->getText(), handled);
      return;
    }
    case MRequest::setCellText: {
      ARGS(MTextRangeArgs, a);
      // The target is the address of the record here, while setFontNameSize and findAndReplace use
      // the range of the same record class.
      setCellText(&a->address, a->getText(), a->first, handled, error, change, journal, 0);
      return;
    }
    case MRequest::setNamed: {
      ARGS(MRequestArgs, a);
      setNamed(a->first);
      return;
    }
    case MRequest::applyFormat: {
      ARGS(MFormatArgs, a);
      applyFormat(&a->range, &a->format, handled, change, journal, error);
      return;
    }
    case MRequest::recalc: {
      ARGS(MAddressArgs, a);
      // The class of the record is the signal: an MAutoRecalcArgs, which also passes the
      // MAddressArgs test, marks the run as automatic. The flag is a member of the model and is
      // put back to false right after the call, so that a later plain recalculation does not
      // inherit it.
      recalcAutomatic = dynamic_cast<MAutoRecalcArgs*>(a) != nullptr;
      recalc(&a->address, handled, change);
      recalcAutomatic = false;
      return;
    }
    case MRequest::undo:
    case MRequest::redo: {
      MLocalSelection shown;
      // Neither worker needs a record, so args is not looked at. The selection is copied out just
      // when done is not 0; on 0 the poster's selection keeps what it held, and first tells the
      // poster which of the two happened.
      int done = code == MRequest::undo ? undo(&shown, handled, change, journal) : redo(&shown, handled, change, journal);
      if (auto* r = static_cast<MSelectionArgs*>(result)) {
        r->first = done;
        if (done != 0) r->selection = shown;
      }
      return;
    }
    case MRequest::fillSmartRight: case MRequest::fillSmartDown: case MRequest::fillRight: case MRequest::fillDown: {
      ARGS(MRangeArgs, a);
      if (code == MRequest::fillSmartRight) fillSmartRight(&a->range, handled, change, journal, error);
      else if (code == MRequest::fillSmartDown) fillSmartDown(&a->range, handled, change, journal, error);
      else if (code == MRequest::fillRight) fillRight(&a->range, handled, change, journal, error);
      else fillDown(&a->range, handled, change, journal, error);
      return;
    }
    case MRequest::fillSmartWithBase: case MRequest::fillWithBase: {
      ARGS(MMoveArgs, a);
      MRange* range = a->getRange();
      // Both workers take the address before the range, as extendLabelOnEntry does. copyByOffset
      // and moveRange take them the other way round.
      if (code == MRequest::fillSmartWithBase) fillSmartWithBase(&a->address, range, handled, change, journal, error);
      else fillWithBase(&a->address, range, handled, change, journal, error);
      return;
    }
    case MRequest::clearRange: {
      ARGS(MRangeArgs, a);
      // In this call and the three of the next case, handled comes after change and journal, the
      // reverse of the fill calls above.
      clearRange(&a->range, change, journal, handled, error);
      return;
    }
    case MRequest::clearSpecial: case MRequest::convertCells: case MRequest::insertAggregate: {
      ARGS(MRangeArgs, a);
      if (code == MRequest::clearSpecial) clearSpecial(&a->range, a->first, change, journal, handled, error);
      else if (code == MRequest::convertCells) convertCells(&a->range, a->first, change, journal, handled, error);
      else insertAggregate(&a->range, a->first, change, journal, handled, error);
      return;
    }
    case MRequest::setLayerSize: {
      ARGS(MTripleArgs, a);
      // Three ints stand in front of handled, a fourth, so the compiler cannot catch a change in
      // their order.
      setLayerSize(a->a, a->b, a->c, handled, change, journal, error, 0);
      return;
    }
    case MRequest::parseRangeList: case MRequest::parseAddress:
      // Never posted: the facade parses ranges and addresses under the read lock.
      notBuilt(name, error);
      return;
    case MRequest::copyByOffset: {
      ARGS(MMoveArgs, a);
      copyByOffset(a->getRange(), &a->address, change, journal, handled, error, 0, 0);
      return;
    }
    case MRequest::addFont: {
      ARGS(MFontArgs, a);
      // The font is added whether or not a result is waiting; without one the index is dropped.
      int index = addFont(&a->font, journal, 0);
      if (auto* r = static_cast<MRequestArgs*>(result)) r->first = index;
      return;
    }
    case MRequest::cut: case MRequest::copy: case MRequest::paste: {
      ARGS(MClipArgs, a);
      // copy takes neither change nor journal, which fits its recording value 0 in the table; cut
      // and paste are recorded and take both.
      if (code == MRequest::cut) cut(&a->selection, a->first, a->clip, handled, error, change, journal);
      else if (code == MRequest::copy) copy(&a->selection, a->first, a->clip);
      else paste(&a->selection, a->first, a->clip, handled, error, change, journal);
      return;
    }
    // Here handled is the new value itself and no record is needed. setUndoDepth passes its number
    // in the same way.
    case MRequest::setModified: modified = handled; return;
    case MRequest::moveRange: {
      ARGS(MMoveArgs, a);
      moveRange(a->getRange(), &a->address, change, journal, handled, error);
      return;
    }
    case MRequest::setScript: {
      ARGS(MTextArgs, a);
      setScript(a->getText(), a->getSecondText(), a->first, handled, change, journal);
      return;
    }
    case MRequest::deleteScript: {
      ARGS(MTextArgs, a);
      deleteScript(a->getText(), handled, change, journal);
      return;
    }
    // Needs no record, so a null args does no harm here, while deleteLayer must have one for its
    // first argument.
    case MRequest::addLayer: addLayer(handled, error, change, journal); return;
    case MRequest::deleteLayer: {
      ARGS(MRequestArgs, a);
      deleteLayer(a->first, handled, error, change, journal);
      return;
    }
    case MRequest::applyFont: {
      ARGS(MFontRangeArgs, a);
      applyFont(&a->range, &a->font, handled, change, journal, error);
      return;
    }
    case MRequest::setColWidths: case MRequest::setRowHeights: {
      ARGS(MRangeArgs, a);
      if (code == MRequest::setColWidths) setColWidths(&a->range, a->first, handled, change, journal, error);
      else setRowHeights(&a->range, a->first, handled, change, journal, error);
      return;
    }
    case MRequest::newFrame: {
      ARGS(MNewFrameArgs, a);
      // The text that the worker returns is handed to the result at once. Without a result it is
      // dropped, and the frame is made all the same; newPictureFrame and addFrame follow the same
      // pattern.
      const char* made = newFrame(&a->rect, &a->anchor, &a->range, a->first, handled, change, journal);
      if (auto* r = static_cast<MTextArgs*>(result)) r->setText(made);
      return;
    }
    case MRequest::setFrameColor: case MRequest::setFrameFillColor: {
      ARGS(MFrameColorArgs, a);
      if (code == MRequest::setFrameColor) setFrameColor(a->colour, a->frameName, &a->origin, &a->point, handled, change, journal);
      else setFrameFillColor(a->colour, a->frameName, &a->origin, &a->point, handled, change, journal);
      return;
    }
    case MRequest::setFrameFont: {
      ARGS(MFrameFontArgs, a);
      setFrameFont(&a->font, a->frameName, &a->origin, &a->point, handled, change, journal);
      return;
    }
    case MRequest::newPictureFrame: {
      ARGS(MPictureFrameArgs, a);
      const char* made = newPictureFrame(&a->position, &a->anchor, a->image, handled, change, journal);
      if (auto* r = static_cast<MTextArgs*>(result)) r->setText(made);
      return;
    }
    case MRequest::defineLabel: {
      ARGS(MLabelArgs, a);
      defineLabel(a->name, &a->range, handled, change, journal);
      return;
    }
    case MRequest::deleteLabel: {
      ARGS(MTextArgs, a);
      deleteLabel(a->getText(), handled, change, journal);
      return;
    }
    case MRequest::setLayerColor: {
      ARGS(MPairArgs, a);
      setLayerColor(a->first, a->colour, a->second, handled, error, change, journal);
      return;
    }
    case MRequest::setUndoDepth: setUndoDepth(handled); return;
    case MRequest::setLayerProtection: case MRequest::setLayerShowGrid: {
      ARGS(MRequestArgs, a);
      if (code == MRequest::setLayerProtection) setLayerProtection(a->first, a->second, handled, change, journal);
      else setLayerShowGrid(a->first, a->second, handled, change, journal);
      return;
    }
    case MRequest::setLayerDefaultSizes: {
      ARGS(MRequestArgs, a);
      setLayerDefaultSizes(a->first, a->second, a->third, handled, change, journal);
      return;
    }
    case MRequest::setAutoRecalc: case MRequest::setCalcMode: case MRequest::setIterations: {
      ARGS(MRequestArgs, a);
      if (code == MRequest::setAutoRecalc) setAutoRecalc(a->first, handled, change, journal);
      else if (code == MRequest::setCalcMode) setCalcMode(a->first, handled, change, journal);
      else setIterations(a->first, handled, change, journal);
      return;
    }
    case MRequest::setLayerName: {
      ARGS(MTextArgs, a);
      setLayerName(a->first, a->getText(), handled, change, journal);
      return;
    }
    case MRequest::renameScript: {
      ARGS(MTextArgs, a);
      renameScript(a->first, a->getText(), handled, change, journal);
      return;
    }
    case MRequest::setPrintHead: {
      ARGS(MPrintHeadArgs, a);
      setPrintHead(a->printHead, handled, change, journal);
      return;
    }
    case MRequest::printPages: {
      ARGS(MPrintHeadArgs, a);
      // One record class serves two requests: setPrintHead reads just printHead, while this case
      // also takes the target, the rectangle and both ints. No change or journal is passed, in
      // line with recording 0.
      printPages(a->target, &a->rect, a->printHead, a->first, a->second, error, 0, 0, 36, 72);
      return;
    }
    case MRequest::setFrameSettings: {
      ARGS(MFrameSettingsArgs, a);
      setFrameSettings(a->getText(), a->settings, handled, change, journal);
      return;
    }
    case MRequest::changeFrameKind: case MRequest::frameToFront: {
      ARGS(MTextArgs, a);
      if (code == MRequest::changeFrameKind) changeFrameKind(a->getText(), a->first, handled, change, journal);
      else frameToFront(a->getText(), a->first, handled, change, journal);
      return;
    }
    case MRequest::clearSelection: case MRequest::setBorders: {
      ARGS(MSelectionArgs, a);
      // Both workers act on the selection inside the record, not on the one that came with the
      // message.
      if (code == MRequest::clearSelection) clearSelection(&a->selection, change, journal, handled, error);
      else setBorders(&a->selection, a->first, handled, change, journal, error);
      return;
    }
    case MRequest::setCurrencySettings: {
      ARGS(MCurrencyArgs, a);
      setCurrencySettings(a->texts, handled, change, journal);
      return;
    }
    case MRequest::recalcRange: {
      ARGS(MRangeArgs, a);
      // Leaves recalcAutomatic as it is, unlike the recalc case, which sets it for its own run.
      recalcRange(&a->address, &a->range, handled, change);
      return;
    }
    case MRequest::setFontNameSize: {
      ARGS(MTextRangeArgs, a);
      setFontNameSize(a->getText(), a->first, &a->range, handled, error, change, journal);
      return;
    }
    case MRequest::setFontStyle: {
      ARGS(MRangeArgs, a);
      setFontStyle(a->first, &a->range, handled, error, change, journal);
      return;
    }
    case MRequest::importText: case MRequest::importDelimited: {
      ARGS(MStreamArgs, a);
      // importText does not receive first, so a value put there by the poster has no effect on it.
      if (code == MRequest::importText) importText(a->stream, &a->address, handled, error, change, journal);
      else importDelimited(a->stream, &a->address, a->first, handled, error, change, journal);
      return;
    }
    case MRequest::addFrame: {
      ARGS(MAddFrameArgs, a);
      MFrame* frame = a->frame;
      // Cleared before the call and not after it, so that the record holds no second pointer to
      // the frame while the worker runs; the local variable carries it across.
      a->frame = nullptr;  // the model has it now
      const char* made = addFrame(&a->point, &a->anchor, frame, handled, change, journal);
      if (auto* r = static_cast<MTextArgs*>(result)) r->setText(made);
      return;
    }
    case MRequest::sortRange: {
      ARGS(MSortArgs, a);
      sortRange(&a->range, a->first, a->second, a->keyCount, a->keys, a->directions, handled, change, journal, error);
      return;
    }
    case MRequest::setScriptFlags: {
      ARGS(MTextArgs, a);
      setScriptFlags(a->getText(), a->first, handled, change, journal);
      return;
    }
    case MRequest::setLayerFont: {
      ARGS(MFontArgs, a);
      setLayerFont(a->first, &a->font, handled, error, change, journal);
      return;
    }
    case MRequest::addDDEItem: {
      ARGS(MTextRangeArgs, a);
      // makeDDEItem takes a range, so the single address of the record is first turned into a
      // local one.
      MLocalRange target;
      target.init(&a->address);
      MDDEClientItem* item = makeDDEItem(a->getText(), a->getSecondText(), a->thirdText.getText(),
                                         a->fourthText.getText(), &target);
      // addDDEItem is never called with a null item: the request ends here, before change and
      // journal are passed to anything.
      if (item == nullptr) {
        notBuilt("addDDEItem", error);
        return;
      }
      addDDEItem(item, handled, change, journal);
      return;
    }
    case MRequest::removeDDEItem: {
      ARGS(MRequestArgs, a);
      removeDDEItem(a->first, handled, change, journal);
      return;
    }
    case MRequest::duplicateFrame: {
      ARGS(MFrameCopyArgs, a);
      // Just the x and y of the rectangle are used; the rest of it does not reach the worker. The
      // table gives this request waits 0, so its poster gets no completion event.
      MPoint at;
      at.x = a->rect.x;
      at.y = a->rect.y;
      duplicateFrame(a->getText(), &at, a->getSecondText(), handled, selection, change, journal);
      return;
    }
    case MRequest::setFrameText: {
      ARGS(MTextArgs, a);
      setFrameText(a->getText(), a->getSecondText(), handled, selection, change, journal);
      return;
    }
    case MRequest::setTypedValue: {
      ARGS(MTypedValueArgs, a);
      setTypedValue(&a->address, a->value, handled, error, change, journal);
      return;
    }
    case MRequest::extendLabelOnEntry: {
      ARGS(MMoveArgs, a);
      extendLabelOnEntry(&a->address, a->getRange(), handled, error, change, journal);
      return;
    }
    case MRequest::fitRowHeights: case MRequest::fitColWidths: {
      ARGS(MRangeArgs, a);
      // These two take handled first and journal before change, where the other cases pass change
      // before journal.
      if (code == MRequest::fitRowHeights) fitRowHeights(handled, &a->range, selection, error, journal, change);
      else fitColWidths(handled, &a->range, selection, error, journal, change);
      return;
    }
    case MRequest::writeNativeFile: {
      ARGS(MStreamArgs, a);
      writeNativeFile(a->stream, error, a->hasRange == 1 ? &a->range : nullptr);
      return;
    }
    case MRequest::readFile: {
      ARGS(MStreamArgs, a);
      // Gets neither change nor journal. Its recording value 2 makes postRequest send it without a
      // selection, which ends the history instead.
      readFile(a->stream, handled, error);
      return;
    }
    case MRequest::replaceInCell: {
      ARGS(MTextRangeArgs, a);
      // The address follows handled here, while setCellText takes it as its first argument.
      replaceInCell(a->getText(), a->getSecondText(), a->first, handled, &a->address, error, change, journal);
      return;
    }
    case MRequest::findAndReplace: {
      ARGS(MTextRangeArgs, a);
      int n = findAndReplace(a->getText(), a->getSecondText(), a->first, handled, &a->range, error, change, journal);
      if (auto* r = static_cast<MRequestArgs*>(result)) r->first = n;
      return;
    }
    case MRequest::find: {
      ARGS(MTextRangeArgs, a);
      // Starts as a default address and is copied to the result whatever the search did, so the
      // poster has to recognise a miss by the address itself.
      MAddress found;
      find(a->getText(), a->first, a->second, &a->range, &a->address, &found);
      if (auto* r = static_cast<MAddressArgs*>(result)) r->address = found;
      return;
    }
    case MRequest::putCellData: {
      ARGS(MValueArgs, a);
      // The record brings the value in here; getCellData uses the same class in the other
      // direction, for its result.
      putCellData(a->value, a->first, a->second, handled, error, change, journal);
      return;
    }
    case MRequest::getCellData: {
      ARGS(MRangeArgs, a);
      int count = 0;
      // The records are made with new[]: the poster's result takes them, or they are given
      // back here with delete[].
      std::unique_ptr<VornCellData[]> cells(static_cast<VornCellData*>(getCellData(&count, &a->range, a->first)));
      if (auto* r = static_cast<MValueArgs*>(result)) {
        // release gives up the array without freeing it, so from here on it belongs to the
        // poster's result. first holds the number of records, which the bare pointer cannot tell.
        r->value = cells.release();
        r->first = count;
      }
      return;
    }
    case MRequest::exportText: {
      ARGS(MStreamArgs, a);
      // The range is passed without a look at hasRange, so the poster must fill it in.
      exportText(a->stream, error, &a->range, a->firstText, a->secondText, a->first);
      return;
    }
    // An unknown code ends without an error, so a new request needs a case here as well as its row
    // in kRequests.
    default: return;
  }
#undef ARGS
}
