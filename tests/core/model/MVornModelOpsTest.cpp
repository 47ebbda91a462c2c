// Every facade operation, driven against a model that records what arrives: the request code,
// its selection, journaled flag, handled word and payloads, whether the caller blocked, and
// for the queries whether they waited for the model's lock.
#include <gtest/gtest.h>

#include "draw/MPrintHead.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <future>
#include <set>
#include <string>

#include "MVornModelTestSupport.h"
#include "base/MMemory.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "formula/MAddInValue.h"

using facadetest::RecordingModel;
using facadetest::Seen;

namespace {

// The value differs from the 0, 1, 5 and -1 that other rows expect in intArg, so a handled word
// that is dropped or swapped for another integer shows up in the comparison.
constexpr int H = 0x1010;  // the handled word the tests pass

// A facade around a recording model, with the arguments the operations are called with.
struct Fx {
  // The order matters: the facade builds its model through the factory, and last() must be read
  // before any other RecordingModel is made, or the fixture would watch the wrong one. setUp comes
  // next because the facade refuses requests until it has run.
  Fx() {
    facade = new MVornModel(&RecordingModel::make);
    model = RecordingModel::last();
    facade->setUp(nullptr);
    a1 = MAddress(0, 0, 0);
    // Addresses are zero-based row, column, layer. Row 4, column 3 is therefore the cell that
    // addressToText is expected to spell "D5".
    at = MAddress(4, 3, 0);
    // Corners (1, 1) and (2, 2) make the two-by-two block that getRangeText is expected to spell
    // "B2:C3".
    MAddress lo(1, 1, 0), hi(2, 2, 0);
    range.init(&lo, &hi);
    // The two selections sit on different cells on purpose. Operations such as cut, paste and
    // clearSelection take one as their subject and the other as the selection to record, and only
    // sel's cell (7, 2) passes the check on selectionCell, so swapped arguments are caught.
    sel = modeltest::sheetSelection(7, 2);
    other = modeltest::sheetSelection(3, 3);
    restored.init();
    err._init();
    format.init();
    font.init("10.Helvetica");
    point.x = 5;
    point.y = 6;
    rect.set(1, 2, 30, 40);
    colour.init(0x112233);
    value = MAddInValue{};
    clearAddInValue(&value);
    value.kind = 2;
    value.number = 4.5;
    value.row = 2;
    value.column = 1;
  }
  // The facade is shut down and deleted before the arguments are freed, so nothing it still holds
  // can point at released storage. The model is not deleted here because it goes with the facade.
  ~Fx() {
    facade->cleanUp(nullptr);
    delete facade;
    range._free();
    sel.free();
    other.free();
    restored.free();
    err._destroy();
  }
  // Fake pointers for objects that the facade only passes on (the recording workers never
  // touch them).
  template <typename T>
  T* dummy() {
    // Every type gets the same address, so a call that takes two dummies, such as printPages,
    // receives equal pointers and cannot show that they were swapped. The pointer is non-null but
    // must not be dereferenced, since no object of type T lives there.
    return reinterpret_cast<T*>(&dummyStorage);
  }

