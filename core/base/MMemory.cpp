// Segregated-fit pools: see MMemory.h for the block and chunk layout.
#include "base/MMemory.h"

#include <cstdlib>
#include <cstring>

#include "base/MStrings.h"
#include "base/MThread.h"
#include "pm/dos.h"

#if defined(VORN_ASAN) || defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define MMEM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define MMEM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#define MMEM_READABLE(p, n) (__asan_region_is_poisoned((void*)(p), (n)) == nullptr)
#else
#define MMEM_POISON(p, n) ((void)(p), (void)(n))
#define MMEM_UNPOISON(p, n) ((void)(p), (void)(n))
#define MMEM_READABLE(p, n) ((void)(p), (void)(n), true)
#endif

namespace {

struct MPoolChunk;
struct MMemoryPool;

// The 16 bytes in front of every block.  `word` holds the owning chunk of a used block, the
// next free header of a free block, and 0 for a large block or a guard record.
struct MBlockHeader {
  uint32_t tag;
  uint32_t spare;
  uint64_t word;
};
static_assert(sizeof(MBlockHeader) == MMEM_BLOCK_HEADER);

// Spare word of a guard record, so that the leak walk never mistakes one for a free block.
constexpr uint32_t kGuardRecordMark = 0x2B8D0000u;
// Kept in the chunk header's spare word (xor the chunk's address) to recognise a chunk.
constexpr uint64_t kChunkMagic = 0x4D506F6F6C436B21ull;

struct MPoolChunk {
  MMemoryPool* pool;
  MBlockHeader* freeHead;
  int32_t used;
  int32_t blocks;
  int32_t chunkBytes;
  int32_t sizeClass;
  int32_t classMinimum;
  int32_t blockSize;
  MPoolChunk* nextFree;
  MPoolChunk* prevFree;
  MPoolChunk* nextAll;
  MPoolChunk* prevAll;
  uint64_t check;
};
static_assert(sizeof(MPoolChunk) == MMEM_CHUNK_HEADER);

// One size class of a pool, on a cache line of its own so that threads working in different
// classes do not contend for the same line.
struct alignas(64) MPoolClass {
  MSpinWord lock;
  int32_t chunks;  // committed chunks, for MPoolChunkCount
  MPoolChunk* freeHead;
  MPoolChunk* freeTail;
  MPoolChunk* allHead;
  MPoolChunk* allTail;
  // The one empty chunk the class keeps committed, or null.  It stays on both lists, at the
  // tail of the has-free list, so that a block freed and taken again in a loop does not
  // commit and give back a whole chunk each time.  Cleared when a block is taken from it.
  MPoolChunk* keptEmpty;
};

struct MMemoryPool {
  MPoolClass cls[MMEM_CLASSES];
  uint32_t inUse;
};

const int kClassMinimum[MMEM_CLASSES] = {0,    9,    17,   33,   65,    129,  257,
                                         513,  1025, 2033, 4081, 8177,  16369};
const int kClassMaximum[MMEM_CLASSES] = {8,    16,   32,   64,   128,   256,  512,
                                         1024, 2032, 4080, 8176, 16368, 32744};
const int kBlockSize[MMEM_CLASSES] = {16,   16,   32,   64,   128,   256,  512,
                                      1024, 2032, 4080, 8176, 16368, 32752};
const int kChunkBytes[MMEM_CLASSES] = {65536,  65536,  65536,  65536,  65536,  65536, 65536,
                                       65536,  131072, 131072, 131072, 131072, 131072};
const int kBlocksPerChunk[MMEM_CLASSES] = {
    (65536 - 80) / (16 + 16),      (65536 - 80) / (16 + 16),     (65536 - 80) / (32 + 16),
    (65536 - 80) / (64 + 16),      (65536 - 80) / (128 + 16),    (65536 - 80) / (256 + 16),
    (65536 - 80) / (512 + 16),     (65536 - 80) / (1024 + 16),   (131072 - 80) / (2032 + 16),
    (131072 - 80) / (4080 + 16),   (131072 - 80) / (8176 + 16),  (131072 - 80) / (16368 + 16),
    (131072 - 80) / (32752 + 16)};

// Global state; all zero when the library is loaded.
uint32_t g_initialised;
MSpinWord g_initLock;
MSpinWord g_fileLock;
MSpinWord g_reserveLock;
const char** g_fileNames;
uint16_t g_fileCount;
uint16_t g_fileCapacity;
MMemoryErrorCallBack g_callback;
MMemoryPool g_pools[MMEM_POOLS];

inline void ensureInit() {
  if (__atomic_load_n(&g_initialised, __ATOMIC_ACQUIRE) == 0) MInitMemory();
}

inline MBlockHeader* headerOf(const void* p) {
  return reinterpret_cast<MBlockHeader*>(const_cast<char*>(static_cast<const char*>(p)) - 16);
}
inline char* dataOf(MBlockHeader* h) { return reinterpret_cast<char*>(h) + 16; }
inline uint32_t tagHigh(const MBlockHeader* h) { return h->tag >> 16; }

inline bool misaligned(const void* p) {
  return (reinterpret_cast<uintptr_t>(p) & (MMEM_ALIGNMENT - 1)) != 0;
}

const char* fileNameOf(int index) {
  const char* name = nullptr;
  takeSpinWord(&g_fileLock);
  if (index >= 1 && index <= g_fileCount) name = g_fileNames[index - 1];
  releaseSpinWord(&g_fileLock);
  return name;
}

void reportMemoryError(int code, const void* block, int fileIndex, int line) {
  MMemoryErrorCallBack cb = __atomic_load_n(&g_callback, __ATOMIC_ACQUIRE);
  if (cb == nullptr) return;
  cb(code, block, fileNameOf(fileIndex), line);
}

uint16_t registerFileName(const char* file) {
  if (file == nullptr) return 0;
  uint16_t result = 0;
  takeSpinWord(&g_fileLock);
  for (int i = 0; i < g_fileCount; ++i) {
    if (MStrCmp(g_fileNames[i], file) == 0) {
      result = static_cast<uint16_t>(i + 1);
      break;
    }
  }
  if (result == 0 && g_fileCount < 0xFFFF) {
    if (g_fileCount == g_fileCapacity) {
      int capacity = g_fileCapacity == 0 ? 16 : g_fileCapacity * 2;
      if (capacity > 0xFFFF) capacity = 0xFFFF;
      void* grown = std::realloc(g_fileNames, sizeof(const char*) * static_cast<size_t>(capacity));
      if (grown != nullptr) {
        g_fileNames = static_cast<const char**>(grown);
        g_fileCapacity = static_cast<uint16_t>(capacity);
      }
    }
    if (g_fileCount < g_fileCapacity) {
      g_fileNames[g_fileCount++] = file;
      result = g_fileCount;
    }
  }
  releaseSpinWord(&g_fileLock);
  return result;
}

inline MBlockHeader* blockAt(MPoolChunk* chunk, int i) {
  return reinterpret_cast<MBlockHeader*>(reinterpret_cast<char*>(chunk) + MMEM_CHUNK_HEADER +
                                         static_cast<size_t>(i) * (chunk->blockSize + 16));
}

// Lists.  Both are doubly linked through the chunk header and kept under the class's word.
void pushFree(MMemoryPool* d, int c, MPoolChunk* ch) {
  ch->prevFree = nullptr;
  ch->nextFree = d->cls[c].freeHead;
  if (ch->nextFree) ch->nextFree->prevFree = ch;
  else d->cls[c].freeTail = ch;
  d->cls[c].freeHead = ch;
}
void appendFree(MMemoryPool* d, int c, MPoolChunk* ch) {
  ch->nextFree = nullptr;
  ch->prevFree = d->cls[c].freeTail;
  if (ch->prevFree) ch->prevFree->nextFree = ch;
  else d->cls[c].freeHead = ch;
  d->cls[c].freeTail = ch;
}
void unlinkFree(MMemoryPool* d, int c, MPoolChunk* ch) {
  if (ch->prevFree) ch->prevFree->nextFree = ch->nextFree;
  else if (d->cls[c].freeHead == ch) d->cls[c].freeHead = ch->nextFree;
  else return;  // not in the list
  if (ch->nextFree) ch->nextFree->prevFree = ch->prevFree;
  else d->cls[c].freeTail = ch->prevFree;
  ch->nextFree = ch->prevFree = nullptr;
}
void pushAll(MMemoryPool* d, int c, MPoolChunk* ch) {
  ch->prevAll = nullptr;
  ch->nextAll = d->cls[c].allHead;
  if (ch->nextAll) ch->nextAll->prevAll = ch;
  else d->cls[c].allTail = ch;
  d->cls[c].allHead = ch;
}
void unlinkAll(MMemoryPool* d, int c, MPoolChunk* ch) {
  if (ch->prevAll) ch->prevAll->nextAll = ch->nextAll;
  else if (d->cls[c].allHead == ch) d->cls[c].allHead = ch->nextAll;
  else return;
  if (ch->nextAll) ch->nextAll->prevAll = ch->prevAll;
  else d->cls[c].allTail = ch->prevAll;
  ch->nextAll = ch->prevAll = nullptr;
}

MPoolChunk* initChunk(void* region, MMemoryPool* d, int c) {
  MPoolChunk* ch = static_cast<MPoolChunk*>(region);
  ch->pool = d;
  ch->used = 0;
  ch->blocks = kBlocksPerChunk[c];
  ch->chunkBytes = kChunkBytes[c];
  ch->sizeClass = c;
  ch->classMinimum = kClassMinimum[c];
  ch->blockSize = kBlockSize[c];
  ch->nextFree = ch->prevFree = ch->nextAll = ch->prevAll = nullptr;
  ch->check = reinterpret_cast<uint64_t>(ch) ^ kChunkMagic;
  // Thread the blocks in address order: block 0 first, the last one's link 0.
  MBlockHeader* next = nullptr;
  for (int i = ch->blocks - 1; i >= 0; --i) {
    MBlockHeader* h = blockAt(ch, i);
    h->tag = MMEM_TAG_FREE;
    h->spare = 0;
    h->word = reinterpret_cast<uint64_t>(next);
    MMEM_POISON(dataOf(h), ch->blockSize);
    next = h;
  }
  ch->freeHead = next;
  char* end = reinterpret_cast<char*>(blockAt(ch, ch->blocks));
  MMEM_POISON(end, reinterpret_cast<char*>(ch) + ch->chunkBytes - end);
  pushFree(d, c, ch);
  pushAll(d, c, ch);
  d->cls[c].chunks++;
  return ch;
}

MBlockHeader* takeBlock(MPoolChunk* ch, int n) {
  MBlockHeader* h = ch->freeHead;
  ch->freeHead = reinterpret_cast<MBlockHeader*>(h->word);
  h->word = reinterpret_cast<uint64_t>(ch);
  h->spare = 0;
  h->tag = (MMEM_TAG_USED << 16) | (static_cast<uint32_t>(n) & 0xFFFF);
  if (++ch->used == ch->blocks) unlinkFree(ch->pool, ch->sizeClass, ch);
  return h;
}

// Commits a region readable and writable, page-aligned; null when the system refuses.
void* commitRegion(size_t bytes) {
  void* region = nullptr;
  if (bytes > 0xFFFFFFFFu) return nullptr;
  if (DosAllocMem(&region, static_cast<ULONG>(bytes), PAG_COMMIT | PAG_READ | PAG_WRITE) != NO_ERROR)
    return nullptr;
  return region;
}

// Whether p is the base of a region of at least `bytes` bytes committed by commitRegion.
bool isRegionBase(void* p, size_t bytes) {
  ULONG size = static_cast<ULONG>(bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : bytes), flags = 0;
  if (DosQueryMem(p, &size, &flags) != NO_ERROR) return false;
  return (flags & PAG_BASE) != 0 && size >= bytes;
}

// Gives a region back to the system, after clearing any poison on it.
bool releaseRegion(void* region, size_t bytes) {
  MMEM_UNPOISON(region, bytes);
  return DosFreeMem(region) == NO_ERROR;
}

// Returns the block to its chunk (class word held).  A chunk that becomes empty is kept when
// its class keeps no empty chunk yet, moved behind the chunks that still hold blocks so that
// those are filled first; otherwise it is unlinked and handed back to the caller to give back
// once the word is released.
MPoolChunk* returnBlock(MPoolChunk* ch, MBlockHeader* h) {
  bool wasFull = ch->used == ch->blocks;
  h->tag = MMEM_TAG_FREE;
  h->spare = 0;
  h->word = reinterpret_cast<uint64_t>(ch->freeHead);
  ch->freeHead = h;
  MMEM_POISON(dataOf(h), ch->blockSize);
  ch->used--;
  MMemoryPool* d = ch->pool;
  int c = ch->sizeClass;
  if (ch->used == 0) {
    unlinkFree(d, c, ch);
    if (d->cls[c].keptEmpty == nullptr) {
      d->cls[c].keptEmpty = ch;
      appendFree(d, c, ch);
      return nullptr;
    }
    unlinkAll(d, c, ch);
    d->cls[c].chunks--;
    return ch;
  }
  if (wasFull) pushFree(d, c, ch);
  return nullptr;
}

bool plausibleChunk(uint64_t word) {
  if (word == 0 || (word & 4095) != 0) return false;
  const MPoolChunk* ch = reinterpret_cast<const MPoolChunk*>(word);
  if (!MMEM_READABLE(ch, sizeof(MPoolChunk))) return false;
  return ch->check == (word ^ kChunkMagic);
}

void* allocLarge(int n) {
  size_t bytes = static_cast<size_t>(n) + 16;
  void* region = commitRegion(bytes);
  if (region == nullptr) {
    reportMemoryError(MMEM_NO_MEMORY, nullptr, 0, 0);
    return nullptr;
  }
  MBlockHeader* h = static_cast<MBlockHeader*>(region);
  h->tag = static_cast<uint32_t>(n);
  h->spare = 0;
  h->word = 0;
  return dataOf(h);
}

void* poolAlloc(int pool, int n) {
  if (n < 0 || n > MMEM_MAX_REQUEST) {
    reportMemoryError(MMEM_BAD_SIZE, nullptr, 0, 0);
    return nullptr;
  }
  if (n == 0) n = 1;
  int c = sizeClassOf(n);
  if (c < 0) return allocLarge(n);
  MMemoryPool* d = &g_pools[pool];
  MSpinHeld held(&d->cls[c].lock);
  MPoolChunk* ch = d->cls[c].freeHead;
  if (ch == nullptr) {
    void* region = commitRegion(static_cast<size_t>(kChunkBytes[c]));
    if (region == nullptr) {
      held.release();
      reportMemoryError(MMEM_NO_MEMORY, nullptr, 0, 0);
      return nullptr;
    }
    ch = initChunk(region, d, c);
  } else if (ch == d->cls[c].keptEmpty) {
    d->cls[c].keptEmpty = nullptr;  // in use again
  }
  MBlockHeader* h = takeBlock(ch, n);
  held.release();
  MMEM_UNPOISON(dataOf(h), n);
  return dataOf(h);
}

void* poolAllocGuarded(int pool, int size, const char* file, int line) {
  if (size < 0 || size > MMEM_MAX_REQUEST) {
    reportMemoryError(MMEM_BAD_SIZE, nullptr, 0, 0);
    return nullptr;
  }
  char* r = static_cast<char*>(poolAlloc(pool, size + MMEM_GUARD_EXTRA));
  if (r == nullptr) return nullptr;
  MBlockHeader* h = headerOf(r);
  if (h->word == 0) return r;  // large: no guard
  h->tag = (MMEM_TAG_GUARDED << 16) | (static_cast<uint32_t>(size + MMEM_GUARD_EXTRA) & 0xFFFF);
  std::memcpy(r, h, sizeof(MBlockHeader));
  uint16_t fileIndex = registerFileName(file);
  uint16_t line16 = static_cast<uint16_t>(line);
  std::memcpy(reinterpret_cast<char*>(h), &fileIndex, 2);
  std::memcpy(reinterpret_cast<char*>(h) + 2, &line16, 2);
  h->spare = kGuardRecordMark;
  h->word = 0;
  char* p = r + 16;
  std::memset(p, MMEM_FILL_ALLOCATED, static_cast<size_t>(size) + MMEM_GUARD_BYTES);
  return p;
}

// The requested size of a guarded block, or -1 when its tag cannot be one.
int guardedSize(const MBlockHeader* h) {
  int recorded = static_cast<int>(h->tag & 0xFFFF);
  return recorded < MMEM_GUARD_EXTRA ? -1 : recorded - MMEM_GUARD_EXTRA;
}

void readGuardRecord(const MBlockHeader* record, int* fileIndex, int* line) {
  uint16_t f, l;
  std::memcpy(&f, record, 2);
  std::memcpy(&l, reinterpret_cast<const char*>(record) + 2, 2);
  *fileIndex = f;
  *line = l;
}

// Checks the guard bytes of a guarded block; reports code 1 at the first damaged byte.
bool guardIntact(const char* p, int size, int fileIndex, int line) {
  for (int i = 0; i < MMEM_GUARD_BYTES; ++i) {
    if (static_cast<unsigned char>(p[size + i]) != MMEM_FILL_ALLOCATED) {
      reportMemoryError(MMEM_GUARD_DAMAGED, p, fileIndex, line);
      return false;
    }
  }
  return true;
}

int poolFree(void* p) {
  if (misaligned(p)) {
    reportMemoryError(MMEM_MISALIGNED, p, 0, 0);
    return 0;
  }
  MBlockHeader* h = headerOf(p);
  // The free tag is tested before anything else: a freed block's link word may be 0, which
  // would otherwise pass for a large block.
  if (!MMEM_READABLE(h, sizeof(MBlockHeader)) || h->tag == MMEM_TAG_FREE) {
    reportMemoryError(MMEM_BAD_HEADER, p, 0, 0);
    return 0;
  }
  if (h->word == 0) {
    // A large block heads a region of its own; anything else with a zero word is foreign.
    size_t bytes = static_cast<size_t>(h->tag) + 16;
    if (!isRegionBase(h, bytes)) {
      reportMemoryError(MMEM_BAD_HEADER, p, 0, 0);
      return 0;
    }
    if (!releaseRegion(h, bytes)) {
      reportMemoryError(MMEM_FREE_FAILED, nullptr, 0, 0);
      return 0;
    }
    return 1;
  }
  if (tagHigh(h) == MMEM_TAG_GUARDED) {
    MBlockHeader* record = h - 1;
    int size = guardedSize(h);
    if (size < 0 || !plausibleChunk(h->word) || record->spare != kGuardRecordMark) {
      reportMemoryError(MMEM_BAD_HEADER, p, 0, 0);
      return 0;
    }
    int fileIndex, line;
    readGuardRecord(record, &fileIndex, &line);
    *record = *h;
    guardIntact(static_cast<char*>(p), size, fileIndex, line);
    std::memset(p, MMEM_FILL_FREED, static_cast<size_t>(size) + MMEM_GUARD_BYTES);
    record->tag = (MMEM_TAG_USED << 16) | (static_cast<uint32_t>(size + MMEM_GUARD_EXTRA) & 0xFFFF);
    h = record;
  } else if (tagHigh(h) != MMEM_TAG_USED || !plausibleChunk(h->word)) {
    reportMemoryError(MMEM_BAD_HEADER, p, 0, 0);
    return 0;
  }
  MPoolChunk* ch = reinterpret_cast<MPoolChunk*>(h->word);
  MMemoryPool* d = ch->pool;
  int c = ch->sizeClass;
  takeSpinWord(&d->cls[c].lock);
  MPoolChunk* empty = returnBlock(ch, h);
  releaseSpinWord(&d->cls[c].lock);
  if (empty != nullptr && !releaseRegion(empty, static_cast<size_t>(kChunkBytes[c])))
    reportMemoryError(MMEM_FREE_FAILED, nullptr, 0, 0);
  return 1;
}

int poolIndexOf(const MPoolChunk* ch) { return static_cast<int>(ch->pool - g_pools); }

void* poolRealloc(int pool, void* p, int size, const char* file, int line) {
  if (p == nullptr)
    return file != nullptr ? poolAllocGuarded(pool, size, file, line) : poolAlloc(pool, size);
  if (misaligned(p)) return nullptr;
  if (size < 0 || size > MMEM_MAX_REQUEST) {
    reportMemoryError(MMEM_BAD_SIZE, nullptr, 0, 0);
    return nullptr;
  }
  MBlockHeader* h = headerOf(p);
  if (!MMEM_READABLE(h, sizeof(MBlockHeader)) || h->tag == MMEM_TAG_FREE) {
    reportMemoryError(MMEM_BAD_HEADER, p, 0, 0);
    return nullptr;
  }
  if (h->word == 0) {
    int old = static_cast<int>(h->tag);
    if (old < 0 || !isRegionBase(h, static_cast<size_t>(h->tag) + 16)) {
      reportMemoryError(MMEM_BAD_HEADER, p, 0, 0);
      return nullptr;
    }
    void* q = poolAlloc(pool, size);
    if (q == nullptr) return nullptr;
    std::memcpy(q, p, static_cast<size_t>(old < size ? old : size));
    poolFree(p);
    return q;
  }
  uint32_t high = tagHigh(h);
  if ((high != MMEM_TAG_USED && high != MMEM_TAG_GUARDED) || !plausibleChunk(h->word)) {
    reportMemoryError(MMEM_BAD_HEADER, p, 0, 0);
    return nullptr;
  }
  MPoolChunk* ch = reinterpret_cast<MPoolChunk*>(h->word);
  int own = poolIndexOf(ch);
  if (high == MMEM_TAG_USED && file == nullptr) {
    int n = size == 0 ? 1 : size;
    int old = static_cast<int>(h->tag & 0xFFFF);
    if (ch->blockSize >= n) {
      h->tag = (MMEM_TAG_USED << 16) | static_cast<uint32_t>(n);
      MMEM_UNPOISON(p, n);
      MMEM_POISON(static_cast<char*>(p) + n, ch->blockSize - n);
      return p;
    }
    void* q = poolAlloc(own, size);
    if (q == nullptr) return nullptr;
    std::memcpy(q, p, static_cast<size_t>(old));
    poolFree(p);
    return q;
  }
  int old;
  if (high == MMEM_TAG_GUARDED) {
    old = guardedSize(h);
    if (old < 0 || (h - 1)->spare != kGuardRecordMark) {
      reportMemoryError(MMEM_BAD_HEADER, p, 0, 0);
      return nullptr;
    }
    if (file == nullptr) {
      int fileIndex, recordedLine;
      readGuardRecord(h - 1, &fileIndex, &recordedLine);
      file = fileNameOf(fileIndex);
      line = file != nullptr ? recordedLine : 0;
    }
  } else {
    old = static_cast<int>(h->tag & 0xFFFF);
  }
  void* q = poolAllocGuarded(own, size, file, line);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, static_cast<size_t>(old < size ? old : size));
  poolFree(p);
  return q;
}

