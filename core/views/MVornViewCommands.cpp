// The workbook commands of the workbook view: what each command id does to the model or to
// the sheet view, the statement it records for the script recorder, and when it is available.

#include <cstdio>
#include <cstring>

#include "base/MAddress.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "base/MSelection.h"
#include "controller/MGController.h"
#include "draw/MFormat.h"
#include "model/MClipStream.h"
#include "model/MVornModel.h"
#include "views/MScriptText.h"
#include "views/MSheetView.h"
#include "views/MVornView.h"

namespace {

// An MException for the length of a scope.
struct LocalException {
  // Ties the hand-called _init and _destroy to a scope, so an early return in the run methods
  // still releases the exception. Copying is deleted because a copy would run _destroy twice on
  // one _init.
  MException e;
  LocalException() { e._init(); }
  ~LocalException() { e._destroy(); }
  LocalException(const LocalException&) = delete;
  LocalException& operator=(const LocalException&) = delete;
};

// Passes the exception on without testing whether an error is stored in it, so callers use it
// unconditionally after an operation. Without a controller the error is dropped.
void showError(MException* e) {
  if (MGController* c = theController) c->showError(e);
}

// Accepts null so that callers can pass a formatter's result straight in. The statement still
// belongs to the caller, who frees it after this returns.
void record(const char* statement) {
  if (statement == nullptr) return;
  if (MGController* c = theController) c->recordScript(statement);
}

// The template of a string-table id, loaded for one use.
struct Template {
  // Owned by this object and released with MFree, so a pointer obtained from get() is valid only
  // while the Template lives. It stays null when there is no controller.
  char* text = nullptr;
  explicit Template(int id) {
    if (MGController* c = theController) text = c->getCharRes(id);
  }
  ~Template() { MFree(text); }
  Template(const Template&) = delete;
  Template& operator=(const Template&) = delete;
  // Gives the formatter a valid string even when the template could not be loaded.
  const char* get() const { return text != nullptr ? text : ""; }
};

// One paste command: mode goes to model->paste, keyword into the recorded statement. An empty
// keyword records the statement without an argument.
struct Paste {
  unsigned id;
  int mode;
  const char* keyword;
};
// For example, id 4963 leads to runPaste(3, "TRANSPOSE"), which records the keyword in double
// quotes.
constexpr Paste kPastes[] = {{4933, 0, ""},          {4961, 1, "VALUES"},     {4962, 2, "FORMAT"},
                             {4963, 3, "TRANSPOSE"}, {4966, 4, "INSERTDOWN"}, {4967, 5, "INSERTRIGHT"},
                             {4964, 6, "MOVE"},      {4943, 7, "LINK"}};

struct ClearKind {
  unsigned id;
  const char* keyword;
  // Values 0 to 4 are handed to model->clearSpecial unchanged.
  int what;  // -1: clear the current cell only
};
constexpr ClearKind kClears[] = {{5089, "SINGLECELL", -1}, {5090, "FORMAT", 0},  {5091, "VALUES", 1},
                                 {5092, "FORMULAS", 2},    {5093, "STRINGS", 3}, {5094, "NUMBERS", 4}};

struct Chart {
  unsigned id;
  int kind;
};
// The kinds 0 to 14 appear once each but not in id order (5537 is 1, 5539 is 0), so the kind has
// to be looked up and cannot be computed from the id.
constexpr Chart kCharts[] = {{5537, 1},  {5538, 3},  {5539, 0}, {5540, 2},  {5541, 14},
                             {5542, 8},  {5543, 11}, {5544, 6}, {5545, 7},  {5546, 10},
                             {5547, 13}, {5548, 4},  {5549, 9}, {5550, 5},  {5551, 12}};

struct DisplayFormat {
  unsigned id;
  const char* keyword;
  // -1 means that no number of decimals is recorded or set. With 2, scriptFormatString records the
  // number too, and runFormat adds SET_DECIMALS to the mask.
  int decimals;
  uint16_t code;
};
// Id 5256 has no row here and is also left out of isPlainCommand, so canExecute refuses it. Both
// places have to change together when an id is added.
constexpr DisplayFormat kDisplayFormats[] = {
    {5250, "CURRENCY", 2, 0x402},   {5251, "PERCENT", 2, 0x282},    {5252, "GENERAL", -1, 0},
    {5253, "SCIENTIFIC", 2, 0x242}, {5254, "FIXED", 2, 0x202},      {5255, "HMS12", -1, 0x640},
    {5257, "THOUSANDS", 2, 0x432},  {5258, "TEXT", -1, 0x40},       {5259, "CURRENCY1", 2, 0x402},
    {5260, "CURRENCY2", 2, 0x412},  {5261, "CURRENCY3", 2, 0x422},  {5262, "HMS12", -1, 0x640},
    {5263, "HM12", -1, 0x641},      {5264, "HMS24", -1, 0x642},     {5265, "HM24", -1, 0x643},
    {5266, "PAREN", 2, 0x432},      {5267, "HIDDEN", -1, 0x80},     {5268, "DD-MON-YY", -1, 0x603},
    {5269, "MON-DD-YY", -1, 0x60D}, {5270, "DD-MON", -1, 0x602},    {5271, "MON-DD", -1, 0x60E},
    {5272, "MM/DD/YY", -1, 0x600},  {5273, "MM/DD", -1, 0x601},     {5274, "DD.MM.YY", -1, 0x628}};

// A single row serves two commands, one for the text and one for the background. The background id
// is the text id plus 32, for example 5283 and 5315 for RED. The id 5321 that falls in the gap is
// handled separately in runFormat.
struct Colour {
  unsigned text;
  unsigned background;
  const char* name;
  uint32_t rgb;
};
constexpr Colour kColours[] = {{5281, 5313, "BLACK", 0x000000}, {5282, 5314, "WHITE", 0xFFFFFF},
                               {5283, 5315, "RED", 0xFF0000},   {5284, 5316, "GREEN", 0x00FF00},
                               {5285, 5317, "BLUE", 0x0000FF},  {5286, 5318, "GRAY", 0x808080},
                               {5287, 5319, "YELLOW", 0xFFFF00}, {5288, 5320, "CYAN", 0x00FFFF},
                               {5290, 5322, "LTGRAY", 0xCCCCCC}, {5291, 5323, "MAGENTA", 0xFF00FF}};

struct SizeCommand {
  unsigned id;
  bool rows;
  // A negative code in place of a real size, given to setRowHeights or setColWidths. Rows and
  // columns share the codes: hiding is -2 for both.
  int size;
  const char* keyword;  // null: no statement
};
constexpr SizeCommand kSizes[] = {{5345, true, -2, "HIDE"},  {5346, false, -2, "HIDE"}, {5347, true, -3, "SHOW"},
                                  {5348, false, -3, "SHOW"}, {5351, true, -1, "RESET"}, {5352, false, -1, "RESET"},
                                  {5410, true, -4, nullptr}, {5409, false, -4, nullptr},
                                  {5412, true, -5, nullptr}, {5411, false, -5, nullptr}};

// Indexed by id - 5378, so the seven entries must match the range 5378 to 5384 that runCommand
// tests.
constexpr int kBorders[] = {0, 0x2DB4, 0x36D8, 0x3FFC, 0xC90, 5, 6};
// Indexed by id - 6081 for the ten ids up to 6090; 6084, for example, selects 1.0.
constexpr float kZooms[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f, 3.0f, 5.0f, 10.0f};

bool inRange(unsigned id, unsigned first, unsigned last) { return id >= first && id <= last; }

// The ids available whenever no cell is being edited.
bool isPlainCommand(unsigned id) {
  // Single ids that lie outside the ranges below. 5290 and 5291 stand here because the text colour
  // range stops at 5288 and 5289 is no command.
  static const unsigned singles[] = {4934, 4941, 4993, 4994, 4995, 4997, 4998, 4999, 5155, 5156, 5190, 5191,
                                     5192, 5193, 5290, 5291};
  for (unsigned s : singles)
    if (id == s) return true;
  // command() asks canExecute first, so a new row in one of the tables has no effect until its id
  // is also accepted here or by another test in canExecute. The ranges include both ends.
  return inRange(id, 5026, 5031) || inRange(id, 5089, 5094) || inRange(id, 5185, 5188) ||
         inRange(id, 5218, 5223) || inRange(id, 5250, 5255) || inRange(id, 5257, 5274) ||
         inRange(id, 5281, 5288) || inRange(id, 5313, 5323) || inRange(id, 5378, 5384) ||
         inRange(id, 5473, 5480) || inRange(id, 5697, 5707) || inRange(id, 6081, 6090);
}

// Whether the clipboard's link names this workbook (application "Vorn2", topic the
// workbook's file name).
bool linkIsOwn(MClipStream& clip, MVornModel* model) {
  // The link has to be selected with readLink before the stream length and the data are asked for.
  clip.readLink();
  int n = clip.getStreamLen();
  if (n <= 0) return false;
  // One byte more than the stream, for the terminator added below; the clipboard data need not end
  // in a zero.
  char* data = static_cast<char*>(MMalloc(n + 1));
  if (data == nullptr) return false;
  // The read may deliver fewer bytes than announced, so n is replaced by the real count. A failed
  // read counts as zero bytes, which leaves an empty string that cannot match the application
  // name.
  n = clip.read(data, n);
  if (n < 0) n = 0;
  data[n] = '\0';
  bool own = false;
  size_t appLength = std::strlen(data);
  // The data holds the application, a zero, then the topic. "Vorn2" has length 5, so the topic
  // starts at offset 6 and n must be at least 6. If n is 5, the zero found was the added
  // terminator and there is no topic, so nothing beyond the buffer is read.
  if (std::strcmp(data, "Vorn2") == 0 && static_cast<int>(appLength) + 1 <= n) {
    const char* topic = data + appLength + 1;
    char* name = model != nullptr ? model->getFileName() : nullptr;
    own = std::strcmp(topic, name != nullptr ? name : "") == 0;
    MFree(name);
  }
  MFree(data);
  return own;
}

}  // namespace

