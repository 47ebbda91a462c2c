// The spooler: the PDF file queue, CUPS destinations found at run time, and the level-3
// queue and device queries packed into callers' buffers.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "SplInternal.h"
#include "pm/spl.h"

namespace vorn::spl {
namespace {

// The part of the CUPS library interface used here (libcups.so.2 is loaded at run time).
struct CupsOption {
  char* name;
  char* value;
};
// The library allocates arrays of this struct and of the option struct above, so field order and
// types must match the CUPS ABI exactly.
struct CupsDest {
  char* name;
  char* instance;
  int isDefault;
  int numOptions;
  CupsOption* options;
};
// The two uses are gated separately: a null getDests means no CUPS queues are listed, while
// cupsSubmit tests printFile on its own.
struct Cups {
  void* lib = nullptr;
  int (*getDests)(CupsDest**) = nullptr;
  void (*freeDests)(int, CupsDest*) = nullptr;
  int (*printFile)(const char*, const char*, const char*, int, CupsOption*) = nullptr;
};

// Guards the destination cache and keeps calls into CUPS one at a time. It is not recursive: code
// holding it must not call queues() or cupsSubmit(), which both take it.
std::mutex& lock() {
  static std::mutex m;
  return m;
}

Cups& cups() {
  // Runs once per process, so a failed load is remembered as well and a later change of
  // VORN_NO_CUPS has no effect.
  static Cups c = [] {
    Cups k;
    if (getenv("VORN_NO_CUPS")) return k;
    k.lib = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!k.lib) return k;
    k.getDests = reinterpret_cast<int (*)(CupsDest**)>(dlsym(k.lib, "cupsGetDests"));
    k.freeDests = reinterpret_cast<void (*)(int, CupsDest*)>(dlsym(k.lib, "cupsFreeDests"));
    k.printFile = reinterpret_cast<int (*)(const char*, const char*, const char*, int, CupsOption*)>(
        dlsym(k.lib, "cupsPrintFile"));
    // Destinations are listed only when the whole set of functions was found; clearing getDests is
    // what cupsQueues() tests.
    if (!k.getDests || !k.freeDests || !k.printFile) k.getDests = nullptr;
    return k;
  }();
  return c;
}

Queue pdfQueue() {
  Queue q;
  q.name = VORN_QUEUE_PDF;
  q.comment = "PDF file";
  q.driver = "VORNPDF";
  q.device = "PDF";
  q.printer = "PDF";
  return q;
}

// CUPS destinations, looked up again at most every few seconds.
std::vector<Queue> cupsQueues() {
  // These statics have no lock of their own: queues() holds lock() around the call. The separate
  // flag lets an empty result be cached too.
  static std::vector<Queue> cached;
  static std::chrono::steady_clock::time_point when;
  static bool have = false;
  auto now = std::chrono::steady_clock::now();
  if (have && now - when < std::chrono::seconds(5)) return cached;
  std::vector<Queue> out;
  Cups& c = cups();
  if (c.getDests) {
    CupsDest* dests = nullptr;
    int n = c.getDests(&dests);
    for (int i = 0; i < n; ++i) {
      // An instance is a further set of options saved for the same printer and would repeat its
      // name.
      if (!dests[i].name || dests[i].instance) continue;
      Queue q;
      std::string name = dests[i].name;
      // The full name is kept before any shortening, since CUPS knows the destination only by
      // that. As the third queue taken, "OfficeLaser" (11 characters) becomes "Office~3", with
      // cupsDest still "OfficeLaser".
      q.cupsDest = name;
      q.cups = true;
      // Queue names are at most 9 characters; longer ones get a short numbered form.
      if (name.size() > 9) name = name.substr(0, 6) + "~" + std::to_string(out.size() + 1);
      // Keeps a CUPS printer from sharing the name of the PDF file queue, which comes first in the
      // list and would win every lookup by name.
      if (name == VORN_QUEUE_PDF) name = "CUPS~PDF";
      q.name = name;
      q.comment = dests[i].name;
      q.driver = "VORNCUPS";
      q.device = "CUPS";
      q.printer = name;
      out.push_back(q);
    }
    // Freed only now, after the loop has copied the names into strings.
    if (dests) c.freeDests(n, dests);
  }
  cached = out;
  when = now;
  have = true;
  return out;
}

}  // namespace

std::vector<Queue> queues() {
  std::lock_guard<std::mutex> g(lock());
  std::vector<Queue> all{pdfQueue()};
  for (Queue& q : cupsQueues()) all.push_back(q);
  return all;
}

