// The control-program family of the platform layer: threads, sleeping, event and mutex
// semaphores, memory (private, named shared, giveable), files and extended attributes,
// named pipes, modules, date and time, the beep and floating-point control.
//
// Every call returns an APIRET (NO_ERROR = 0 or one of the ERROR_ codes below) unless said
// otherwise; bad input (null pointers, bad names, stale handles) gives an error code, never
// a crash.  Handles are 32-bit values from handle tables (family tag, 8-bit generation,
// index): a closed or forged handle is refused with ERROR_INVALID_HANDLE (a stale one
// could pass again only after its slot was reused 256 times).
//
// Per-user naming of shared memory and pipes: see pm/vornenv.h.
#pragma once

#include "pm/types.h"

#include <pthread.h>

// ---------------------------------------------------------------------------------------
// Return codes
#define NO_ERROR 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_ACCESS 12
#define ERROR_INVALID_DATA 13
#define ERROR_INVALID_DRIVE 15
#define ERROR_WRITE_PROTECT 19
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_NOT_DOS_DISK 26
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_SHARING_BUFFER_EXCEEDED 36
#define ERROR_NOT_SUPPORTED 50
#define ERROR_CANNOT_MAKE 82
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INTERRUPT 95
#define ERROR_DEVICE_IN_USE 99
#define ERROR_TOO_MANY_SEMAPHORES 100
#define ERROR_SEM_OWNER_DIED 105
#define ERROR_DRIVE_LOCKED 108
#define ERROR_BROKEN_PIPE 109
#define ERROR_OPEN_FAILED 110
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_DISK_FULL 112
#define ERROR_SEM_TIMEOUT 121
#define ERROR_INVALID_NAME 123
#define ERROR_INVALID_LEVEL 124
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_SEEK_ON_DEVICE 132
#define ERROR_INVALID_ORDINAL 182
#define ERROR_ALREADY_EXISTS 183
#define ERROR_SEM_NOT_FOUND 187
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_BAD_PIPE 230
#define ERROR_PIPE_BUSY 231
#define ERROR_NO_DATA 232
#define ERROR_PIPE_NOT_CONNECTED 233
#define ERROR_MORE_DATA 234
#define ERROR_INVALID_EA_NAME 254
#define ERROR_EA_LIST_INCONSISTENT 255
#define ERROR_EAS_NOT_SUPPORTED 282
#define ERROR_DUPLICATE_NAME 285
#define ERROR_NOT_OWNER 288
#define ERROR_TOO_MANY_HANDLES 291
#define ERROR_THREAD_NOT_TERMINATED 294
#define ERROR_TOO_MANY_POSTS 298
#define ERROR_ALREADY_POSTED 299
#define ERROR_ALREADY_RESET 300
#define ERROR_SEM_BUSY 301
#define ERROR_INVALID_PROCID 303
#define ERROR_INVALID_THREADID 309
#define ERROR_INVALID_FREQUENCY 395
#define ERROR_INVALID_ADDRESS 487
#define ERROR_TIMEOUT 640

typedef ULONG HEV;
typedef HEV* PHEV;
typedef ULONG HMTX;
typedef HMTX* PHMTX;
typedef ULONG HFILE;
typedef HFILE* PHFILE;
typedef HFILE HPIPE;
typedef HPIPE* PHPIPE;
typedef void (*PFN)(void);
typedef PFN* PPFN;
typedef uint64_t ULONGLONG;

// ---------------------------------------------------------------------------------------
// Threads
//
// Thread numbers are small: 1 is the thread that first used the layer (the thread running
// main), the others get the lowest free number when they start (or, for threads the layer
// did not start, when they first ask), and give it back when they end.  Threads start with
// a 256 KB stack (larger in sanitizer builds, which need it).

typedef void (*PFNTHREAD)(ULONG_PTR arg);

#define CREATE_READY 0
#define CREATE_SUSPENDED 1  // refused: ERROR_INVALID_PARAMETER
#define STACK_COMMITTED 2

#define DCWW_WAIT 0
#define DCWW_NOWAIT 1

#define VORN_THREAD_STACK 262144u

// Starts pfn(arg) on a new thread; *ptid gets its number.  cbStack 0 means the standard
// stack; smaller requests are raised to the standard stack.
APIRET DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG_PTR arg, ULONG flags, ULONG cbStack);