// Loads the template, fills in one argument and records the result. A null argument is replaced by
// an empty string, so the formatter receives a valid pointer. The formatted statement is freed
// here once the recorder has returned.
void MVornView::recordTemplate(int id, const char* argument) {
  Template t(id);
  char* s = formatStatement(t.get(), argument != nullptr ? argument : "");
  record(s);
  MFree(s);
}

// Records a row or column size statement with the range written out as text. If the first
// allocation fails, nothing is recorded, but the caller still carries out the size change.
void MVornView::recordSize(const char* templ, const char* keyword, const MRange* range) {
  int size = 64;
  char* text = static_cast<char*>(MMalloc(size));
  if (text == nullptr) return;
  text[0] = '\0';
  MSelection* sel = getCurSelection();
  // The base address is row 0, column 0 on the selection's layer, of which only the low 16 bits
  // are kept. Without a selection, layer 0 is used.
  MAddress base(0, 0, sel != nullptr ? (sel->getLayer() & 0xFFFF) : 0);
  // Buffer and size go in by address, so the call can replace the buffer. Use text afterwards, not
  // a copy of the pointer taken earlier, and free that.
  model->getRangeText(range, &base, &text, &size);
  // The range text is placed between double quotes in the templates, so it has to pass through
  // doubleQuotes first.
  std::string quoted = MSheetView::doubleQuotes(text);
  // The number of placeholders in templ must fit: two when a keyword is given, one when it is
  // null, as in the SMART statements.
  char* s = keyword != nullptr ? formatStatement(templ, keyword, quoted.c_str()) : formatStatement(templ, quoted.c_str());
  record(s);
  MFree(s);
  MFree(text);
}

