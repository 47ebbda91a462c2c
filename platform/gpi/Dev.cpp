// Device contexts: memory, metafile, printer (PDF or PostScript through cairo) and
// information contexts; escapes, capabilities and job properties.
#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "../spl/SplInternal.h"
#include "GpiInternal.h"

namespace vorn::gpi {
Recorder* newRecorder();
namespace {

// Printer and information contexts report pels at this density, while their paper size is kept in
// points. One inch is therefore 72 points and 600 pels.
constexpr LONG kPrinterDpi = 600;
constexpr uint32_t kJobMagic = 0x31504A56;  // "VJP1"

struct Form {
  const char* name;
  LONG w, h;  // millimetres
};
const Form kForms[] = {{"A4", 210, 297}, {"Letter", 216, 279}, {"Legal", 216, 356}, {"A3", 297, 420}};

// The defaults describe an A4 sheet, 210 by 297 mm in hundredths of a millimetre. DevOpenDC falls
// back on them when job properties are absent or refused. Bit 0 of flags swaps width and height,
// and format 1 selects PostScript.
struct JobProps {
  uint32_t widthHmm = 21000, heightHmm = 29700, flags = 0, format = 0;
};

// Reads five 32-bit words: marker, width, height, flags, format. Everything is checked before the
// first assignment to out, so a refused block leaves the caller's defaults untouched. The size is
// checked first because the copy reads past the fixed header of the block.
bool readJobProps(const DRIVDATA* d, JobProps* out) {
  if (!d || d->cb < VORN_DRIVDATA_SIZE) return false;
  uint32_t v[5];
  std::memcpy(v, d->abGeneralData, sizeof v);
  // Sides must lie between 1000 and 200000 hundredths of a millimetre, that is 10 mm to 2 m, which
  // keeps a zero or absurd page away from cairo.
  if (v[0] != kJobMagic || v[1] < 1000 || v[2] < 1000 || v[1] > 200000 || v[2] > 200000 || v[4] > 1)
    return false;
  out->widthHmm = v[1];
  out->heightHmm = v[2];
  out->flags = v[3];
  out->format = v[4];
  return true;
}

// The word order must match readJobProps. The cb field is left alone, since it is the caller's
// statement of the buffer size and has to be checked before coming here.
void writeJobProps(DRIVDATA* d, const char* device, const JobProps& p) {
  d->lVersion = 0;
  std::memset(d->szDeviceName, 0, sizeof d->szDeviceName);
  // Copying one byte less than the field after clearing it keeps a long device name
  // zero-terminated. A null device leaves the name empty.
  if (device) std::strncpy(d->szDeviceName, device, sizeof d->szDeviceName - 1);
  uint32_t v[5] = {kJobMagic, p.widthHmm, p.heightHmm, p.flags, p.format};
  std::memcpy(d->abGeneralData, v, sizeof v);
}

bool endsWith(const std::string& s, const char* e) {
  size_t n = std::strlen(e);
  return s.size() >= n && s.compare(s.size() - n, n, e) == 0;
}

// Destroys the presentation space's cairo context and clears the remembered target with it, so
// neither refers to a surface that is about to go away.
void dropContext(Dc* dc) {
  if (dc->ps && dc->ps->cr) {
    cairo_destroy(dc->ps->cr);
    dc->ps->cr = nullptr;
    dc->ps->crTarget = nullptr;
  }
}

// Shared end of a document for ENDDOC, ABORTDOC and the closing of a context. The state is reset
// before success is judged, so even a failed write leaves the context out of the document. jobId
// may be null and is written only after a successful CUPS submission.
LONG endDoc(Dc* dc, bool abort, LONG* jobId) {
  if (!dc->inDoc) return setError(PMERR_INV_PARAMETER), DEVESC_ERROR;
  // The context holds a reference to the document surface, so it goes before the surface is
  // finished and destroyed.
  dropContext(dc);
  // Emits the last page if something was drawn since the last NEWFRAME. The test for zero pages
  // gives an empty document one blank page, while a document ending right after NEWFRAME gets no
  // extra one.
  if (!abort && (dc->pageDirty || dc->pages == 0)) {
    cairo_surface_show_page(dc->doc);
    ++dc->pages;
  }
  // Finishing writes the rest of the file, so errors such as a full disk may show only now. The
  // status is read before the destroy call because the surface cannot be asked afterwards.
  cairo_surface_finish(dc->doc);
  bool ok = cairo_surface_status(dc->doc) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(dc->doc);
  dc->doc = nullptr;
  dc->inDoc = false;
  dc->pageDirty = false;
  if (abort) {
    unlink(dc->outPath.c_str());
    return DEV_OK;
  }
  if (!ok) return setError(PMERR_FILE_ERROR), DEVESC_ERROR;
  if (dc->cups) {
    // The temporary file is handed over and then removed whether or not the submission worked. A
    // job number of zero or less means failure.
    int job = spl::cupsSubmit(dc->cupsDest, dc->outPath, dc->docName);
    unlink(dc->outPath.c_str());
    if (job <= 0) return setError(PMERR_FILE_ERROR), DEVESC_ERROR;
    if (jobId) *jobId = job;
  }
  return DEV_OK;
}

}  // namespace
}  // namespace vorn::gpi

