// The spooler: queue enumeration and queries packed into callers' buffers, the PDF file
// queue's output path, and printing to it end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "pm/dev.h"
#include "pm/gpi.h"
#include "pm/spl.h"

namespace {

// Tests the start address only, against a half-open range: a pointer just past the last byte
// counts as outside.
bool inside(const void* p, const std::vector<char>& buf) {
  const char* c = static_cast<const char*>(p);
  return c >= buf.data() && c < buf.data() + buf.size();
}

TEST(Spl, EnumeratesThePdfQueueFirstIntoTheCallersBuffer) {
  // The 99 is there to be overwritten, so the later check for 0 shows that the failing call sets
  // the count.
  ULONG returned = 99, total = 0, needed = 0;
  EXPECT_EQ(SplEnumQueue(nullptr, 3, nullptr, 0, &returned, &total, &needed, nullptr), ULONG(ERROR_MORE_DATA));
  ASSERT_GE(total, 1u);
  EXPECT_EQ(returned, 0u);
  // Strictly greater, because the strings and driver data need room beyond the fixed records.
  ASSERT_GT(needed, total * sizeof(PRQINFO3));
  // One byte short must still fail, which pins the reported size as the least that works.
  std::vector<char> small(needed - 1);
  EXPECT_EQ(SplEnumQueue(nullptr, 3, small.data(), needed - 1, &returned, &total, &needed, nullptr),
            ULONG(ERROR_MORE_DATA));
  std::vector<char> buf(needed);
  ASSERT_EQ(SplEnumQueue(nullptr, 3, buf.data(), needed, &returned, &total, &needed, nullptr), ULONG(NO_ERROR_SPL));
  EXPECT_EQ(returned, total);
  const PRQINFO3* q = reinterpret_cast<const PRQINFO3*>(buf.data());
  EXPECT_STREQ(q[0].pszName, "PDF");
  EXPECT_STREQ(q[0].pszComment, "PDF file");
  EXPECT_STREQ(q[0].pszDriverName, "VORNPDF.PDF");
  EXPECT_STREQ(q[0].pszPrinters, "PDF");
  ASSERT_NE(q[0].pDriverData, nullptr);
  EXPECT_EQ(q[0].pDriverData->cb, VORN_DRIVDATA_SIZE);
  // Each pointer must lead back into the one buffer, so the caller has nothing else to free.
  for (ULONG i = 0; i < returned; ++i) {
    EXPECT_TRUE(inside(q[i].pszName, buf));
    EXPECT_TRUE(inside(q[i].pszComment, buf));
    EXPECT_TRUE(inside(q[i].pDriverData, buf));
    EXPECT_LE(std::strlen(q[i].pszName), 9u);  // queue names fit the 10-byte fields callers keep
  }
  // The buffer is large enough here, so only the level can be what is refused.
  EXPECT_EQ(SplEnumQueue(nullptr, 2, buf.data(), needed, &returned, &total, &needed, nullptr),
            ULONG(ERROR_INVALID_LEVEL));
  EXPECT_EQ(SplEnumQueue(const_cast<PSZ>("other"), 3, buf.data(), needed, &returned, &total, &needed, nullptr),
            ULONG(NERR_DestNotFound));
}

TEST(Spl, QueueAndDeviceQueriesReportTheSizeNeeded) {
  ULONG needed = 0;
  EXPECT_EQ(SplQueryQueue(nullptr, const_cast<PSZ>("PDF"), 3, nullptr, 0, &needed), ULONG(NERR_BufTooSmall));
  ASSERT_GT(needed, sizeof(PRQINFO3));
  std::vector<char> buf(needed);
  // The failing call writes needed again, and the next call passes it as the size of buf, so it
  // must not have grown.
  EXPECT_EQ(SplQueryQueue(nullptr, const_cast<PSZ>("PDF"), 3, buf.data(), needed - 1, &needed), ULONG(NERR_BufTooSmall));
  ASSERT_EQ(SplQueryQueue(nullptr, const_cast<PSZ>("PDF"), 3, buf.data(), needed, &needed), ULONG(NO_ERROR_SPL));
  const PRQINFO3* q = reinterpret_cast<const PRQINFO3*>(buf.data());
  EXPECT_STREQ(q->pszName, "PDF");
  EXPECT_TRUE(inside(q->pszDriverName, buf));
  // An unknown name is reported ahead of the missing buffer, which would otherwise give
  // NERR_BufTooSmall.
  EXPECT_EQ(SplQueryQueue(nullptr, const_cast<PSZ>("NOSUCH"), 3, nullptr, 0, &needed), ULONG(NERR_QNotFound));

  EXPECT_EQ(SplQueryDevice(nullptr, const_cast<PSZ>("PDF"), 3, nullptr, 0, &needed), ULONG(NERR_BufTooSmall));
  std::vector<char> dbuf(needed);
  ASSERT_EQ(SplQueryDevice(nullptr, const_cast<PSZ>("PDF"), 3, dbuf.data(), needed, &needed), ULONG(NO_ERROR_SPL));
  const PRDINFO3* d = reinterpret_cast<const PRDINFO3*>(dbuf.data());
  EXPECT_STREQ(d->pszPrinterName, "PDF");
  EXPECT_STREQ(d->pszLogAddr, "PDF");
  EXPECT_STREQ(d->pszDrivers, "VORNPDF.PDF");
  EXPECT_EQ(SplQueryDevice(nullptr, const_cast<PSZ>("NOSUCH"), 3, nullptr, 0, &needed), ULONG(NERR_DestNotFound));

  // The device's logical address opens an information context, as a print dialog does.
  DEVOPENSTRUC dop{};
  // This pointer leads into dbuf and the driver data below into buf, so both vectors must outlive
  // the open.
  dop.pszLogAddress = d->pszLogAddr;
  dop.pszDriverName = const_cast<PSZ>("VORNPDF");
  dop.pdriv = q->pDriverData;
  dop.pszDataType = const_cast<PSZ>("PM_Q_RAW");
  // The count 4 covers the four members set above; printOnePage passes 2 for its two.
  HDC info = DevOpenDC(0, OD_INFO, "*", 4, reinterpret_cast<PDEVOPENDATA>(&dop), NULLHANDLE);
  ASSERT_NE(info, NULLHANDLE);
  SIZEL zero{0, 0};
  HPS ps = GpiCreatePS(0, info, &zero, PU_TWIPS | GPIT_MICRO | GPIA_ASSOC);
  SIZEL page;
  GpiQueryPS(ps, &page);
  // At 1440 twips to the inch this is about 210 mm, the width of A4. The zero size given to
  // GpiCreatePS leaves the page size to the device.
  EXPECT_EQ(page.cx, 11906);
  GpiAssociate(ps, NULLHANDLE);
  GpiDestroyPS(ps);
  DevCloseDC(info);
}

// Prints one page on the PDF queue; returns DEV_OK or the failing result.
LONG printOnePage(const char* docName) {
  DEVOPENSTRUC dop{};
  dop.pszLogAddress = const_cast<PSZ>("PDF");
  dop.pszDriverName = const_cast<PSZ>("VORNPDF");
  HDC dc = DevOpenDC(0, OD_QUEUED, "*", 2, reinterpret_cast<PDEVOPENDATA>(&dop), NULLHANDLE);
  if (!dc) return DEV_ERROR;
  SIZEL zero{0, 0};
  HPS ps = GpiCreatePS(0, dc, &zero, PU_TWIPS | GPIT_MICRO | GPIA_ASSOC);
  // The length leaves out the terminating zero.
  LONG r = DevEscape(dc, DEVESC_STARTDOC, static_cast<LONG>(std::strlen(docName)),
                     reinterpret_cast<PBYTE>(const_cast<char*>(docName)), nullptr, nullptr);
  // A refused start skips the drawing and the end, and its code is returned. Otherwise the result
  // of ENDDOC replaces it, so a failure at either step reaches the caller.
  if (r == DEV_OK) {
    POINTL a{0, 0}, b{1000, 1000};
    GpiMove(ps, &a);
    GpiBox(ps, DRO_FILL, &b, 0, 0);
    r = DevEscape(dc, DEVESC_ENDDOC, 0, nullptr, nullptr, nullptr);
  }
  // Runs after success and failure alike, the presentation space going before the context it is
  // associated with.
  GpiDestroyPS(ps);
  DevCloseDC(dc);
  return r;
}

// An empty file counts as missing, so a test cannot pass on output that was created but not
// written.
bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && st.st_size > 0;
}

