// The heap of the whole system: 16 pools of segregated-fit blocks, with a diagnostic family of
// entry points that records file and line and guards each block.
//
// Size classes.  A request of n bytes (0 counts as 1) takes the first class whose upper bound
// is at least n; requests above 32744 bytes get a region of their own (a large block).
//
//   class  requests        block size  blocks per chunk  chunk bytes
//     0        0 ..     8        16          2045           65536
//     1        9 ..    16        16          2045           65536
//     2       17 ..    32        32          1363           65536
//     3       33 ..    64        64           818           65536
//     4       65 ..   128       128           454           65536
//     5      129 ..   256       256           240           65536
//     6      257 ..   512       512           123           65536
//     7      513 ..  1024      1024            62           65536
//     8     1025 ..  2032      2032            63          131072
//     9     2033 ..  4080      4080            31          131072
//    10     4081 ..  8176      8176            15          131072
//    11     8177 .. 16368     16368             7          131072
//    12    16369 .. 32744     32752             3          131072
//
// Block sizes are the class bounds rounded up to multiples of 16; blocks per chunk are
// (chunk bytes - 80) / (block size + 16), rounded down.
//
// Layout (64-bit).  Every pointer handed out is a multiple of 16.  A chunk is one page-aligned
// region committed whole; it starts with an 80-byte header (owning pool, head of its free
// list, used count, block count, chunk bytes, class, class minimum, block size, links of the
// has-free and all-chunks lists, 8 spare bytes) followed by its blocks back to back, each a
// 16-byte header and then the block size.  Block i's header is at 80 + i * (block size + 16)
// from the chunk start.  Offsets below are from the pointer p the caller holds; words are
// little-endian.
//
//   used block       p-16 u32 tag 0x2B8C0000 | (requested size & 0xFFFF)
//                    p-12 u32 0
//                    p-8  u64 the owning chunk
//   free block       p-16 u32 tag 0xDEAD0000
//                    p-12 u32 0
//                    p-8  u64 header of the next free block of the chunk, 0 at the end
//   guarded block    taken as a used block of size + 24 bytes; p lies 16 bytes further in:
//                    p-32 u16 file index (position from 1 in the file-name table, 0 = none)
//                    p-30 u16 line
//                    p-28 u32 0
//                    p-24 u64 0            (a zero chunk word marks a guard record)
//                    p-16 u32 tag 0x2B8D0000 | ((size + 24) & 0xFFFF)
//                    p-12 u32 0
//                    p-8  u64 the owning chunk
//                    p    size bytes of data, 0xAE when allocated
//                    p+size  8 guard bytes, each 0xAE
//   large block      its own region of size + 16 bytes:
//                    p-16 u32 the requested size, all 32 bits (no tag)
//                    p-12 u32 0
//                    p-8  u64 0            (no chunk)
//                    A large block is never guarded or checked; a diagnostic request that
//                    ends up large gets the 24 extra bytes and nothing else.
//
// Chunks.  A chunk is committed when an allocation finds its class without a free block.
// Each pool keeps at most one empty chunk per class: when a free empties a chunk and the
// class has no empty chunk yet, that chunk stays committed (on both lists, behind every chunk
// that still holds blocks), and the next allocation that finds no other free block takes it
// again without committing memory.  A chunk that empties while its class already keeps one
// is given back to the system at once.  Teardown (MFreeMemory, releasePool) gives back every
// chunk, the kept one included.  A free block taken again is the one freed last (last in,
// first out), and a full chunk that loses a block goes to the head of its class's has-free
// list.
//
// Freeing a guarded block turns it back into a plain used block (its header moves back to
// p-32, the tag records size + 24) and fills the data and guard bytes with 0xAB.
//
// In AddressSanitizer builds the data of free blocks and the slack behind a chunk's last
// block, and the bytes of a used block past its requested size, are poisoned.
//
// Error codes passed to the callback (code, block, file, line):
//   1 guard bytes behind a guarded block were overwritten   (pointer, its file and line)
//   2 the header in front of the pointer is not that of a used block: a foreign pointer, a
//     block freed twice (always caught: the free tag is tested first), or a zero chunk word
//     in front of something that does not head a region of its own  (pointer, null, 0)
//   3 the system refused a chunk or a large block            (null, null, 0)
//   4 the pointer is not a multiple of 16                    (pointer, null, 0)
//   5 a block was still in use when its chunk was torn down  (pointer, file and line of a
//     guarded block, else null and 0)
//   6 giving a region back to the system failed              (null, null, 0)
//   7 the requested size is negative or above 0x4000000      (null, null, 0)
//   8 MFreeMemory gave up waiting for a thread that did not end; the heap is left as it is
//                                                            (null, null, thread number)
#pragma once

