// The program's settings in the user profile: see MAppSettings.h.
#include "MAppSettings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/MAddress.h"
#include "base/MDefaults.h"
#include "base/MMemory.h"
#include "controller/MGController.h"
#include "pm/prf.h"

namespace {

// Moves the settings between the profile and the fields of one object: the read methods bring
// stored values into range, the write methods put the fields back as they stand. Integers pass
// through readInt and parseInt, currency texts through bounded, so placeFrame can divide by the
// screen size that was read without testing it again. The order of reading matters for the
// currency texts: readCurrencyTable builds on the defaults of prepareCurrencyDefaults and on the
// useCurSys flag that readFlags sets.
const char* text(const char* s) { return s != nullptr ? s : ""; }

// Reads a text key directly, without writing a default: false when the key is missing or
// cannot be read whole.
bool queryText(const char* key, std::string& out) {
  out.clear();
  ULONG size = 0;
  // The size is asked first so that a text of any length fits the buffer; an entry of size 0
  // counts as missing.
  if (!PrfQueryProfileSize(HINI_USERPROFILE, MAppSettings::APP, key, &size) || size == 0) return false;
  std::vector<char> buffer(size + 5, 0);
  ULONG got = PrfQueryProfileString(HINI_USERPROFILE, MAppSettings::APP, key, nullptr, buffer.data(), size + 1);
  if (got == 0) return false;
  // The buffer is larger than size, so this index lies inside it and the text ends here at the
  // latest.
  buffer[size] = 0;
  out = buffer.data();
  return true;
}

// Cuts by bytes, which are whole characters in code page 850: a text of 11 bytes keeps its first
// 8. Null gives an empty text.
std::string bounded(const char* s) {
  std::string t = text(s);
  if (t.size() > static_cast<size_t>(MAppSettings::CURRENCY_TEXT_LIMIT)) t.resize(MAppSettings::CURRENCY_TEXT_LIMIT);
  return t;
}

}  // namespace

// Rows and columns add one to their constant while layers take theirs as it stands, so the three
// cannot be swapped for one formula.
int MAppSettings::maxRows() { return theMAXROW + 1; }
int MAppSettings::maxCols() { return theMAXCOL + 1; }
int MAppSettings::maxLayers() { return theMAXLAYER; }

MAppSettings::MAppSettings() {
  defFont.init();
  for (auto& c : currency) c.clear();
}

bool MAppSettings::parseInt(const char* s, long* value) {
  if (s == nullptr) return false;
  while (*s == ' ' || *s == '\t') ++s;
  // Kept in front of the sign, because strtol has to see the sign too.
  const char* start = s;
  if (*s == '+' || *s == '-') ++s;
  // Without this test a blank text would pass as 0, since strtol converts nothing and leaves end
  // at the terminator.
  if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(start, &end, 10);
  // A long can be wider than an int: 3000000000 then sets no errno and is refused by the INT_MAX
  // test.
  if (errno != 0 || v > INT_MAX || v < INT_MIN) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Anything left over refuses the whole text, so "12abc" and "1.5" are not read as 12 and 1.
  if (*end != 0) return false;
  *value = v;
  return true;
}

// The clamp comes last and so holds the default too. With the range 4 to 100, "2" gives 4, "900"
// gives 100 and "x" gives the default.
int MAppSettings::readInt(const char* key, int defaultValue, int low, int high) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", defaultValue);
  char* t = getDefault(key, number, APP);
  long v = defaultValue;
  if (t == nullptr || !parseInt(t, &v)) v = defaultValue;
  MFree(t);
  if (v < low) v = low;
  if (v > high) v = high;
  return static_cast<int>(v);
}

// The texts form four groups of four: decimal separator, thousands separator, prefix, suffix.
// Index 6 is therefore the prefix of the second group.
void MAppSettings::prepareCurrencyDefaults() {
  MGController* c = theController;
  const char* dec = c != nullptr ? c->getDecimalSeparator() : ".";
  const char* thou = c != nullptr ? c->getThousandsSeparator() : ",";
  const char* sym = c != nullptr ? c->getCurrencySymbol() : "$";
  int prefix = c != nullptr ? c->isCurrencyPrefix() : 1;
  currency[0] = bounded(dec);
  currency[1] = bounded(thou);
  // The symbol goes into one of the two slots and the other is emptied, so it cannot show on both
  // sides of an amount.
  currency[2] = prefix ? bounded(sym) : std::string();
  currency[3] = prefix ? std::string() : bounded(sym);
  currency[4] = ".";
  currency[5] = ",";
  currency[6] = "\xBE";  // the yen sign
  currency[7] = "";
  currency[8] = ".";
  currency[9] = ",";
  currency[10] = "\x9C";  // the pound sign
  currency[11] = "";
  currency[12] = bounded(dec);
  currency[13] = bounded(thou);
  currency[14] = "";
  currency[15] = "";
}

