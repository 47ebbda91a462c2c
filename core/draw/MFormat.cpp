/*
 * Holds the behaviour of a format record: colours, a font index, a format code and attribute bits,
 * plus a mask saying which of these the record really sets. setFormat turns a keyword into a code,
 * and mergeFormat lays one record over another, guided by the mask of the one on top. Neither
 * changes setMask, so a caller that wants a new code to survive a merge must set the mask bit
 * itself.
 */
#include "draw/MFormat.h"

#include <initializer_list>

#include "base/MStream.h"
#include "base/MStrings.h"

namespace {
struct Keyword {
  const char* name;
  uint16_t code;
};

// Several keywords may share a code, as THOUSANDS and PAREN do with 0x430. The date patterns count
// up from 1536 (0x600) and leave out 1551, which is 0x60F, the code of DATE.
const Keyword kKeywords[] = {
    {"GENERAL", 0x000},   {"TEXT", 0x040},      {"HIDDEN", 0x080},    {"FIXED", 0x200},
    {"SCI", 0x240},       {"SCIENTIFIC", 0x240}, {"PERCENT", 0x280},  {"CURRENCY", 0x400},
    {"CURRENCY1", 0x400}, {"CURRENCY2", 0x410}, {"CURRENCY3", 0x420}, {"CURRENCY4", 0x430},
    {"THOUSANDS", 0x430}, {"PAREN", 0x430},     {"COMMA", 0x440},     {"DATE", 0x60F},
    {"TIME", 0x640},      {"HMS12", 0x640},     {"HMS24", 0x642},     {"HM12", 0x641},
    {"HM24", 0x643},
    // Date patterns.
    {"MM/DD/YY", 1536},   {"MM/DD", 1537},      {"DD-MON", 1538},     {"DD-MON-YY", 1539},
    {"MON-YY", 1540},     {"YY/MM/DD", 1541},   {"DDMONYY", 1542},    {"MONDDYY", 1543},
    {"DDMON", 1544},      {"MMDDYY", 1545},     {"MMDD", 1546},       {"DDMM", 1547},
    {"DDMMYY", 1548},     {"MON-DD-YY", 1549},  {"MON-DD", 1550},     {"DDMMYYYY", 1552},
    {"MMDDYYYY", 1553},   {"MMYYYY", 1554},     {"YYMMDD", 1555},     {"DD-MON-YYYY", 1556},
    {"MON-DD-YYYY", 1557}, {"MON-YYYY", 1558},  {"DD-MM-YYYY", 1559}, {"MM-DD-YYYY", 1560},
    {"DD-MM", 1561},      {"MM-DD", 1562},      {"MM-YYYY", 1563},    {"DD-MM-YY", 1564},
    {"MM-DD-YY", 1565},   {"DD/MM/YYYY", 1566}, {"MM/DD/YYYY", 1567}, {"DD/MM", 1568},
    {"MM/YYYY", 1569},    {"DD/MM/YY", 1570},   {"DD.MM.YYYY", 1571}, {"MM.DD.YYYY", 1572},
    {"DD.MM", 1573},      {"MM.DD", 1574},      {"MM.YYYY", 1575},    {"DD.MM.YY", 1576},
    {"MM.DD.YY", 1577},
};

// Only in these two families do the low four bits hold a number of decimals. Among the dates they
// tell patterns apart, such as 1537 from 1538, so writing decimals there would change the pattern.
bool takesDecimals(uint16_t code) {
  uint16_t family = code & MFormat::FAMILY_MASK;
  return family == MFormat::FAMILY_FIXED || family == MFormat::FAMILY_CURRENCY;
}

// Bits outside the mask keep their value: to 1010, from 0101 and mask 0011 give 1001.
void copyBits(uint32_t& to, uint32_t from, uint32_t mask) { to = (to & ~mask) | (from & mask); }
}  // namespace

void MFormat::init() {
  textColor.init(0);
  backColor.init(0xFFFFFF);
  leftColor.init(0);
  rightColor.init(0);
  topColor.init(0);
  bottomColor.init(0);
  fontIndex = 0;
  code = 0;
  attributes = DEFAULT_ATTRIBUTES;
  setMask = 0;
}