using namespace vorn::gpi;
#define LOCK std::lock_guard<std::mutex> lock_(familyLock())

HDC DevOpenDC(HAB, LONG type, PCSZ, LONG count, PDEVOPENDATA data, HDC) {
  LOCK;
  // The unique_ptr frees the half-built context on the early error returns. The handle table takes
  // ownership only at the end.
  auto dc = std::make_unique<Dc>();
  switch (type) {
    case OD_MEMORY: dc->type = DcType::Memory; break;
    case OD_METAFILE:
    case OD_METAFILE_NOQUERY:
      dc->type = DcType::Metafile;
      dc->rec = newRecorder();
      break;
    case OD_QUEUED:
    case OD_DIRECT:
    case OD_INFO: {
      const DEVOPENSTRUC* dop = reinterpret_cast<const DEVOPENSTRUC*>(data);
      if (!dop || count < 1 || !dop->pszLogAddress) return setError(PMERR_INV_PARAMETER), NULLHANDLE;
      std::string addr = dop->pszLogAddress;
      dc->type = type == OD_INFO ? DcType::Info : DcType::Printer;
      dc->dpi = kPrinterDpi;
      vorn::spl::Queue q;
      // A slash makes the address a file path, but only for OD_DIRECT. The queue name then stays
      // empty, which is how STARTDOC knows to keep this path.
      if (type == OD_DIRECT && addr.find('/') != std::string::npos) {
        dc->outPath = addr;  // a file named directly
        dc->postscript = endsWith(addr, ".ps");
      } else if (vorn::spl::findQueue(addr, &q)) {
        dc->queue = q.name;
        dc->cups = q.cups;
        dc->cupsDest = q.cupsDest;
      } else {
        return setError(PMERR_INV_PARAMETER), NULLHANDLE;
      }
      JobProps jp;
      // The third field of the open data is read only if count says the caller supplied it. A
      // refused block leaves jp at A4.
      if (count >= 3 && dop->pdriv) readJobProps(dop->pdriv, &jp);
      if (jp.format == 1) dc->postscript = true;
      // Hundredths of a millimetre become points: 21000 / 2540 * 72 gives about 595.28 for the
      // width of A4.
      double w = jp.widthHmm / 2540.0 * 72.0, h = jp.heightHmm / 2540.0 * 72.0;
      if (jp.flags & 1) std::swap(w, h);
      dc->paperW = w;
      dc->paperH = h;
      break;
    }
    default: return setError(PMERR_INV_DC_TYPE), NULLHANDLE;
  }
  HDC h = dcTable().add(std::move(dc));
  if (!h) setError(PMERR_INSUFFICIENT_MEMORY);
  return h;
}