  MVornModel* facade;
  // Borrowed: the facade owns the model and destroys it in its own destructor, so this pointer is
  // dead once the facade is deleted.
  RecordingModel* model;
  MAddress a1, at;
  MRange range;
  MSelection sel, other, restored;
  // Its address serves as an identity: CALLER_ERR cases require the request to carry exactly this
  // pointer. It may be destroyed and initialised again between cases, but it must not move.
  MException err;
  MFormat format;
  MFont font;
  MPoint point;
  MRect rect;
  MColor colour;
  MAddInValue value;
  long dummyStorage[8] = {};
  // Sixteen null entries, the same number of strings that getCurrencySettings hands back.
  // setCurrencySettings is given this array as it stands.
  char* texts[16] = {};
};

// Says which error holder the request must carry: none at all, the very pointer the caller passed,
// or a non-null one that is not the caller's because the facade supplied its own.
enum ErrKind { NO_ERR, CALLER_ERR, OWN_ERR };

// One row of expectations plus the call that should meet them. The fields from code to hasArgs are
// compared with what the model recorded, while op labels the failure trace and, cut at its first
// space, feeds the check that every operation is driven.
struct RequestCase {
  const char* op;
  int code;
  int journaled;
  // Tells whether the request carries a selection, not whether the call was given one: copy
  // receives f.sel and still expects 0, while setTypedValue receives none and expects 1.
  int hasSelection;
  int intArg;  // the handled word (or the integer that travels in its place)
  // True when the call must not return before the request has run. It also predicts whether the
  // request carries a completion object, since the test expects the two to agree.
  bool waits;
  ErrKind err;
  bool hasArgs;
  std::function<void(Fx&)> call;
};

// The message forms, operation by operation.
std::vector<RequestCase> requestCases() {
  // The pointer is captured by value in the setScript row. That is sound after this function has
  // returned because a string literal lives for the whole program.
  const char* s = "t";
  // Values in a row follow the field order of RequestCase. In the setUndoDepth row, for example,
  // code 1044 is not journaled, has no selection, carries the depth 5 in place of the handled
  // word, and neither waits nor has an error holder or arguments. Leaving out the error holder
  // changes the form differently by operation: setCellText then stops waiting, while openFile
  // still waits and uses a holder of its own. A new row must list its waits and err values to
  // match that behaviour.
  return {
      {"setCellText", 1003, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->setCellText(&f.at, "12", 0, H, &f.err, &f.sel); }},
      {"setCellText (no error holder)", 1003, 1, 1, H, false, NO_ERR, true,
       [](Fx& f) { f.facade->setCellText(&f.at, "12", 0, H, nullptr, &f.sel); }},
      {"setLayerSize", 1019, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->setLayerSize(0, 100, 20, H, &f.sel, &f.err); }},
      {"applyFormat", 1005, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->applyFormat(&f.range, &f.format, H, &f.sel, &f.err); }},
      {"applyFont", 1033, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->applyFont(&f.range, &f.font, H, &f.sel, &f.err); }},
      {"copyByOffset", 1022, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->copyByOffset(&f.range, &f.at, H, &f.err, &f.sel); }},
      {"moveRange", 1028, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->moveRange(&f.range, &f.at, H, &f.err, &f.sel); }},
      {"insertAggregate", 1018, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->insertAggregate(&f.range, 1, &f.sel, H, &f.err); }},
      {"convertCells", 1017, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->convertCells(&f.range, 1, &f.sel, H, &f.err); }},
      {"clearSpecial", 1016, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->clearSpecial(&f.range, 2, &f.sel, H, &f.err); }},
      {"clearRange", 1015, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->clearRange(&f.range, &f.sel, H, &f.err); }},
      {"clearSelection", 1057, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->clearSelection(&f.other, &f.sel, H, &f.err); }},
      {"fillSmartWithBase", 1011, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->fillSmartWithBase(&f.at, &f.range, H, &f.sel, &f.err); }},
      {"fillWithBase", 1014, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->fillWithBase(&f.at, &f.range, H, &f.sel, &f.err); }},
      {"fillSmartRight", 1009, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->fillSmartRight(&f.range, H, &f.sel, &f.err); }},
      {"fillSmartDown", 1010, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->fillSmartDown(&f.range, H, &f.sel, &f.err); }},
      {"fillRight", 1012, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->fillRight(&f.range, H, &f.sel, &f.err); }},
      {"fillDown", 1013, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->fillDown(&f.range, H, &f.sel, &f.err); }},
      {"setColWidths", 1034, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->setColWidths(&f.range, 80, &f.sel, H, &f.err); }},
      {"setRowHeights", 1035, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->setRowHeights(&f.range, 20, &f.sel, H, &f.err); }},
      {"setFileName", 1002, 0, 0, H, true, NO_ERR, true, [](Fx& f) { f.facade->setFileName("/tmp/x.vrn", H); }},
      {"openFile", 1001, 0, 0, 0, true, CALLER_ERR, true, [](Fx& f) { f.facade->openFile("/tmp/x.vrn", &f.err); }},
      {"openFile (no error holder)", 1001, 0, 0, 0, true, OWN_ERR, true,
       [](Fx& f) { f.facade->openFile("/tmp/x.vrn", nullptr); }},
      {"readFile", 1079, 1, 0, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->readFile(f.dummy<MStream>(), H, &f.err); }},
      {"setNamed", 1004, 0, 0, 0, true, NO_ERR, true, [](Fx& f) { f.facade->setNamed(1); }},
      {"saveFile", 1000, 0, 0, 0, true, CALLER_ERR, true, [](Fx& f) { f.facade->saveFile(&f.err, &f.range); }},
      {"exportText", 1085, 1, 0, 0, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->exportText(f.dummy<MStream>(), &f.err, &f.range, ",", "\n", 1); }},
      {"writeNativeFile", 1078, 1, 0, 0, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->writeNativeFile(f.dummy<MStream>(), &f.err, nullptr); }},
      {"recalc", 1006, 0, 0, H, false, NO_ERR, true, [](Fx& f) { EXPECT_EQ(f.facade->recalc(&f.at, H), 1); }},
      {"recalcRange", 1061, 0, 0, H, false, NO_ERR, true,
       [](Fx& f) { EXPECT_EQ(f.facade->recalcRange(nullptr, &f.range, H), 1); }},
      {"undo", 1007, 1, 1, H, true, NO_ERR, false,
       [](Fx& f) {
         // The answer 1 and the cell (12, 5, 0) are not among the fixture's values, so they can
         // only have come back through the completed request.
         EXPECT_EQ(f.facade->undo(&f.sel, H, &f.restored), 1);
         EXPECT_EQ(f.restored.current, MAddress(12, 5, 0));
       }},
      {"redo", 1008, 1, 1, H, true, NO_ERR, false,
       [](Fx& f) {
         // All rows share one fixture, and the undo row before this one left (12, 5, 0) in
         // restored. Setting a known cell first makes the later comparison prove that redo wrote
         // nothing.
         f.restored.current = MAddress(1, 1, 0);
         EXPECT_EQ(f.facade->redo(&f.sel, H, &f.restored), 0);
         EXPECT_EQ(f.restored.current, MAddress(1, 1, 0));  // nothing to redo: untouched
       }},
      {"copy", 1025, 1, 0, -1, true, NO_ERR, true,
       [](Fx& f) { f.facade->copy(&f.sel, 0, f.dummy<MClipStream>()); }},
      {"cut", 1024, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->cut(&f.other, 0, f.dummy<MClipStream>(), &f.sel, H, &f.err); }},
      {"paste", 1026, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->paste(&f.other, 0, f.dummy<MClipStream>(), &f.sel, H, &f.err); }},
      {"addLayer", 1031, 1, 1, H, true, CALLER_ERR, false, [](Fx& f) { f.facade->addLayer(H, &f.err, &f.sel); }},
      {"deleteLayer", 1032, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->deleteLayer(1, H, &f.err, &f.sel); }},
      {"setLayerName", 1051, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->setLayerName(0, "Costs", H, &f.sel); }},
      {"setBorders", 1059, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->setBorders(&f.other, 0xF, H, &f.sel, &f.err); }},
      {"setModified", 1027, 0, 0, 1, true, NO_ERR, false, [](Fx& f) { f.facade->setModified(1); }},
      {"setScriptFlags", 1068, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->setScriptFlags("Script001", 1, H, &f.sel); }},
      {"setScript", 1029, 1, 1, H, true, NO_ERR, true,
       [s](Fx& f) { f.facade->setScript("Script001", s, 0, H, &f.sel); }},
      {"deleteScript", 1030, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->deleteScript("Script001", H, &f.sel); }},
      {"renameScript", 1052, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->renameScript(0, "Other", H, &f.sel); }},
      {"setCurrencySettings", 1060, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->setCurrencySettings(f.texts, H, &f.sel); }},
      {"addFont", 1023, 0, 0, 0, true, NO_ERR, true, [](Fx& f) { EXPECT_EQ(f.facade->addFont(&f.font), 7); }},
      {"newFrame", 1036, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) {
         // The returned name belongs to the caller and is released with MFree. The ASSERT below
         // leaves only this lambda when it fails, so the remaining checks on the request still
         // run.
         char* name = f.facade->newFrame(&f.rect, &f.at, 1, &f.range, H, &f.sel);
         ASSERT_NE(name, nullptr);
         EXPECT_STREQ(name, "Frame1");
         MFree(name);
       }},
      {"setFrameSettings", 1055, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->setFrameSettings("Frame1", f.dummy<MGraphSettings>(), H, &f.sel); }},
      {"changeFrameKind", 1056, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->changeFrameKind("Frame1", 2, H, &f.sel); }},
      {"frameToFront", 1058, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->frameToFront("Frame1", 1, H, &f.sel); }},
      {"newPictureFrame", 1040, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { MFree(f.facade->newPictureFrame(&f.point, &f.at, f.dummy<MImage>(), H, &f.sel)); }},
      {"addFrame", 1066, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) {
         // This passes a null frame and shares code 1066 with addFrameOfKind. The recorded
         // addFrameHadFrame value is what tells the two rows apart: 0 here, 1 there.
         char* name = f.facade->addFrame(&f.point, &f.at, nullptr, H, &f.sel);
         EXPECT_STREQ(name, "Frame1");
         MFree(name);
       }},
      {"addFrameOfKind", 1066, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->addFrameOfKind(MFrame::KIND_PICTURE, &f.at, &f.rect, 2, 0, H, &f.sel); }},
      {"setFrameColor", 1037, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->setFrameColor(f.colour, "Frame1", &f.a1, &f.point, &f.sel, H); }},
      {"setFrameFillColor", 1039, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->setFrameFillColor(f.colour, "Frame1", &f.a1, &f.point, &f.sel, H); }},
      {"setFrameFont", 1038, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->setFrameFont(&f.font, "Frame1", &f.a1, &f.point, &f.sel, H); }},
      {"defineLabel", 1041, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->defineLabel("Sales", &f.range, H, &f.sel); }},
      {"deleteLabel", 1042, 1, 1, H, true, NO_ERR, true, [](Fx& f) { f.facade->deleteLabel("Sales", H, &f.sel); }},
      {"setLayerColor", 1043, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->setLayerColor(0, f.colour, 1, H, &f.sel, &f.err); }},
      {"setUndoDepth", 1044, 0, 0, 5, false, NO_ERR, false, [](Fx& f) { EXPECT_EQ(f.facade->setUndoDepth(5), 1); }},
      {"setLayerProtection", 1045, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->setLayerProtection(0, 0, H, &f.sel); }},
      {"setLayerShowGrid", 1046, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->setLayerShowGrid(0, 1, H, &f.sel); }},
      {"setLayerDefaultSizes", 1047, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->setLayerDefaultSizes(0, 72, 16, H, &f.sel); }},
      {"setAutoRecalc", 1048, 1, 1, H, true, NO_ERR, true, [](Fx& f) { f.facade->setAutoRecalc(1, H, &f.sel); }},
      {"setCalcMode", 1049, 1, 1, H, true, NO_ERR, true, [](Fx& f) { f.facade->setCalcMode(2, H, &f.sel); }},
      {"setIterations", 1050, 1, 1, H, true, NO_ERR, true, [](Fx& f) { f.facade->setIterations(1, H, &f.sel); }},
      {"printPages", 1054, 0, 0, 0, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->printPages(f.dummy<MDraw>(), &f.rect, f.dummy<MPrintHead>(), 1, 2, &f.err); }},
      {"setPrintHead", 1053, 1, 1, H, true, NO_ERR, true,
       [](Fx& f) { f.facade->setPrintHead(f.dummy<MPrintHead>(), H, &f.sel); }},
      {"setFontStyle", 1063, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->setFontStyle(1, &f.range, H, &f.sel, &f.err); }},
      {"setFontNameSize", 1062, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->setFontNameSize("Helvetica", 12, &f.range, H, &f.sel, &f.err); }},
      {"setLayerFont", 1069, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->setLayerFont(0, &f.font, H, &f.sel, &f.err); }},
      {"importText", 1064, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->importText(f.dummy<MStream>(), &f.at, H, &f.sel, &f.err); }},
      {"importDelimited", 1065, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->importDelimited(f.dummy<MStream>(), &f.at, H, &f.sel, &f.err, 3); }},
      {"find", 1082, 1, 0, -1, true, NO_ERR, true,
       [](Fx& f) {
         // find has no return value to check here. It writes its answer through the last argument,
         // and (9, 8, 0) does not occur in the fixture, so equality shows that the result
         // travelled back.
         MAddress found;
         f.facade->find("x", 0, 1, &f.range, &f.a1, &found);
         EXPECT_EQ(found, MAddress(9, 8, 0));
       }},
      {"replaceInCell", 1080, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->replaceInCell("a", "b", 0, H, &f.at, &f.err, &f.sel); }},
      {"findAndReplace", 1081, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { EXPECT_EQ(f.facade->findAndReplace("a", "b", 0, H, &f.range, &f.err, &f.sel), 3); }},
      {"sortRange", 1067, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) {
         // Both arrays live on this lambda's stack. That is enough because sortRange waits, so the
         // request has run before they go out of scope. An operation that does not wait could not
         // rely on this.
         int keys[2] = {1, 2}, dirs[2] = {0, 1};
         f.facade->sortRange(&f.range, 1, 0, 2, keys, dirs, H, &f.sel, &f.err);
       }},
      {"addDDEItem", 1070, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->addDDEItem("Link", "App", "Topic", "Item", "B3", H, &f.sel, &f.err); }},
      {"removeDDEItem", 1071, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->removeDDEItem(0, H, &f.sel, &f.err); }},
      {"duplicateFrame", 1072, 1, 1, H, false, NO_ERR, true,
       [](Fx& f) { EXPECT_EQ(f.facade->duplicateFrame("Frame1", &f.point, "Frame2", H, &f.sel), 1); }},
      {"setFrameText", 1073, 1, 1, H, true, OWN_ERR, true,
       [](Fx& f) { f.facade->setFrameText("Frame1", "hello", H, &f.sel); }},
      {"setTypedValue", 1074, 1, 1, H, true, OWN_ERR, true,
       [](Fx& f) { EXPECT_EQ(f.facade->setTypedValue(&f.value, H), 0); }},
      {"extendLabelOnEntry", 1075, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->extendLabelOnEntry(&f.at, &f.range, H, &f.sel, &f.err); }},
      {"fitRowHeights", 1076, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->fitRowHeights(&f.range, H, &f.sel, &f.err); }},
      {"fitColWidths", 1077, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->fitColWidths(&f.range, H, &f.sel, &f.err); }},
      {"putCellData", 1083, 1, 1, H, true, CALLER_ERR, true,
       [](Fx& f) { f.facade->putCellData(f.dummy<VornCellData>(), 1, 0, H, &f.sel, &f.err); }},
      {"getCellData", 1084, 1, 0, -1, true, NO_ERR, true,
       [](Fx& f) {
         // Starting from -1 shows that the count is really written: it must become 4 even though
         // the data pointer that comes back is null.
         int count = -1;
         EXPECT_EQ(f.facade->getCellData(&count, &f.range, 0), nullptr);
         EXPECT_EQ(count, 4);
       }},
  };
}