// The C runtime's thread start: runs start(arg) on a new thread with at least stackSize
// bytes of stack (stack must be null); the result is the thread number, or -1 when no
// thread could be started.  Per-thread runtime state (errno, VornRand) is ready on it.
int _beginthread(void (*start)(void*), void* stack, unsigned stackSize, void* arg);

// Waits for thread *ptid to end (DCWW_WAIT) or asks whether it has (DCWW_NOWAIT:
// ERROR_THREAD_NOT_TERMINATED while it runs).  A number without a thread, the caller's own
// number and thread 1 give ERROR_INVALID_THREADID.  *ptid 0 is not supported
// (ERROR_INVALID_THREADID).
APIRET DosWaitThread(PTID ptid, ULONG option);

// Sleeps ms milliseconds; 0 gives up the rest of the time slice.  DosSleep(1) is the yield
// of spin loops: it really keeps the thread off the processor for about a millisecond.
APIRET DosSleep(ULONG ms);

struct TIB2 {
  ULONG tib2_ultid;     // thread number
  ULONG tib2_ulpri;
  ULONG tib2_version;
  USHORT tib2_usMCCount;
  USHORT tib2_fMCForceFlag;
};
typedef TIB2* PTIB2;

struct TIB {
  PVOID tib_pexchain;
  PVOID tib_pstack;
  PVOID tib_pstacklimit;
  PTIB2 tib_ptib2;
  ULONG tib_version;
  ULONG tib_ordinal;  // thread number
};
typedef TIB* PTIB;

struct PIB {
  ULONG pib_ulpid;   // process id
  ULONG pib_ulppid;  // parent's process id
  HMODULE pib_hmte;  // NULLHANDLE: the main program
  PCHAR pib_pchcmd;
  PCHAR pib_pchenv;
  ULONG pib_flstatus;
  ULONG pib_ultype;
};
typedef PIB* PPIB;

// The calling thread's and process's information blocks (either pointer may be null).
// The blocks stay valid while the thread runs.
APIRET DosGetInfoBlocks(PTIB* pptib, PPIB* pppib);

// The caller's thread number (as tib_ptib2->tib2_ultid) and process id.
TID VornQueryThreadNumber(void);
PID VornQueryProcessId(void);

// Makes the current or next event-semaphore wait of that thread return ERROR_INTERRUPT.
// ERROR_INVALID_THREADID when no such thread.
APIRET VornInterruptThread(TID tid);

// The C runtime's random-number generator, one state per thread: integers 0 to
// VORN_RAND_MAX; a thread that never seeds it gets the same sequence every run.
#define VORN_RAND_MAX 32767
int VornRand(void);
void VornSRand(unsigned seed);

// ---------------------------------------------------------------------------------------
// Semaphores

#define SEM_INDEFINITE_WAIT ((ULONG)-1)
#define SEM_IMMEDIATE_RETURN 0
#define DC_SEM_SHARED 0x01

// Event semaphores (private to the process; a name or DC_SEM_SHARED is refused with
// ERROR_NOT_SUPPORTED).  Posting counts posts; waiting does not consume them.
APIRET DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL fState);
// ERROR_ALREADY_POSTED when it was posted already (the count still grows).
APIRET DosPostEventSem(HEV hev);
// *pulPostCt (may be null) gets the count before the reset; ERROR_ALREADY_RESET when it
// was 0.
APIRET DosResetEventSem(HEV hev, PULONG pulPostCt);
APIRET DosQueryEventSem(HEV hev, PULONG pulPostCt);
// Returns NO_ERROR once the semaphore is posted, ERROR_TIMEOUT after ulTimeout ms
// (0: at once; SEM_INDEFINITE_WAIT: never), ERROR_INTERRUPT when VornInterruptThread
// interrupted the wait, ERROR_INVALID_HANDLE for a bad or closed handle.
APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout);
// ERROR_SEM_BUSY while a thread waits on it.
APIRET DosCloseEventSem(HEV hev);

