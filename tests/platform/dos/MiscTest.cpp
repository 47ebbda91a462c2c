// Date and time, the recorded beep, floating-point control, per-user naming.
#include "pm/dos.h"
#include "pm/vornenv.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstddef>
#include <fcntl.h>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Checks four small parts of the layer through their public calls: date and time, the beep,
// floating-point control, and the names and folders built per user. Several tests change state
// that outlives one call, such as the clock source, the beep sink, VORN_PREFIX and
// XDG_RUNTIME_DIR, and put it back at their end so that later tests in the process start from the
// usual values. IsRecorded expects a beep count of zero at its start, while the floating-point
// tests begin with VornFpReset and so do not depend on what ran before.
TEST(DateTime, LayoutIsTwelveBytes) {
  EXPECT_EQ(sizeof(DATETIME), 12u);
  EXPECT_EQ(offsetof(DATETIME, year), 6u);
  EXPECT_EQ(offsetof(DATETIME, timezone), 8u);
  EXPECT_EQ(offsetof(DATETIME, weekday), 10u);
}

// Brackets the call between two readings of time() and turns the fields back into a time_t, so the
// check holds in whatever time zone the machine uses. A second of slack on each side absorbs
// rounding between the clocks.
TEST(DateTime, MatchesTheSystemClock) {
  DATETIME dt{};
  time_t before = time(nullptr);
  ASSERT_EQ(DosGetDateTime(&dt), NO_ERROR);
  time_t after = time(nullptr);
  struct tm tm{};
  tm.tm_year = dt.year - 1900;
  tm.tm_mon = dt.month - 1;
  tm.tm_mday = dt.day;
  tm.tm_hour = dt.hours;
  tm.tm_min = dt.minutes;
  tm.tm_sec = dt.seconds;
  // -1 lets mktime work out daylight saving itself; a fixed 0 would put the result an hour off in
  // summer. mktime also fills in tm_wday and tm_gmtoff, which the checks below read.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  EXPECT_GE(t, before - 1);
  EXPECT_LE(t, after + 1);
  EXPECT_LT(dt.hundredths, 100);
  EXPECT_EQ(dt.weekday, tm.tm_wday);
  // timezone counts minutes west of UTC, the opposite sign to tm_gmtoff: at UTC+2 tm_gmtoff is
  // 7200 and the field must be -120.
  EXPECT_EQ(dt.timezone, SHORT(-tm.tm_gmtoff / 60));
  EXPECT_EQ(DosGetDateTime(nullptr), ERROR_INVALID_PARAMETER);
}

// The last hundredth of a second of 1994. That day was a Saturday, so weekday 6 fits the date when
// Sunday counts as 0.
void fixedClock(PDATETIME dt) {
  dt->year = 1994;
  dt->month = 12;
  dt->day = 31;
  dt->hours = 23;
  dt->minutes = 59;
  dt->seconds = 59;
  dt->hundredths = 99;
  dt->weekday = 6;
}

TEST(DateTime, TestClockReplacesTheRealOne) {
  VornSetDateTimeSource(fixedClock);
  DATETIME dt{};
  ASSERT_EQ(DosGetDateTime(&dt), NO_ERROR);
  EXPECT_EQ(dt.year, 1994);
  EXPECT_EQ(dt.hundredths, 99);
  // nullptr brings the system clock back. The year check below can tell the two apart because the
  // fixed clock says 1994.
  VornSetDateTimeSource(nullptr);
  ASSERT_EQ(DosGetDateTime(&dt), NO_ERROR);
  EXPECT_GT(dt.year, 2000);
}

TEST(Beep, IsRecorded) {
  // count starts at 99 so that a query which wrote nothing could not pass the check for zero.
  ULONG count = 99, freq = 0, dur = 0;
  VornQueryBeeps(&count, &freq, &dur);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosBeep(440, 100), NO_ERROR);
  EXPECT_EQ(DosBeep(1000, 20), NO_ERROR);
  // Refused frequencies must leave both the count and the last tone alone: after four calls the
  // query still gives 2 beeps, the last one 1000 for 20.
  EXPECT_EQ(DosBeep(10, 20), ERROR_INVALID_FREQUENCY);
  EXPECT_EQ(DosBeep(40000, 20), ERROR_INVALID_FREQUENCY);
  VornQueryBeeps(&count, &freq, &dur);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(freq, 1000u);
  EXPECT_EQ(dur, 20u);
  VornQueryBeeps(nullptr, nullptr, nullptr);
}