TEST(Spl, PdfQueueWritesIntoTheDocumentsFolderWithoutOverwriting) {
  // An inherited value would name the output file itself and bypass the folder under test.
  unsetenv("VORN_PRINT_FILE");
  std::string docs = vorn::test::tempDir() + "/home/Documents";
  setenv("XDG_DOCUMENTS_DIR", docs.c_str(), 1);  // not there yet: it is created
  ASSERT_EQ(printOnePage("Budget 2027"), DEV_OK);
  EXPECT_TRUE(exists(docs + "/Budget 2027.pdf"));
  ASSERT_EQ(printOnePage("Budget 2027"), DEV_OK);
  // The repeated name gets a "-2" suffix.
  EXPECT_TRUE(exists(docs + "/Budget 2027-2.pdf"));
  // A document name cannot reach outside the folder.
  ASSERT_EQ(printOnePage("../../escape"), DEV_OK);
  // Each slash becomes an underscore while the dots stay, so "../../escape" turns into
  // ".._.._escape".
  EXPECT_TRUE(exists(docs + "/.._.._escape.pdf"));
  // Two levels up from home/Documents is the temporary folder, where the unchanged name would have
  // landed.
  EXPECT_FALSE(exists(vorn::test::tempDir() + "/escape.pdf"));
  // The setting names the file exactly.
  std::string exact = vorn::test::tempDir() + "/exact.pdf";
  setenv("VORN_PRINT_FILE", exact.c_str(), 1);
  ASSERT_EQ(printOnePage("ignored"), DEV_OK);
  EXPECT_TRUE(exists(exact));
  // An output that cannot be written fails the document, not the process.
  setenv("VORN_PRINT_FILE", (vorn::test::tempDir() + "/no/such/dir/x.pdf").c_str(), 1);
  // printOnePage gives DEV_ERROR when the context does not open, so this code shows that the
  // failure came from an escape.
  EXPECT_EQ(printOnePage("x"), DEVESC_ERROR);
  // The environment belongs to the whole process, so later tests would otherwise see these values.
  unsetenv("VORN_PRINT_FILE");
  unsetenv("XDG_DOCUMENTS_DIR");
}

}  // namespace