// Mutex semaphores.  Without DC_SEM_SHARED the semaphore is private to the process; with
// it (or with a name "\sem32\NAME") it lives in the user's shared semaphore table and its
// handle works in every process of the user: another process opens it with
// DosOpenMutexSem(NULL, &handle) (or by name).  The owner may request it again (nested
// requests need as many releases).  Mutexes are robust: when the owner dies, the next
// request gets ownership with ERROR_SEM_OWNER_DIED (105) so that it can repair what the
// mutex guards.  The shared table holds 512 semaphores of the user, each open in at most
// 16 processes at a time.
// ERROR_DUPLICATE_NAME when the name is taken; ERROR_TOO_MANY_SEMAPHORES when the table is
// full.
APIRET DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL fState);
// By name (ERROR_SEM_NOT_FOUND), or with pszName null by the handle in *phmtx
// (ERROR_INVALID_HANDLE when it stands for no semaphore).  Each open needs a close.
APIRET DosOpenMutexSem(PCSZ pszName, PHMTX phmtx);
// NO_ERROR or ERROR_SEM_OWNER_DIED: the caller owns it.  ERROR_TIMEOUT after ulTimeout.
APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout);
// ERROR_NOT_OWNER when the caller does not own it.
APIRET DosReleaseMutexSem(HMTX hmtx);
// Closes one open of this process; the semaphore goes when its last user closes it (or
// dies).  ERROR_SEM_BUSY while it is owned (private) or owned by this process (shared).
APIRET DosCloseMutexSem(HMTX hmtx);

// A process-shared robust mutex in memory the caller provides (typically inside a named
// shared-memory block, whose other processes then use the same mutex).  The memory must
// stay mapped while the mutex is used.
//   VornSharedMutexInit     makes *m a process-shared, robust, non-recursive mutex.
//   VornSharedMutexLock     NO_ERROR, or ERROR_SEM_OWNER_DIED: the caller holds the mutex,
//                           its previous holder died holding it (the mutex is usable
//                           again; the data it guards may be half changed and is the
//                           caller's to repair), ERROR_TIMEOUT after ulTimeout ms
//                           (SEM_INDEFINITE_WAIT waits without limit), ERROR_NOT_OWNER
//                           when the caller already holds it.
//   VornSharedMutexUnlock   ERROR_NOT_OWNER when the caller does not hold it.
//   VornSharedMutexDestroy  only when no process uses it any more.
APIRET VornSharedMutexInit(pthread_mutex_t* m);
APIRET VornSharedMutexLock(pthread_mutex_t* m, ULONG ulTimeout);
APIRET VornSharedMutexUnlock(pthread_mutex_t* m);
APIRET VornSharedMutexDestroy(pthread_mutex_t* m);

// ---------------------------------------------------------------------------------------
// Memory

#define PAG_READ 0x0001
#define PAG_WRITE 0x0002
#define PAG_EXECUTE 0x0004
#define PAG_GUARD 0x0008
#define PAG_COMMIT 0x0010
#define PAG_DECOMMIT 0x0020
#define OBJ_TILE 0x0040
#define OBJ_GIVEABLE 0x0100
#define OBJ_GETTABLE 0x0200
#define PAG_SHARED 0x2000
#define PAG_FREE 0x4000
#define PAG_BASE 0x10000
#define fPERM (PAG_EXECUTE | PAG_READ | PAG_WRITE)

// Private memory: page-aligned, zero-filled, committed at once (PAG_COMMIT or not).  It is
// never mapped executable (PAG_EXECUTE is accepted and ignored).  cb 0 or flags without
// any of PAG_READ, PAG_WRITE, PAG_EXECUTE: ERROR_INVALID_PARAMETER.
APIRET DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag);

// Frees private memory, detaches from a named or giveable shared block.  An address that
// is not the base of a block of this process: ERROR_INVALID_ADDRESS, nothing changes.
APIRET DosFreeMem(PVOID pb);

// *pcb: in, the bytes to ask about from pb; out, the bytes from pb to the end of its block
// (whole pages).  *pFlag: PAG_COMMIT | PAG_READ | PAG_WRITE, plus PAG_SHARED for shared
// blocks and PAG_BASE when pb is the base.  ERROR_INVALID_ADDRESS outside every block.
APIRET DosQueryMem(PVOID pb, PULONG pcb, PULONG pFlag);