// Strips the remark that some rows add to their label, so "setCellText (no error holder)" becomes
// "setCellText". Without a space, find returns npos and substr keeps the whole name.
std::string baseName(const char* op) {
  std::string s = op;
  return s.substr(0, s.find(' '));
}

// Runs each row against one shared fixture: reset the traces of the previous row, make the call,
// collect exactly one recorded request, then compare it field by field. An ASSERT on the count
// ends the whole test, because seen[0] would not exist if nothing had been recorded.
TEST(MVornModelOps, EveryRequestOperationPostsItsMessageForm) {
  Fx f;
  for (const RequestCase& c : requestCases()) {
    SCOPED_TRACE(c.op);
    // Gives each row an empty error holder at the same address, so an error raised by an earlier
    // row is not carried into this one while the pointer comparison for CALLER_ERR stays valid.
    f.err._destroy();
    f.err._init();
    // Throws away whatever has been recorded so far, so that the count below covers this call
    // alone.
    f.model->take();
    // The flag is down during the call and raised straight after it, and each request is recorded
    // with the value it saw. A request the caller waited for must have seen false, and one the
    // caller did not wait for must have seen true.
    facadetest::callerReturned() = false;
    c.call(f);
    facadetest::callerReturned() = true;
    std::vector<Seen> seen = f.model->take();
    if (c.waits) {
      // The request ran before the call returned.
      ASSERT_EQ(seen.size(), 1u);
    } else {
      // A request nobody waits for may be recorded before or after the first take. Draining the
      // model and joining both batches makes the count independent of that timing, and it must
      // still come to exactly one.
      facadetest::drain(f.model);
      std::vector<Seen> later = f.model->take();
      seen.insert(seen.end(), later.begin(), later.end());
      ASSERT_EQ(seen.size(), 1u);
    }
    const Seen& s = seen[0];
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.journaled, c.journaled);
    EXPECT_EQ(s.hasSelection, c.hasSelection);
    // setTypedValue is left out because it takes no selection from the caller, so there is no
    // reason to expect the fixture's cell (7, 2). The label is turned into a std::string because
    // comparing the char pointers would compare addresses instead of text.
    if (c.hasSelection && std::string(c.op) != "setTypedValue") {
      EXPECT_EQ(s.selectionCell, MAddress(7, 2, 0));
    }
    EXPECT_EQ(s.intArg, c.intArg);
    EXPECT_EQ(s.hasArgs, c.hasArgs);
    EXPECT_EQ(s.hasCompletion, c.waits);
    // The recorded flag has the opposite sense of waits: with waits true, the handler must have
    // run while the caller was still inside the call, so callerReturned is false.
    EXPECT_EQ(s.callerReturned, !c.waits) << "the caller " << (c.waits ? "did not wait" : "waited");
    switch (c.err) {
      case NO_ERR: EXPECT_EQ(s.error, nullptr); break;
      case CALLER_ERR: EXPECT_EQ(s.error, &f.err); break;
      case OWN_ERR:
        EXPECT_NE(s.error, nullptr);
        EXPECT_NE(s.error, &f.err);
        break;
    }
    // The real handler accepted the argument record.
    EXPECT_NE(s.handlerError, MERR_INVALID_PARAMETER);
    // Both operations that post 1066 must fill in the record differently. Only addFrameOfKind
    // builds a frame before posting, whereas the addFrame row passes null.
    if (c.code == 1066) {
      EXPECT_EQ(s.addFrameHadFrame, std::string(c.op) == "addFrameOfKind" ? 1 : 0);
    }
  }
}

