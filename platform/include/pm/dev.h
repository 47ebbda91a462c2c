// Device contexts: memory (for bitmaps), metafile (records drawing), printer (queued or direct
// output through the spooler: PDF or PostScript written by cairo) and information contexts.
//
// Errors are recorded like the graphics family's (GpiQueryLastError in pm/gpi.h).
#pragma once

#include "pm/types.h"

typedef PSZ* PDEVOPENDATA;

#define OD_QUEUED 2L
#define OD_DIRECT 5L
#define OD_INFO 6L
#define OD_METAFILE 7L
#define OD_MEMORY 8L
#define OD_METAFILE_NOQUERY 9L

#define DEV_ERROR 0L
#define DEV_OK 1L

// Job properties of a printer queue.  This layer's driver data (abGeneralData) is:
//   u32 magic 'VJP1', u32 paper width, u32 paper height (both in 1/100 mm), u32 flags
//   (bit 0 landscape), u32 output format (0 PDF, 1 PostScript).
struct DRIVDATA {
  LONG cb;
  LONG lVersion;
  CHAR szDeviceName[32];
  CHAR abGeneralData[1];
};
typedef DRIVDATA* PDRIVDATA;
#define VORN_DRIVDATA_SIZE 60L

// The fields DevOpenDC reads (count says how many are present).
struct DEVOPENSTRUC {
  PSZ pszLogAddress;  // queue name (OD_QUEUED), file path (OD_DIRECT, optional)
  PSZ pszDriverName;
  PDRIVDATA pdriv;
  PSZ pszDataType;
  PSZ pszComment;
  PSZ pszQueueProcName;
  PSZ pszQueueProcParams;
  PSZ pszSpoolerParams;
  PSZ pszNetworkParams;
};
typedef DEVOPENSTRUC* PDEVOPENSTRUC;

// pdopData points at a DEVOPENSTRUC (lCount fields of it are read).  A queued or direct
// printer DC writes its document when DEVESC_STARTDOC .. DEVESC_ENDDOC are sent; OD_INFO
// answers queries only.  hdcComp is not used.
HDC DevOpenDC(HAB hab, LONG lType, PCSZ pszToken, LONG lCount, PDEVOPENDATA pdopData,
              HDC hdcComp);
// Closes the DC.  For a metafile DC, returns the HMF of what was recorded (the associated PS
// is disassociated); else DEV_OK, or DEV_ERROR.
HMF DevCloseDC(HDC hdc);

#define DEVESC_ERROR (-1L)
#define DEVESC_NOTIMPLEMENTED 0L
#define DEVESC_QUERYESCSUPPORT 0L
#define DEVESC_STARTDOC 8150L
#define DEVESC_ENDDOC 8151L
#define DEVESC_ABORTDOC 8153L
#define DEVESC_NEWFRAME 16300L
// STARTDOC (in data: the document name, optional) opens the output; NEWFRAME ends a page;
// ENDDOC finishes the file and hands it to the queue (out data, when room: the job id as
// USHORT); ABORTDOC throws the document away.  Returns DEV_OK or DEVESC_ERROR.
LONG DevEscape(HDC hdc, LONG lCode, LONG lInCount, PBYTE pbInData, PLONG plOutCount,
               PBYTE pbOutData);

#define CAPS_FAMILY 0L
#define CAPS_IO_CAPS 1L
#define CAPS_TECHNOLOGY 2L
#define CAPS_DRIVER_VERSION 3L
#define CAPS_HEIGHT 4L                // pels
#define CAPS_WIDTH 5L                 // pels
#define CAPS_HEIGHT_IN_CHARS 6L
#define CAPS_WIDTH_IN_CHARS 7L
#define CAPS_VERTICAL_RESOLUTION 8L    // pels per metre
#define CAPS_HORIZONTAL_RESOLUTION 9L  // pels per metre
#define CAPS_CHAR_HEIGHT 10L
#define CAPS_CHAR_WIDTH 11L
#define CAPS_SMALL_CHAR_HEIGHT 12L
#define CAPS_SMALL_CHAR_WIDTH 13L
#define CAPS_COLORS 14L
#define CAPS_COLOR_PLANES 15L
#define CAPS_COLOR_BITCOUNT 16L
#define CAPS_COLOR_TABLE_SUPPORT 17L
#define CAPS_MOUSE_BUTTONS 18L
#define CAPS_FOREGROUND_MIX_SUPPORT 19L
#define CAPS_BACKGROUND_MIX_SUPPORT 20L
#define CAPS_VIO_LOADABLE_FONTS 21L
#define CAPS_WINDOW_BYTE_ALIGNMENT 22L
#define CAPS_BITMAP_FORMATS 23L
#define CAPS_RASTER_CAPS 24L
#define CAPS_MARKER_HEIGHT 25L
#define CAPS_MARKER_WIDTH 26L
#define CAPS_DEVICE_FONTS 27L
#define CAPS_GRAPHICS_SUBSET 28L
#define CAPS_GRAPHICS_VERSION 29L
#define CAPS_GRAPHICS_VECTOR_SUBSET 30L
#define CAPS_DEVICE_WINDOWING 31L
#define CAPS_ADDITIONAL_GRAPHICS 32L
#define CAPS_PHYS_COLORS 33L
#define CAPS_COLOR_INDEX 34L
#define CAPS_GRAPHICS_CHAR_WIDTH 35L
#define CAPS_GRAPHICS_CHAR_HEIGHT 36L
#define CAPS_HORIZONTAL_FONT_RES 37L  // pels per inch
#define CAPS_VERTICAL_FONT_RES 38L
#define CAPS_COUNT 39L
#define CAPS_TECH_RASTER_DISPLAY 2L
#define CAPS_TECH_RASTER_PRINTER 4L
#define CAPS_TECH_VECTOR_METAFILE 7L
#define CAPS_TECH_POSTSCRIPT 8L
// Fills alArray[0 .. lCount - 1] with the items lStart .. lStart + lCount - 1.
BOOL DevQueryCaps(HDC hdc, LONG lStart, LONG lCount, PLONG alArray);

struct HCINFO {
  CHAR szFormname[32];
  LONG cx;  // form size in millimetres
  LONG cy;
  LONG xLeftClip;  // printable area in millimetres
  LONG yBottomClip;
  LONG xRightClip;
  LONG yTopClip;
  LONG xPels;  // printable area in pels
  LONG yPels;
  LONG flAttributes;
};
typedef HCINFO* PHCINFO;
#define HCAPS_CURRENT 0x0001L
#define HCAPS_SELECTABLE 0x0002L
#define HCAPS_FORM 0x0001L
// lCount 0: returns the number of forms.  Else fills up to lCount forms from lStartForm and
// returns how many were filled; DQHC_ERROR on failure.
#define DQHC_ERROR (-1L)
LONG DevQueryHardcopyCaps(HDC hdc, LONG lStartForm, LONG lForms, PHCINFO phciHcInfo);

#define DPDM_POSTJOBPROP 0L
#define DPDM_CHANGEPROP 1L
#define DPDM_QUERYJOBPROP 2L
#define DPDM_ERROR (-1L)
#define DPDM_NONE 0L
// pdrivDriverData NULL: returns the size of the job properties.  Else fills (QUERY) or checks
// and keeps (POST, CHANGE: there is no driver dialog here) the properties; DEV_OK.
LONG DevPostDeviceModes(HAB hab, PDRIVDATA pdrivDriverData, PCSZ pszDriverName,
                        PCSZ pszDeviceName, PCSZ pszName, ULONG flOptions);