// A document still open is aborted, so its output file is deleted rather than printed.
// Presentation space and bitmap outlive the context, so their links back to it are cut before the
// table entry is removed.
HMF DevCloseDC(HDC hdc) {
  LOCK;
  Dc* dc = getDc(hdc);
  if (!dc) return DEV_ERROR;
  if (dc->inDoc) endDoc(dc, true, nullptr);
  if (dc->ps) {
    dropContext(dc);
    if (dc->host) cairo_surface_flush(dc->host);
    dc->ps->dc = nullptr;
    dc->ps->clipDirty = true;
    dc->ps = nullptr;
  }
  if (dc->bitmap) {
    dc->bitmap->selectedIn = nullptr;
    dc->bitmap = nullptr;
  }
  HMF result = DEV_OK;
  if (dc->type == DcType::Metafile) {
    // The recording is turned into the returned metafile while the context still exists, so this
    // comes before the removal from the table.
    result = closeMetafileDc(dc);
    if (!result) return DEV_ERROR;
  }
  dcTable().remove(hdc);
  return result;
}

LONG DevEscape(HDC hdc, LONG code, LONG inCount, PBYTE inData, PLONG outCount, PBYTE outData) {
  LOCK;
  Dc* dc = getDc(hdc);
  if (!dc) return DEVESC_ERROR;
  // Answered before the printer check, so a context of another type can ask about these escapes
  // too.
  if (code == DEVESC_QUERYESCSUPPORT) {
    LONG q = 0;
    if (inCount >= 4 && inData) std::memcpy(&q, inData, 4);
    return (q == DEVESC_STARTDOC || q == DEVESC_ENDDOC || q == DEVESC_NEWFRAME || q == DEVESC_ABORTDOC)
               ? DEV_OK
               : DEVESC_NOTIMPLEMENTED;
  }
  if (dc->type != DcType::Printer) return setError(PMERR_INV_DC_TYPE), DEVESC_ERROR;
  switch (code) {
    case DEVESC_STARTDOC: {
      if (dc->inDoc) return setError(PMERR_INV_PARAMETER), DEVESC_ERROR;
      std::string name = "Vorn";
      if (inCount > 0 && inData) {
        // The name ends at its first zero byte or at inCount, whichever comes first, so
        // unterminated input is not read beyond its length. An empty name keeps the default.
        size_t n = strnlen(reinterpret_cast<const char*>(inData), static_cast<size_t>(inCount));
        if (n > 0) name.assign(reinterpret_cast<const char*>(inData), n);
      }
      dc->docName = name;
      // Three destinations: a queue without CUPS gets a path derived from the document name, a
      // CUPS queue gets a temporary file that endDoc submits, and a directly named file keeps the
      // path set by DevOpenDC.
      if (!dc->queue.empty() && !dc->cups) {
        dc->outPath = vorn::spl::pdfFilePath(name);
        dc->postscript = dc->postscript || endsWith(dc->outPath, ".ps");
      } else if (dc->cups) {
        char tmpl[] = "/tmp/vorn-print-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) return setError(PMERR_FILE_ERROR), DEVESC_ERROR;
        // mkstemp has created the file and reserved its name. Cairo opens it again by path, so the
        // descriptor is not needed.
        close(fd);
        dc->outPath = tmpl;
      }
      if (dc->outPath.empty()) return setError(PMERR_FILE_ERROR), DEVESC_ERROR;
      dc->doc = dc->postscript ? cairo_ps_surface_create(dc->outPath.c_str(), dc->paperW, dc->paperH)
                               : cairo_pdf_surface_create(dc->outPath.c_str(), dc->paperW, dc->paperH);
      if (cairo_surface_status(dc->doc) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(dc->doc);
        dc->doc = nullptr;
        return setError(PMERR_FILE_ERROR), DEVESC_ERROR;
      }
      dc->inDoc = true;
      dc->pages = 0;
      dc->pageDirty = false;
      if (dc->ps) dc->ps->clipDirty = true;
      return DEV_OK;
    }
    case DEVESC_NEWFRAME:
      if (!dc->inDoc) return setError(PMERR_INV_PARAMETER), DEVESC_ERROR;
      // The page is ended through the drawing context if there is one, otherwise on the surface
      // itself, so an untouched page still counts.
      if (dc->ps && dc->ps->cr) cairo_show_page(dc->ps->cr);
      else cairo_surface_show_page(dc->doc);
      ++dc->pages;
      dc->pageDirty = false;
      return DEV_OK;
    case DEVESC_ENDDOC:
    case DEVESC_ABORTDOC: {
      LONG job = 0;
      LONG r = endDoc(dc, code == DEVESC_ABORTDOC, &job);
      // The job number goes out as two bytes when the caller's buffer has room. It is 0 for an
      // abort or for output that does not go through CUPS.
      if (r == DEV_OK && outCount && outData && *outCount >= 2) {
        USHORT j = static_cast<USHORT>(job);
        std::memcpy(outData, &j, 2);
        *outCount = 2;
      }
      return r;
    }
    default: return DEVESC_NOTIMPLEMENTED;
  }
}