// The first match by queue name or print device name wins; *out is left untouched when nothing
// matches.
bool findQueue(const std::string& name, Queue* out) {
  for (const Queue& q : queues())
    if (q.name == name || q.printer == name) {
      *out = q;
      return true;
    }
  return false;
}

std::string pdfFilePath(const std::string& docName) {
  // The override is returned as it stands: no folder is made and no number is added for an
  // existing file.
  if (const char* f = getenv("VORN_PRINT_FILE"); f && *f) return f;
  std::string dir;
  if (const char* d = getenv("XDG_DOCUMENTS_DIR"); d && *d) {
    dir = d;
  } else {
    const char* home = getenv("HOME");
    dir = std::string(home && *home ? home : "/tmp") + "/Documents";
  }
  // Create the folder (and its parents) when missing.
  for (size_t p = 1; p <= dir.size(); ++p)
    if (p == dir.size() || dir[p] == '/') mkdir(dir.substr(0, p).c_str(), 0700);
  std::string base;
  // Replacing slashes keeps the name inside the folder: "a/b" becomes "a_b". The unsigned cast
  // keeps bytes above 127 from counting as control characters.
  for (char c : docName) base += (c == '/' || static_cast<unsigned char>(c) < 32) ? '_' : c;
  if (base.empty() || base == "." || base == "..") base = "Vorn";
  std::string path = dir + "/" + base + ".pdf";
  // Looks for a free name: with "Report.pdf" present it tries "Report-2.pdf", then "Report-3.pdf".
  for (int i = 2; access(path.c_str(), F_OK) == 0 && i < 10000; ++i)
    path = dir + "/" + base + "-" + std::to_string(i) + ".pdf";
  return path;
}

int cupsSubmit(const std::string& dest, const std::string& file, const std::string& title) {
  std::lock_guard<std::mutex> g(lock());
  Cups& c = cups();
  if (!c.printFile) return 0;
  return c.printFile(dest.c_str(), file.c_str(), title.c_str(), 0, nullptr);
}

}  // namespace vorn::spl

namespace {

using vorn::spl::Queue;

// Packs fixed structures at the start of a buffer and their strings after them.
struct Packer {
  // Null for a dry run, which only measures.
  char* buf;
  ULONG cb;
  // Offset of the first string, counted from buf.
  ULONG fixed;
  ULONG used;  // bytes needed so far (strings and blocks after the fixed part)
  bool fits() const { return buf && fixed + used <= cb; }
  // The space is counted even when the string does not fit, so a dry run arrives at the same
  // offsets and total as the real one. "PDF file" takes 9 bytes with its terminator.
  PSZ str(const std::string& s) {
    ULONG at = fixed + used;
    used += static_cast<ULONG>(s.size() + 1);
    if (!buf || at + s.size() + 1 > cb) return nullptr;
    std::memcpy(buf + at, s.c_str(), s.size() + 1);
    return buf + at;
  }
  PDRIVDATA driv(const Queue& q) {
    // Rounds up to a multiple of 8, so 13 becomes 16. As fixed is already such a multiple, the
    // block's offset in the buffer is aligned too.
    used = (used + 7) & ~7u;
    ULONG at = fixed + used;
    used += VORN_DRIVDATA_SIZE;
    if (!buf || at + VORN_DRIVDATA_SIZE > cb) return nullptr;
    PDRIVDATA d = reinterpret_cast<PDRIVDATA>(buf + at);
    std::memset(d, 0, VORN_DRIVDATA_SIZE);
    d->cb = VORN_DRIVDATA_SIZE;
    // Reached only when the block fits, so a dry run never calls the driver.
    DevPostDeviceModes(0, d, q.driver.c_str(), q.device.c_str(), q.printer.c_str(), DPDM_QUERYJOBPROP);
    return d;
  }
};

// Rounds the array size up to 8 bytes: 3 entries of 100 bytes give 304, not 300.
ULONG fixedSize(ULONG n, size_t each) { return static_cast<ULONG>(((n * each) + 7) & ~size_t(7)); }

// Both passes must make the same calls in the same order, or the measured size no longer matches
// what is written. The entry is built in a local, so a dry run can pass a null out.
void fillQueue(Packer& p, PRQINFO3* out, const Queue& q) {
  PRQINFO3 r{};
  r.pszName = p.str(q.name);
  r.uPriority = 50;
  r.uStartTime = 0;
  r.uUntilTime = 0;
  r.fsType = PRQ3_TYPE_RAW;
  // An empty string still takes one byte, giving the caller a pointer to a terminator instead of
  // null.
  r.pszSepFile = p.str("");
  r.pszPrProc = p.str("PMPRINT");
  r.pszParms = p.str("");
  r.pszComment = p.str(q.comment);
  r.fsStatus = 0;
  r.cJobs = 0;
  r.pszPrinters = p.str(q.printer);
  r.pszDriverName = p.str(q.driver + "." + q.device);
  r.pDriverData = p.driv(q);
  if (out) *out = r;
}

}  // namespace