// Shared memory.  With a name "\sharemem\NAME" (NAME from [A-Za-z0-9._-], at most 100
// characters, folded to upper case) the block is named: it is created zero-filled, mode
// 0600, for this user only, and appears to other processes only complete; the same bytes
// are seen by every process that gets it; it goes away when the last process frees it, and
// a block whose processes all died is treated as gone (the next allocation makes it anew,
// empty).  ERROR_ALREADY_EXISTS when the name is taken.  Without a name the block is
// giveable (OBJ_GIVEABLE, also assumed for OBJ_GETTABLE or neither): see
// DosGiveSharedMem.
APIRET DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag);

// Maps the named block of another process (ERROR_FILE_NOT_FOUND when there is none).
// Asking again in the same process gives the same address and needs one more DosFreeMem.
APIRET DosGetNamedSharedMem(PPVOID ppb, PCSZ pszName, ULONG flag);

// Either gets the named block or, when it does not exist, creates it of cb bytes and runs
// init(base, cb, ctx) on it before any other process can see it (the creator alone sees the
// block while init runs).  *pfCreated (may be null) tells which happened.  The way for a
// block whose first bytes must never be seen half made (a lock, a header).
typedef void (*PFNSHMINIT)(PVOID base, ULONG cb, PVOID ctx);
APIRET VornGetOrAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag, PFNSHMINIT init,
                               PVOID ctx, PBOOL pfCreated);

// Processes (alive) that have the shared block at pb mapped, this one included.
APIRET VornQuerySharedMemAttach(PVOID pb, PULONG pcProcesses);
// The exact byte count a shared block (named or giveable, pb its base) was made with, so
// that a reader of a block from another process can bound itself (DosQueryMem gives whole
// pages).
APIRET VornQuerySharedMemSize(PVOID pb, PULONG pcb);

// Giveable memory.  DosGiveSharedMem lets process pid map the giveable block at pb (pb is
// its base); the block then lives until every process that has it, or was given it and is
// still alive, has freed it.  Addresses differ between processes: what crosses to the
// receiver is the block's token (VornQuerySharedMemToken), and the receiver maps the block
// with DosGetGivenSharedMem(token) (ERROR_ACCESS_DENIED when it was not given to the
// caller's process; ERROR_INVALID_PARAMETER for a token of no block).  A process asking a
// second time for a block it holds gets the same address and needs one more DosFreeMem.
APIRET DosGiveSharedMem(PVOID pb, PID pid, ULONG flag);
APIRET VornQuerySharedMemToken(PVOID pb, ULONGLONG* ptoken);
APIRET DosGetGivenSharedMem(ULONGLONG token, PPVOID ppb);

// Kept memory: what the clipboard holds.  VornKeepSharedMem hands the giveable block at pb
// over to the system: it outlives every process, this process's mapping goes (pb is invalid
// afterwards), and *pid names it.  VornMapKeptSharedMem maps a kept block read-only (a
// second call gives the same address; DosFreeMem unmaps; VornQuerySharedMemSize gives its
// exact size; ERROR_INVALID_PARAMETER when it is gone).  VornDropKeptSharedMem removes it;
// mappings made before stay readable until freed.  The pages of a large block (over 64 KiB)
// may serve its maker's next block of as many pages once the block is removed and no live
// process maps it.
APIRET VornKeepSharedMem(PVOID pb, ULONGLONG* pid);
APIRET VornMapKeptSharedMem(ULONGLONG id, PPVOID ppb);
APIRET VornDropKeptSharedMem(ULONGLONG id);
// VornDropKeptSharedMemOf removes a kept block of the processes of another prefix (whose
// processes have all ended): ERROR_INVALID_NAME for a prefix VORN_PREFIX could not hold.
APIRET VornDropKeptSharedMemOf(PCSZ pszPrefix, ULONGLONG id);

// ---------------------------------------------------------------------------------------
// Files

// open actions (ulOpenFlags)
#define OPEN_ACTION_FAIL_IF_EXISTS 0x0000
#define OPEN_ACTION_OPEN_IF_EXISTS 0x0001
#define OPEN_ACTION_REPLACE_IF_EXISTS 0x0002
#define OPEN_ACTION_FAIL_IF_NEW 0x0000
#define OPEN_ACTION_CREATE_IF_NEW 0x0010