BOOL DevQueryCaps(HDC hdc, LONG start, LONG count, PLONG out) {
  LOCK;
  Dc* dc = getDc(hdc);
  if (!dc) return FALSE;
  if (start < 0 || count < 0 || (count > 0 && !out) || start + count > CAPS_COUNT)
    return setError(PMERR_INV_LENGTH_OR_COUNT), FALSE;
  bool printer = dc->type == DcType::Printer || dc->type == DcType::Info;
  LONG dpi = printer ? dc->dpi : 96;
  LONG w = 0, h = 0;
  if (printer) {
    // Points become pels: A4 at 600 dpi is 595.28 * 600 / 72, rounded to 4961.
    w = static_cast<LONG>(std::lround(dc->paperW * dpi / 72.0));
    h = static_cast<LONG>(std::lround(dc->paperH * dpi / 72.0));
  } else if (dc->bitmap) {
    w = dc->bitmap->cx;
    h = dc->bitmap->cy;
  } else if (dc->type == DcType::Surface) {
    w = dc->window.xRight - dc->window.xLeft;
    h = dc->window.yTop - dc->window.yBottom;
  }
  // Pels per metre: 96 dpi gives 3780 and 600 dpi gives 23622.
  LONG ppm = static_cast<LONG>(std::lround(dpi * 10000.0 / 254.0));
  // Nominal character cells follow the density: 8 by 16 pels at 96 dpi, 50 by 100 at 600.
  LONG charW = dpi / 12, charH = dpi / 6;
  for (LONG i = 0; i < count; ++i) {
    LONG v = 0;
    switch (start + i) {
      case CAPS_FAMILY: v = dc->type == DcType::Metafile ? 7 : printer ? 4 : 8; break;
      case CAPS_IO_CAPS: v = printer ? 2 : 1; break;
      case CAPS_TECHNOLOGY:
        v = dc->type == DcType::Metafile ? CAPS_TECH_VECTOR_METAFILE
            : printer ? (dc->postscript ? CAPS_TECH_POSTSCRIPT : CAPS_TECH_RASTER_PRINTER)
                      : CAPS_TECH_RASTER_DISPLAY;
        break;
      case CAPS_DRIVER_VERSION: v = 0x100; break;
      case CAPS_HEIGHT: v = h; break;
      case CAPS_WIDTH: v = w; break;
      case CAPS_HEIGHT_IN_CHARS: v = charH ? h / charH : 0; break;
      case CAPS_WIDTH_IN_CHARS: v = charW ? w / charW : 0; break;
      case CAPS_VERTICAL_RESOLUTION:
      case CAPS_HORIZONTAL_RESOLUTION: v = ppm; break;
      case CAPS_CHAR_HEIGHT:
      case CAPS_GRAPHICS_CHAR_HEIGHT: v = charH; break;
      case CAPS_CHAR_WIDTH:
      case CAPS_GRAPHICS_CHAR_WIDTH: v = charW; break;
      case CAPS_SMALL_CHAR_HEIGHT: v = charH * 2 / 3; break;
      case CAPS_SMALL_CHAR_WIDTH: v = charW * 2 / 3; break;
      case CAPS_COLORS:
      case CAPS_PHYS_COLORS: v = 16777216; break;
      case CAPS_COLOR_PLANES: v = 1; break;
      case CAPS_COLOR_BITCOUNT: v = 24; break;
      case CAPS_COLOR_TABLE_SUPPORT: v = 1; break;
      case CAPS_MOUSE_BUTTONS: v = printer ? 0 : 3; break;
      case CAPS_FOREGROUND_MIX_SUPPORT: v = 0x0007; break;
      case CAPS_BACKGROUND_MIX_SUPPORT: v = 0x0003; break;
      case CAPS_BITMAP_FORMATS: v = 5; break;
      case CAPS_RASTER_CAPS: v = 0x0001; break;
      case CAPS_MARKER_HEIGHT:
      case CAPS_MARKER_WIDTH: v = dpi / 12; break;
      case CAPS_COLOR_INDEX: v = 255; break;
      case CAPS_HORIZONTAL_FONT_RES:
      case CAPS_VERTICAL_FONT_RES: v = dpi; break;
      default: v = 0; break;
    }
    out[i] = v;
  }
  return TRUE;
}