// Unlinks the chunk and reports every block still in use (code 5).
void reportChunkLeaks(MPoolChunk* ch) {
  MPoolClass& k = ch->pool->cls[ch->sizeClass];
  if (k.keptEmpty == ch) k.keptEmpty = nullptr;
  unlinkFree(ch->pool, ch->sizeClass, ch);
  unlinkAll(ch->pool, ch->sizeClass, ch);
  ch->pool->cls[ch->sizeClass].chunks--;
  if (ch->used == 0) return;
  for (int i = 0; i < ch->blocks; ++i) {
    MBlockHeader* h = blockAt(ch, i);
    if (h->word == 0 && h->spare == kGuardRecordMark) {
      int fileIndex, line;
      readGuardRecord(h, &fileIndex, &line);
      reportMemoryError(MMEM_LEAK, dataOf(h + 1), fileIndex, line);
    } else if (h->tag != MMEM_TAG_FREE) {
      reportMemoryError(MMEM_LEAK, dataOf(h), 0, 0);
    }
  }
}

void freePoolChunks(int pool) {
  MMemoryPool* d = &g_pools[pool];
  for (int c = 0; c < MMEM_CLASSES; ++c) {
    takeSpinWord(&d->cls[c].lock);
    while (d->cls[c].allHead != nullptr) {
      MPoolChunk* ch = d->cls[c].allHead;
      reportChunkLeaks(ch);
      if (!releaseRegion(ch, static_cast<size_t>(kChunkBytes[c])))
        reportMemoryError(MMEM_FREE_FAILED, nullptr, 0, 0);
    }
    releaseSpinWord(&d->cls[c].lock);
  }
}