// open mode (ulOpenMode)
#define OPEN_ACCESS_READONLY 0x0000
#define OPEN_ACCESS_WRITEONLY 0x0001
#define OPEN_ACCESS_READWRITE 0x0002
#define OPEN_SHARE_DENYREADWRITE 0x0010
#define OPEN_SHARE_DENYWRITE 0x0020
#define OPEN_SHARE_DENYREAD 0x0030
#define OPEN_SHARE_DENYNONE 0x0040
#define OPEN_FLAGS_NOINHERIT 0x0080
#define OPEN_FLAGS_NO_LOCALITY 0x0000
#define OPEN_FLAGS_SEQUENTIAL 0x0100
#define OPEN_FLAGS_RANDOM 0x0200
#define OPEN_FLAGS_RANDOMSEQUENTIAL 0x0300
#define OPEN_FLAGS_NO_CACHE 0x1000
#define OPEN_FLAGS_FAIL_ON_ERROR 0x2000
#define OPEN_FLAGS_WRITE_THROUGH 0x4000
#define OPEN_FLAGS_DASD 0x8000

// results in *pulAction
#define FILE_EXISTED 0x0001
#define FILE_CREATED 0x0002
#define FILE_TRUNCATED 0x0003

// attributes
#define FILE_NORMAL 0x0000
#define FILE_READONLY 0x0001
#define FILE_HIDDEN 0x0002
#define FILE_SYSTEM 0x0004
#define FILE_DIRECTORY 0x0010
#define FILE_ARCHIVED 0x0020

// DosSetFilePtr methods
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

// Extended attributes
#define FIL_STANDARD 1
#define FIL_QUERYEASIZE 2
#define FIL_QUERYEASFROMLIST 3
#define EAT_BINARY 0xFFFE
#define EAT_ASCII 0xFFFD

#pragma pack(push, 1)
struct FEA2 {
  ULONG oNextEntryOffset;  // to the next entry from this one; 0 for the last
  BYTE fEA;
  BYTE cbName;             // name length without its terminating zero
  USHORT cbValue;
  CHAR szName[1];          // name, zero, then cbValue bytes of value
};
typedef FEA2* PFEA2;
struct FEA2LIST {
  ULONG cbList;            // bytes of the whole list, this field included
  FEA2 list[1];
};
typedef FEA2LIST* PFEA2LIST;
struct GEA2 {
  ULONG oNextEntryOffset;
  BYTE cbName;
  CHAR szName[1];
};
typedef GEA2* PGEA2;
struct GEA2LIST {
  ULONG cbList;
  GEA2 list[1];
};
typedef GEA2LIST* PGEA2LIST;
#pragma pack(pop)
struct EAOP2 {
  PGEA2LIST fpGEA2List;
  PFEA2LIST fpFEA2List;
  ULONG oError;
};
typedef EAOP2* PEAOP2;