void MAppSettings::readLastFiles() {
  char key[24];
  for (int i = 0; i < LAST_FILES; ++i) {
    std::snprintf(key, sizeof key, "lastFile %d", i);
    if (!queryText(key, lastFiles[i])) lastFiles[i].clear();
  }
}

void MAppSettings::readFlags() {
  showTool = readInt("SHOWTOOL", 1, 0, 1);
  showStat = readInt("SHOWSTAT", 1, 0, 1);
  useEA = readInt("USEEA", 1, 0, 1);
  useCurSys = readInt("USECURSYS", 1, 0, 1);
  mgrOnTop = readInt("MGRONTOP", 1, 0, 1);
  inCellEdit = readInt("INCELLEDIT", 1, 0, 1);
  bufferRedraw = readInt("BUFFERREDRAW", 1, 0, 1);
}

void MAppSettings::readPlacement() {
  // A saved screen of no size would divide by zero when the placement is scaled.
  screenWid = readInt("ScreenWid", 640, 1, 1000000);
  screenHi = readInt("ScreenHi", 480, 1, 1000000);
  // A position may be negative and a size may be 0 here; placeFrame corrects both when it builds
  // the rectangle.
  appWinX = readInt("AppWinX", 20, -1000000, 1000000);
  appWinY = readInt("AppWinY", 20, -1000000, 1000000);
  appWinHi = readInt("AppWinHi", 420, 0, 1000000);
  appWinWid = readInt("AppWinWid", 600, 0, 1000000);
  appWinMax = readInt("AppWinMax", 0, 0, 1);
}

void MAppSettings::readCurrencyTable() {
  char key[16];
  for (int i = 0; i < CURRENCY_TEXTS; ++i) {
    // Following the system, Currency1 and Thousands keep the system's values.
    if (useCurSys && (i < 4 || i >= 12)) continue;
    std::snprintf(key, sizeof key, "CUR%d", i);
    // The prepared text is the key's default, so a missing CUR4 leaves "." in place.
    char* t = getDefault(key, currency[i].c_str(), APP);
    if (t != nullptr) currency[i] = bounded(t);
    MFree(t);
  }
}

void MAppSettings::readWorkbookDefaults() {
  defRow = readInt("DEFROW", 32, 4, maxRows());
  defCol = readInt("DEFCOL", 32, 4, maxCols());
  defLay = readInt("DEFLAY", 1, 1, maxLayers());
  defUndo = readInt("DEFUNDO", 8, 0, MAX_UNDO);
  defEnt = readInt("DEFENT", 0, 0, 3);
  char* font = getDefault("DEFFONT", "12.Helvetica", APP);
  defFont.init(font != nullptr ? font : "12.Helvetica");
  MFree(font);
  // A text that gives no font name falls back to the default font before the size is checked, so
  // the minimum of 4 holds for either font.
  if (defFont.getName()[0] == 0) defFont.init();
  if (defFont.getSize() < 4) defFont.setSize(4);
  // The profile keeps the zoom as an integer in ten-thousandths: 12500 becomes 1.25, and the
  // limits stand for 0.25 and 10.
  defZoom = static_cast<float>(readInt("DEFZOOM", 10000, MIN_ZOOM, MAX_ZOOM)) / 10000.0f;
}

void MAppSettings::readBackgroundAndBackup() {
  long v = DEFAULT_BACKGROUND;
  char number[16];
  std::snprintf(number, sizeof number, "%d", DEFAULT_BACKGROUND);
  char* t = getDefault("BKGColor", number, APP);
  if (t == nullptr || !parseInt(t, &v)) v = DEFAULT_BACKGROUND;
  MFree(t);
  // Masked, not clamped as readInt would do: a stored -1 becomes 0xFFFFFF, where a clamp at 0
  // would give black.
  background = static_cast<uint32_t>(v) & 0xFFFFFFu;
  makeBackup = readInt("MakeBackup", 1, 0, 1);
}

void MAppSettings::writeLastFiles() const {
  char key[24];
  for (int i = 0; i < LAST_FILES; ++i) {
    std::snprintf(key, sizeof key, "lastFile %d", i);
    // An empty slot removes its key, which is what a null value means to PrfWriteProfileString;
    // otherwise an old name would return at the next start.
    if (!lastFiles[i].empty())
      PrfWriteProfileString(HINI_USERPROFILE, APP, key, lastFiles[i].c_str());
    else
      PrfWriteProfileString(HINI_USERPROFILE, APP, key, nullptr);
  }
}