// A beep is sounded where the sink says (the display's bell), with its tone; a refused one
// is not.
std::vector<std::pair<ULONG, ULONG>> gSounded;
void recordTone(ULONG frequency, ULONG duration) { gSounded.emplace_back(frequency, duration); }

TEST(Beep, SoundsThroughTheSinkOnceSet) {
  gSounded.clear();
  EXPECT_EQ(DosBeep(440, 100), NO_ERROR);
  EXPECT_TRUE(gSounded.empty()) << "no sink: only counted";
  VornSetBeepSink(recordTone);
  // Of the five beeps here only this one is both accepted and made while the sink is set: 440
  // comes before it, 500 after it, and 10 is refused.
  EXPECT_EQ(DosBeep(300, 300), NO_ERROR);
  EXPECT_EQ(DosBeep(10, 20), ERROR_INVALID_FREQUENCY);
  VornSetBeepSink(nullptr);
  EXPECT_EQ(DosBeep(500, 50), NO_ERROR);
  ASSERT_EQ(gSounded.size(), 1u);
  EXPECT_EQ(gSounded[0], std::make_pair(ULONG(300), ULONG(300)));
}

TEST(FloatingPoint, SaveMaskRestore) {
  VornFpReset();
  VORNFPSTATE start{};
  VornFpSave(&start);
  EXPECT_EQ(start.x87, VORN_FP_DEFAULT_X87);
  // 0xFFC0 drops the low six bits of MXCSR, the sticky exception flags that earlier arithmetic may
  // have raised, and keeps the control bits.
  EXPECT_EQ(start.mxcsr & 0xFFC0, VORN_FP_DEFAULT_MXCSR);
  // Unmask divide-by-zero, set rounding toward zero: both units follow.
  USHORT cw = VornFpControl(0x0C00, 0x0C04);
  // The second argument picks the bits to change and the first gives their values: 0x0C04 covers
  // the rounding field and the divide-by-zero mask, and 0x0C00 sets the first to 3 and clears the
  // second.
  EXPECT_EQ(cw, USHORT((VORN_FP_DEFAULT_X87 & ~0x0004) | 0x0C00));
  VORNFPSTATE now{};
  VornFpSave(&now);
  EXPECT_EQ(now.x87, cw);
  EXPECT_EQ(now.mxcsr & (1u << 9), 0u);          // SSE divide-by-zero unmasked
  EXPECT_EQ((now.mxcsr >> 13) & 3, 3u);          // SSE rounding toward zero
  // volatile makes the division below happen at run time; a result folded by the compiler would
  // not follow the rounding mode set here.
  volatile float a = 1.0f, b = 3.0f;
  EXPECT_EQ(VornFpControl(0, 0), cw);            // mask 0 only asks
  VornFpMaskAll();
  VornFpSave(&now);
  EXPECT_EQ(now.x87 & VORN_FP_EXCEPTION_MASKS, VORN_FP_EXCEPTION_MASKS);
  // MXCSR holds its six exception masks in bits 7 to 12, whereas the x87 word has them in bits 0
  // to 5.
  EXPECT_EQ((now.mxcsr >> 7) & 0x3F, 0x3Fu);
  EXPECT_EQ(now.x87 & 0x0C00, 0x0C00);           // rounding kept
  volatile float q = a / b;                      // rounded toward zero
  // The floats around one third are about 0.33333331 and 0.33333334. Rounding to nearest gives the
  // upper one and truncation the lower, so the strict comparison shows which mode was in force.
  EXPECT_LT(q, 0.33333334f);
  VornFpRestore(&start);
  VornFpSave(&now);
  EXPECT_EQ(now.x87, start.x87);
  EXPECT_EQ(now.mxcsr & 0xFFC0, start.mxcsr & 0xFFC0);
  volatile float z = 0.0f;
  EXPECT_TRUE(std::isinf(a / z));                // masked again: no trap
}

// The other thread changes its rounding and has ended before this thread looks, so a default word
// here shows that the change stayed in that thread.
TEST(FloatingPoint, IsPerThread) {
  VornFpReset();
  std::thread t([] {
    VornFpControl(0x0C00, 0x0C00);
  });
  t.join();
  VORNFPSTATE s{};
  VornFpSave(&s);
  EXPECT_EQ(s.x87, VORN_FP_DEFAULT_X87);
}