// ---- Queries: which lock they wait for ----

enum LockKind { DIRECT, READ, WRITE };

// A query together with the lock it is expected to need. Expectations about its result sit inside
// the call itself, which checkLocks runs on a separate thread.
struct QueryCase {
  const char* op;
  LockKind lock;
  std::function<void(Fx&)> call;
};

std::vector<QueryCase> queryCases() {
  // Releases an array of n strings and then the array. A null array is accepted, and a count of
  // zero or less frees only the array itself. It captures nothing, so the rows can hold copies of
  // it.
  auto freeTexts = [](char** a, int n) {
    if (a == nullptr) return;
    for (int i = 0; i < n; ++i) MFree(a[i]);
    MFree(a);
  };
  return {
      {"getRangeText", READ,
       [](Fx& f) {
         // The text "B2:C3" needs six bytes with its terminator and fits into the eight. Buffer
         // and capacity are passed by address, so the pointer is read again afterwards and
         // whatever it then holds is what gets freed. For that reason the buffer comes from
         // MMalloc and not from the stack.
         int cap = 8;
         char* b = static_cast<char*>(MMalloc(cap));
         b[0] = 0;
         f.facade->getRangeText(&f.range, &f.a1, &b, &cap);
         EXPECT_STREQ(b, "B2:C3");
         MFree(b);
       }},
      {"visibleColsBefore", READ, [](Fx& f) { EXPECT_EQ(f.facade->visibleColsBefore(0, 3), 3); }},
      {"visibleRowsBefore", READ, [](Fx& f) { EXPECT_EQ(f.facade->visibleRowsBefore(0, 3), 3); }},
      {"colOfVisibleIndex", READ, [](Fx& f) { EXPECT_EQ(f.facade->colOfVisibleIndex(0, 2), 2); }},
      {"rowOfVisibleIndex", READ, [](Fx& f) { EXPECT_EQ(f.facade->rowOfVisibleIndex(0, 2), 2); }},
      {"lastVisibleCol", READ, [](Fx& f) { f.facade->lastVisibleCol(0); }},
      {"lastVisibleRow", READ, [](Fx& f) { f.facade->lastVisibleRow(0); }},
      {"getVisibleSize", READ,
       [](Fx& f) {
         int r = 0, c = 0;
         f.facade->getVisibleSize(0, &r, &c);
       }},
      {"getLayerSize", READ,
       [](Fx& f) {
         int r = 0, c = 0;
         f.facade->getLayerSize(0, &r, &c);
         EXPECT_GT(r, 0);
       }},
      {"addressToText", READ,
       [](Fx& f) {
         char out[64];
         f.facade->addressToText(&f.at, out, sizeof out, 0);
         EXPECT_STREQ(out, "D5");
       }},
      {"parseAddress", READ,
       [](Fx& f) {
         MAddress out;
         int n = 0;
         // The count that comes back is the number of characters used: all four of "$C$4", dollar
         // signs included.
         EXPECT_EQ(f.facade->parseAddress("$C$4", &f.a1, &out, &n), 1);
         EXPECT_EQ(n, 4);
       }},
      {"hasCell", READ, [](Fx& f) { EXPECT_EQ(f.facade->hasCell(&f.at), 0); }},
      {"isCellFilled", READ, [](Fx& f) { EXPECT_EQ(f.facade->isCellFilled(&f.at), 0); }},
      {"getCellRectClamped", READ,
       [](Fx& f) {
         MRect r;
         f.facade->getCellRectClamped(&f.a1, &f.at, &r);
       }},
      {"getItemRect", READ,
       [](Fx& f) {
         MRect r;
         f.facade->getItemRect(&f.a1, &f.a1, &f.at, &r);
       }},
      {"getRangeRect", READ,
       [](Fx& f) {
         MRect r;
         f.facade->getRangeRect(&f.a1, &f.range, &r);
       }},
      {"getFrameRect", READ,
       [](Fx& f) {
         MRect r;
         EXPECT_EQ(f.facade->getFrameRect(&f.a1, "Frame1", &r), 0);
       }},
      {"getColWidth", READ, [](Fx& f) { EXPECT_EQ(f.facade->getColWidth(0, 0), 72); }},
      {"getRowHeight", READ, [](Fx& f) { EXPECT_GT(f.facade->getRowHeight(0, 0), 0); }},
      {"isRowHidden", READ, [](Fx& f) { EXPECT_EQ(f.facade->isRowHidden(0, 1), 0); }},
      {"isColHidden", READ, [](Fx& f) { EXPECT_EQ(f.facade->isColHidden(0, 1), 0); }},
      {"addressFromPoint", READ, [](Fx& f) { f.facade->addressFromPoint(&f.a1, &f.point, 1); }},
      {"getFileName", READ, [](Fx& f) { EXPECT_EQ(f.facade->getFileName(), nullptr); }},
      {"parseRangeList", READ,
       [](Fx& f) {
         MRange r;
         r.init();
         int n = 0;
         // The list holds two areas, the block A1:B2 and the single cell C3, and the space after
         // the comma does not stop the parse. The range grows while parsing, so it has to be
         // initialised first and freed afterwards.
         EXPECT_EQ(f.facade->parseRangeList("A1:B2, C3", &f.a1, &r, &n), 1);
         EXPECT_EQ(r.getCount(), 2);
         r._free();
       }},
      {"getLayerNames", READ,
       [freeTexts](Fx& f) {
         int n = 0;
         char** names = f.facade->getLayerNames(&n);
         ASSERT_GE(n, 1);
         EXPECT_STREQ(names[0], "A");
         freeTexts(names, n);
       }},
      {"getLayerName", READ,
       [](Fx& f) {
         char* n = f.facade->getLayerName(0);
         EXPECT_STREQ(n, "A");
         MFree(n);
       }},
      {"loadScriptText", READ, [](Fx& f) { EXPECT_EQ(f.facade->loadScriptText("Script001"), nullptr); }},
      {"hasCloseScripts", READ, [](Fx& f) { EXPECT_EQ(f.facade->hasCloseScripts(), 0); }},
      {"runCloseScripts", READ, [](Fx& f) { f.facade->runCloseScripts(); }},
      {"runOpenScripts", READ, [](Fx& f) { f.facade->runOpenScripts(); }},
      {"startStoredLinks", READ, [](Fx& f) { f.facade->startStoredLinks(); }},
      {"getScriptFlags", READ, [](Fx& f) { EXPECT_EQ(f.facade->getScriptFlags("Script001"), -1); }},
      {"getScriptTextAt", READ, [](Fx& f) { EXPECT_EQ(f.facade->getScriptTextAt(0), nullptr); }},
      {"getScriptNames", READ,
       [freeTexts](Fx& f) {
         // With no scripts in the model the count is 0, yet the array is still non-null and has to
         // be freed by the caller.
         int n = -1;
         char** names = f.facade->getScriptNames(&n);
         EXPECT_EQ(n, 0);
         EXPECT_NE(names, nullptr);
         freeTexts(names, n);
       }},
      {"nextScriptName", READ,
       [](Fx& f) {
         char* n = f.facade->nextScriptName();
         EXPECT_STREQ(n, "Script001");
         MFree(n);
       }},
      {"getScriptName", READ,
       [](Fx& f) {
         // Index 3 lies past the end of an empty script list. The answer is an empty string rather
         // than null, and the caller still frees it.
         char* n = f.facade->getScriptName(3);
         EXPECT_STREQ(n, "");
         MFree(n);
       }},
      {"getCurrencySettings", READ,
       [freeTexts](Fx& f) {
         char** t = f.facade->getCurrencySettings();
         ASSERT_NE(t, nullptr);
         // Set 0 of a model made without a controller: "$" before, "," thousands, "." decimal.
         EXPECT_STREQ(t[0], "$");
         // The sixteen strings form four groups of four, with set 0 at the start of each group:
         // indexes 0, 4, 8 and 12. The loop over 8 to 15 thus covers the thousands and decimal
         // marks of all four sets, each of which must be exactly one character long.
         EXPECT_STREQ(t[4], "");
         EXPECT_STREQ(t[8], ",");
         EXPECT_STREQ(t[12], ".");
         for (int i = 8; i < 16; ++i) EXPECT_EQ(std::strlen(t[i]), 1u) << i;
         freeTexts(t, 16);
       }},
      {"getFrameSettings", READ, [](Fx& f) { EXPECT_EQ(f.facade->getFrameSettings("Frame1"), nullptr); }},
      {"frameHitPart", READ, [](Fx& f) { EXPECT_EQ(f.facade->frameHitPart("Frame1", &f.a1, &f.point), -1); }},
      {"getFrameNames", READ,
       [freeTexts](Fx& f) {
         int n = -1;
         char** names = f.facade->getFrameNames(&n);
         EXPECT_EQ(n, 0);
         freeTexts(names, n);
       }},
      {"hasFrameWithRect", READ, [](Fx& f) { EXPECT_EQ(f.facade->hasFrameWithRect(0, &f.rect), 0); }},
      {"frameAt", READ,
       [](Fx& f) {
         // The pointer starts out as a non-null value that must not be used as text. Only if
         // frameAt clears it on a miss does the check for null hold.
         char* name = reinterpret_cast<char*>(&f);
         EXPECT_EQ(f.facade->frameAt(&f.a1, &f.point, &name), 0);
         EXPECT_EQ(name, nullptr);
       }},
      {"getLabelNameAt", READ, [](Fx& f) { EXPECT_EQ(f.facade->getLabelNameAt(0, nullptr), nullptr); }},
      {"getLabelNames", READ,
       [freeTexts](Fx& f) {
         int n = -1;
         char** names = f.facade->getLabelNames(&n);
         EXPECT_EQ(n, 0);
         freeTexts(names, n);
       }},
      {"getLabelRange", READ,
       [](Fx& f) {
         MRange r;
         r.init();
         EXPECT_EQ(f.facade->getLabelRange("Nothing", &r), 0);
         r._free();
       }},
      {"isLayerProtected", READ, [](Fx& f) { EXPECT_EQ(f.facade->isLayerProtected(0), 0); }},
      {"getLayerShowGrid", READ, [](Fx& f) { EXPECT_EQ(f.facade->getLayerShowGrid(0), 1); }},
      {"getDefaultSizes", READ,
       [](Fx& f) {
         int w = 0, h = 0;
         f.facade->getDefaultSizes(0, &w, &h);
         EXPECT_EQ(w, 72);
       }},
      {"getCellFormatAndFont", READ,
       [](Fx& f) {
         MFormat fm;
         MFont fn;
         fm.init();
         fn.init();
         f.facade->getCellFormatAndFont(&f.at, &fm, &fn);
       }},
      {"getPosition", READ, [](Fx& f) { EXPECT_EQ(f.facade->getPosition(), nullptr); }},
      {"getDDEItem", READ, [](Fx& f) { EXPECT_EQ(f.facade->getDDEItem(0), nullptr); }},
      {"getWindowScales", READ,
       [](Fx& f) {
         // The array starts at zero, so finding 1.0 in the last of its 32 entries shows that the
         // query wrote up to the end.
         float s[32] = {};
         f.facade->getWindowScales(s);
         EXPECT_EQ(s[31], 1.0f);
       }},
      {"isTextFrame", READ, [](Fx& f) { EXPECT_EQ(f.facade->isTextFrame("Frame1"), 0); }},
      {"getFrameText", READ,
       [](Fx& f) {
         char* t = f.facade->getFrameText("Frame1");
         EXPECT_STREQ(t, "");
         MFree(t);
       }},
      {"getNamedData", READ,
       [](Fx& f) {
         // Both outputs start with recognisable values. A name that is not found must leave the
         // length at 7, unlike renderFrameBitmap, which sets its length to 0 when there is no
         // frame.
         int n = 7;
         void* d = &f;
         EXPECT_EQ(f.facade->getNamedData("none", &n, &d), 0);
         EXPECT_EQ(n, 7);
       }},
      {"getCellAddInValue", READ, [](Fx& f) { f.facade->getCellAddInValue(&f.value); }},
      {"isLabelEdge", READ, [](Fx& f) { EXPECT_EQ(f.facade->isLabelEdge(&f.at, &f.range), 0); }},
      {"renderFrameBitmap", READ,
       [](Fx& f) {
         int n = 5;
         EXPECT_EQ(f.facade->renderFrameBitmap("Frame1", &n), nullptr);
         EXPECT_EQ(n, 0);
       }},
      {"renderFrameMetafile", READ,
       [](Fx& f) {
         int n = 5;
         EXPECT_EQ(f.facade->renderFrameMetafile("Frame1", &n), nullptr);
       }},
      {"setNamedData", WRITE, [](Fx& f) { f.facade->setNamedData("Chart", 3, "abc"); }},
      {"setWindowScales", WRITE,
       [](Fx& f) {
         float s[32];
         for (float& x : s) x = 1.0f;
         f.facade->setWindowScales(s);
       }},
      {"isNamed", DIRECT, [](Fx& f) { EXPECT_EQ(f.facade->isNamed(), 0); }},
      {"isModified", DIRECT, [](Fx& f) { f.facade->isModified(); }},
      {"getInterestCount", DIRECT, [](Fx& f) { EXPECT_EQ(f.facade->getInterestCount(), 0); }},
      {"getUndoCount", DIRECT, [](Fx& f) { f.facade->getUndoCount(); }},
      {"getRedoCount", DIRECT, [](Fx& f) { f.facade->getRedoCount(); }},
      {"getLayerCount", DIRECT, [](Fx& f) { EXPECT_GE(f.facade->getLayerCount(), 1); }},
      {"usesRealTimeData", DIRECT, [](Fx& f) { EXPECT_EQ(f.facade->usesRealTimeData(), 0); }},
      {"getRowHeaderWidth", DIRECT, [](Fx& f) { EXPECT_EQ(f.facade->getRowHeaderWidth(), 36); }},
      {"getColHeaderHeight", DIRECT, [](Fx& f) { EXPECT_EQ(f.facade->getColHeaderHeight(), 18); }},
      {"getScriptCount", DIRECT, [](Fx& f) { EXPECT_EQ(f.facade->getScriptCount(), 0); }},
      {"getLabelCount", DIRECT, [](Fx& f) { f.facade->getLabelCount(); }},
      {"getUndoDepth", DIRECT, [](Fx& f) { f.facade->getUndoDepth(); }},
      {"isAutoRecalc", DIRECT, [](Fx& f) { f.facade->isAutoRecalc(); }},
      {"getCalcMode", DIRECT, [](Fx& f) { f.facade->getCalcMode(); }},
      {"getIterations", DIRECT, [](Fx& f) { f.facade->getIterations(); }},
      {"getSaveType", DIRECT, [](Fx& f) { f.facade->getSaveType(); }},
      {"setSaveType", DIRECT, [](Fx& f) { f.facade->setSaveType(3); }},
      {"getPrintHead", READ, [](Fx& f) {
         // Receives a copy of the settings through the pointer; headings are expected to be on in
         // a new model.
         MPrintHead h;
         f.facade->getPrintHead(&h);
         EXPECT_EQ(h.getHeadings(), 1);
       }},
      {"getPassword", DIRECT, [](Fx& f) { EXPECT_NE(f.facade->getPassword(), nullptr); }},
      {"getDDEItemCount", DIRECT, [](Fx& f) { EXPECT_EQ(f.facade->getDDEItemCount(), 0); }},
  };
}