void MVornView::scriptColorString(const char* colourName, int background) {
  Template t(background != 0 ? 9041 : 9042);
  char* s = formatStatement(t.get(), colourName != nullptr ? colourName : "");
  record(s);
  MFree(s);
}

// Two templates are needed because they take a different number of arguments: "TEXT" with -1 uses
// 9043 with the keyword alone, "CURRENCY" with 2 uses 9050 with the keyword and the number.
void MVornView::scriptFormatString(const char* keyword, int decimals) {
  Template t(decimals == -1 ? 9043 : 9050);
  char* s = decimals == -1 ? formatStatement(t.get(), keyword) : formatStatement(t.get(), keyword, decimals);
  record(s);
  MFree(s);
}

// Decides whether a command is available now. The tests run from the most specific id to
// isPlainCommand, and an id that matches none of them is refused. command() relies on this, so the
// run methods can take the conditions checked here as given.
int MVornView::canExecute(int command, int* state) {
  if (state != nullptr) *state = 0;
  if (sheetView == nullptr || model == nullptr) return 0;
  unsigned id = static_cast<unsigned>(command);
  const int editing = sheetView->isEditing();
  MSelection* sel = sheetView->getCurSelection();
  const MRange* range = sheetView->getCurRangePtr();
  // A missing range counts as zero pairs, which the tests below treat as a selection of just the
  // current cell.
  const int pairs = range != nullptr ? range->getCount() : 0;
  if (id == 4929) return model->getUndoCount() != 0 ? 1 : 0;
  if (id == 4930) return model->getRedoCount() != 0 ? 1 : 0;
  // These stay available while a cell is being edited. For cut and copy, runCommand then works on
  // the edit view instead of the model.
  if (id == 4931 || id == 4932 || id == 4935 || inRange(id, 5345, 5352) || inRange(id, 5409, 5412)) return 1;
  if (id == 4933 || id == 4961 || id == 4962 || id == 4963 || id == 4964 || id == 4966 || id == 4967) {
    // A plain paste is allowed during editing because it goes into the edit view; the special
    // pastes work on cells and are refused.
    if (id != 4933 && editing != 0) return 0;
    MClipStream clip(theHAB);
    // 4962 and 4964 need the private clipboard format; for the other pastes plain text is enough.
    if (id == 4962 || id == 4964) return clip.hasPrivate() != 0 ? 1 : 0;
    return clip.hasText() != 0 || clip.hasPrivate() != 0 ? 1 : 0;
  }
  if (id == 4943) {
    if (editing != 0) return 0;
    MClipStream clip(theHAB);
    if (clip.hasLink() == 0) return 0;
    // A link back to this same workbook is refused.
    return linkIsOwn(clip, model) ? 0 : 1;
  }
  if (inRange(id, 4936, 4939)) {
    // Cells can be shifted for a single block only; runMoveCells looks at the first pair and no
    // further.
    if (editing != 0 || pairs > 1) return 0;
    if (pairs == 0) return 1;
    MAddress lo, hi;
    range->getItem(0, lo, hi);
    if (hi.isEmpty()) return 1;
    sortAddresses(lo, hi);
    int rows = 0, cols = 0;
    model->getLayerSize(getCurLayer(), &rows, &cols);
    // A block that fills the whole height has nothing below it to shift. With 100 rows, a block of
    // rows 0 to 99 refuses 4937 and 4939, while 4936 and 4938 remain available. The next test does
    // the same for the width.
    if (id == 4937 || id == 4939) return lo.getRow() == 0 && hi.getRow() == rows - 1 ? 0 : 1;
    return lo.getCol() == 0 && hi.getCol() == cols - 1 ? 0 : 1;
  }
  if (inRange(id, 5442, 5445)) return editing == 0 && pairs == 1 ? 1 : 0;
  if (inRange(id, 5537, 5551)) return editing == 0 && pairs >= 1 ? 1 : 0;
  if (id == 5575 || id == 5576) return editing == 0 && sel != nullptr && sel->isFrameSelected() != 0 ? 1 : 0;
  if (isPlainCommand(id)) return editing == 0 ? 1 : 0;
  return 0;
}