void MAppSettings::writeEndSettings() const {
  writeLastFiles();
  setIntDefault("INCELLEDIT", inCellEdit, APP);
  setIntDefault("DEFROW", defRow, APP);
  setIntDefault("DEFCOL", defCol, APP);
  setIntDefault("DEFLAY", defLay, APP);
  setIntDefault("DEFUNDO", defUndo, APP);
  setIntDefault("DEFENT", defEnt, APP);
  setIntDefault("SHOWTOOL", showTool, APP);
  setIntDefault("SHOWSTAT", showStat, APP);
  setIntDefault("USEEA", useEA, APP);
  setIntDefault("USECURSYS", useCurSys, APP);
  setIntDefault("MGRONTOP", mgrOnTop, APP);
  setIntDefault("BUFFERREDRAW", bufferRedraw, APP);
  // getSystemName is given no length, so the buffer must have the size MFont names for it.
  char font[MFont::SYSTEM_NAME_SIZE];
  defFont.getSystemName(font);
  setDefault("DEFFONT", font, APP);
  setIntDefault("DEFZOOM", static_cast<int>(std::trunc(static_cast<double>(defZoom) * 10000.0)), APP);
}

// The screen size is stored with the rectangle because placeFrame scales by it. The values come
// from the caller, and the fields read at start-up stay unchanged.
void MAppSettings::writePlacement(int maximized, int screenW, int screenH, int x, int y, int w, int h) const {
  setIntDefault("AppWinMax", maximized, APP);
  setIntDefault("ScreenWid", screenW, APP);
  setIntDefault("ScreenHi", screenH, APP);
  setIntDefault("AppWinX", x, APP);
  setIntDefault("AppWinY", y, APP);
  setIntDefault("AppWinHi", h, APP);
  setIntDefault("AppWinWid", w, APP);
}

void MAppSettings::writeBackgroundAndCurrency() const {
  setIntDefault("BKGColor", static_cast<int>(background & 0xFFFFFFu), APP);
  char key[16];
  for (int i = 0; i < CURRENCY_TEXTS; ++i) {
    std::snprintf(key, sizeof key, "CUR%d", i);
    setDefault(key, currency[i].c_str(), APP);
  }
}

const std::string& MAppSettings::getLastFile(int i) const {
  // Static, so that the reference returned for a bad index outlives the call.
  static const std::string none;
  if (i < 0 || i >= LAST_FILES) return none;
  return lastFiles[i];
}

void MAppSettings::addLastFile(const char* name) {
  if (name == nullptr || name[0] == 0) return;
  for (const auto& f : lastFiles)
    if (f == name) return;
  // Runs from the end so that an entry is copied on before it is overwritten: A, B, C, D with E
  // added becomes E, A, B, C.
  for (int i = LAST_FILES - 1; i > 0; --i) lastFiles[i] = lastFiles[i - 1];
  lastFiles[0] = name;
}

// The pointer leads into the stored string, so a later setCurrencyText for the same index can make
// it stale.
const char* MAppSettings::getCurrencyText(int index) const {
  if (index < 0 || index >= CURRENCY_TEXTS) return nullptr;
  return currency[index].c_str();
}

void MAppSettings::setCurrencyText(int index, const char* t) {
  if (index < 0 || index >= CURRENCY_TEXTS) return;
  currency[index] = bounded(t);
}

// Scales by whole percentages of the saved screen. A frame at x 20 and 600 wide, saved on a 640
// wide screen and shown on one of 1280 at origin 0, has sx 200 and comes out at 40, 1200 wide.
void MAppSettings::placeFrame(int dx, int dy, int dw, int dh, int* x, int* y, int* w, int* h) const {
  int sx = static_cast<int>(std::trunc(100.0 * (dx + dw) / screenWid));
  int sy = static_cast<int>(std::trunc(100.0 * (dy + dh) / screenHi));
  long X = static_cast<long>(appWinX) * sx / 100;
  long W = static_cast<long>(appWinWid) * sx / 100;
  long Y = static_cast<long>(appWinY) * sy / 100;
  long H = static_cast<long>(appWinHi) * sy / 100;
  if (X < 0) X = 0;
  // Keeps the frame's left edge at least 10 units inside the right end of the desktop, however far
  // out it was saved.
  if (X > dx + dw - 10) X = dx + dw - 10;
  if (Y < 0) Y = 0;
  if (Y > dy + dh - 10) Y = dy + dh - 10;
  // A saved size of 0 passes readPlacement; this gives the frame a size that can still be seen.
  if (W < 50) W = 50;
  if (H < 50) H = 50;
  *x = static_cast<int>(X);
  *y = static_cast<int>(Y);
  *w = static_cast<int>(W);
  *h = static_cast<int>(H);
}