// Another thread holds the model's lock (write for READ and DIRECT cases, read for WRITE
// ones) while the operation runs: a query that takes the lock cannot finish until it is let
// go; a direct read finishes regardless.
void checkLocks(Fx& f, const std::vector<QueryCase>& cases) {
  // Each case gets its own holder thread and its own pair of promises, since a promise can be
  // fulfilled only once. The sequence is fixed: lock held, query started, waiting observed, lock
  // released, query finished, holder joined.
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.op);
    std::promise<void> held, release;
    std::thread holder([&] {
      // For a WRITE case the holder takes only the read lock, because an operation that merely
      // read could share it and finish, which would fail the check. For the other kinds it takes
      // the write lock, which keeps readers out as well. The same thread that takes the lock also
      // gives it back.
      if (c.lock == WRITE) f.model->lock.readLock(); else f.model->lock.writeLock();
      held.set_value();
      release.get_future().wait();
      if (c.lock == WRITE) f.model->lock.readUnlock(); else f.model->lock.writeUnlock();
    });
    // Without this wait the query could reach the lock before the holder and finish at once, which
    // would look as if it took no lock.
    held.get_future().wait();
    // The async policy forces a separate thread. With a deferred start, the query would not run
    // until get(), and wait_for would report neither ready nor timeout.
    std::future<void> done = std::async(std::launch::async, [&] { c.call(f); });
    if (c.lock == DIRECT) {
      // Ten seconds is only an upper limit, as wait_for returns as soon as the query is done. The
      // 30 milliseconds in the other branch are really spent on each case that locks as expected.
      // Both checks are EXPECT and not ASSERT, because leaving the function here would destroy a
      // thread that is still joinable and end the program.
      EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "waited for the lock";
    } else {
      EXPECT_EQ(done.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout)
          << "did not wait for the lock";
    }
    // The release has to come before get(). Otherwise this thread would wait for the query, the
    // query for the lock, and the holder for the release, and none would move on.
    release.set_value();
    done.get();
    // The holder uses the promises by reference, so it must have ended before they are destroyed
    // at the end of this pass of the loop.
    holder.join();
    // Queries post nothing.
    facadetest::drain(f.model);
    EXPECT_TRUE(f.model->take().empty());
  }
}

