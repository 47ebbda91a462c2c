// The spooler: printer queues and print devices.
//
// A queue named "PDF" (comment "PDF file") always exists: a job on it is written to a file,
// the path given by the environment variable VORN_PRINT_FILE, or else
// "<documents folder>/<document name>.pdf" (the documents folder is $XDG_DOCUMENTS_DIR, else
// ~/Documents, created when missing).  When the machine has CUPS (libcups.so.2 loaded at run
// time) its destinations are further queues; without CUPS nothing fails.
//
// Buffers: a query with a too-small buffer (or none) returns NERR_BufTooSmall (or
// ERROR_MORE_DATA for an enumeration) and the size needed.  The structures and the strings
// they point to are packed into the caller's buffer.
#pragma once

#include "pm/dev.h"
#include "pm/types.h"

typedef ULONG SPLERR;
#define NO_ERROR_SPL 0
#define ERROR_MORE_DATA 234
#define NERR_BufTooSmall 2123
#define NERR_QNotFound 2150
#define NERR_DestNotFound 2152
#define ERROR_INVALID_LEVEL 124
#define ERROR_INVALID_PARAMETER 87

struct PRQINFO3 {
  PSZ pszName;
  USHORT uPriority;
  USHORT uStartTime;
  USHORT uUntilTime;
  USHORT fsType;
  PSZ pszSepFile;
  PSZ pszPrProc;
  PSZ pszParms;
  PSZ pszComment;
  USHORT fsStatus;
  USHORT cJobs;
  PSZ pszPrinters;
  PSZ pszDriverName;  // "driver.device"
  PDRIVDATA pDriverData;
};
typedef PRQINFO3* PPRQINFO3;

struct PRDINFO3 {
  PSZ pszPrinterName;
  PSZ pszUserName;
  PSZ pszLogAddr;
  USHORT uJobId;
  USHORT fsStatus;
  PSZ pszStatus;
  PSZ pszComment;
  PSZ pszDrivers;
  USHORT time;
  USHORT usTimeOut;
};
typedef PRDINFO3* PPRDINFO3;

#define PRQ3_TYPE_RAW 0x0001
#define VORN_QUEUE_PDF "PDF"

// Level 3 only.  pszComputerName must be NULL (the local machine).
SPLERR SplEnumQueue(PSZ pszComputerName, ULONG ulLevel, PVOID pBuf, ULONG cbBuf,
                    PULONG pcReturned, PULONG pcTotal, PULONG pcbNeeded, PVOID pReserved);
SPLERR SplQueryQueue(PSZ pszComputerName, PSZ pszQueueName, ULONG ulLevel, PVOID pBuf,
                     ULONG cbBuf, PULONG pcbNeeded);
SPLERR SplQueryDevice(PSZ pszComputerName, PSZ pszPrintDeviceName, ULONG ulLevel, PVOID pBuf,
                      ULONG cbBuf, PULONG pcbNeeded);