void MFormat::init(MStream* s) {
  // Asks for the whole record at once, so a short stream yields the defaults and a damaged mark,
  // not a half-filled format.
  if (!s->canRead(1, 60)) {
    s->setDamaged();
    init();
    return;
  }
  // The order of fields here must match write exactly, as the stream carries no field names.
  for (MColor* c : {&textColor, &backColor, &leftColor, &rightColor, &topColor, &bottomColor}) c->read(s);
  fontIndex = static_cast<uint16_t>(s->readUShort());
  code = static_cast<uint16_t>(s->readUShort());
  attributes = s->readLong();
  setMask = s->readLong();
}

void MFormat::write(MStream* s) const {
  for (const MColor* c : {&textColor, &backColor, &leftColor, &rightColor, &topColor, &bottomColor}) c->write(s);
  s->writeShort(fontIndex);
  s->writeShort(code);
  s->writeLong(attributes);
  s->writeLong(setMask);
}

int MFormat::setFormat(const char* keyword, int decimals) {
  for (const Keyword& k : kKeywords) {
    if (keyword != nullptr && MStrCmpCI(keyword, k.name) == 0) {
      code = k.code;
      // "FIXED" with 2 gives 0x202, and "CURRENCY2" with 3 gives 0x413. Decimals outside 0 to 15
      // do not fit the four bits and leave the table's code as it is.
      if (decimals >= 0 && decimals <= 15 && takesDecimals(code))
        code = static_cast<uint16_t>((code & ~0xF) | decimals);
      return 1;
    }
  }
  // An unknown or null keyword does not keep the old code; it falls back to GENERAL, and the 0
  // returned tells the caller.
  code = 0;
  return 0;
}

void MFormat::mergeFormat(const MFormat& o) {
  uint32_t m = o.setMask;
  if (m & SET_TEXT_COLOR) textColor = o.textColor;
  if (m & SET_LEFT_COLOR) leftColor = o.leftColor;
  if (m & SET_RIGHT_COLOR) rightColor = o.rightColor;
  if (m & SET_TOP_COLOR) topColor = o.topColor;
  if (m & SET_BOTTOM_COLOR) bottomColor = o.bottomColor;
  if (m & SET_LEFT_BORDER) copyBits(attributes, o.attributes, LEFT_BORDER);
  if (m & SET_RIGHT_BORDER) copyBits(attributes, o.attributes, RIGHT_BORDER);
  if (m & SET_TOP_BORDER) copyBits(attributes, o.attributes, TOP_BORDER);
  if (m & SET_BOTTOM_BORDER) copyBits(attributes, o.attributes, BOTTOM_BORDER);
  if (m & SET_HALIGN) copyBits(attributes, o.attributes, HALIGN);
  if (m & SET_PROTECTED) copyBits(attributes, o.attributes, PROTECTED);
  if (m & SET_INPUT_TYPE) copyBits(attributes, o.attributes, INPUT_TYPE);
  if (m & SET_SPARE_FLAG) copyBits(attributes, o.attributes, SPARE_FLAG);
  if (m & SET_UNDERLINE) copyBits(attributes, o.attributes, UNDERLINE);
  if (m & SET_WRAP) copyBits(attributes, o.attributes, WRAP);
  if (m & SET_HIDE_ZERO) copyBits(attributes, o.attributes, HIDE_ZERO);
  if (m & SET_VALIGN) copyBits(attributes, o.attributes, VALIGN);
  // One mask bit moves both the colour and its layer attribute, so the two cannot come from
  // different records.
  if (m & SET_BACKGROUND) {
    backColor = o.backColor;
    copyBits(attributes, o.attributes, LAYER_BACKGROUND);
  }
  if (m & SET_FONT) fontIndex = o.fontIndex;
  if (m & SET_CODE) code = o.code;
  // Must follow the SET_CODE step, because the decimals go into whichever code results from it.
  // Only the low four bits of the other code count: 0x413 laid over 0x200 gives 0x203.
  if (m & SET_DECIMALS) {
    // GENERAL has no place for decimals, so it first becomes fixed; the next line then replaces
    // the 2 with the other record's decimals.
    if (code == 0) code = 0x202;
    if (takesDecimals(code)) code = static_cast<uint16_t>((code & ~0xF) | (o.code & 0xF));
  }
}