TEST(MVornModelOps, QueriesTakeTheLockTheirKindSays) {
  Fx f;
  checkLocks(f, queryCases());
}

// Operations whose work belongs to code outside the core library say so and post nothing.
TEST(MVornModelOps, OperationsOfAbsentSubsystemsAnswerNotAvailable) {
  Fx f;
  // The refusal is reported through the caller's error holder as MERR_GENERAL. The calls further
  // down have no such holder and answer with null, 0 or nothing at all.
  f.facade->printPagesLocked(f.dummy<MDraw>(), &f.rect, f.dummy<MPrintHead>(), 1, 1, &f.err);
  EXPECT_EQ(f.err.getErrorCode(), MERR_GENERAL);
  {
    // The facade hands drawCells on to the model, which draws nothing for an update area
    // away from the view (the drawing is never touched).
    MRect away{500, 500, 10, 10};
    f.facade->drawCells(f.dummy<MDraw>(), &f.rect, &away, &f.a1, &f.sel, 0x10, nullptr, 18, 36, -1, nullptr,
                        nullptr, nullptr, 0, 0);
  }
  EXPECT_EQ(f.facade->paginate(&f.rect, f.dummy<MPrintHead>()), nullptr);
  f.facade->drawPrintPage(f.dummy<MDraw>(), nullptr, 1, &f.rect, 1.0f, nullptr);
  EXPECT_EQ(f.facade->startPrintJob("job", nullptr), 0);
  f.facade->setPosition(nullptr);
  // An unknown frame kind builds no frame and posts nothing.
  f.facade->addFrameOfKind(12345, &f.at, &f.rect, 1, 0, H, &f.sel);
  // Draining first gives a request that was posted by mistake time to be recorded, so that the
  // empty result covers all the calls above.
  facadetest::drain(f.model);
  EXPECT_TRUE(f.model->take().empty());
}