// How long teardown waits, in all, for the other threads of the process to end.
constexpr int kTeardownWaitMs = 2000;

// Waits for threads 2 to 99 (not the caller) to end, for at most kTeardownWaitMs in all.
// Every thread still running then is reported (code 8) and the result is false.
bool waitForOtherThreads() {
  TID self = VornQueryThreadNumber();
  int waited = 0;
  bool allEnded = true;
  for (TID tid = 2; tid <= 99; ++tid) {
    if (tid == self) continue;
    for (;;) {
      TID t = tid;
      APIRET rc = DosWaitThread(&t, DCWW_NOWAIT);
      if (rc != ERROR_THREAD_NOT_TERMINATED) break;
      if (waited >= kTeardownWaitMs) {
        reportMemoryError(MMEM_THREAD_STILL_RUNNING, nullptr, 0, static_cast<int>(tid));
        allEnded = false;
        break;
      }
      DosSleep(1);
      ++waited;
    }
  }
  return allEnded;
}

inline int poolOf(int pool) { return pool >= 1 && pool < MMEM_POOLS ? pool : 0; }

}  // namespace

extern "C" {

int sizeClassOf(int n) {
  if (n <= 8) return 0;
  if (n <= 1024) return 32 - __builtin_clz(static_cast<unsigned>(n - 1)) - 3;
  // The larger classes are not powers of two: their limits come from the table.
  for (int c = 8; c < MMEM_CLASSES; ++c)
    if (n <= kClassMaximum[c]) return c;
  return -1;
}

int blockSizeOfClass(int sizeClass) {
  return sizeClass >= 0 && sizeClass < MMEM_CLASSES ? kBlockSize[sizeClass] : 0;
}

void MInitMemory(void) {
  takeSpinWord(&g_initLock);
  if (__atomic_load_n(&g_initialised, __ATOMIC_RELAXED) == 0) {
    for (auto& d : g_pools) {
      for (int c = 0; c < MMEM_CLASSES; ++c) {
        d.cls[c].freeHead = d.cls[c].freeTail = d.cls[c].allHead = d.cls[c].allTail = nullptr;
        d.cls[c].keptEmpty = nullptr;
        d.cls[c].chunks = 0;
      }
      d.inUse = 0;
    }
    g_pools[0].inUse = 1;
    g_fileCount = 0;
    __atomic_store_n(&g_initialised, 1u, __ATOMIC_RELEASE);
  }
  releaseSpinWord(&g_initLock);
}

void* MMalloc(int size) {
  ensureInit();
  return poolAlloc(0, size);
}

void* MPoolMalloc(int size, int pool) {
  ensureInit();
  return poolAlloc(poolOf(pool), size);
}

void* MRealloc(void* p, int size) {
  ensureInit();
  return poolRealloc(0, p, size, nullptr, 0);
}

int MFree(void* p) {
  if (p == nullptr) return 0;
  ensureInit();
  return poolFree(p);
}

void* _MMalloc(int size, const char* file, int line) {
  ensureInit();
  return poolAllocGuarded(0, size, file, line);
}

void* _MPoolMalloc(int size, int pool, const char* file, int line) {
  ensureInit();
  return poolAllocGuarded(poolOf(pool), size, file, line);
}

void* _MRealloc(void* p, int size, const char* file, int line) {
  ensureInit();
  if (p == nullptr) return poolAllocGuarded(0, size, file, line);
  // A null file still asks for a guarded result: use an empty name for the record.
  return poolRealloc(0, p, size, file != nullptr ? file : "", line);
}

static char* copyInto(char* dst, const char* s, size_t n) {
  if (dst != nullptr) std::memcpy(dst, s, n + 1);
  return dst;
}

static int copySize(size_t n) {
  return n > static_cast<size_t>(MMEM_MAX_REQUEST) ? -1 : static_cast<int>(n + 2);
}

char* copyOfString(const char* s) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s);
  return copyInto(static_cast<char*>(MMalloc(copySize(n))), s, n);
}