int MVornView::command(unsigned id, int& handled) {
  // Set before the availability test, so an unavailable command also counts as handled and is not
  // passed on by the dispatcher. The return value tells the two cases apart.
  handled = 1;
  int state = 0;
  if (canExecute(static_cast<int>(id), &state) == 0) return 0;
  LocalException e;
  // Operations that report through this exception are shown here once. Those with a local
  // exception of their own show it themselves, and this one then stays as it was initialised.
  runCommand(id, &e.e);
  showError(&e.e);
  return 1;
}

// Pastes from the clipboard into the current selection. The keyword must not be null, since its
// first character is tested. The statement is recorded before the paste, so it is there even if
// the paste fails.
void MVornView::runPaste(int mode, const char* keyword) {
  MClipStream clip(theHAB);
  LocalException e2;
  MSelection* sel = getCurSelection();
  std::string argument = keyword[0] != '\0' ? std::string("\"") + keyword + "\"" : std::string();
  recordTemplate(9038, argument.c_str());
  model->paste(sel, mode, &clip, sel, 0, &e2.e);
  showError(&e2.e);
}

// Closes or opens a gap by copying the cells beside the block: 4936 shifts to the left, 4937 up,
// 4938 to the right and 4939 down. Each case sets the region to copy and the distance; a single
// copyByOffset then does the work.
void MVornView::runMoveCells(unsigned id) {
  LocalException e4;
  MSelection* sel = getCurSelection();
  int layer = getCurLayer();
  int rows = 0, cols = 0;
  model->getLayerSize(layer, &rows, &cols);
  const MRange* range = sheetView->getCurRangePtr();
  // Without a range, the current cell serves as a block of one.
  MAddress lo = *sheetView->getCurAdPtr(), hi = lo;
  if (range != nullptr && range->getCount() > 0) {
    range->getItem(0, lo, hi);
    if (hi.isEmpty()) hi = lo;
    sortAddresses(lo, hi);
  }
  int minRow = lo.getRow(), minCol = lo.getCol(), maxRow = hi.getRow(), maxCol = hi.getCol();
  // A block over the full height is extended to theMAXROW for a sideways shift, so the region is
  // not cut off at the layer's present size. The next line does the same for columns in an up or
  // down shift.
  if (minRow == 0 && maxRow == rows - 1 && (id == 4936 || id == 4938)) maxRow = theMAXROW;
  if (minCol == 0 && maxCol == cols - 1 && (id == 4937 || id == 4939)) maxCol = theMAXCOL;
  MAddress from, to, offset(0, 0, 0);
  switch (id) {
    case 4936:
      // With rows 2 to 3 and columns 1 to 2, the region starts at row 2, column 3, and the offset
      // is -2 columns, so column 3 lands in column 1.
      from = MAddress(minRow, maxCol + 1, layer);
      to = MAddress(maxRow, theMAXCOL, layer);
      offset = MAddress(0, -(maxCol - minCol + 1), 0);
      break;
    case 4937:
      from = MAddress(maxRow + 1, minCol, layer);
      to = MAddress(theMAXROW, maxCol, layer);
      offset = MAddress(-(maxRow - minRow + 1), 0, 0);
      break;
    case 4938:
      // Here the region starts at the block itself. With columns 1 to 2 the offset is +2, so
      // column 1 moves to column 3 and the block's place becomes free.
      from = MAddress(minRow, minCol, layer);
      to = MAddress(maxRow, theMAXCOL, layer);
      offset = MAddress(0, maxCol - minCol + 1, 0);
      break;
    // This is 4939, since runCommand calls this method for 4936 to 4939 only.
    default:
      from = MAddress(minRow, minCol, layer);
      to = MAddress(theMAXROW, maxCol, layer);
      offset = MAddress(maxRow - minRow + 1, 0, 0);
      break;
  }
  MLocalRange region;
  region.init(&from, &to);
  model->copyByOffset(&region, &offset, 0, &e4.e, sel);
  showError(&e4.e);
}

