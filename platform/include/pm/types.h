// Basic types of the platform layer: the scalar and structure names the rest of the system
// is written against.  Sizes are those of this 64-bit build: ULONG and LONG stay 32 bits;
// handles that a program only passes back to the layer are 32-bit values from handle tables;
// MPARAM and MRESULT are pointer-sized so that a pointer fits in a message parameter.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t UCHAR;
typedef uint8_t BYTE;
typedef char CHAR;
typedef int32_t INT;
typedef uint32_t UINT;
typedef uint32_t BOOL;
typedef void VOID;
typedef ULONG APIRET;

typedef ULONG* PULONG;
typedef LONG* PLONG;
typedef USHORT* PUSHORT;
typedef SHORT* PSHORT;
typedef UCHAR* PUCHAR;
typedef BYTE* PBYTE;
typedef CHAR* PCHAR;
typedef CHAR* PSZ;
typedef const CHAR* PCSZ;
typedef void* PVOID;
typedef PVOID* PPVOID;
typedef BOOL* PBOOL;

// Pointer-sized integer and message parameters.
typedef uintptr_t ULONG_PTR;
typedef void* MPARAM;
typedef void* MRESULT;

typedef ULONG LHANDLE;
typedef LHANDLE HMODULE;
typedef HMODULE* PHMODULE;
typedef ULONG PID;
typedef ULONG TID;
typedef PID* PPID;
typedef TID* PTID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define NULLHANDLE ((LHANDLE)0)

// A 16.16 fixed-point number.
typedef LONG FIXED;
typedef FIXED* PFIXED;
#define MAKEFIXED(intpart, fractpart) ((FIXED)(((LONG)(intpart) << 16) + (USHORT)(fractpart)))

struct POINTL {
  LONG x;
  LONG y;
};
typedef POINTL* PPOINTL;

// Rectangles are inclusive-exclusive: (xLeft, yBottom) is inside, (xRight, yTop) is not.
struct RECTL {
  LONG xLeft;
  LONG yBottom;
  LONG xRight;
  LONG yTop;
};
typedef RECTL* PRECTL;

struct SIZEL {
  LONG cx;
  LONG cy;
};
typedef SIZEL* PSIZEL;

// Message parameter packing.
#define MPVOID ((MPARAM)0)
#define MPFROMP(p) ((MPARAM)(p))
#define MPFROMLONG(l) ((MPARAM)(ULONG_PTR)(ULONG)(l))
#define MPFROMSHORT(s) ((MPARAM)(ULONG_PTR)(USHORT)(s))
#define MPFROM2SHORT(s1, s2) ((MPARAM)(ULONG_PTR)(((ULONG)(USHORT)(s1)) | ((ULONG)(USHORT)(s2) << 16)))
#define PVOIDFROMMP(mp) ((PVOID)(mp))
#define LONGFROMMP(mp) ((ULONG)(ULONG_PTR)(mp))
#define SHORT1FROMMP(mp) ((USHORT)(ULONG_PTR)(mp))
#define SHORT2FROMMP(mp) ((USHORT)((ULONG_PTR)(mp) >> 16))
#define MRFROMP(p) ((MRESULT)(p))
#define MRFROMLONG(l) ((MRESULT)(ULONG_PTR)(ULONG)(l))
#define MRFROMSHORT(s) ((MRESULT)(ULONG_PTR)(USHORT)(s))
#define LONGFROMMR(mr) ((ULONG)(ULONG_PTR)(mr))
#define SHORT1FROMMR(mr) ((USHORT)(ULONG_PTR)(mr))

#define MAKEULONG(l, h) ((ULONG)(((USHORT)(l)) | ((ULONG)((USHORT)(h))) << 16))
#define MAKELONG(l, h) ((LONG)MAKEULONG(l, h))
#define MAKEUSHORT(l, h) (((USHORT)(l)) | ((USHORT)(h)) << 8)
#define LOUSHORT(l) ((USHORT)((ULONG)(l)))
#define HIUSHORT(l) ((USHORT)(((ULONG)(l) >> 16) & 0xffff))
#define LOUCHAR(w) ((UCHAR)(w))
#define HIUCHAR(w) ((UCHAR)(((USHORT)(w) >> 8) & 0xff))

// Handles shared by several families (each is a 32-bit value from a handle table of the
// layer; a stale or forged handle is detected, never dereferenced).
typedef LHANDLE HWND;
typedef LHANDLE HAB;
typedef LHANDLE HMQ;
typedef LHANDLE HPS;
typedef LHANDLE HDC;
typedef LHANDLE HBITMAP;
typedef LHANDLE HRGN;
typedef LHANDLE HMF;
typedef LHANDLE HPOINTER;
typedef HWND* PHWND;