// The cell text and navigation queries read under the lock as well; their model queries land
// with the cell entry and navigation code.
std::vector<QueryCase> navigationCases() {
  return {
      {"getCellEditText", READ, [](Fx& f) { EXPECT_EQ(f.facade->getCellEditText(&f.at, 0), nullptr); }},
      {"getCellDisplayText", READ, [](Fx& f) { EXPECT_EQ(f.facade->getCellDisplayText(&f.at), nullptr); }},
      {"findDataEdgeLeft", READ, [](Fx& f) { MAddress o; f.facade->findDataEdgeLeft(0, &f.at, &o); }},
      {"findDataEdgeRight", READ, [](Fx& f) { MAddress o; f.facade->findDataEdgeRight(0, &f.at, &o); }},
      {"findDataEdgeUp", READ, [](Fx& f) { MAddress o; f.facade->findDataEdgeUp(0, &f.at, &o); }},
      {"findDataEdgeDown", READ, [](Fx& f) { MAddress o; f.facade->findDataEdgeDown(0, &f.at, &o); }},
      {"getLastCell", READ, [](Fx& f) { MAddress o = f.at; f.facade->getLastCell(&o); }},
  };
}

TEST(MVornModelOps, CellTextAndNavigationQueriesTakeTheReadLock) {
  Fx f;
  checkLocks(f, navigationCases());
}