// Places a new chart frame over the visible part of the sheet and lets the model create it from
// the current range.
void MVornView::runChart(int kind) {
  MSelection* sel = getCurSelection();
  const MAddress* anchor = sheetView->getAnchorAdPtr();
  int layer = anchor->getLayer();
  MAddress origin(0, 0, layer);
  MRect v{};
  model->getCellRectClamped(&origin, anchor, &v);
  MRect r{};
  sheetView->getViewRect(&r);
  // The view rectangle is divided by the zoom first; the header sizes are then subtracted as the
  // model gives them.
  r.scaleDown(sheetView->getViewScale());
  r.width -= static_cast<float>(model->getRowHeaderWidth());
  r.height -= static_cast<float>(model->getColHeaderHeight());
  r.x += v.x;
  r.y += v.y;
  // Leaves a margin of 90 on both sides when there is room: a width of 500 becomes 320, moved
  // right by 90. A width of 300 or less is used in full. The height works the same way with
  // margins of 30.
  if (r.width > 300) {
    r.x += 90;
    r.width -= 180;
  }
  if (r.height > 150) {
    r.y += 30;
    r.height -= 60;
  }
  // Bounded: a layer holds a limited number of frames.
  for (int guard = 0; guard < 100000 && model->hasFrameWithRect(layer, &r) != 0; ++guard) {
    // Steps diagonally until no frame has exactly this rectangle, so that charts made one after
    // another do not cover each other completely.
    r.x += 10;
    r.y += 10;
  }
  // The returned name belongs to the caller and is not needed here.
  char* name = model->newFrame(&r, &origin, kind, sheetView->getCurRangePtr(), 0, sel);
  MFree(name);
}