LONG DevQueryHardcopyCaps(HDC hdc, LONG startForm, LONG forms, PHCINFO info) {
  LOCK;
  Dc* dc = getDc(hdc);
  if (!dc) return DQHC_ERROR;
  if (dc->type != DcType::Printer && dc->type != DcType::Info) return setError(PMERR_INV_DC_TYPE), DQHC_ERROR;
  LONG total = static_cast<LONG>(sizeof kForms / sizeof kForms[0]);
  // A count of zero asks how many forms exist, so info may be null here.
  if (forms == 0) return total;
  if (startForm < 0 || forms < 0 || !info) return setError(PMERR_INV_PARAMETER), DQHC_ERROR;
  // Back to whole millimetres, because the form table is in millimetres and the points carry
  // fractions. Without the rounding no form would compare equal to the current paper.
  LONG curW = static_cast<LONG>(std::lround(dc->paperW / 72.0 * 25.4));
  LONG curH = static_cast<LONG>(std::lround(dc->paperH / 72.0 * 25.4));
  LONG n = 0;
  for (LONG i = startForm; i < total && n < forms; ++i, ++n) {
    HCINFO& h = info[n];
    std::memset(&h, 0, sizeof h);
    std::strncpy(h.szFormname, kForms[i].name, sizeof h.szFormname - 1);
    // Forms are turned to the orientation of the current paper before the comparison, so landscape
    // A4 is reported as 297 by 210 and still matches.
    bool landscape = dc->paperW > dc->paperH;
    h.cx = landscape ? kForms[i].h : kForms[i].w;
    h.cy = landscape ? kForms[i].w : kForms[i].h;
    h.xLeftClip = 0;
    h.yBottomClip = 0;
    h.xRightClip = h.cx;
    h.yTopClip = h.cy;
    h.xPels = static_cast<LONG>(std::lround(h.cx / 25.4 * dc->dpi));
    h.yPels = static_cast<LONG>(std::lround(h.cy / 25.4 * dc->dpi));
    h.flAttributes = HCAPS_SELECTABLE | ((h.cx == curW && h.cy == curH) ? HCAPS_CURRENT : 0);
  }
  return n;
}

// A null block asks for the size to allocate. A query writes default properties over the block,
// and so does a post or change whose block does not hold valid ones.
LONG DevPostDeviceModes(HAB, PDRIVDATA d, PCSZ, PCSZ device, PCSZ, ULONG opts) {
  if (!d) return VORN_DRIVDATA_SIZE;
  if (opts != DPDM_POSTJOBPROP && opts != DPDM_CHANGEPROP && opts != DPDM_QUERYJOBPROP) return DPDM_ERROR;
  if (d->cb < VORN_DRIVDATA_SIZE) return DPDM_ERROR;
  JobProps p;
  // There is no driver dialog: posting or changing keeps valid properties as they are.
  if (opts != DPDM_QUERYJOBPROP && readJobProps(d, &p)) return DEV_OK;
  writeJobProps(d, device, JobProps());
  return DEV_OK;
}