char* poolCopyOfString(const char* s, int pool) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s);
  return copyInto(static_cast<char*>(MPoolMalloc(copySize(n), pool)), s, n);
}

char* _copyOfString(const char* s, const char* file, int line) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s);
  return copyInto(static_cast<char*>(_MMalloc(copySize(n), file, line)), s, n);
}

char* _poolCopyOfString(const char* s, int pool, const char* file, int line) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s);
  return copyInto(static_cast<char*>(_MPoolMalloc(copySize(n), pool, file, line)), s, n);
}

int MHeapStats(void) { return 0; }

MMemoryErrorCallBack registerMemoryErrorCallBack(MMemoryErrorCallBack cb) {
  return __atomic_exchange_n(&g_callback, cb, __ATOMIC_ACQ_REL);
}

int _checkPointerForGoodAllocation(const void* p) {
  if (misaligned(p)) {
    reportMemoryError(MMEM_MISALIGNED, p, 0, 0);
    return MMEM_MISALIGNED;
  }
  const MBlockHeader* h = p == nullptr ? nullptr : headerOf(p);
  if (h == nullptr || !MMEM_READABLE(h, sizeof(MBlockHeader)) || h->tag == MMEM_TAG_FREE) {
    reportMemoryError(MMEM_BAD_HEADER, p, 0, 0);
    return MMEM_BAD_HEADER;
  }
  if (h->word == 0) {
    if (isRegionBase(const_cast<MBlockHeader*>(h), static_cast<size_t>(h->tag) + 16)) return 0;
    reportMemoryError(MMEM_BAD_HEADER, p, 0, 0);
    return MMEM_BAD_HEADER;
  }
  if (tagHigh(h) == MMEM_TAG_GUARDED) {
    int size = guardedSize(h);
    if (size < 0 || (h - 1)->spare != kGuardRecordMark) {
      reportMemoryError(MMEM_BAD_HEADER, p, 0, 0);
      return MMEM_BAD_HEADER;
    }
    int fileIndex, line;
    readGuardRecord(h - 1, &fileIndex, &line);
    return guardIntact(static_cast<const char*>(p), size, fileIndex, line) ? 0 : MMEM_GUARD_DAMAGED;
  }
  if (tagHigh(h) == MMEM_TAG_USED) return 0;
  reportMemoryError(MMEM_BAD_HEADER, p, 0, 0);
  return MMEM_BAD_HEADER;
}