// Opens or creates a file.  Share modes hold between every opener of this layer, in this
// and other processes: a second opener whose access or share mode conflicts with a holder's
// gets ERROR_SHARING_VIOLATION (32), and that check comes before a replace or create action
// changes anything.  pathnames are Linux paths; a pipe "\pipe\NAME" opens the client end of
// a named pipe (OPEN_ACTION_OPEN_IF_EXISTS; ERROR_PIPE_BUSY when no instance is free,
// ERROR_FILE_NOT_FOUND when no such pipe).  peaop2, when given, carries EAs set on the
// opened file (DosSetFileInfo rules).  Missing file: ERROR_FILE_NOT_FOUND, missing folder:
// ERROR_PATH_NOT_FOUND, existing file with FAIL_IF_EXISTS: ERROR_OPEN_FAILED.
APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG ulOpenFlags, ULONG ulOpenMode, PEAOP2 peaop2);
// *pcbActual: bytes read (0 at the end of the file).
APIRET DosRead(HFILE hf, PVOID pBuffer, ULONG cbRead, PULONG pcbActual);
// *pcbActual: bytes written.  A write that stops early because the disk (or the file size
// limit) is full returns NO_ERROR with the short count; ERROR_DISK_FULL when nothing could
// be written.
APIRET DosWrite(HFILE hf, const void* pBuffer, ULONG cbWrite, PULONG pcbActual);
// ERROR_NEGATIVE_SEEK for a position before the start.
APIRET DosSetFilePtr(HFILE hf, LONG ib, ULONG method, PULONG ibActual);
APIRET DosClose(HFILE hf);
// ERROR_SHARING_VIOLATION while another opener of this layer has the file open.
APIRET DosDelete(PCSZ pszFile);
// Renames; ERROR_ACCESS_DENIED when the target exists.
APIRET DosMove(PCSZ pszOld, PCSZ pszNew);
// Level FIL_QUERYEASIZE: pInfo is an EAOP2 whose fpFEA2List is set on the file as Linux
// user extended attributes "user.<name>" (value bytes as given; cbValue 0 removes the
// attribute).  Where the file system has no extended attributes they are silently
// skipped (NO_ERROR).  A list whose sizes do not add up: ERROR_EA_LIST_INCONSISTENT.
APIRET DosSetFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf);
// Reads one extended attribute value of an open file (our own small query): *pcb in, the
// buffer size; out, the value size.  ERROR_BUFFER_OVERFLOW when it does not fit (*pcb
// then holds the size), ERROR_INVALID_EA_NAME when the file has no such attribute,
// ERROR_EAS_NOT_SUPPORTED where the file system has none.
APIRET VornQueryFileEA(HFILE hf, PCSZ pszName, PVOID pValue, PULONG pcb);
// Writes the file's data through to the disk (fsync).
APIRET DosResetBuffer(HFILE hf);
// What a save that never loses the old file needs (our own small calls):
// gives the open file the permission bits of another file;
APIRET VornCopyFileMode(HFILE hf, PCSZ pszFrom);
// a second name (hard link) for an existing file; ERROR_ACCESS_DENIED when the new name
// exists, ERROR_NOT_SAME_DEVICE across file systems, other codes where links are refused;
APIRET VornLinkFile(PCSZ pszExisting, PCSZ pszNew);
// renames over an existing file in one step (DosMove refuses to replace);
APIRET VornReplaceFile(PCSZ pszOld, PCSZ pszNew);
// makes the folder holding the path durable (its entries after a rename);
APIRET VornSyncFolder(PCSZ pszPath);
// the path with symbolic links of its final component followed to the file they name
// (relative targets from the link's folder); the path itself when it is no link or missing.
APIRET VornResolveLinks(PCSZ pszPath, PCHAR pchOut, ULONG cbOut);

// ---------------------------------------------------------------------------------------
// Named pipes "\pipe\NAME" (NAME: [A-Za-z0-9._-], 1 to 100 characters, no ".."; anything
// else is refused with ERROR_INVALID_NAME; a path too long for a local socket gives
// ERROR_FILENAME_EXCED_RANGE).  Message pipes: each DosWrite of the client arrives as one
// message at the server's DosRead.

#define NP_ACCESS_INBOUND 0x0000
#define NP_ACCESS_OUTBOUND 0x0001
#define NP_ACCESS_DUPLEX 0x0002
#define NP_WAIT 0x0000
#define NP_NOWAIT 0x8000
#define NP_TYPE_BYTE 0x0000
#define NP_TYPE_MESSAGE 0x0400
#define NP_READMODE_MESSAGE 0x0100
#define NP_UNLIMITED_INSTANCES 0x00FF
#define NP_DEFAULT_WAIT 50

// Waits until an instance of the pipe is free: NO_ERROR, ERROR_SEM_TIMEOUT after ulTimeout
// ms (0: NP_DEFAULT_WAIT; SEM_INDEFINITE_WAIT: no limit), ERROR_FILE_NOT_FOUND when there
// is no such pipe.
APIRET DosWaitNPipe(PCSZ pszName, ULONG ulTimeout);

// Server side: one instance of the pipe (the socket exists from here until DosClose),
// serving one client at a time; the pipe is always a two-way message pipe (openMode, the
// buffer sizes and msec are accepted and not used; the low byte of pipeMode only sizes the
// queue of clients waiting to be accepted).  ERROR_PIPE_BUSY when a live server has the
// name; a socket left by a server that died is replaced.
APIRET DosCreateNPipe(PCSZ pszName, PHPIPE pHpipe, ULONG openMode, ULONG pipeMode, ULONG cbOutbuf,
                      ULONG cbInbuf, ULONG msec);
// Waits for a client (the instance is free, and reported free to DosWaitNPipe, only while
// a server waits here).  Then DosRead on the server handle reads the client's messages
// (0 bytes: the client closed) until DosDisConnectNPipe.
APIRET DosConnectNPipe(HPIPE hpipe);
APIRET DosDisConnectNPipe(HPIPE hpipe);

