// Drag and drop: files dropped on our windows by other programs of the screen (inbound
// only; no window of ours starts a drag).  While a drag is over a window of ours, the
// window under the pointer is sent DM_DRAGOVER (mp1 the PDRAGINFO, mp2 the pointer in
// desktop coordinates: x in the low 16 bits, y in the high 16 bits) and answers with
// MRFROM2SHORT(DOR_*, DO_*); the window it leaves gets DM_DRAGLEAVE; on the drop the window
// under the pointer gets DM_DROP when it last answered DOR_DROP.  The DRAGINFO lives until
// the drag ends; DrgAccessDraginfo and DrgFreeDraginfo bracket a receiver's use of it.
//
// Each dropped local file is an item: container name its folder with the final "/", source
// name its file name (code page 850), true type (the first in the type list) from the
// file's .TYPE attribute, else "Bitmap" for a bitmap file ("BM"), "Metafile" for one of our
// metafiles, else "Unknown".  A file whose name code page 850 cannot hold keeps its name's
// UTF-8 bytes and is marked DC_VORNFOREIGNNAME, so that the program can report it (error
// 214) by that name instead of opening another file.
#pragma once

#include "pm/win.h"

typedef ULONG HSTR;

#ifndef MRFROM2SHORT
#define MRFROM2SHORT(s1, s2) ((MRESULT)(ULONG_PTR)(((ULONG)(USHORT)(s1)) | ((ULONG)(USHORT)(s2) << 16)))
#endif
#ifndef SHORT2FROMMR
#define SHORT2FROMMR(mr) ((USHORT)((ULONG_PTR)(mr) >> 16))
#endif

#define DM_DISCARDOBJECT 0x031F
#define DM_PRINTOBJECT 0x0320
#define DM_DRAGOVERNOTIFY 0x0321
#define DM_RENDERFILE 0x0322
#define DM_FILERENDERED 0x0323
#define DM_DRAGERROR 0x0324
#define DM_EMPHASIZETARGET 0x0325
#define DM_DRAGFILECOMPLETE 0x0326
#define DM_RENDERPREPARE 0x0327
#define DM_RENDERCOMPLETE 0x0328
#define DM_RENDER 0x0329
#define DM_PRINT 0x032A
#define DM_ENDCONVERSATION 0x032B
#define DM_DROPHELP 0x032C
#define DM_DRAGLEAVE 0x032D
#define DM_DRAGOVER 0x032E
#define DM_DROP 0x032F

#define DOR_NODROP 0x0000
#define DOR_DROP 0x0001
#define DOR_NODROPOP 0x0002
#define DOR_NEVERDROP 0x0003
#define DO_DEFAULT 0xBFFE
#define DO_LINK 0x0018
#define DO_COPY 0x0010
#define DO_MOVE 0x0020
#define DO_COPYABLE 0x0001
#define DC_VORNFOREIGNNAME 0x8000

struct DRAGITEM {
  HWND hwndItem;
  ULONG ulItemID;
  HSTR hstrType;
  HSTR hstrRMF;
  HSTR hstrContainerName;
  HSTR hstrSourceName;
  HSTR hstrTargetName;
  SHORT cxOffset;
  SHORT cyOffset;
  USHORT fsControl;
  USHORT fsSupportedOps;
};
typedef DRAGITEM* PDRAGITEM;
static_assert(sizeof(DRAGITEM) == 36, "a drag item");

struct DRAGINFO {
  ULONG cbDraginfo;
  USHORT cbDragitem;
  USHORT usOperation;
  HWND hwndSource;
  SHORT xDrop;
  SHORT yDrop;
  USHORT cditem;
  USHORT usReserved;
};
typedef DRAGINFO* PDRAGINFO;

// FALSE for a pointer that names no drag of ours.
BOOL DrgAccessDraginfo(PDRAGINFO pdinfo);
BOOL DrgFreeDraginfo(PDRAGINFO pdinfo);
ULONG DrgQueryDragitemCount(PDRAGINFO pdinfo);
// Copies item i (cbBuffer bytes at most) into pditem.
BOOL DrgQueryDragitem(PDRAGINFO pdinfo, ULONG cbBuffer, PDRAGITEM pditem, ULONG iItem);
PDRAGITEM DrgQueryDragitemPtr(PDRAGINFO pdinfo, ULONG i);
// The text of a string handle (at most cbBuffer - 1 bytes and the zero); its length.
ULONG DrgQueryStrName(HSTR hstr, ULONG cbBuffer, PSZ pBuffer);
ULONG DrgQueryStrNameLen(HSTR hstr);
// TRUE when the item's true type (the first of its types) is pszType.
BOOL DrgVerifyTrueType(PDRAGITEM pditem, PCSZ pszType);
BOOL DrgVerifyType(PDRAGITEM pditem, PCSZ pszType);

// Test hooks: a drag of local files (UTF-8 paths) as the screen would bring it, at points of
// the screen (PM orientation).  vornTestDragOver starts it at its first call (FALSE result
// and no message when it is refused) and returns the answer of the window under the point.
MRESULT vornTestDragOver(const char* const* paths, ULONG count, LONG x, LONG y);
void vornTestDragLeave(void);
// TRUE when the window under the last point took the drop.
BOOL vornTestDrop(void);