// Turns a format command into an MFormat whose setMask marks the parts to change, then applies it
// to the range or the current cell. Errors go into e, which command() shows.
void MVornView::runFormat(unsigned id, MException* e) {
  MFormat f;
  f.init();
  // Starts with nothing marked, so a branch has to name what it sets; the other fields of f keep
  // their initial values and are not meant to be applied.
  f.setMask = 0;
  bool set = true;
  if (inRange(id, 5218, 5223)) {
    if (id == 5221 || id == 5223) {
      if (id == 5221) f.attributes |= MFormat::WRAP;
      else f.attributes &= ~MFormat::WRAP;
      f.setMask = MFormat::SET_WRAP;
    } else {
      // 5220 is the id that falls through to 0. The value is placed from bit 8 up, so 5222 gives
      // 0x300.
      int align = id == 5218 ? 1 : id == 5219 ? 2 : id == 5222 ? 3 : 0;
      f.attributes = (f.attributes & ~MFormat::HALIGN) | (static_cast<uint32_t>(align) << 8);
      f.setMask = MFormat::SET_HALIGN;
    }
  } else if (inRange(id, 5697, 5707)) {
    // The offset 0 to 10 is added to 0x400, so 5699 gives 0x402. Only SET_DECIMALS is marked,
    // unlike the table formats below, which also mark SET_CODE.
    f.code = static_cast<uint16_t>(0x400 + (id - 5697));
    f.setMask = MFormat::SET_DECIMALS;
  } else {
    set = false;
    for (const DisplayFormat& d : kDisplayFormats) {
      if (d.id != id) continue;
      scriptFormatString(d.keyword, d.decimals);
      f.code = d.code;
      f.setMask = MFormat::SET_CODE | (d.decimals == 2 ? static_cast<uint32_t>(MFormat::SET_DECIMALS) : 0u);
      set = true;
    }
    for (const Colour& c : kColours) {
      if (c.text == id) {
        scriptColorString(c.name, 0);
        f.textColor.init(c.rgb);
        f.setMask = MFormat::SET_TEXT_COLOR;
        set = true;
      } else if (c.background == id) {
        scriptColorString(c.name, 1);
        f.backColor.init(c.rgb);
        // A colour of its own and the layer's background exclude each other: this clears the flag,
        // and 5321 below sets it again.
        f.attributes &= ~MFormat::LAYER_BACKGROUND;
        f.setMask = MFormat::SET_BACKGROUND;
        set = true;
      }
    }
    if (id == 5321) {
      scriptColorString("CLEAR", 1);
      f.backColor.init(0xFFFFFF);
      f.attributes |= MFormat::LAYER_BACKGROUND;
      f.setMask = MFormat::SET_BACKGROUND;
      set = true;
    }
  }
  // An id that no branch recognised leaves the model untouched.
  if (!set) return;
  MLocalRange target;
  const MRange* range = sheetView->getCurRangePtr();
  if (range != nullptr && range->getCount() > 0) target = *range;
  else target.init(sheetView->getCurAdPtr());
  model->applyFormat(&target, &f, 0, getCurSelection(), e);
}