int reservePool(void) {
  ensureInit();
  int result = -1;
  takeSpinWord(&g_reserveLock);
  for (int i = 1; i < MMEM_POOLS; ++i) {
    if (g_pools[i].inUse == 0) {
      g_pools[i].inUse = 1;
      result = i;
      break;
    }
  }
  releaseSpinWord(&g_reserveLock);
  return result;
}

void releasePool(int pool) {
  if (pool < 1 || pool >= MMEM_POOLS) return;
  ensureInit();
  takeSpinWord(&g_reserveLock);
  bool reserved = g_pools[pool].inUse != 0;
  releaseSpinWord(&g_reserveLock);
  if (!reserved) return;
  freePoolChunks(pool);
  takeSpinWord(&g_reserveLock);
  g_pools[pool].inUse = 0;
  releaseSpinWord(&g_reserveLock);
}

int MPoolChunkCount(int pool, int sizeClass) {
  if (pool < 0 || pool >= MMEM_POOLS || sizeClass < 0 || sizeClass >= MMEM_CLASSES) return 0;
  MMemoryPool* d = &g_pools[pool];
  takeSpinWord(&d->cls[sizeClass].lock);
  int n = d->cls[sizeClass].chunks;
  releaseSpinWord(&d->cls[sizeClass].lock);
  return n;
}

void MFreeMemory(void) {
  ensureInit();
  if (!waitForOtherThreads()) return;
  for (int pool = 0; pool < MMEM_POOLS; ++pool) freePoolChunks(pool);
  takeSpinWord(&g_fileLock);
  std::free(g_fileNames);
  g_fileNames = nullptr;
  g_fileCount = 0;
  g_fileCapacity = 0;
  releaseSpinWord(&g_fileLock);
}

}  // extern "C"