SPLERR SplEnumQueue(PSZ computer, ULONG level, PVOID pBuf, ULONG cbBuf, PULONG returned, PULONG total,
                    PULONG needed, PVOID) {
  if (computer && *computer) return NERR_DestNotFound;
  if (level != 3) return ERROR_INVALID_LEVEL;
  if (!returned || !total || !needed) return ERROR_INVALID_PARAMETER;
  // One snapshot serves both passes; asking again could give a different list and outgrow the
  // measured size.
  std::vector<Queue> qs = vorn::spl::queues();
  ULONG n = static_cast<ULONG>(qs.size());
  Packer dry{nullptr, 0, fixedSize(n, sizeof(PRQINFO3)), 0};
  for (const Queue& q : qs) fillQueue(dry, nullptr, q);
  *total = n;
  *needed = dry.fixed + dry.used;
  // The total and the size needed are already set, so the caller can allocate and call again.
  if (!pBuf || cbBuf < *needed) {
    // Return as many whole entries as fit, each with its strings.
    *returned = 0;
    return ERROR_MORE_DATA;
  }
  // Strings start after the whole array, not after each entry, so the entries stay contiguous.
  Packer p{static_cast<char*>(pBuf), cbBuf, dry.fixed, 0};
  PRQINFO3* arr = static_cast<PRQINFO3*>(pBuf);
  for (ULONG i = 0; i < n; ++i) fillQueue(p, &arr[i], qs[i]);
  *returned = n;
  return NO_ERROR_SPL;
}

SPLERR SplQueryQueue(PSZ computer, PSZ name, ULONG level, PVOID pBuf, ULONG cbBuf, PULONG needed) {
  if (computer && *computer) return NERR_DestNotFound;
  if (level != 3) return ERROR_INVALID_LEVEL;
  if (!name || !needed) return ERROR_INVALID_PARAMETER;
  Queue q;
  // findQueue also accepts a print device name; the second test lets only the queue's own name
  // through.
  if (!vorn::spl::findQueue(name, &q) || q.name != name) return NERR_QNotFound;
  Packer dry{nullptr, 0, fixedSize(1, sizeof(PRQINFO3)), 0};
  fillQueue(dry, nullptr, q);
  *needed = dry.fixed + dry.used;
  if (!pBuf || cbBuf < *needed) return NERR_BufTooSmall;
  Packer p{static_cast<char*>(pBuf), cbBuf, dry.fixed, 0};
  fillQueue(p, static_cast<PRQINFO3*>(pBuf), q);
  return NO_ERROR_SPL;
}

SPLERR SplQueryDevice(PSZ computer, PSZ name, ULONG level, PVOID pBuf, ULONG cbBuf, PULONG needed) {
  if (computer && *computer) return NERR_DestNotFound;
  if (level != 3) return ERROR_INVALID_LEVEL;
  if (!name || !needed) return ERROR_INVALID_PARAMETER;
  std::vector<Queue> qs = vorn::spl::queues();
  // Points into qs, which must therefore stay alive and unchanged until both fills are done.
  const Queue* q = nullptr;
  for (const Queue& c : qs)
    if (c.printer == name) q = &c;
  if (!q) return NERR_DestNotFound;
  // Used for measuring and for writing, like fillQueue, but with strings only and no driver data
  // block.
  auto fill = [&](Packer& p, PRDINFO3* out) {
    PRDINFO3 r{};
    r.pszPrinterName = p.str(q->printer);
    r.pszUserName = p.str("");
    r.pszLogAddr = p.str(q->name);
    r.uJobId = 0;
    r.fsStatus = 0;
    r.pszStatus = p.str("");
    r.pszComment = p.str(q->comment);
    r.pszDrivers = p.str(q->driver + "." + q->device);
    r.time = 0;
    r.usTimeOut = 45;
    if (out) *out = r;
  };
  Packer dry{nullptr, 0, fixedSize(1, sizeof(PRDINFO3)), 0};
  fill(dry, nullptr);
  *needed = dry.fixed + dry.used;
  if (!pBuf || cbBuf < *needed) return NERR_BufTooSmall;
  Packer p{static_cast<char*>(pBuf), cbBuf, dry.fixed, 0};
  fill(p, static_cast<PRDINFO3*>(pBuf));
  return NO_ERROR_SPL;
}