TEST(Env, PrefixAndNames) {
  std::string pre;
  // These tests need VORN_PREFIX to be set to a valid prefix before the program starts.
  ASSERT_TRUE(vorn::env::prefix(pre));
  EXPECT_EQ(pre, std::getenv("VORN_PREFIX"));
  std::string obj;
  ASSERT_EQ(vorn::env::shmObjectName("FEED", obj), NO_ERROR);
  // User id and prefix keep users and runs apart: with id 1000 and prefix t1- the object is
  // /vorn-1000-t1-FEED.
  EXPECT_EQ(obj, "/vorn-" + std::to_string(geteuid()) + "-" + pre + "FEED");
  struct Name {
    const char* name;
    bool ok;
  };
  // Single dots are fine inside a name, but not as the whole name or doubled. Both functions must
  // give the same verdict on each row.
  const Name names[] = {{"a", true},     {"A.b-c_9", true}, {"", false},   {".", false},  {"..", false},
                        {"a..b", false}, {"../x", false},   {"a/b", false}, {"a\\b", false}, {"a b", false},
                        {"\x80", false}};
  for (const Name& n : names) {
    EXPECT_EQ(vorn::env::validName(n.name), n.ok) << n.name;
    EXPECT_EQ(vorn::env::shmObjectName(n.name, obj) == NO_ERROR, n.ok) << n.name;
  }
  EXPECT_TRUE(vorn::env::validName(std::string(100, 'x')));
  EXPECT_FALSE(vorn::env::validName(std::string(101, 'x')));
}

TEST(Env, BadPrefixIsRefusedEverywhere) {
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string saved = std::getenv("VORN_PREFIX");
  for (const char* bad : {"../", "a/b", "x y", "a\\b"}) {
    setenv("VORN_PREFIX", bad, 1);
    std::string pre, obj, path;
    EXPECT_FALSE(vorn::env::prefix(pre)) << bad;
    EXPECT_EQ(vorn::env::shmObjectName("X", obj), ERROR_INVALID_NAME) << bad;
    EXPECT_EQ(vorn::env::runtimePath("X", path), ERROR_INVALID_NAME) << bad;
    PVOID p = nullptr;
    EXPECT_EQ(DosAllocSharedMem(&p, "\\sharemem\\x", 4096, PAG_READ | PAG_WRITE), ERROR_INVALID_NAME) << bad;
  }
  // The letters are allowed ones, so this prefix fails on its length alone.
  setenv("VORN_PREFIX", std::string(65, 'a').c_str(), 1);
  std::string pre;
  EXPECT_FALSE(vorn::env::prefix(pre));
  setenv("VORN_PREFIX", saved.c_str(), 1);
}

TEST(Env, RuntimeFolderIsRefusedWhenNotOurs) {
  // An unset variable is saved as an empty string, which the end of the test turns back into
  // unsetenv.
  std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  char tmpl[] = "/tmp/vorn-envtest-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string base = tmpl;
  setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
  std::string dir;
  ASSERT_EQ(vorn::env::runtimeDir(dir), NO_ERROR);
  EXPECT_EQ(dir, base + "/vorn");
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Opened up by someone: closed again.
  chmod(dir.c_str(), 0777);
  ASSERT_EQ(vorn::env::runtimeDir(dir), NO_ERROR);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link in its place is never followed.
  rmdir((base + "/vorn").c_str());
  // The link leads to a real folder, so a check that followed it would find a directory and accept
  // it.
  ASSERT_EQ(symlink("/tmp", (base + "/vorn").c_str()), 0);
  EXPECT_EQ(vorn::env::runtimeDir(dir), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(dir.empty());
  unlink((base + "/vorn").c_str());
  // A file in its place is refused too.
  close(creat((base + "/vorn").c_str(), 0600));
  EXPECT_EQ(vorn::env::runtimeDir(dir), ERROR_ACCESS_DENIED);
  unlink((base + "/vorn").c_str());
  // With the base folder removed, XDG_RUNTIME_DIR names a folder that does not exist, which sets
  // up the next check.
  rmdir(base.c_str());
  // A runtime folder named by the environment that does not exist: the one in /tmp.
  ASSERT_EQ(vorn::env::runtimeDir(dir), NO_ERROR);
  EXPECT_EQ(dir, "/tmp/vorn-" + std::to_string(geteuid()));
  if (saved.empty()) {
    unsetenv("XDG_RUNTIME_DIR");
  } else {
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  }
}

}  // namespace