// ---------------------------------------------------------------------------------------
// Modules (shared libraries).  A module handle stands for one loaded object and stays the
// same for it (loading it again gives the same handle and one more reference); NULLHANDLE
// is the main program.

// pszName: a path, or a bare name tried as given and with ".so".  On failure the loader's
// text (cut to cbObjName - 1) goes to pszObjName and the result is ERROR_MOD_NOT_FOUND.
APIRET DosLoadModule(PSZ pszObjName, ULONG cbObjName, PCSZ pszModName, PHMODULE phmod);
// ERROR_INVALID_HANDLE for a bad handle; NULLHANDLE cannot be freed.
APIRET DosFreeModule(HMODULE hmod);
// By name (ordinal ignored when a name is given); ordinals alone: ERROR_INVALID_ORDINAL.
// ERROR_PROC_NOT_FOUND when the module has no such name.
APIRET DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PPFN ppfn);
// The handle of an object already loaded in the process (by path or bare name);
// ERROR_MOD_NOT_FOUND when it is not loaded.
APIRET DosQueryModuleHandle(PCSZ pszModname, PHMODULE phmod);
// The path of a module (NULLHANDLE: the program).  ERROR_BUFFER_OVERFLOW when it does not
// fit.
APIRET DosQueryModuleName(HMODULE hmod, ULONG cbName, PCHAR pch);
// The module that holds the address (code or data): a library asks for its own handle with
// the address of one of its own functions or variables.  pObjNum, pOffset and pchName may
// be null; *pOffset is the offset from the module's load base.
APIRET DosQueryModFromEIP(PHMODULE phMod, PULONG pObjNum, ULONG cbName, PCHAR pchName,
                          PULONG pOffset, ULONG_PTR address);

// ---------------------------------------------------------------------------------------
// Date and time, beep, floating-point control

struct DATETIME {
  UCHAR hours;
  UCHAR minutes;
  UCHAR seconds;
  UCHAR hundredths;
  UCHAR day;
  UCHAR month;
  USHORT year;
  SHORT timezone;  // minutes west of UTC (UTC minus local time)
  UCHAR weekday;   // 0 = Sunday
};
typedef DATETIME* PDATETIME;
static_assert(sizeof(DATETIME) == 12, "DATETIME is 12 bytes");

// Local date and time now (or from the test clock).
APIRET DosGetDateTime(PDATETIME pdt);
// Tests: replaces the clock (null restores the real one).
typedef void (*PFNVORNCLOCK)(PDATETIME pdt);
void VornSetDateTimeSource(PFNVORNCLOCK source);

// Sounds (here: records) a beep of ulFrequency Hz (37 to 32767, else
// ERROR_INVALID_FREQUENCY) for ulDuration ms.  It does not block.
APIRET DosBeep(ULONG ulFrequency, ULONG ulDuration);
// Beeps so far in this process and the last one's frequency and duration (any pointer may
// be null).
void VornQueryBeeps(PULONG pcBeeps, PULONG pulLastFrequency, PULONG pulLastDuration);
// Where DosBeep is sounded (the screen's bell, once a display is open); none: only counted.
typedef void (*PFNVORNBEEP)(ULONG ulFrequency, ULONG ulDuration);
void VornSetBeepSink(PFNVORNBEEP sink);

// The calling thread's floating-point control: the x87 control word and the SSE MXCSR.
struct VORNFPSTATE {
  USHORT x87;
  ULONG mxcsr;
};
#define VORN_FP_EXCEPTION_MASKS 0x003F  // the six exception mask bits of the x87 word
// The C library's default state: all exceptions masked, round to nearest, x87 extended
// precision (x87 0x037F, MXCSR 0x1F80).
#define VORN_FP_DEFAULT_X87 0x037F
#define VORN_FP_DEFAULT_MXCSR 0x1F80
void VornFpSave(VORNFPSTATE* state);
void VornFpRestore(const VORNFPSTATE* state);
// Masks all six exceptions in both units; precision and rounding unchanged.
void VornFpMaskAll(void);
// Sets the C library default state in both units and clears pending exception flags.
void VornFpReset(void);
// The x87 control word: (word & ~mask) | (newWord & mask) is set (mask 0 only asks); the
// exception-mask and rounding bits are mirrored into MXCSR.  The result is the word now in force.
USHORT VornFpControl(USHORT newWord, USHORT mask);
