// Date and time, the beep, floating-point control.
#include "internal.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace {

// Swapped while other threads may be calling; each user loads the pointer once, so the null test
// and the call see the same value.
std::atomic<PFNVORNCLOCK> g_clock{nullptr};
std::atomic<PFNVORNBEEP> g_beepSink{nullptr};

// Guards the three values below together, so a query never pairs one beep's count with another's
// frequency.
std::mutex g_beepMutex;
ULONG g_beeps = 0, g_lastFreq = 0, g_lastDur = 0;

}  // namespace

APIRET DosGetDateTime(PDATETIME pdt) {
  if (!pdt) return ERROR_INVALID_PARAMETER;
  if (PFNVORNCLOCK source = g_clock.load()) {
    *pdt = DATETIME{};
    source(pdt);
    return NO_ERROR;
  }
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t t = ts.tv_sec;
  struct tm tm;
  localtime_r(&t, &tm);
  pdt->hours = UCHAR(tm.tm_hour);
  pdt->minutes = UCHAR(tm.tm_min);
  // A leap second (tm_sec 60) is reported as 59.
  pdt->seconds = UCHAR(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  pdt->hundredths = UCHAR(ts.tv_nsec / 10000000L);
  pdt->day = UCHAR(tm.tm_mday);
  pdt->month = UCHAR(tm.tm_mon + 1);
  pdt->year = USHORT(tm.tm_year + 1900);
  // tm_gmtoff counts seconds east of UTC, the result minutes west: 7200 becomes -120.
  pdt->timezone = SHORT(-tm.tm_gmtoff / 60);
  pdt->weekday = UCHAR(tm.tm_wday);
  return NO_ERROR;
}

void VornSetDateTimeSource(PFNVORNCLOCK source) { g_clock.store(source); }

APIRET DosBeep(ULONG ulFrequency, ULONG ulDuration) {
  if (ulFrequency < 37 || ulFrequency > 32767) return ERROR_INVALID_FREQUENCY;
  {
    std::lock_guard<std::mutex> g(g_beepMutex);
    g_beeps++;
    g_lastFreq = ulFrequency;
    g_lastDur = ulDuration;
  }
  // Called with the lock released, so a sink may itself call VornQueryBeeps, which already counts
  // this beep.
  if (PFNVORNBEEP sink = g_beepSink.load()) sink(ulFrequency, ulDuration);
  return NO_ERROR;
}

void VornSetBeepSink(PFNVORNBEEP sink) { g_beepSink.store(sink); }

void VornQueryBeeps(PULONG pcBeeps, PULONG pulLastFrequency, PULONG pulLastDuration) {
  std::lock_guard<std::mutex> g(g_beepMutex);
  if (pcBeeps) *pcBeeps = g_beeps;
  if (pulLastFrequency) *pulLastFrequency = g_lastFreq;
  if (pulLastDuration) *pulLastDuration = g_lastDur;
}

// ---- floating point ----
// x87 control word: bits 0-5 exception masks (IM DM ZM OM UM PM), 8-9 precision, 10-11
// rounding.  MXCSR: bits 0-5 exception flags, 7-12 masks (same order), 13-14 rounding.

namespace {
USHORT getX87() {
  USHORT cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}
void setX87(USHORT cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }
ULONG getMxcsr() {
  ULONG v;
  __asm__ __volatile__("stmxcsr %0" : "=m"(v));
  return v;
}
void setMxcsr(ULONG v) { __asm__ __volatile__("ldmxcsr %0" : : "m"(v)); }
}  // namespace

void VornFpSave(VORNFPSTATE* state) {
  if (!state) return;
  state->x87 = getX87();
  state->mxcsr = getMxcsr();
}

void VornFpRestore(const VORNFPSTATE* state) {
  if (!state) return;
  // Pending exception flags must not fire when the masks are lifted again.
  __asm__ __volatile__("fnclex");
  setX87(state->x87);
  // Drops the sticky flags and the upper half, since ldmxcsr faults on reserved bits: 0x1FBF loads
  // as 0x1F80.
  setMxcsr(state->mxcsr & ~ULONG(0x3F) & 0xFFFF);
}

void VornFpMaskAll(void) {
  setX87(USHORT(getX87() | VORN_FP_EXCEPTION_MASKS));
  setMxcsr(getMxcsr() | (0x3Fu << 7));
}

void VornFpReset(void) {
  __asm__ __volatile__("fninit");
  setX87(VORN_FP_DEFAULT_X87);
  setMxcsr(VORN_FP_DEFAULT_MXCSR);
}

// Merges the bits chosen by mask into the x87 word and mirrors them in MXCSR. A zero mask only
// reads. With 0x037F and 0x1F80 loaded, newWord 0 and mask 0x04 give 0x037B and 0x1D80, so
// division by zero traps in both units.
USHORT VornFpControl(USHORT newWord, USHORT mask) {
  USHORT cw = USHORT((getX87() & ~mask) | (newWord & mask));
  if (mask) {
    __asm__ __volatile__("fnclex");
    setX87(cw);
    ULONG mx = getMxcsr() & ~ULONG(0x3F);
    if (mask & 0x3F) mx = (mx & ~(ULONG(mask & 0x3F) << 7)) | (ULONG(cw & mask & 0x3F) << 7);
    // Both units encode rounding alike, so the merged two-bit field moves from bit 10 to bit 13.
    // Precision bits have no MXCSR counterpart and change x87 alone.
    if (mask & 0x0C00) mx = (mx & ~(3u << 13)) | (ULONG((cw >> 10) & 3) << 13);
    setMxcsr(mx);
  }
  return cw;
}