// Forwarded operations: set-up, clean-up, observers, redisplay, and the destructor.
TEST(MVornModelOps, ForwardedOperationsReachTheModel) {
  // Built by hand instead of through Fx, because the test needs the facade before set-up, after
  // clean-up and during its destruction, and Fx would already have called setUp.
  auto* facade = new MVornModel(&RecordingModel::make);
  RecordingModel* model = RecordingModel::last();
  EXPECT_EQ(model->getThreadNum(), 0);
  {
    // Before set-up nothing would carry a request out: refused at once, not waited for.
    MException early;
    early._init();
    EXPECT_EQ(facade->recalc(nullptr, 0), 0);
    // A refused call with a caller's error holder returns without waiting and leaves the code at
    // 0. A caller therefore cannot learn from the holder that the request was never carried out,
    // whereas recalc reports it by returning 0.
    facade->clearRange(nullptr, nullptr, 0, &early);
    EXPECT_EQ(early.getErrorCode(), 0);
    early._destroy();
  }
  facade->setUp(nullptr);
  EXPECT_GT(model->getThreadNum(), 0);
  // The observers are locals of the test. One of them is still registered when the facade is
  // deleted, which works because the deletion comes before they go out of scope.
  modeltest::RecordingInterest one, two;
  facade->addInterest(&one);
  facade->addInterest(&two);
  facade->addInterest(&two);  // no duplicates
  EXPECT_EQ(facade->getInterestCount(), 2);
  facade->redisplayAll();
  // The comparison is with a list of exactly one entry, so a second redisplay notice to the same
  // observer would fail as well.
  EXPECT_EQ(one.take(), std::vector<std::string>{"redisplay"});
  facade->removeInterest(&two);
  EXPECT_EQ(facade->getInterestCount(), 1);
  facade->cleanUp(nullptr);
  // The queue is closed: requests are refused at once, queries still answer.
  EXPECT_EQ(facade->recalc(nullptr, 0), 0);
  EXPECT_EQ(facade->setUndoDepth(3), 0);
  MException err;
  err._init();
  facade->clearRange(nullptr, nullptr, 0, &err);
  EXPECT_EQ(err.getErrorCode(), 0);
  err._destroy();
  // Answers are those of fresh result records.
  MSelection restored;
  restored.init();
  // With the queue closed, undo answers 0 instead of the 1 that the running model gives, and it
  // accepts null for the selection.
  EXPECT_EQ(facade->undo(nullptr, 0, &restored), 0);
  restored.free();
  // The address starts as a real cell so that the check means something: a refused find overwrites
  // it with an empty address instead of leaving it alone.
  MAddress found(1, 1, 0);
  facade->find("x", 0, 0, nullptr, nullptr, &found);
  EXPECT_TRUE(found.isEmpty());
  MFont font;
  font.init("10.Helvetica");
  // On refusal the font index is -1, where the running model of the request cases answers 7.
  EXPECT_EQ(facade->addFont(&font), -1);
  EXPECT_EQ(facade->getColWidth(0, 0), 72);
  // The count is compared with its value just before the deletion, not with zero, so models that
  // are alive elsewhere do not matter. A drop of one shows that the facade destroys the model it
  // created.
  int before = facadetest::recordingModelsAlive();
  delete facade;
  EXPECT_EQ(facadetest::recordingModelsAlive(), before - 1);
}

// The operations the facade's header declares in its public part: the name before the first
// parenthesis of every declaration (constructors and operators aside).
std::set<std::string> declaredOperations() {
  // The header is read as text at run time, so the source tree must be present where the test
  // runs. If the file cannot be opened, the loop reads nothing and the set stays empty, which the
  // caller checks for.
  std::ifstream in(std::string(VORN_TEST_SOURCE_DIR) + "/../core/model/MVornModel.h");
  std::set<std::string> names;
  // Matches an indented line with an optional virtual or static, then type text taken as short as
  // possible, then the name directly in front of a parenthesis. From "  int getColWidth(int layer,
  // int col);" it captures getColWidth. The type text cannot contain a parenthesis, so the match
  // stops at the first one. A leading tilde is kept, which makes the destructor count as an
  // operation.
  const std::regex declaration(R"(^\s+(?:virtual\s+|static\s+)?[\w:<>*&\s]*?(~?\b\w+)\()");
  bool inside = false;
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 tests for a prefix. Scanning starts at this exact class line and ends
    // at the line that begins with " private:", so changing the wording or indentation of either
    // in the header changes what is collected.
    if (line.rfind("class MVornModel : public MObject", 0) == 0) inside = true;
    else if (inside && line.rfind(" private:", 0) == 0) break;
    std::smatch m;
    const size_t text = line.find_first_not_of(' ');
    // The test for npos has to stand before compare, which throws when its start position lies
    // beyond the end of the line. Comment lines are skipped because a sentence with a parenthesis
    // could look like a declaration.
    if (!inside || text == std::string::npos || line.compare(text, 2, "//") == 0) continue;
    if (std::regex_search(line, m, declaration) && m[1] != "MVornModel" && m[1].str().rfind("operator", 0) != 0)
      names.insert(m[1]);
  }
  return names;
}

// Compares the header's declarations with the labels of the case tables in both directions. Adding
// an operation to the class without a case fails here, and so does a case whose label no longer
// matches a declaration; renaming an operation in the header alone triggers both.
TEST(MVornModelOps, EveryOperationIsDriven) {
  std::set<std::string> driven;
  // Only the request labels can carry a remark after the name, so only they go through baseName.
  // Query and navigation labels must be the bare operation name.
  for (const auto& c : requestCases()) driven.insert(baseName(c.op));
  for (const auto& c : queryCases()) driven.insert(c.op);
  for (const auto& c : navigationCases()) driven.insert(c.op);
  // Driven by the other tests of this file, and the painting passes by MPaintTest.cpp.
  for (const char* op : {"~MVornModel", "drawCells", "drawFrames", "excludeOpaqueFrames", "drawCell",
                         "printPagesLocked", "paginate",
                         "drawPrintPage", "startPrintJob", "newDDEItem", "setPosition", "setUp", "cleanUp",
                         "addInterest", "removeInterest", "redisplayAll"})
    driven.insert(op);
  std::set<std::string> declared = declaredOperations();
  // Stops the test when the header was not found or the scan broke off early. With too few names,
  // the search for undriven operations would find nothing and seem to pass.
  ASSERT_GT(declared.size(), 100u) << "the header could not be read";
  std::vector<std::string> undriven, unknown;
  // set_difference needs both inputs sorted by the same order, which std::set guarantees. The
  // first call keeps names that only the header has, the second those that only the tables have.
  std::set_difference(declared.begin(), declared.end(), driven.begin(), driven.end(), std::back_inserter(undriven));
  std::set_difference(driven.begin(), driven.end(), declared.begin(), declared.end(), std::back_inserter(unknown));
  EXPECT_TRUE(undriven.empty()) << "declared but driven by no case: " << ::testing::PrintToString(undriven);
  EXPECT_TRUE(unknown.empty()) << "cases for operations the class does not declare: "
                               << ::testing::PrintToString(unknown);
}

}  // namespace