// Carries out a command that canExecute has accepted. Branches return when done, so the order
// matters: the fixed cases come first, then the tables and ranges, and what remains goes to
// runFormat.
void MVornView::runCommand(unsigned id, MException* e) {
  MSelection* sel = getCurSelection();
  const MRange* curRange = sheetView->getCurRangePtr();
  const MAddress* cur = sheetView->getCurAdPtr();
  // "range or cell" and "filled range".
  MLocalRange rangeOrCell;
  if (curRange != nullptr && curRange->getCount() > 0) rangeOrCell = *curRange;
  else rangeOrCell.init(cur);
  // Three forms of the selection are in use: rangeOrCell falls back to the current cell, filled is
  // what the selection itself expands to, and curRange is passed on as it is to the fill commands.
  MLocalRange filled;
  sel->fillRange(&filled);
  const int editing = sheetView->isEditing();

  switch (id) {
    case 4929:
    case 4930: {
      recordTemplate(id == 4929 ? 9036 : 9037, nullptr);
      MSelection s;
      int done = id == 4929 ? model->undo(sel, 0, &s) : model->redo(sel, 0, &s);
      // The view takes over the returned selection only if a step was really undone or redone; s
      // is freed in both cases.
      if (done != 0) sheetView->select(&s);
      s.free();
      return;
    }
    case 4931: {
      MClipStream clip(theHAB);
      if (editing != 0) {
        sheetView->cutFromEditView(&clip);
        return;
      }
      LocalException e3;
      recordTemplate(9035, nullptr);
      // A cut is recorded as two statements, the one for copy and then the one for clear.
      recordTemplate(9032, "");
      model->cut(sel, 7, &clip, sel, 0, &e3.e);
      showError(&e3.e);
      return;
    }
    case 4932: {
      MClipStream clip(theHAB);
      if (editing != 0) {
        sheetView->copyFromEditView(&clip);
        return;
      }
      recordTemplate(9035, nullptr);
      model->copy(sel, 7, &clip);
      return;
    }
    case 4933:
      if (editing != 0) {
        MClipStream clip(theHAB);
        sheetView->pasteIntoEditView(&clip);
        return;
      }
      runPaste(0, "");
      return;
    case 4934:
      recordTemplate(9032, "");
      model->clearSelection(sel, sel, 0, e);
      return;
    case 4935:
      sheetView->selectAll(1);
      return;
    case 4941: {
      int handled = 0;
      // 3932160 is 0x3C shifted left by 16, the code that winChar produces for F2, so the command
      // acts like that key.
      sheetView->handleChar(3932160, 0, handled);
      return;
    }
    default:
      break;
  }
  for (const Paste& p : kPastes)
    if (p.id == id) {
      runPaste(p.mode, p.keyword);
      return;
    }
  for (const ClearKind& k : kClears)
    if (k.id == id) {
      std::string argument = std::string("\"") + k.keyword + "\"";
      recordTemplate(9032, argument.c_str());
      // Clears the current cell alone, even when a larger range is selected.
      if (k.what < 0) {
        MLocalRange one;
        one.init(cur);
        model->clearRange(&one, sel, 0, e);
      } else {
        model->clearSpecial(&rangeOrCell, k.what, sel, 0, e);
      }
      return;
    }
  if (id == 4993 || id == 4994 || id == 4995 || id == 4997 || id == 4998 || id == 4999) {
    // Skips the hole at 4996: 4993 to 4995 give 0 to 2, and 4997 to 4999 give 3 to 5.
    int type = id <= 4995 ? static_cast<int>(id - 4993) : static_cast<int>(id - 4997) + 3;
    model->convertCells(&rangeOrCell, type, sel, 0, e);
    return;
  }
  if (inRange(id, 4936, 4939)) {
    runMoveCells(id);
    return;
  }
  const MRange* r = curRange;
  switch (id) {
    case 5026: model->fillSmartRight(r, 0, sel, e); return;
    case 5027: model->fillSmartDown(r, 0, sel, e); return;
    case 5028: model->fillRight(r, 0, sel, e); return;
    case 5029: model->fillDown(r, 0, sel, e); return;
    case 5030: model->fillWithBase(cur, r, 0, sel, e); return;
    case 5031: model->fillSmartWithBase(cur, r, 0, sel, e); return;
    case 5155:
      recordTemplate(9048, "");
      model->recalc(sel->getCurrent(), 0);
      return;
    case 5156:
      recordTemplate(9048, "");
      model->recalcRange(sel->getCurrent(), &rangeOrCell, 0);
      return;
    default:
      break;
  }
  if (inRange(id, 5442, 5445)) {
    // Sorts by the single key 0. 5443 and 5445 use direction -1; 5442 and 5443 pass 1 as the third
    // argument, the other two pass 0. So 5445 means 0 with direction -1.
    const int keys[1] = {0};
    const int directions[1] = {(id == 5443 || id == 5445) ? -1 : 1};
    model->sortRange(&filled, 0, id <= 5443 ? 1 : 0, 1, keys, directions, 0, sel, e);
    return;
  }
  for (const SizeCommand& s : kSizes)
    if (s.id == id) {
      if (s.keyword != nullptr) recordSize(s.rows ? "SIZEROW( %s, \"%s\" )" : "SIZECOL( %s, \"%s\" )", s.keyword, &filled);
      if (s.rows) model->setRowHeights(&filled, s.size, sel, 0, e);
      else model->setColWidths(&filled, s.size, sel, 0, e);
      if (id == 5345 || id == 5346) {
        // After hiding, the current cell could lie in a hidden row or column, so the selection
        // moves to row 0, column 0 of the same layer with an empty range.
        MAddress a1(0, 0, sel->getLayer() & 0xFFFF);
        MLocalRange empty;
        sheetView->setAddressAndRange(&a1, &empty, 1);
      }
      return;
    }
  if (id == 5349 || id == 5350) {
    recordSize(id == 5349 ? "SIZEROW( SMART, \"%s\" )" : "SIZECOL( SMART, \"%s\" )", nullptr, &filled);
    if (id == 5349) model->fitRowHeights(&filled, 0, sel, e);
    else model->fitColWidths(&filled, 0, sel, e);
    return;
  }
  static const int styles[] = {1, 2, -2, -1};
  if (inRange(id, 5185, 5188) || id == 5190) {
    // 5190 is tested before the table is indexed, since its offset of 5 would lie outside the four
    // styles.
    model->setFontStyle(id == 5190 ? 0 : styles[id - 5185], &filled, 0, sel, e);
    return;
  }
  if (inRange(id, 5191, 5193)) {
    static const char* const faces[] = {"Courier", "Helvetica", "Times New Roman"};
    model->setFontNameSize(faces[id - 5191], -1, &filled, 0, sel, e);
    return;
  }
  if (inRange(id, 5378, 5384)) {
    model->setBorders(sel, kBorders[id - 5378], 0, sel, e);
    return;
  }
  if (inRange(id, 5473, 5480)) {
    model->insertAggregate(&rangeOrCell, static_cast<int>(id - 5473), sel, 0, e);
    return;
  }
  for (const Chart& c : kCharts)
    if (c.id == id) {
      runChart(c.kind);
      return;
    }
  if (id == 5575 || id == 5576) {
    // Only the first selected frame is moved.
    const char* name = sel->frameCount > 0 && sel->frames != nullptr ? sel->frames[0] : nullptr;
    model->frameToFront(name, id == 5575 ? 1 : -1, 0, sel);
    return;
  }
  if (inRange(id, 6081, 6090)) {
    sheetView->setViewScale(kZooms[id - 6081]);
    // The zoom changes how much of the sheet fits, so the current cell is scrolled back into view
    // before the redraw.
    sheetView->scrollToVisible(sheetView->getCurAdPtr(), 1);
    sheetView->update();
    return;
  }
  runFormat(id, e);
}
