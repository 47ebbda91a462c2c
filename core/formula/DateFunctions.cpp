// The date and time functions of the formula language: DATE and TIME build serial numbers
// from parts, YEAR ... SECOND take them apart, NOW and TODAY read the evaluation's instant,
// DATEVALUE and TIMEVALUE read texts.  Parts outside their range are clamped, never an error.
#include <cmath>

#include "base/MErrorCodes.h"
#include "base/MStrings.h"
#include "formula/CellInput.h"
#include "formula/FormulaOpcodes.h"
#include "formula/FunctionArgs.h"
#include "formula/MDateTime.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"

namespace {

// Years beyond this show as the calendar's last day anyway; holding them here keeps the
// arithmetic of the parts in integers.
constexpr int kYearBound = 1000000;

// The clamps of DATE and TIME, applied before a part is truncated.
double clampPart(double v, double lo, double hi) {
  if (std::isnan(v) || v < lo) return lo;
  return v > hi ? hi : v;
}

int yearPart(double year) {
  if (std::isnan(year)) year = 0.0;
  if (year < 1000.0) year += 1900.0;
  return heldTrunc(year, -kYearBound, kYearBound);
}

// Pushes the serial of the parts (month 1-12, day 1-31, already clamped or not).
void pushSerial(MStack* s, double year, double month, double day, double hour, double minute, double second) {
  int y = yearPart(year);
  int mo = static_cast<int>(clampPart(month, 1, 12));
  int d = static_cast<int>(clampPart(day, 1, 31));
  int h = static_cast<int>(clampPart(hour, 0, 23));
  int mi = static_cast<int>(clampPart(minute, 0, 59));
  int se = static_cast<int>(clampPart(second, 0, 59));
  MDateTime& dt = s->dateTime;
  dt.setFields(y, mo - 1, d - 1, h, mi, se);
  double serial = dt.serial();
  // The fields as given may name a day past its month (31 February): what the parts
  // functions read of the value next is the serial's own calendar.
  dt.setSerial(serial);
  s->pushNumber(serial, -1);
}

int date(MEvalContext& c, int, int argCount) {
  MStack* s = c.stack;
  double part[6] = {0, 0, 0, 0, 0, 0};  // year, month, day, hour, minute, second
  FirstError error;
  // Arguments beyond six (hand-made code only) are not the function's: they lie on top.
  for (int i = argCount - 1; i >= 6; --i) {
    double ignored;
    s->popNumber(ignored);
  }
  for (int i = argCount < 6 ? argCount - 1 : 5; i >= 0; --i) error.offer(s->popNumber(part[i]));
  if (error.code != 0) return s->pushError(error.code), 1;
  pushSerial(s, part[0], part[1], part[2], part[3], part[4], part[5]);
  return 1;
}

int time(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  double hour = 0, minute = 0, second = 0;
  FirstError error;
  error.offer(s->popNumber(second));
  error.offer(s->popNumber(minute));
  error.offer(s->popNumber(hour));
  if (error.code != 0) return s->pushError(error.code), 1;
  // 30 December 1899 is day 0: the result is the time's fraction alone.
  pushSerial(s, 1899, 12, 30, hour, minute, second);
  return 1;
}

enum Part { YEAR, MONTH, DAY, HOUR, MINUTE, SECOND };

template <Part P>
int part(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  double serial = 0.0;
  if (int error = s->popNumber(serial)) return s->pushError(error), 1;
  MDateTime& dt = s->dateTime;
  // YEAR(A1)+MONTH(A1)+... takes the parts of one serial: its fields are split once.
  if (!(dt.serial() == serial)) dt.setSerial(serial);
  int v = 0;
  switch (P) {
    case YEAR: v = dt.year(); break;
    case MONTH: v = dt.month() + 1; break;
    case DAY: v = dt.day() + 1; break;
    case HOUR: v = dt.hour(); break;
    case MINUTE: v = dt.minute(); break;
    case SECOND: v = dt.second(); break;
  }
  s->pushNumber(v, -1);
  return 1;
}

int now(MEvalContext& c, int, int) {
  c.stack->pushNumber(c.stack->getNow(), -1);
  return 1;
}

int today(MEvalContext& c, int, int) {
  c.stack->pushNumber(std::trunc(c.stack->getNow()), -1);
  return 1;
}

int dateValue(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MString& text = s->texts[0];
  if (int error = s->popString(text)) return s->pushError(error), 1;
  double serial = 0.0;
  int isTime = 0;
  int used = readDateTimeText(text.getText(), &serial, &isTime);
  if (used < 0 || isTime != 0 || used != MStrLen(text.getText())) s->pushError(MERR_NOT_DATE_TIME);
  else s->pushNumber(serial, -1);
  return 1;
}

int timeValue(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MString& text = s->texts[0];
  if (int error = s->popString(text)) return s->pushError(error), 1;
  int seconds = 0, used = 0;
  if (!parseTimeText(text.getText(), &seconds, &used) || used != MStrLen(text.getText()))
    s->pushError(MERR_NOT_DATE_TIME);
  else
    s->pushNumber(seconds / 86400.0, -1);
  return 1;
}

struct Entry {
  int opcode;
  MEvalFunction handler;
};

const Entry kEntries[] = {
    {theFN_DATE, date}, {theFN_AT_DATE, date}, {theFN_TIME, time}, {theFN_AT_TIME, time},
    {theFN_YEAR, part<YEAR>}, {theFN_AT_YEAR, part<YEAR>}, {theFN_MONTH, part<MONTH>},
    {theFN_AT_MONTH, part<MONTH>}, {theFN_DAY, part<DAY>}, {theFN_AT_DAY, part<DAY>},
    {theFN_HOUR, part<HOUR>}, {theFN_AT_HOUR, part<HOUR>}, {theFN_MINUTE, part<MINUTE>},
    {theFN_AT_MINUTE, part<MINUTE>}, {theFN_SECOND, part<SECOND>}, {theFN_AT_SECOND, part<SECOND>},
    {theFN_NOW, now}, {theFN_AT_NOW, now}, {theFN_NOW_CALL, now}, {theFN_AT_NOW_CALL, now},
    {theFN_TODAY, today}, {theFN_AT_TODAY, today}, {theFN_DATEVALUE, dateValue},
    {theFN_AT_DATEVALUE, dateValue}, {theFN_TIMEVALUE, timeValue}, {theFN_AT_TIMEVALUE, timeValue},
};

bool registerAll() {
  bool ok = true;
  for (const Entry& e : kEntries) ok = setEvalFunction(e.opcode, e.handler) && ok;
  return ok;
}

// The family is in place as soon as the library is loaded.
[[maybe_unused]] const bool g_registered = registerAll();

}  // namespace