#include <cstdint>

extern "C" {

typedef int (*MMemoryErrorCallBack)(int code, const void* block, const char* file, int line);

enum {
  MMEM_GUARD_DAMAGED = 1,
  MMEM_BAD_HEADER = 2,
  MMEM_NO_MEMORY = 3,
  MMEM_MISALIGNED = 4,
  MMEM_LEAK = 5,
  MMEM_FREE_FAILED = 6,
  MMEM_BAD_SIZE = 7,
  MMEM_THREAD_STILL_RUNNING = 8
};

enum {
  MMEM_POOLS = 16,
  MMEM_CLASSES = 13,
  MMEM_LARGEST_SMALL = 32744,    // requests above this are large blocks
  MMEM_MAX_REQUEST = 0x4000000,  // the largest request accepted
  MMEM_BLOCK_HEADER = 16,
  MMEM_CHUNK_HEADER = 80,
  MMEM_GUARD_EXTRA = 24,  // record (16) + guard bytes (8)
  MMEM_GUARD_BYTES = 8,
  MMEM_ALIGNMENT = 16
};

#define MMEM_TAG_USED 0x2B8Cu
#define MMEM_TAG_GUARDED 0x2B8Du
#define MMEM_TAG_FREE 0xDEAD0000u
#define MMEM_FILL_ALLOCATED 0xAE
#define MMEM_FILL_FREED 0xAB

// Initialises the pools once; later calls do nothing.  Every allocation does it on first use.
void MInitMemory(void);

// A block of pool 0, or null (size negative or above 0x4000000, or no memory).
void* MMalloc(int size);

// A block of pool `pool` when 1 <= pool <= 15, else of pool 0.
void* MPoolMalloc(int size, int pool);

// p null: as MMalloc(size).  Else resizes; null on failure, p then stays valid and unchanged.
void* MRealloc(void* p, int size);

// Null: nothing, returns 0.  Else gives the block back and returns 1, or reports an error and
// returns 0 leaving everything unchanged.  Works on a block of any pool.
int MFree(void* p);

// Diagnostic forms: guarded blocks that remember the source file and line.
void* _MMalloc(int size, const char* file, int line);
void* _MPoolMalloc(int size, int pool, const char* file, int line);
void* _MRealloc(void* p, int size, const char* file, int line);

// Copies of a text with its terminator in a new block of MStrLen(s) + 2 bytes; null for null or
// when the allocation fails.
char* copyOfString(const char* s);
char* poolCopyOfString(const char* s, int pool);
char* _copyOfString(const char* s, const char* file, int line);
char* _poolCopyOfString(const char* s, int pool, const char* file, int line);

// Tears the heap down at program end: waits (bounded) for the other threads of the process,
// reports every block still in use (code 5) and gives all chunks back, kept empty ones too.
// If a thread does not end in time it is reported (code 8) and the heap is left alone.
void MFreeMemory(void);

// Keeps no statistics: 0.
int MHeapStats(void);

// Installs cb (null removes it) and returns the previous one.  A callback must not allocate
// from the pools: it may run while a class lock is held.
MMemoryErrorCallBack registerMemoryErrorCallBack(MMemoryErrorCallBack cb);

// 0 sound (or a large block, which is not checked); 1 guard bytes overwritten; 2 bad header;
// 4 not a multiple of 16.  Codes 1, 2 and 4 are also reported through the callback.
int _checkPointerForGoodAllocation(const void* p);

// Reserves the first pool not in use (1..15) and returns it, or -1 when all are taken.
int reservePool(void);

// Frees every chunk of a reserved pool 1..15 at once, kept empty ones included (reporting
// blocks still in use), and makes it available again.
void releasePool(int pool);

// The size class of a request of n bytes, -1 for a large request (n above 32744).
int sizeClassOf(int n);

// The block size of a class (0..12); 0 for any other value.
int blockSizeOfClass(int sizeClass);

// Number of chunks committed for (pool, class) at this moment, a kept empty chunk included.
// For tests and diagnostics.
int MPoolChunkCount(int pool, int sizeClass);

}  // extern "C"
